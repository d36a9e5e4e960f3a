// libFuzzer target: the box's replies as each driver reads them. The first input byte picks the
// driver; the rest is the reply script of box_replies.h:
//   0  D2XX: the real transport/d2xx_driver over a D2XX library whose one attached box answers
//      from the script (FT_Read and FT_GetQueueStatus see the released bytes, FT_Purge drops
//      them, FT_Write reports the script's count)
//   1  bulk USB: the real transport/winusb_driver over a bulk-USB library whose transfers
//      complete from the script (a read in flight completes once released bytes are queued)
//   2  TCP: the real transport/tcp_driver connected over 127.0.0.1 to a listener of this
//      process, which sends every payload of the script and then ends the connection
// Each run is one whole RunUpdateSequence with the built-in image, over the real link
// primitives, box control and flash programmer.
//
// Oracle: the run must end in a CError or a CStepError (anything else thrown escapes to
// libFuzzer), and a run that reaches Completed must have sent exactly the built-in update: the
// bytes the host handed to the box are decoded command by command, independently of the
// replies, and the pages they write must be the built-in image's pages (CheckCompleted-
// Conversation). A library that "blocks" advances the fake clock instead, so every protocol time
// limit passes in no real time; a run that waits past the limits shows as a libFuzzer timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>

#include "fuzz/box_replies.h"
#include "fuzz/fake_libraries.h"
#include "link/box_control.h"
#include "link/built_in_image.h"
#include "link/link_primitives.h"
#include "link/update_sequence.h"
#include "platform/config.h"
#include "platform/error.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"
#include "transport/tcp_driver.h"

using namespace brenvale;

namespace {

fuzz::FuzzBox g_box;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "update_fuzz: %s\n", why.c_str());
  std::abort();
}

// --- D2XX: one attached box.

FT_HANDLE const kDevice = reinterpret_cast<FT_HANDLE>(std::uintptr_t{0xB0C5});
FT_ULONG g_readTimeoutMs = 0;

FT_STATUS ListDevices(void* arg1, void*, FT_DWORD flags) {
  if ((flags & FT_LIST_NUMBER_ONLY) != 0) *static_cast<FT_DWORD*>(arg1) = 1;
  return FT_OK;
}
FT_STATUS Open(int index, FT_HANDLE* handle) {
  if (index != 0) return FT_DEVICE_NOT_OPENED;
  *handle = kDevice;
  return FT_OK;
}
FT_STATUS GetDeviceInfo(FT_HANDLE, FT_DEVICE* type, FT_DWORD* id, char* serial, char* description,
                        void*) {
  *type = 5;
  *id = config::kBoxUsbId;
  if (serial != nullptr) std::strcpy(serial, "FZ000001");
  if (description != nullptr) std::strcpy(description, "Corvintaler SH");
  return FT_OK;
}
FT_STATUS SetTimeouts(FT_HANDLE, FT_ULONG readTimeoutMs, FT_ULONG) {
  g_readTimeoutMs = readTimeoutMs;
  return FT_OK;
}
FT_STATUS Purge(FT_HANDLE, FT_ULONG mask) {
  if ((mask & FT_PURGE_RX) != 0) g_box.queue.clear();
  return FT_OK;
}
FT_STATUS Write(FT_HANDLE, void* buffer, FT_DWORD length, FT_DWORD* written) {
  *written = g_box.Write(static_cast<const std::uint8_t*>(buffer), length);
  return FT_OK;
}
FT_STATUS GetQueueStatus(FT_HANDLE, FT_DWORD* queued) {
  *queued = static_cast<FT_DWORD>(g_box.queue.size());
  return FT_OK;
}
// Blocks (on the fake clock) for its read timeout when fewer bytes are queued than asked for.
FT_STATUS Read(FT_HANDLE, void* buffer, FT_DWORD wanted, FT_DWORD* got) {
  *got = g_box.Take(static_cast<std::uint8_t*>(buffer), wanted);
  if (*got < wanted) fuzz::AdvanceFakeClock(g_readTimeoutMs);
  return FT_OK;
}
FT_STATUS Ok(FT_HANDLE) { return FT_OK; }
template <typename... Rest>
FT_STATUS OkWith(FT_HANDLE, Rest...) { return FT_OK; }

const D2xxFunctions kD2xx = {
    .ListDevices = &ListDevices,
    .Open = &Open,
    .Close = &Ok,
    .GetDeviceInfo = &GetDeviceInfo,
    .ResetDevice = &Ok,
    .SetTimeouts = &SetTimeouts,
    .SetUSBParameters = &OkWith<FT_ULONG, FT_ULONG>,
    .GetLatencyTimer = &OkWith<FT_UCHAR*>,
    .SetLatencyTimer = &OkWith<FT_UCHAR>,
    .Purge = &Purge,
    .Write = &Write,
    .GetQueueStatus = &GetQueueStatus,
    .Read = &Read,
    .ReadEE = &OkWith<FT_DWORD, FT_WORD*>,
    .WriteEE = &OkWith<FT_DWORD, FT_WORD>,
    .EraseEE = &Ok,
    .EE_Read = &OkWith<FT_PROGRAM_DATA*>,
    .EE_Program = &OkWith<FT_PROGRAM_DATA*>,
    .EE_ProgramEx = &OkWith<FT_PROGRAM_DATA*, char*, char*, char*, char*>,
    .EE_UASize = &OkWith<FT_DWORD*>,
    .EE_UAWrite = &OkWith<FT_UCHAR*, FT_DWORD>,
    .EE_UARead = &OkWith<FT_UCHAR*, FT_DWORD, FT_DWORD*>,
};

// --- Bulk USB: one device with a bulk OUT pipe 0x02 and a bulk IN pipe 0x81.

void* const kToken = reinterpret_cast<void*>(std::uintptr_t{0x5B});
constexpr char kPath[] = "/fuzz/box";

struct PendingRead {
  WinUsbTransfer* transfer = nullptr;
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;
} g_pendingRead;

void CompleteRead() {
  if (g_pendingRead.transfer == nullptr || g_box.queue.empty()) return;
  const std::uint32_t count = g_box.Take(g_pendingRead.buffer, g_pendingRead.length);
  g_pendingRead.transfer->bytesTransferred.store(count, std::memory_order_release);
  g_pendingRead = {};
}
void PollCompletions(WinUsbTransfer*) { CompleteRead(); }
// Blocks (on the fake clock) for the time given when the transfer cannot complete.
void WaitCompletions(WinUsbTransfer* transfer, std::uint32_t ms) {
  CompleteRead();
  if (transfer->bytesTransferred.load(std::memory_order_acquire) == 0) fuzz::AdvanceFakeClock(ms);
}

bool QueryPipe(WINUSB_INTERFACE_HANDLE, std::uint8_t, std::uint8_t index,
               WinUsbPipeInformation* pipe) {
  if (index > 1) return false;
  *pipe = {UsbdPipeTypeBulk, index == 0 ? std::uint8_t{0x02} : std::uint8_t{0x81}, 64, 0};
  return true;
}
bool QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE, std::uint8_t,
                            WinUsbInterfaceDescriptor* descriptor) {
  *descriptor = {};
  descriptor->bNumEndpoints = 2;
  return true;
}
bool Initialize(WinUsbDeviceFile, WINUSB_INTERFACE_HANDLE* handle) {
  *handle = kToken;
  return true;
}
bool AbortPipe(WINUSB_INTERFACE_HANDLE, std::uint8_t pipe) {
  if ((pipe & 0x80) != 0) g_pendingRead = {};
  return true;
}
bool FlushPipe(WINUSB_INTERFACE_HANDLE, std::uint8_t pipe) {
  if ((pipe & 0x80) != 0) g_box.queue.clear();
  return true;
}
bool WritePipe(WINUSB_INTERFACE_HANDLE, std::uint8_t, const std::uint8_t* bytes,
               std::uint32_t length, std::uint32_t*, WinUsbTransfer* transfer) {
  transfer->pollCompletions = &PollCompletions;
  transfer->waitCompletions = &WaitCompletions;
  transfer->bytesTransferred.store(g_box.Write(bytes, length), std::memory_order_release);
  errno = EINPROGRESS;
  return false;
}
bool ReadPipe(WINUSB_INTERFACE_HANDLE, std::uint8_t, std::uint8_t* buffer, std::uint32_t length,
              std::uint32_t*, WinUsbTransfer* transfer) {
  if (g_pendingRead.transfer != nullptr) {
    errno = EBUSY;
    return false;
  }
  transfer->pollCompletions = &PollCompletions;
  transfer->waitCompletions = &WaitCompletions;
  g_pendingRead = {transfer, buffer, length};
  CompleteRead();
  errno = EINPROGRESS;
  return false;
}
WinUsbDeviceInfoSet GetClassDevs(const WinUsbDeviceClass*) { return kToken; }
bool EnumDeviceInterfaces(WinUsbDeviceInfoSet, std::uint32_t index, WinUsbDeviceInterfaceData*) {
  errno = ENODEV;
  return index == 0;
}
bool GetDeviceInterfaceDetail(WinUsbDeviceInfoSet, const WinUsbDeviceInterfaceData*, char* path,
                              std::uint32_t size, std::uint32_t* required) {
  if (required != nullptr) *required = sizeof kPath;
  if (path == nullptr || size < sizeof kPath) {
    errno = ERANGE;
    return false;
  }
  std::memcpy(path, kPath, sizeof kPath);
  return true;
}
bool Done(void*) { return true; }
WinUsbDeviceFile OpenDeviceFile(const char*) { return kToken; }

const FuzzWinUsbHooks kWinUsb = {
    .queryPipe = &QueryPipe,
    .queryInterfaceSettings = &QueryInterfaceSettings,
    .initialize = &Initialize,
    .free = &Done,
    .abortPipe = &AbortPipe,
    .writePipe = &WritePipe,
    .readPipe = &ReadPipe,
    .flushPipe = &FlushPipe,
    .getClassDevs = &GetClassDevs,
    .enumDeviceInterfaces = &EnumDeviceInterfaces,
    .getDeviceInterfaceDetail = &GetDeviceInterfaceDetail,
    .destroyDeviceInfoList = &Done,
    .openDeviceFile = &OpenDeviceFile,
    .closeDeviceFile = &Done,
};

// --- TCP: a listener on 127.0.0.1 that this process accepts on.

int g_listener = -1;

void StartListener() {
  g_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (g_listener < 0 || bind(g_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(g_listener, 4) != 0 ||
      getsockname(g_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Fail(std::string("loopback listener: ") + std::strerror(errno));
  }
  SetTcpEndpoint(MakeTcpEndpoint("127.0.0.1", ntohs(address.sin_port)));
}

// Opens the TCP driver, sends the replies from the accepted end and ends the connection there;
// a thread collects what the host sends until the host closes. False when the driver's open
// failed (nothing to fuzz then: the listener is ours).
bool ConnectTcp(const std::vector<std::uint8_t>& replies, std::thread& collector) {
  SelectTcp();
  DrvOpen();
  const int peer = accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) Fail(std::string("accept: ") + std::strerror(errno));
  std::size_t sent = 0;
  while (sent < replies.size()) {
    const ssize_t n = send(peer, replies.data() + sent, replies.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) Fail(std::string("send: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  shutdown(peer, SHUT_WR);
  collector = std::thread([peer] {
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      g_box.written.insert(g_box.written.end(), buffer, buffer + n);
    }
    close(peer);
  });
  return true;
}

class Phases : public IUpdatePhases {
 public:
  bool completed = false;
  void Completed() override { completed = true; }
};

CProgramChunk& BuiltInImage() {
  static CProgramChunk* image = [] {
    auto* loaded = new CProgramChunk;
    LoadBuiltInImage(*loaded);
    return loaded;
  }();
  return *image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_fuzzD2xxHooks = kD2xx;
  g_fuzzWinUsbHooks = kWinUsb;
  SetClockSource(&fuzz::FakeClockMs);
  g_d2xxDriver.clock = &fuzz::FakeClockMs;
  g_boxControl.clock = &fuzz::FakeClockMs;
  StartListener();
  BuiltInImage();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t driver = data[0] % 3;
  g_box.Reset(std::span(data + 1, size - 1));
  g_pendingRead = {};
  g_readTimeoutMs = 0;

  Phases phases;
  std::thread collector;
  std::string outcome = "Completed.";
  try {
    switch (driver) {
      case 0: RunUpdateSequence(BuiltInImage(), nullptr, phases, &SelectD2xx); break;
      case 1: RunUpdateSequence(BuiltInImage(), nullptr, phases, &SelectWinUsb); break;
      default:
        ConnectTcp(g_box.script.AllPayloads(), collector);
        RunUpdateSequence(BuiltInImage(), nullptr, phases, nullptr);
        break;
    }
  } catch (const CError& error) {
    outcome = "CError " + std::to_string(error.GetCode());
  } catch (const CStepError& error) {
    outcome = "step " + std::to_string(static_cast<int>(error.GetStep()));
  }
  if (collector.joinable()) {
    DrvClose();  // a failed TCP open leaves nothing open; otherwise the link end closed it
    collector.join();
  }
  if (phases.completed) {
    const std::string verdict = fuzz::CheckCompletedConversation(g_box.written, BuiltInImage());
    if (!verdict.empty()) Fail("Completed, but " + verdict);
  }
  // UPDATE_FUZZ_TRACE=1 names each run's outcome, for replaying an input by hand.
  static const bool trace = std::getenv("UPDATE_FUZZ_TRACE") != nullptr;
  if (trace) {
    std::fprintf(stderr, "driver %u: %s, %zu bytes sent\n", driver, outcome.c_str(),
                 g_box.written.size());
  }
  return 0;
}
