// The console's update, info and dry run: the update job's steps with what a console user needs
// around them (a transport of their choice, a stop on Ctrl-C, a check of the version before
// writing, a report at the end, and failures explained on standard error).
#pragma once

#include <cstdint>
#include <string>

#include "app/update_image.h"
#include "app/cli/console_options.h"
#include "app/cli/console_output.h"
#include "app/cli/update_record.h"

namespace brenvale {

// What one run found and did, for the report.
struct UpdateFacts {
  std::string serial;               // empty where the transport has none
  std::uint32_t connectWord = 0;    // the box's version word before the update
  std::uint32_t versionAfter = 0;   // digits spread, as the link keeps them
  ImageSize size;
  std::uint32_t elapsedMs = 0;
};

// The report printed after a successful update.
std::string FormatUpdateReport(const UpdateFacts& facts);

// Runs the command the options name (update, info, or a dry run) against the one box; returns
// the exit status. With records open, an update (not info, not a dry run) appends its record.
int RunConsoleUpdate(ConsoleOutput& output, const ConsoleOptions& options, UpdateImage* image,
                     UpdateRecordFile* records = nullptr);

}  // namespace brenvale
