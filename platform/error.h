// The exception records of the whole tool: CError for image, link and transport faults, and
// CStepError for a flash command that the box refuses. Both are thrown by value; only the Update
// sequence (and three local catchers) catch them.
#pragma once

#include <cstdint>
#include <string>

namespace brenvale {

// Every code has a name, including the ones no operation raises: they keep their place in the
// translation to a message.
enum EError : std::int32_t {
  eCancelled = -1,
  eReserved0 = 0,
  eNoMemory = 1,
  eReserved2 = 2,
  eReserved3 = 3,
  eFileOpen = 4,
  eImageRead = 5,
  eNoChunks = 6,
  eFileWrite = 7,
  eNotSupported = 8,
  eReserved9 = 9,
  eReserved10 = 10,
  eDriverOpen = 11,
  eBoxNotUnique = 12,
  eBoxNotFound = 13,
  eDriverSetup = 14,
  eWriteFailed = 15,
  eUsbTransfer = 16,
  eNetConnect = 17,
  eNetReceive = 18,
  eReserved19 = 19,
  eReserved20 = 20,
  eBoxFault = 21,
  eTimeout = 22,
  eReserved23 = 23,
  eReserved24 = 24,
  eReserved25 = 25,
  eReservedFlashWrite = 26,  // translated to the flash write message
  eNoResync = 27,
  eReservedVersion = 28,     // translated to the version message
  eStatusTimeout = 29,
  eBadReply = 30,
  eVersion = 31,
};

// Where the detail of a CError comes from, so that diagnostics can name it.
enum class ECause : std::uint8_t {
  eNone,        // detail is 0, or a plain number with no outside source
  eD2xxStatus,  // detail is the FT_STATUS of the library call named by GetCall()
  eErrno,       // detail is an errno value (the bulk-USB library and the sockets report by errno)
  eLibUsb,      // detail is a libusb error code, as a signed value cast to 32 bits
};

class CError {
 public:
  explicit CError(EError code) : m_code(code), m_detail(0) {}
  CError(EError code, std::uint32_t detail) : m_code(code), m_detail(detail) {}
  // A failure with its underlying cause: which outside call failed (a static text such as
  // "FT_SetTimeouts") and the status it gave.
  CError(EError code, ECause cause, std::uint32_t detail, const char* call)
      : m_code(code), m_detail(detail), m_cause(cause), m_call(call) {}
  CError(const CError& other) = default;
  CError& operator=(const CError& other) = default;

  EError GetCode() const { return m_code; }
  std::uint32_t GetDetail() const { return m_detail; }
  ECause GetCause() const { return m_cause; }
  const char* GetCall() const { return m_call; }  // nullptr when no outside call is named

 private:
  EError m_code;
  std::uint32_t m_detail;
  ECause m_cause = ECause::eNone;
  const char* m_call = nullptr;
};

// Which flash command the box refused.
enum EStep : int {
  stepStartRefused = 0,    // 'R' or 'W'
  stepEndRefused = 1,      // 'X' or 'E'
  stepEraseRefused = 2,    // 'B'
  stepAddressRefused = 3,  // 'A'
  stepDataRefused = 4,     // 'D'
  stepSumRefused = 5,      // 'S'
};

// The box answered a flash command with something other than ACK. Carries the step, the byte
// the box sent instead, and where it happened: the page address for 'A' and 'D', the block
// number for 'B'; HasAddress() is false for the commands that name no place.
class CStepError {
 public:
  CStepError(EStep step, std::uint8_t reply) : m_step(step), m_reply(reply) {}
  CStepError(EStep step, std::uint8_t reply, std::uint32_t address)
      : m_step(step), m_reply(reply), m_address(address), m_hasAddress(true) {}

  EStep GetStep() const { return m_step; }
  std::uint8_t GetReply() const { return m_reply; }
  bool HasAddress() const { return m_hasAddress; }
  std::uint32_t GetAddress() const { return m_address; }

 private:
  EStep m_step;
  std::uint8_t m_reply;
  std::uint32_t m_address = 0;
  bool m_hasAddress = false;
};

// A one-line account of the underlying cause, for diagnostics ("FT_SetTimeouts returned
// FT_IO_ERROR (4)", "errno 19: No such device"); empty when the error names none.
std::string DescribeCause(const CError& error);

}  // namespace brenvale
