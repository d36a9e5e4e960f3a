/*
 * Logs driver traffic at verbosity 2 by putting kLoggedTable into the global driver table. Each
 * logged entry calls the same entry of g_inner (the table saved before it) and logs the call, its
 * result and the bytes that passed. InstallTrafficLog saves the output and wraps the table;
 * RemoveTrafficLog puts g_inner back only if the log is still in place. An open may refill the
 * table, so LoggedOpen wraps again after it, whether it succeeds or fails.
 */
#include "app/cli/traffic_log.h"

#include <cstdio>

#include "app/cli/console_output.h"
#include "platform/error.h"
#include "transport/driver_table.h"

namespace brenvale {

namespace {

DriverTable g_inner{};  // the driver behind the log
ConsoleOutput* g_output = nullptr;
// Lets RemoveTrafficLog do nothing when no log was installed or it was already removed.
bool g_installed = false;

void Log(const std::string& text) { g_output->Log(2, text); }

std::string Bytes(std::uint32_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

void LogWithData(const std::string& head, const std::uint8_t* bytes, std::uint32_t n) {
  Log(n == 0 ? head : head + "\n" + HexDump(bytes, n, "    "));
}

void Wrap();

void LoggedOpen() {
  Log("DrvOpen");
  try {
    g_inner.DrvOpen();
  } catch (const CError& error) {
    Wrap();  // auto-detection has filled the table anew
    const std::string cause = DescribeCause(error);
    Log("DrvOpen failed: error " + std::to_string(error.GetCode()) +
        (cause.empty() ? "" : " (" + cause + ")"));
    throw;
  }
  Wrap();
  Log("DrvOpen done");
}

void LoggedClose() {
  Log("DrvClose");
  g_inner.DrvClose();
}

bool LoggedIsOpen() { return g_inner.DrvIsOpen(); }

const char* LoggedGetSerial() {
  const char* serial = g_inner.DrvGetSerial();
  Log(std::string("DrvGetSerial: ") + serial);
  return serial;
}

std::uint32_t LoggedWrite(const std::uint8_t* bytes, std::uint32_t length) {
  const std::uint32_t written = g_inner.DrvWrite(bytes, length);
  // The whole requested length is dumped, whatever count the driver took.
  LogWithData("DrvWrite " + Bytes(length) + ", " + std::to_string(written) + " taken", bytes, length);
  return written;
}

std::uint32_t LoggedReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  const std::uint32_t got = g_inner.DrvReadAvailable(buffer, maxLength);
  // Empty looks are the polls of a wait: only the ones that found bytes are logged.
  if (got > 0) LogWithData("DrvReadAvailable: " + Bytes(got), buffer, got);
  return got;
}

void LogRead(const char* name, void (*read)(std::uint8_t*, std::uint32_t, std::uint32_t),
             std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  const std::string head = std::string(name) + " " + Bytes(length) + " within " +
                           std::to_string(timeoutMs) + " ms";
  try {
    // A CError is logged as a time-out with its code and then rethrown, so the caller still sees
    // the failure.
    read(buffer, length, timeoutMs);
  } catch (const CError& error) {
    Log(head + ": timed out (error " + std::to_string(error.GetCode()) + ")");
    throw;
  }
  // Reached only when the read returned normally; the buffer is dumped over the whole length asked
  // for.
  LogWithData(head + ":", buffer, length);
}

void LoggedRead(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  LogRead("DrvRead", g_inner.DrvRead, buffer, length, timeoutMs);
}

void LoggedReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  LogRead("DrvReadTimeout", g_inner.DrvReadTimeout, buffer, length, timeoutMs);
}

void LoggedPurge() {
  Log("DrvPurge");
  g_inner.DrvPurge();
}

void LoggedProgramIdentity(const char* serial) {
  Log(std::string("DrvProgramIdentity ") + serial);
  g_inner.DrvProgramIdentity(serial);
}

constexpr DriverTable kLoggedTable = {
    &LoggedOpen,  &LoggedClose,         &LoggedIsOpen, &LoggedGetSerial,   &LoggedWrite,
    &LoggedReadAvailable, &LoggedRead, &LoggedReadTimeout, &LoggedPurge, &LoggedProgramIdentity};

// Takes what the table holds now as the driver behind the log, unless it is the log itself.
void Wrap() {
  // Comparing the open entry tells the log's own table from a driver's. Without this check a
  // second Wrap would save kLoggedTable as the inner driver, and every logged call would then call
  // itself.
  if (g_driverTable.DrvOpen != kLoggedTable.DrvOpen) g_inner = g_driverTable;
  g_driverTable = kLoggedTable;
}

}  // namespace

std::string HexDump(const std::uint8_t* bytes, std::uint32_t length, const std::string& indent) {
  std::string dump;
  for (std::uint32_t i = 0; i < length; ++i) {
    // Each 16-byte line starts on a new line with its indent, and a line's first byte has no
    // leading space. Example: 18 bytes give 16 on the first line and 2 on the second.
    if (i % 16 == 0) dump += (i == 0 ? "" : "\n") + indent;
    char hex[4];
    // hex holds " ff" and its terminator.
    std::snprintf(hex, sizeof hex, i % 16 == 0 ? "%02x" : " %02x", bytes[i]);
    dump += hex;
  }
  return dump;
}

void InstallTrafficLog(ConsoleOutput& output) {
  g_output = &output;
  g_installed = true;
  Wrap();
}

void RemoveTrafficLog() {
  if (!g_installed) return;
  // If something else has since been put in the table, it is left there.
  if (g_driverTable.DrvOpen == kLoggedTable.DrvOpen) g_driverTable = g_inner;
  g_installed = false;
  g_output = nullptr;
}

}  // namespace brenvale
