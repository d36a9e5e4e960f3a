/*
 * Holds the window's English texts by string number and chooses which of them a failure shows. A
 * caller first turns a CError code or a refused flash step into a string number, then fetches its
 * text with LoadStringById. Many codes share one message, so the user sees a handful of texts
 * whatever the detail of the failure.
 */
#include "app/messages.h"

namespace brenvale {

namespace {

struct StringEntry {
  unsigned id;
  const char* text;
};

// Each id appears once; LoadStringById returns the first match, so a repeated id would hide its
// later text. Entries 112 and 115 hold a %s that the caller fills in.
constexpr StringEntry kStringTable[] = {
    {101, "&About Brenvale..."},
    {102, "USB Driver can not open."},
    {103, "Program File can not read."},
    {104, "Communication error with target."},
    {105, "Flash ROM write error."},
    {106, "Flash ROM erase error."},
    {107, "Version error."},
    {108, "Error"},
    {109, "Communication error"},
    {110, "Completed."},
    {111, "Initializing Target"},
    {112, "Reading Program File %s."},
    {113, "Erasing Flash."},
    {114, "Writing to Flash."},
    {115, "Completed %s."},
    {116, "Please click 'Update' button to start updating."},
};

}  // namespace

const char* LoadStringById(unsigned id) {
  // A linear scan over sixteen rows: for example 110 gives "Completed.", while 117 or 0 give
  // nullptr, which callers must check.
  for (const auto& entry : kStringTable) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}

// Only the code picks the message: eTimeout and eBadReply both give 104, "Communication error with
// target."
unsigned ErrorCodeToStringId(EError code) {
  switch (code) {
    case eReserved2: case eReserved3: case eFileOpen: case eImageRead: case eNoChunks:
    case eFileWrite: case eNotSupported: case eReserved9:
      return IDS_PROGRAM_FILE_READ;
    case eDriverOpen: case eBoxNotUnique: case eBoxNotFound: case eDriverSetup:
      return IDS_USB_DRIVER_OPEN;
    case eWriteFailed: case eUsbTransfer:
      return IDS_COMMUNICATION;
    case eReserved19: case eReserved20: case eBoxFault: case eTimeout: case eReserved23:
    case eReserved25: case eNoResync: case eStatusTimeout: case eBadReply:
      return IDS_COMMUNICATION_TARGET;
    case eReservedFlashWrite:
      return IDS_FLASH_WRITE;
    case eReservedVersion: case eVersion:
      return IDS_VERSION;
    case eCancelled: case eReserved0: case eNoMemory: case eReserved10: case eNetConnect:
    case eNetReceive: case eReserved24:
      return IDS_ERROR;
  }
  return IDS_ERROR;  // a value outside the named codes
}

// For example stepSumRefused gives 105, "Flash ROM write error."
unsigned StepToStringId(EStep step) {
  switch (step) {
    case stepStartRefused: case stepEndRefused:
      return IDS_COMMUNICATION;
    case stepEraseRefused:
      return IDS_FLASH_ERASE;
    case stepAddressRefused: case stepDataRefused: case stepSumRefused:
      return IDS_FLASH_WRITE;
  }
  return IDS_ERROR;  // a value outside the named steps
}

}  // namespace brenvale
