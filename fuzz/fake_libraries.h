// The two USB libraries as the fuzz targets present them. Each is built as a shared library under
// the file name the driver loads (libks_cvsh_2XX.so, libbrenvale_winusb.so) and linked into the
// fuzz target, so the driver's dlopen by that name finds the copy already loaded. Every exported
// function only calls through a table of hooks that the target fills: what the library answers
// is decided by the target's own (instrumented) code from the fuzz input.
#pragma once

#include "platform/d2xx_api.h"
#include "platform/winusb_api.h"
#include "transport/d2xx_driver.h"

struct FuzzWinUsbHooks {
  WinUsbQueryPipeFn queryPipe;
  WinUsbQueryInterfaceSettingsFn queryInterfaceSettings;
  WinUsbInitializeFn initialize;
  WinUsbFreeFn free;
  WinUsbAbortPipeFn abortPipe;
  WinUsbWritePipeFn writePipe;
  WinUsbReadPipeFn readPipe;
  WinUsbFlushPipeFn flushPipe;
  UsbSetupGetClassDevsFn getClassDevs;
  UsbSetupEnumDeviceInterfacesFn enumDeviceInterfaces;
  UsbSetupGetDeviceInterfaceDetailFn getDeviceInterfaceDetail;
  UsbSetupDestroyDeviceInfoListFn destroyDeviceInfoList;
  UsbSetupOpenDeviceFileFn openDeviceFile;
  UsbSetupCloseDeviceFileFn closeDeviceFile;
};

extern "C" {
// Filled by the fuzz target before the driver calls the library.
extern brenvale::D2xxFunctions g_fuzzD2xxHooks;
extern FuzzWinUsbHooks g_fuzzWinUsbHooks;
}
