// -vv: every call through the driver table, and the bytes that pass, on standard error with the
// time since start. The log sits in the table in front of the driver and follows the table when
// an open switches drivers (auto-detection fills the table anew).
#pragma once

#include <cstdint>
#include <string>

namespace brenvale {

class ConsoleOutput;

// Puts the log in front of whatever the table holds now.
void InstallTrafficLog(ConsoleOutput& output);
// Takes it out again (before the output goes away; the exit steps still call the table).
void RemoveTrafficLog();

// "cc fe 00 ..." in lines of 16 bytes, each indented by indent.
std::string HexDump(const std::uint8_t* bytes, std::uint32_t length, const std::string& indent);

}  // namespace brenvale
