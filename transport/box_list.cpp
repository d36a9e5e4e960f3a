#include "transport/box_list.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/config.h"
#include "platform/d2xx_api.h"
#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/winusb_api.h"
#include "transport/d2xx_driver.h"
#include "transport/tcp_host.h"
#include "transport/winusb_driver.h"

namespace brenvale {

namespace {

std::string FieldText(const char* field, std::size_t size) {
  std::size_t length = 0;
  while (length < size && field[length] != '\0') ++length;
  return std::string(field, length);
}

std::string D2xxProblem(const char* call, FT_STATUS status) {
  return "d2xx: " + DescribeCause(CError(eDriverOpen, ECause::eD2xxStatus, status, call));
}

struct D2xxListFunctions {
  PFT_ListDevices listDevices;
  PFT_Open open;
  PFT_GetDeviceInfo getDeviceInfo;
  PFT_Close close;
};

// One device by index: its texts from the list (no open), then its ID from an open that is
// closed again at once.
void ListD2xxDevice(const D2xxListFunctions& ft, FT_DWORD index, BoxList& list) {
  char serial[kFtSerialFieldSize + 1] = {};
  char description[kFtDescriptionFieldSize + 1] = {};
  void* indexArgument = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
  ft.listDevices(indexArgument, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
  ft.listDevices(indexArgument, description, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
  BoxListEntry entry{"d2xx", FieldText(serial, kFtSerialFieldSize),
                     FieldText(description, kFtDescriptionFieldSize), BoxState::kFree};
  FT_HANDLE handle = nullptr;
  if (ft.open(static_cast<int>(index), &handle) != FT_OK) {
    entry.state = BoxState::kHeld;
    if (entry.description == kD2xxBoxDescription) list.boxes.push_back(entry);
    return;
  }
  FT_DEVICE type = 0;
  FT_DWORD id = 0;
  char infoSerial[kFtSerialFieldSize] = {};
  char infoDescription[kFtDescriptionFieldSize] = {};
  const FT_STATUS status = ft.getDeviceInfo(handle, &type, &id, infoSerial, infoDescription, nullptr);
  ft.close(handle);
  if (status == FT_OK && id == brenvale::config::kBoxUsbId) list.boxes.push_back(entry);
}

}  // namespace

const char* BoxStateName(BoxState state) {
  switch (state) {
    case BoxState::kFree: return "free";
    case BoxState::kHeld: return "held";
    case BoxState::kPresent: return "present";
    case BoxState::kReachable: return "reachable";
  }
  return "";
}

void ListD2xxBoxes(BoxList& list) {
  DynamicLibrary library;
  if (!library.Load(kD2xxLibraryFileName)) {
    list.problems.push_back(std::string("d2xx: ") + kD2xxLibraryFileName + " cannot be loaded");
    return;
  }
  const D2xxListFunctions ft{library.ResolveAs<PFT_ListDevices>("FT_ListDevices"),
                             library.ResolveAs<PFT_Open>("FT_Open"),
                             library.ResolveAs<PFT_GetDeviceInfo>("FT_GetDeviceInfo"),
                             library.ResolveAs<PFT_Close>("FT_Close")};
  if (!ft.listDevices || !ft.open || !ft.getDeviceInfo || !ft.close) {
    list.problems.push_back(std::string("d2xx: ") + kD2xxLibraryFileName + " lacks a function");
    return;
  }
  FT_DWORD count = 0;
  if (const FT_STATUS status = ft.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
      status != FT_OK) {
    list.problems.push_back(D2xxProblem("FT_ListDevices", status));
    return;
  }
  for (FT_DWORD index = 0; index < count; ++index) ListD2xxDevice(ft, index, list);
}

void ListWinUsbBoxes(BoxList& list) {
  DynamicLibrary library;
  if (!library.Load(kWinUsbLibraryName)) {
    list.problems.push_back(std::string("winusb: ") + kWinUsbLibraryName + " cannot be loaded");
    return;
  }
  const auto getClassDevs = library.ResolveAs<UsbSetupGetClassDevsFn>("UsbSetup_GetClassDevs");
  const auto enumInterfaces =
      library.ResolveAs<UsbSetupEnumDeviceInterfacesFn>("UsbSetup_EnumDeviceInterfaces");
  const auto getDetail =
      library.ResolveAs<UsbSetupGetDeviceInterfaceDetailFn>("UsbSetup_GetDeviceInterfaceDetail");
  const auto destroy =
      library.ResolveAs<UsbSetupDestroyDeviceInfoListFn>("UsbSetup_DestroyDeviceInfoList");
  if (!getClassDevs || !enumInterfaces || !getDetail || !destroy) {
    list.problems.push_back(std::string("winusb: ") + kWinUsbLibraryName + " lacks a function");
    return;
  }
  const WinUsbDeviceClass deviceClass = WinUsbBoxClass();
  const WinUsbDeviceInfoSet set = getClassDevs(&deviceClass);
  if (set == nullptr) {
    list.problems.push_back(std::string("winusb: the device list cannot be read (") +
                            std::strerror(errno) + ")");
    return;
  }
  for (std::uint32_t index = 0;; ++index) {
    WinUsbDeviceInterfaceData data{};
    data.size = sizeof data;
    if (!enumInterfaces(set, index, &data)) break;
    char path[kWinUsbDevicePathSize] = {};
    std::uint32_t required = 0;
    if (!getDetail(set, &data, path, sizeof path, &required)) continue;
    list.boxes.push_back({"winusb", "", path, BoxState::kPresent});
  }
  destroy(set);
}

void ListTcpBox(const TcpEndpoint& endpoint, std::uint32_t timeoutMs, BoxList& list) {
  const std::string name = TcpEndpointText(endpoint);

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    list.problems.push_back("tcp: " + name + ": socket: " + std::strerror(errno));
    return;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(endpoint.port);
  target.sin_addr.s_addr = endpoint.address;
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      // One bounded wait for the connection; nothing is sent on it.
      pollfd waiting{fd, POLLOUT, 0};
      error = ETIMEDOUT;
      if (poll(&waiting, 1, static_cast<int>(timeoutMs)) == 1) {
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
  }
  close(fd);
  if (error == 0) {
    list.boxes.push_back({"tcp", "", name, BoxState::kReachable});
  } else {
    list.problems.push_back("tcp: " + name + ": " + std::strerror(error));
  }
}

int CountBoxesWithoutPermission() {
  namespace fs = std::filesystem;
  std::error_code error;
  char vendor[8], product[8];
  std::snprintf(vendor, sizeof vendor, "%04x", brenvale::config::kBoxVendorId);
  std::snprintf(product, sizeof product, "%04x", brenvale::config::kBoxProductId);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/sys/bus/usb/devices", error)) {
    auto read = [&](const char* name) {
      std::ifstream file(entry.path() / name);
      std::string text;
      file >> text;
      return text;
    };
    if (read("idVendor") != vendor || read("idProduct") != product) continue;
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(read("busnum").c_str()),
                  std::atoi(read("devnum").c_str()));
    if (access(node, R_OK | W_OK) != 0 && errno == EACCES) ++count;
  }
  return count;
}

namespace {

std::string JsonText(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string BoxListJson(const BoxList& list) {
  std::string json = "[";
  for (std::size_t i = 0; i < list.boxes.size(); ++i) {
    const BoxListEntry& box = list.boxes[i];
    json += (i == 0 ? "\n  " : ",\n  ");
    json += "{\"transport\": " + JsonText(box.transport) + ", \"serial\": " +
            JsonText(box.serial) + ", \"description\": " + JsonText(box.description) +
            ", \"state\": " + JsonText(BoxStateName(box.state)) + "}";
  }
  return json + (list.boxes.empty() ? "]" : "\n]");
}

}  // namespace brenvale
