// The exception record of the whole tool and the flash step codes.
//
// Image, link and transport faults are thrown as CError by value; a flash command that the box
// refuses is thrown as a plain int step code. Only the Update job (and three local catchers)
// catch them.
#pragma once

#include <cstdint>

enum EError : std::int32_t {
  eCancelled = -1,
  eNoMemory = 1,
  eFileOpen = 4,
  eImageRead = 5,
  eNoChunks = 6,
  eFileWrite = 7,
  eNotSupported = 8,
  eDriverOpen = 11,
  eBoxNotUnique = 12,
  eBoxNotFound = 13,
  eDriverSetup = 14,
  eWriteFailed = 15,
  eUsbTransfer = 16,
  eNetConnect = 17,
  eNetReceive = 18,
  eBoxFault = 21,
  eTimeout = 22,
  eNoResync = 27,
  eStatusTimeout = 29,
  eBadReply = 30,
  eVersion = 31,
};

// Plain int values thrown when the box answers a flash command with something other than ACK.
enum : int {
  stepStartRefused = 0,    // 'R' or 'W'
  stepEndRefused = 1,      // 'X' or 'E'
  stepEraseRefused = 2,    // 'B'
  stepAddressRefused = 3,  // 'A'
  stepDataRefused = 4,     // 'D'
  stepSumRefused = 5,      // 'S'
};

class CError {
 public:
  explicit CError(EError code) : m_code(code), m_detail(0) {}
  CError(EError code, std::uint32_t detail) : m_code(code), m_detail(detail) {}
  CError(const CError& other) = default;
  CError& operator=(const CError& other) = default;

  EError GetCode() const { return m_code; }
  std::uint32_t GetDetail() const { return m_detail; }

 private:
  EError m_code;
  std::uint32_t m_detail;
};
