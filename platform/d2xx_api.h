// The D2XX C interface as this tool uses it: the types, constants and the 22 functions that the
// D2XX driver resolves by name from the library it loads at run time.
//
// Written from the library's published programming interface. The shapes and the layout of
// FT_PROGRAM_DATA follow that interface, so that the chip maker's own Linux library
// (libftd2xx.so) can be loaded in place of ours. Our two builds of the library (sim/d2xx and
// usb/d2xx) define the functions declared here with C linkage; the driver never links them, it
// takes their addresses with dlsym and calls them through the pointer types below.
// On Linux the calling convention is plain C.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixed-width stand-ins for the interface's Windows types: DWORD and ULONG are 32 bits wide on
// every platform the library is published for.
using FT_DWORD = std::uint32_t;
using FT_ULONG = std::uint32_t;
using FT_WORD = std::uint16_t;
using FT_UCHAR = std::uint8_t;

using FT_HANDLE = void*;
using FT_STATUS = FT_ULONG;
using FT_DEVICE = FT_ULONG;

// Status values.
enum : FT_STATUS {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_INVALID_BAUD_RATE = 7,
  FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
  FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
  FT_FAILED_TO_WRITE_DEVICE = 10,
  FT_EEPROM_READ_FAILED = 11,
  FT_EEPROM_WRITE_FAILED = 12,
  FT_EEPROM_ERASE_FAILED = 13,
  FT_EEPROM_NOT_PRESENT = 14,
  FT_EEPROM_NOT_PROGRAMMED = 15,
  FT_INVALID_ARGS = 16,
  FT_NOT_SUPPORTED = 17,
  FT_OTHER_ERROR = 18,
  FT_DEVICE_LIST_NOT_READY = 19,
};

// FT_ListDevices flags.
enum : FT_DWORD {
  FT_OPEN_BY_SERIAL_NUMBER = 1,
  FT_OPEN_BY_DESCRIPTION = 2,
  FT_OPEN_BY_LOCATION = 4,
  FT_LIST_ALL = 0x20000000,
  FT_LIST_BY_INDEX = 0x40000000,
  FT_LIST_NUMBER_ONLY = 0x80000000,
};

// FT_Purge mask bits.
enum : FT_ULONG {
  FT_PURGE_RX = 1,
  FT_PURGE_TX = 2,
};

// Chip types reported by FT_GetDeviceInfo.
enum : FT_DEVICE {
  FT_DEVICE_BM = 0,
  FT_DEVICE_AM = 1,
  FT_DEVICE_100AX = 2,
  FT_DEVICE_UNKNOWN = 3,
  FT_DEVICE_2232C = 4,
  FT_DEVICE_232R = 5,
  FT_DEVICE_2232H = 6,
  FT_DEVICE_4232H = 7,
  FT_DEVICE_232H = 8,
  FT_DEVICE_X_SERIES = 9,
};

// Sizes of the text fields the interface hands out or expects (FT_GetDeviceInfo, FT_ListDevices,
// and the four texts FT_EE_Read fills).
inline constexpr std::size_t kFtSerialFieldSize = 16;
inline constexpr std::size_t kFtDescriptionFieldSize = 64;
inline constexpr std::size_t kFtManufacturerFieldSize = 32;
inline constexpr std::size_t kFtManufacturerIdFieldSize = 16;

// The chip's identity (EEPROM) record, field for field in the published order. Version says
// which of the chip-family extensions the library reads; every later field is still declared so
// that a library reading a newer version never reads past the record.
struct FT_PROGRAM_DATA {
  FT_DWORD Signature1;  // 0x00000000
  FT_DWORD Signature2;  // 0xFFFFFFFF
  FT_DWORD Version;     // 0 = original fields and the Rev4 extensions only
  FT_WORD VendorId;
  FT_WORD ProductId;
  char* Manufacturer;
  char* ManufacturerId;
  char* Description;
  char* SerialNumber;
  FT_WORD MaxPower;  // mA
  FT_WORD PnP;
  FT_WORD SelfPowered;
  FT_WORD RemoteWakeup;
  // Rev4 extensions
  FT_UCHAR Rev4;
  FT_UCHAR IsoIn;
  FT_UCHAR IsoOut;
  FT_UCHAR PullDownEnable;
  FT_UCHAR SerNumEnable;
  FT_UCHAR USBVersionEnable;
  FT_WORD USBVersion;  // BCD, 0x0200 = USB 2.0
  // Rev5 (dual-channel) extensions
  FT_UCHAR Rev5;
  FT_UCHAR IsoInA;
  FT_UCHAR IsoInB;
  FT_UCHAR IsoOutA;
  FT_UCHAR IsoOutB;
  FT_UCHAR PullDownEnable5;
  FT_UCHAR SerNumEnable5;
  FT_UCHAR USBVersionEnable5;
  FT_WORD USBVersion5;
  FT_UCHAR AIsHighCurrent;
  FT_UCHAR BIsHighCurrent;
  FT_UCHAR IFAIsFifo;
  FT_UCHAR IFAIsFifoTar;
  FT_UCHAR IFAIsFastSer;
  FT_UCHAR AIsVCP;
  FT_UCHAR IFBIsFifo;
  FT_UCHAR IFBIsFifoTar;
  FT_UCHAR IFBIsFastSer;
  FT_UCHAR BIsVCP;
  // Rev6 (232R) extensions
  FT_UCHAR UseExtOsc;
  FT_UCHAR HighDriveIOs;
  FT_UCHAR EndPointSize;
  FT_UCHAR PullDownEnableR;
  FT_UCHAR SerNumEnableR;
  FT_UCHAR InvertTXD;
  FT_UCHAR InvertRXD;
  FT_UCHAR InvertRTS;
  FT_UCHAR InvertCTS;
  FT_UCHAR InvertDTR;
  FT_UCHAR InvertDSR;
  FT_UCHAR InvertDCD;
  FT_UCHAR InvertRI;
  FT_UCHAR Cbus0;
  FT_UCHAR Cbus1;
  FT_UCHAR Cbus2;
  FT_UCHAR Cbus3;
  FT_UCHAR Cbus4;
  FT_UCHAR RIsD2XX;
  // Rev7 (2232H) extensions
  FT_UCHAR PullDownEnable7;
  FT_UCHAR SerNumEnable7;
  FT_UCHAR ALSlowSlew;
  FT_UCHAR ALSchmittInput;
  FT_UCHAR ALDriveCurrent;
  FT_UCHAR AHSlowSlew;
  FT_UCHAR AHSchmittInput;
  FT_UCHAR AHDriveCurrent;
  FT_UCHAR BLSlowSlew;
  FT_UCHAR BLSchmittInput;
  FT_UCHAR BLDriveCurrent;
  FT_UCHAR BHSlowSlew;
  FT_UCHAR BHSchmittInput;
  FT_UCHAR BHDriveCurrent;
  FT_UCHAR IFAIsFifo7;
  FT_UCHAR IFAIsFifoTar7;
  FT_UCHAR IFAIsFastSer7;
  FT_UCHAR AIsVCP7;
  FT_UCHAR IFBIsFifo7;
  FT_UCHAR IFBIsFifoTar7;
  FT_UCHAR IFBIsFastSer7;
  FT_UCHAR BIsVCP7;
  FT_UCHAR PowerSaveEnable;
  // Rev8 (4232H) extensions
  FT_UCHAR PullDownEnable8;
  FT_UCHAR SerNumEnable8;
  FT_UCHAR ASlowSlew;
  FT_UCHAR ASchmittInput;
  FT_UCHAR ADriveCurrent;
  FT_UCHAR BSlowSlew;
  FT_UCHAR BSchmittInput;
  FT_UCHAR BDriveCurrent;
  FT_UCHAR CSlowSlew;
  FT_UCHAR CSchmittInput;
  FT_UCHAR CDriveCurrent;
  FT_UCHAR DSlowSlew;
  FT_UCHAR DSchmittInput;
  FT_UCHAR DDriveCurrent;
  FT_UCHAR ARIIsTXDEN;
  FT_UCHAR BRIIsTXDEN;
  FT_UCHAR CRIIsTXDEN;
  FT_UCHAR DRIIsTXDEN;
  FT_UCHAR AIsVCP8;
  FT_UCHAR BIsVCP8;
  FT_UCHAR CIsVCP8;
  FT_UCHAR DIsVCP8;
  // Rev9 (232H) extensions
  FT_UCHAR PullDownEnableH;
  FT_UCHAR SerNumEnableH;
  FT_UCHAR ACSlowSlewH;
  FT_UCHAR ACSchmittInputH;
  FT_UCHAR ACDriveCurrentH;
  FT_UCHAR ADSlowSlewH;
  FT_UCHAR ADSchmittInputH;
  FT_UCHAR ADDriveCurrentH;
  FT_UCHAR Cbus0H;
  FT_UCHAR Cbus1H;
  FT_UCHAR Cbus2H;
  FT_UCHAR Cbus3H;
  FT_UCHAR Cbus4H;
  FT_UCHAR Cbus5H;
  FT_UCHAR Cbus6H;
  FT_UCHAR Cbus7H;
  FT_UCHAR Cbus8H;
  FT_UCHAR Cbus9H;
  FT_UCHAR IsFifoH;
  FT_UCHAR IsFifoTarH;
  FT_UCHAR IsFastSerH;
  FT_UCHAR IsFT1248H;
  FT_UCHAR FT1248CpolH;
  FT_UCHAR FT1248LsbH;
  FT_UCHAR FT1248FlowControlH;
  FT_UCHAR IsVCPH;
  FT_UCHAR PowerSaveEnableH;
};

// The 22 functions, in the order the driver resolves them. Declared with C linkage so that the
// libraries that implement them export the plain names; the driver uses only the pointer types.
extern "C" {
FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags);
FT_STATUS FT_Open(int deviceIndex, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, FT_DWORD* id, char* serialNumber,
                           char* description, void* reserved);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeoutMs, FT_ULONG writeTimeoutMs);
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize,
                              FT_ULONG outTransferSize);
FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* latencyMs);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR latencyMs);
FT_STATUS FT_Purge(FT_HANDLE handle, FT_ULONG mask);
FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite, FT_DWORD* bytesWritten);
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* bytesInRxQueue);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead, FT_DWORD* bytesRead);
FT_STATUS FT_ReadEE(FT_HANDLE handle, FT_DWORD wordOffset, FT_WORD* value);
FT_STATUS FT_WriteEE(FT_HANDLE handle, FT_DWORD wordOffset, FT_WORD value);
FT_STATUS FT_EraseEE(FT_HANDLE handle);
FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data);
FT_STATUS FT_EE_Program(FT_HANDLE handle, FT_PROGRAM_DATA* data);
FT_STATUS FT_EE_ProgramEx(FT_HANDLE handle, FT_PROGRAM_DATA* data, char* manufacturer,
                          char* manufacturerId, char* description, char* serialNumber);
FT_STATUS FT_EE_UASize(FT_HANDLE handle, FT_DWORD* size);
FT_STATUS FT_EE_UAWrite(FT_HANDLE handle, FT_UCHAR* data, FT_DWORD length);
FT_STATUS FT_EE_UARead(FT_HANDLE handle, FT_UCHAR* data, FT_DWORD length, FT_DWORD* bytesRead);
}

// Pointer types for the functions as resolved from a loaded library.
using PFT_ListDevices = decltype(&FT_ListDevices);
using PFT_Open = decltype(&FT_Open);
using PFT_Close = decltype(&FT_Close);
using PFT_GetDeviceInfo = decltype(&FT_GetDeviceInfo);
using PFT_ResetDevice = decltype(&FT_ResetDevice);
using PFT_SetTimeouts = decltype(&FT_SetTimeouts);
using PFT_SetUSBParameters = decltype(&FT_SetUSBParameters);
using PFT_GetLatencyTimer = decltype(&FT_GetLatencyTimer);
using PFT_SetLatencyTimer = decltype(&FT_SetLatencyTimer);
using PFT_Purge = decltype(&FT_Purge);
using PFT_Write = decltype(&FT_Write);
using PFT_GetQueueStatus = decltype(&FT_GetQueueStatus);
using PFT_Read = decltype(&FT_Read);
using PFT_ReadEE = decltype(&FT_ReadEE);
using PFT_WriteEE = decltype(&FT_WriteEE);
using PFT_EraseEE = decltype(&FT_EraseEE);
using PFT_EE_Read = decltype(&FT_EE_Read);
using PFT_EE_Program = decltype(&FT_EE_Program);
using PFT_EE_ProgramEx = decltype(&FT_EE_ProgramEx);
using PFT_EE_UASize = decltype(&FT_EE_UASize);
using PFT_EE_UAWrite = decltype(&FT_EE_UAWrite);
using PFT_EE_UARead = decltype(&FT_EE_UARead);

// The names in resolution order; a library that lacks any of them is refused.
inline constexpr const char* kD2xxFunctionNames[22] = {
    "FT_ListDevices",   "FT_Open",         "FT_Close",          "FT_GetDeviceInfo",
    "FT_ResetDevice",   "FT_SetTimeouts",  "FT_SetUSBParameters", "FT_GetLatencyTimer",
    "FT_SetLatencyTimer", "FT_Purge",      "FT_Write",          "FT_GetQueueStatus",
    "FT_Read",          "FT_ReadEE",       "FT_WriteEE",        "FT_EraseEE",
    "FT_EE_Read",       "FT_EE_Program",   "FT_EE_ProgramEx",   "FT_EE_UASize",
    "FT_EE_UAWrite",    "FT_EE_UARead",
};
