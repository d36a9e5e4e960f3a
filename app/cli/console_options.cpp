/*
 * Turns the command line into ConsoleOptions or an exit status. CLI11 declares the common options
 * on the app and the image options once per subcommand, binding them straight into one
 * ConsoleOptions record plus a few text buffers. After CLI11 parses, ParseConsoleCommandLine
 * converts those buffers into typed fields, refuses empty words, and applies the cross-option
 * rules. CheckCombinations runs first and ChooseTransportFromBoxes second, so when both would
 * object, the combination message is the one shown. ChooseTransportFromBoxes may also set the
 * transport from a lone box option.
 */
#include "app/cli/console_options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cctype>

#include "app/cli/exit_status.h"
#include "platform/config.h"

namespace brenvale {

namespace {

constexpr char kDescription[] =
    "Rewrites the flash of the Corvintaler SH box with the firmware image built into this\n"
    "program, or with a program file. Without a command it updates the one box on the D2XX\n"
    "driver with the built-in image.";

constexpr char kFooter[] =
    "Program files: .bin/.prg (record format), .mot/.s/.srec/.s19/.s28/.s37 (S-records),\n"
    ".hex/.ihex (Intel HEX), any other name by its content. A raw binary needs --address; a\n"
    "file that reads as a known format is refused with --address unless --from raw says so.\n"
    "\n";

// Accepts 0x-prefixed hexadecimal or decimal, as a 32-bit address.
std::string CheckAddress(const std::string& text) {
  // The prefix needs at least one digit after it: a bare "0x" falls to the decimal path and fails
  // at the "x".
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  // Out-of-range values, trailing characters, a sign and empty text all fail, so "0x8000" passes
  // as hex and "4294967296" is refused.
  if (error != std::errc() || end != last || first == last) return "not a 32-bit address: " + text;
  return {};
}

// The formats --from takes: the words brenvale-image's --from takes.
std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string CheckFormatWord(const std::string& text) {
  return FormatFromWord(text) ? std::string() : "not a program-file format: " + text;
}

// Parses the same way as CheckAddress but ignores errors; it is only called on text that CLI11 has
// already checked.
std::uint32_t AddressValue(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::uint32_t value = 0;
  std::from_chars(text.data() + (hex ? 2 : 0), text.data() + text.size(), value, hex ? 16 : 10);
  return value;
}

// The rows whose box option was given.
std::vector<const TransportRow*> RowsWithBoxes(const ConsoleOptions& options) {
  std::vector<const TransportRow*> rows;
  for (const TransportRow& row : kTransports) {
    if (!options.boxes[TransportIndex(row)].empty()) rows.push_back(&row);
  }
  return rows;
}

// A box option on its own names its transport (--host: tcp, --port: winusb); options of several
// transports need --transport auto, which tries each with its own.
std::string ChooseTransportFromBoxes(ConsoleOptions& options) {
  // Rows are gathered in kTransports order, which decides which two options the message below
  // names.
  const auto rows = RowsWithBoxes(options);
  if (options.transportGiven) {
    for (const TransportRow* row : rows) {
      // A null transport (auto) accepts the box options of every row; a named one refuses the
      // options of any other row.
      if (options.transport != nullptr && options.transport != row) {
        return std::string(row->boxOption) + " chooses a box on the " + row->name + " transport";
      }
    }
    return {};
  }
  // With exactly one row's box option, that row becomes the transport, e.g. --host alone selects
  // the tcp row; with none or several, the transport stays as it was.
  if (rows.size() == 1) options.transport = rows.front();
  const bool severalBoxes = options.command == ConsoleCommand::kList ||
                            options.command == ConsoleCommand::kWatch || options.all;
  // Several rows are only allowed where several boxes are handled, e.g. update with --serial and
  // --host is refused, but list with both is accepted.
  if (rows.size() > 1 && !severalBoxes) {
    return std::string(rows[0]->boxOption) + " and " + rows[1]->boxOption +
           " name boxes on different transports; add --transport auto to try each";
  }
  return {};
}

// Cross-option rules that CLI11 does not express; the message, or empty.
std::string CheckCombinations(const ConsoleOptions& options) {
  for (const TransportRow& row : kTransports) {
    const auto& named = options.boxes[TransportIndex(row)];
    for (const std::string& box : named) {
      // The empty-word rule for box options, which the parse function leaves to this check.
      if (box.empty()) return std::string(row.boxOption) + " is empty";
    }
    const bool several = options.command == ConsoleCommand::kList ||
                         options.command == ConsoleCommand::kWatch || options.all;
    // A single update uses one box per row, so repeating an option there is refused.
    if (named.size() > 1 && !several) {
      return std::string(row.boxOption) + " names one box; update --all and list take several";
    }
    const bool everyBox = options.all || options.command == ConsoleCommand::kWatch;
    // Under --all or watch, only the tcp row may still name endpoints; any other row's box option
    // is refused.
    if (everyBox && !named.empty() && std::string_view(row.name) != "tcp") {
      return std::string(options.all ? "--all" : "watch") + " and " + row.boxOption +
             " exclude each other";
    }
  }
  if (options.dryRun && options.skipCurrent) return "--dry-run and --skip-current exclude each other";
  // --from raw has no header to take an address from, so the address must be given.
  if (options.format == ProgramFormat::kRawBinary && !options.address) {
    return "--from raw needs --address, the raw binary's load address";
  }
  // A format with its own addresses refuses --address; with no --from, the content decides later.
  if (options.format && options.format != ProgramFormat::kRawBinary && options.address) {
    return "--address is for a raw binary (--from raw)";
  }
  if (options.all && options.dryRun) return "--all and --dry-run exclude each other";
  if (options.quiet && options.verbosity > 0) return "--quiet and --verbose exclude each other";
  return {};
}

}  // namespace

std::string NamedBox(const ConsoleOptions& options, const TransportRow& row) {
  const auto& named = options.boxes[TransportIndex(row)];
  // The first box named for the row, or empty for the single attached box; CheckCombinations has
  // already refused a second one outside list, watch and --all.
  return named.empty() ? std::string() : named.front();
}

ParsedCommandLine ParseConsoleCommandLine(int argc, const char* const* argv, std::ostream& out,
                                          std::ostream& err) {
  ConsoleOptions options;
  std::string address;
  CLI::App app(kDescription, "brenvale-cli");
  app.set_version_flag("--version", std::string("brenvale-cli ") + brenvale::config::kVersionText);
  app.footer(std::string(kFooter) + kExitStatusHelp);
  app.fallthrough();  // the common options are accepted after the subcommand as well
  // No subcommand is allowed and leaves the command at kUpdate, the default, but then the
  // update-only options are not available.
  app.require_subcommand(0, 1);

  // The words are the rows' names and "auto", in any case.
  std::vector<std::string> transportWords{"auto"};
  std::string transportHelp = "driver: auto (";
  for (const TransportRow& row : kTransports) {
    transportWords.push_back(row.name);
    // The last row closes the parenthesis instead of adding a comma.
    transportHelp += std::string(row.name) + (&row == &kTransports.back() ? " in turn)" : ", ");
  }
  for (const TransportRow& row : kTransports) {
    // The default transport is marked by comparing the row with the initial options.transport.
    transportHelp += std::string(", ") + row.name + (&row == options.transport ? " (default)" : "");
  }
  std::string transportName;
  auto* transport = app.add_option("--transport", transportName, transportHelp)
                        ->transform(CLI::IsMember(transportWords, CLI::ignore_case).description(""))
                        ->type_name("DRIVER");
  for (const TransportRow& row : kTransports) {
    // Each use takes one value and adds it to the row's list, so repeating the option names
    // several boxes.
    app.add_option(row.boxOption, options.boxes[TransportIndex(row)],
                   std::string("the box with this ") + row.boxWord + " (" + row.name + ")")
        ->type_name(row.boxValue)
        ->allow_extra_args(false);
  }
  app.add_flag("-v,--verbose", options.verbosity,
               "more detail on standard error; -vv logs every transport call and the traffic");
  app.add_flag("-q,--quiet", options.quiet, "only the result and the errors");

  // update and watch read the image alike and keep the same record.
  std::string formatWord;
  // The lambda captures by reference, so update and watch write into the same options, address and
  // formatWord.
  const auto addImageOptions = [&](CLI::App* command) {
    command->add_option("FILE", options.file, "program file (default: the built-in image)");
    command->add_option("--address", address, "load address of a raw binary FILE")
        ->check(CheckAddress, "ADDRESS");
    command->add_option("--from", formatWord,
                        "read FILE as this format: raw (with --address), srec, ihex, record")
        ->check(CheckFormatWord, "FORMAT");
    command->add_flag("--force", options.force,
                      "write a program file that may be truncated, or whose version word the box "
                      "will not accept (it will most likely end without firmware)");
    command->add_flag("--skip-current", options.skipCurrent,
                      "leave a box that already reports the image's version word (the versions "
                      "are compared, not the flash's content, which the box cannot read back)");
    command->add_option("--report", options.report,
                        "append one JSON line per box to this file (see the man page)")
        ->type_name("FILE");
  };
  auto* update = app.add_subcommand("update", "write the built-in image or a program file");
  addImageOptions(update);
  update->add_flag("--all", options.all, "every attached box, side by side");
  update->add_flag("--dry-run", options.dryRun,
                   "check the image and connect, but erase and write nothing");
  auto* watch = app.add_subcommand(
      "watch", "wait for boxes and update each once as it appears (a flash station)");
  addImageOptions(watch);
  // A given --jobs must be 1 to 1000; when it is left out, 0 stays, meaning no limit.
  watch->add_option("--jobs", options.jobs, "at most this many updates side by side (default: all)")
      ->check(CLI::Range(1, 1000))
      ->type_name("N");

  auto* list = app.add_subcommand("list", "every box each transport can see (writes nothing)");
  list->add_flag("--json", options.json, "the list as JSON");
  app.add_subcommand("info", "connect and show the box's version; erase and write nothing");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 prints help, the version or the error; a zero status from it (help, version) is mapped
    // to success, and anything else to a usage error.
    const int status = app.exit(error, out, err);
    return {std::nullopt, status == 0 ? kExitSuccess : kExitUsage};
  }

  // An empty word is a script's unset variable, never a choice: "" must not mean the built-in
  // image, every box or the default endpoint (the box options are checked below).
  for (CLI::App* command : {update, watch}) {
    for (const char* name : {"FILE", "--report"}) {
      // FILE is positional, so count() tells a given empty word apart from an absent file.
      if (command->get_option(name)->count() > 0 && command->get_option(name)->as<std::string>().empty()) {
        err << "brenvale-cli: " << name << " is empty\nRun with --help for more information.\n";
        return {std::nullopt, kExitUsage};
      }
    }
  }
  // Update is the default command, so only the other subcommands set it; at most one can be
  // parsed.
  if (watch->parsed()) options.command = ConsoleCommand::kWatch;
  if (list->parsed()) options.command = ConsoleCommand::kList;
  if (!formatWord.empty()) options.format = FormatFromWord(formatWord);
  if (app.get_subcommand("info")->parsed()) options.command = ConsoleCommand::kInfo;
  if (!address.empty()) options.address = AddressValue(address);
  options.transportGiven = transport->count() > 0;
  // Only a given --transport replaces the default set in ConsoleOptions.
  if (options.transportGiven) options.transport = FindTransport(Lowered(transportName));
  // An empty file means the built-in image, which has no use for an address or a format; when both
  // are given, --address is the one named.
  if ((options.address || options.format) && options.file.empty()) {
    err << "brenvale-cli: " << (options.address ? "--address" : "--from")
        << " needs a program FILE\n";
    return {std::nullopt, kExitUsage};
  }
  std::string problem = CheckCombinations(options);
  if (problem.empty()) problem = ChooseTransportFromBoxes(options);
  if (!problem.empty()) {
    err << "brenvale-cli: " << problem << "\nRun with --help for more information.\n";
    return {std::nullopt, kExitUsage};
  }
  return {options, kExitSuccess};
}

}  // namespace brenvale
