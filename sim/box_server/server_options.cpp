/*
 * Turns the server's argument list into ServerOptions in two passes. DeclareOptions registers
 * every option with CLI11: flags go straight into the options, and values are kept as raw text in
 * OptionTexts. After CLI11 parses, ConvertValues checks and converts each value that was given, so
 * absent options keep the ServerOptions defaults. Every bad value ends in an OptionError whose
 * message starts with the option's name. ServerUsage reuses the same declarations to render the
 * help text.
 */
#include "sim/box_server/server_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/config.h"
#include "sim/box_model/setting_number.h"

namespace brenvale::sim {
namespace {

constexpr char kProgramName[] = "brenvale-boxsim";
// One minute, the ceiling for --latency.
constexpr std::uint32_t kMaxLatencyMs = 60'000;
// One hour, the ceiling for --idle-limit.
constexpr std::uint32_t kMaxIdleLimitMs = 3'600'000;

// The only letters that --refuse and --silent accept as CMD, one character each.
constexpr std::string_view kFlashLetters = "RBXWADSE";

// Declared noreturn, so a caller may use a value right after an if that calls Fail, as ParseNumber
// dereferences *value.
[[noreturn]] void Fail(const std::string& option, const std::string& what) {
  throw OptionError(option + ": " + what);
}

// An unsigned number, decimal or hexadecimal with 0x, at most max.
std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t max) {
  // Parsing against the whole 64-bit range and comparing afterwards gives a too-large value its
  // own message: --port 70000 fails with "--port: '70000' is above 65535".
  const std::optional<std::uint64_t> value =
      ParseSettingNumber(text, std::numeric_limits<std::uint64_t>::max());
  if (!value) {
    Fail(option, "expected a number (decimal, or hexadecimal with 0x), got '" + text + "'");
  }
  if (*value > max) Fail(option, "'" + text + "' is above " + std::to_string(max));
  return *value;
}

std::uint8_t ParseByte(const std::string& option, const std::string& text) {
  // The cast cannot truncate, because ParseNumber has already refused anything above 0xFF.
  return static_cast<std::uint8_t>(ParseNumber(option, text, 0xFF));
}

std::uint16_t ParseVersion(const std::string& option, const std::string& text) {
  const std::optional<std::uint16_t> version = ParseSettingVersion(text);
  if (!version) Fail(option, "'" + text + "' is not " + VersionFormText());
  return *version;
}

// Every comma starts a new field, empty ones included. "W,3" gives W and 3, and "W,,3" gives W, an
// empty field and 3. An empty text gives one empty field, so parts[0] always exists.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    // At the last field comma is npos, and substr clamps the oversized count to the rest of the
    // text.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// "CMD[,N[,BYTE]]" for --refuse, "CMD[,N]" for --silent.
void AddCommandFault(ServerOptions& options, const std::string& option, const std::string& text,
                     CommandFault::Kind kind) {
  const auto parts = SplitCommas(text);
  const std::size_t maxParts = kind == CommandFault::Kind::Refuse ? 3 : 2;
  if (parts.size() > maxParts) Fail(option, "too many fields in '" + text + "'");
  const std::string& letter = parts[0];
  // An empty or longer first field fails here, just as an unknown letter does.
  if (letter.size() != 1 || kFlashLetters.find(letter[0]) == std::string_view::npos) {
    Fail(option, "'" + letter + "' is not a flash command (one of R B X W A D S E)");
  }
  CommandFault fault;
  fault.kind = kind;
  if (parts.size() > 1) {
    // Capped at int's maximum, so the cast to the int occurrence field cannot overflow.
    fault.occurrence = static_cast<int>(
        ParseNumber(option, parts[1], static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
    if (fault.occurrence == 0) Fail(option, "occurrences count from 1");
  }
  if (parts.size() > 2) fault.reply = ParseByte(option, parts[2]);
  // --refuse and --silent share one map keyed by the letter, so a letter carries at most one
  // fault; naming it again under either option fails.
  if (!options.box.faults.command.emplace(letter[0], fault).second) {
    Fail(option, "a fault for '" + letter + "' is already set");
  }
}

// The values as written on the command line: CLI11 takes the line apart, and the conversions
// below check each value and name its option when it is wrong.
struct OptionTexts {
  // ConvertValues reads only those texts whose option was given.
  std::string host, port, firmwareVersion, status, versionAfterWrite, cutAfter, latency,
      idleLimit, flashIn, flashOut;
  std::vector<std::string> refuse, silent;
};

constexpr char kDescription[] =
    "Serves a simulated Corvintaler SH box on TCP, to one client at a time. Each client sees the "
    "box as after power-up; its flash memory lasts as long as the server.";

// Built at run time because it embeds kFlashSize as decimal text.
std::string Footer() {
  return R"(
Numbers are decimal, or hexadecimal with 0x; a VERSION is written in hexadecimal with 0x
(0x2001 is version 2.0.0.1). The --flash-in file must be a regular file no larger than the
flash ()" + std::to_string(kFlashSize) + R"( bytes).

A client that connects while another is served is refused at once: its connection is accepted
and reset, so that its first read or write fails. A client that lets the idle limit pass without
a byte moving either way is dropped, and the next one is served.
SIGINT or SIGTERM ends the server cleanly (after writing --flash-out). A wrong command line ends
it with exit status 2.)";
}

// Declares every option on app: flags land in options, values in texts.
void DeclareOptions(CLI::App& app, ServerOptions& options, OptionTexts& texts) {
  BoxFaults& faults = options.box.faults;
  app.description(kDescription);
  app.footer(Footer());
  app.set_help_flag("-h,--help", "show this text and end");
  app.set_version_flag("--version", ServerVersion(), "show the program's name and version and end");
  // As with most programs, an option given twice takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  const auto value = [&app](const char* name, std::string& text, const char* type,
                            const std::string& what) {
    return app.add_option(name, text, what)->type_name(type);
  };
  const auto listed = [&app](const char* name, std::vector<std::string>& values, const char* type,
                             const std::string& what) {
    // Unlike the single values, these keep every occurrence. Each --refuse or --silent takes
    // exactly one argument, and TakeAll overrides the TakeLast default, so --refuse W --refuse A
    // records both.
    app.add_option(name, values, what)
        ->type_name(type)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  const auto flag = [&app](const char* name, bool& set, const std::string& what) {
    // disable_flag_override makes CLI11 refuse a value attached to the flag, such as
    // --bad-tag=false.
    app.add_flag(name, set, what)->disable_flag_override();
  };

  value("--host", texts.host, "ADDR", "address to listen on (default 127.0.0.1)");
  value("--port", texts.port, "N",
        "TCP port (default 50000; 0 picks a free port). The server prints \"listening on "
        "ADDR:PORT\" once it listens");
  value("--idle-limit", texts.idleLimit, "MS",
        "drop a client once MS milliseconds pass without a byte moving either way (default " +
            std::to_string(kDefaultIdleLimitMs) + ")");
  value("--firmware-version", texts.firmwareVersion, "VERSION",
        "version the box reports before the update (default 0x1000)");
  listed("--refuse", texts.refuse, "CMD[,N[,BYTE]]",
         "answer the Nth (default 1st) flash command CMD (R B X W A D S E) with BYTE (default "
         "0x15) in place of 0x06");
  listed("--silent", texts.silent, "CMD[,N]",
         "never answer the Nth (default 1st) flash command CMD");
  value("--status", texts.status, "BYTE",
        "answer every status query with BYTE (0x80 ready, 0x81, 0x82, ...)");
  flag("--no-status", faults.noStatus, "never answer a status query");
  flag("--no-fill-reply", faults.noFillReply, "stay silent after the resync fill pattern");
  flag("--bad-tag", faults.badTag, "connect and version replies carry a wrong tag");
  value("--version-after-write", texts.versionAfterWrite, "VERSION",
        "version reported after the write, in place of the image's");
  value("--cut-after", texts.cutAfter, "N",
        "cut each connection once the box has received N bytes on it");
  value("--latency", texts.latency, "MS",
        "send each reply MS milliseconds after the command that caused it (default 0)");
  value("--flash-in", texts.flashIn, "FILE",
        "start from the flash memory in FILE (raw, from address 0; a shorter file leaves the "
        "rest as from the factory)");
  value("--flash-out", texts.flashOut, "FILE",
        "write the flash memory (raw, from address 0) to FILE at exit");
}

// Checks and converts the values the command line gave.
void ConvertValues(const CLI::App& app, const OptionTexts& texts, ServerOptions& options) {
  // count is nonzero only when the option appeared, so an option left out keeps its default in
  // ServerOptions or BoxFaults.
  const auto given = [&app](const char* name) { return app.count(name) > 0; };
  BoxFaults& faults = options.box.faults;
  if (given("--host")) {
    // CLI11 accepts an empty argument, so --host "" is caught here.
    if (texts.host.empty()) Fail("--host", "needs an address");
    options.host = texts.host;
  }
  if (given("--port")) {
    options.port = static_cast<std::uint16_t>(ParseNumber("--port", texts.port, 0xFFFF));
  }
  if (given("--idle-limit")) {
    options.idleLimitMs =
        static_cast<std::uint32_t>(ParseNumber("--idle-limit", texts.idleLimit, kMaxIdleLimitMs));
    // Unlike --latency, where 0 is the default, an idle limit of 0 is refused.
    if (options.idleLimitMs == 0) Fail("--idle-limit", "must be at least 1");
  }
  if (given("--firmware-version")) {
    options.box.firmwareVersion = ParseVersion("--firmware-version", texts.firmwareVersion);
  }
  // Refusals are added before silences, so when one letter is named under both options, the
  // --silent one is reported as the duplicate.
  for (const std::string& text : texts.refuse) {
    AddCommandFault(options, "--refuse", text, CommandFault::Kind::Refuse);
  }
  for (const std::string& text : texts.silent) {
    AddCommandFault(options, "--silent", text, CommandFault::Kind::Silent);
  }
  if (given("--status")) faults.status = ParseByte("--status", texts.status);
  if (given("--version-after-write")) {
    faults.versionAfterWrite = ParseVersion("--version-after-write", texts.versionAfterWrite);
  }
  if (given("--cut-after")) {
    faults.cutAfterBytes =
        ParseNumber("--cut-after", texts.cutAfter, std::numeric_limits<std::uint64_t>::max());
  }
  if (given("--latency")) {
    options.latencyMs =
        static_cast<std::uint32_t>(ParseNumber("--latency", texts.latency, kMaxLatencyMs));
  }
  if (given("--flash-in")) {
    if (texts.flashIn.empty()) Fail("--flash-in", "needs a file name");
    options.flashIn = texts.flashIn;
  }
  if (given("--flash-out")) {
    if (texts.flashOut.empty()) Fail("--flash-out", "needs a file name");
    options.flashOut = texts.flashOut;
  }
}

}  // namespace

ServerOptions ParseServerOptions(const std::vector<std::string>& args) {
  ServerOptions options;
  OptionTexts texts;
  // A fresh app on every call; DeclareOptions binds it to this call's options and texts.
  CLI::App app{"", kProgramName};
  DeclareOptions(app, options, texts);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    options.help = true;
    return options;
  } catch (const CLI::CallForVersion&) {
    options.version = true;
    return options;
  } catch (const CLI::ParseError& error) {
    // Any other CLI11 failure, such as an unknown option or a missing argument, keeps CLI11's own
    // message.
    throw OptionError(error.what());
  }
  // Runs only after a complete parse, so every text is final.
  ConvertValues(app, texts, options);
  return options;
}

std::string ServerUsage() {
  // These exist only so that DeclareOptions has somewhere to bind; the help comes from the same
  // declarations that parsing uses.
  ServerOptions options;
  OptionTexts texts;
  CLI::App app{"", kProgramName};
  DeclareOptions(app, options, texts);
  return app.help();
}

// The same text that --version prints, since DeclareOptions passes it to set_version_flag.
std::string ServerVersion() { return std::string(kProgramName) + " " + config::kVersionText; }

}  // namespace brenvale::sim
