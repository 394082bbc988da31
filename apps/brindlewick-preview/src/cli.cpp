// Parsing the command line from two tables: commands and options.

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "cli.hpp"

namespace brindlewick_preview {
namespace {

// Ties a row of OPTIONS to its case in the switch of parse_arguments. A new option needs all
// three: a value here, a row in the table and a case that stores its value.
enum class OptionId : std::uint8_t {
  Output,
  Box,
  Json,
  OutputDir,
  Force,
  Jobs,
  Report,
  FilesFrom,
  Null,
  Shard,
  Help,
  Version
};

// Gives each command its own bit, so the set of commands an option accepts fits in one unsigned
// and is tested with a single '&'. The enumerator's value must stay below the number of bits in
// unsigned, or the shift is undefined.
constexpr unsigned bit(Command command) { return 1u << static_cast<unsigned>(command); }
constexpr unsigned FILE_COMMANDS = bit(Command::Extract) | bit(Command::Thumbnail) | bit(Command::Info);

// One command as both the parser and the help text see it. The input limits are inclusive, and the
// views point at string literals, so a row stays valid for the whole run.
struct CommandRow {
  std::string_view name;
  Command command;
  // Counts only the FILEs typed on the command line; parse_arguments waives it when --files-from
  // is given.
  std::size_t min_inputs;
  std::size_t max_inputs;
  std::string_view synopsis;
  std::string_view summary;
  std::string_view more_synopsis = {};  // a second form, shown in the help
  std::string_view notes = {};          // shown in the command's own help
};

// No container size can exceed this, so the upper limit check in parse_arguments never fires for a
// row that uses it.
constexpr std::size_t ANY_NUMBER = std::numeric_limits<std::size_t>::max();
// Smallest side of a --box, in pixels (inclusive).
constexpr double MIN_BOX_SIDE = 1.0;

// The order of the rows is the order in the general help. Command::Help and Command::Version have
// no row: they are reached through options only, so the word "help" typed as a command is unknown.
constexpr std::array COMMANDS{
    CommandRow{"extract", Command::Extract, 1, 1, "extract FILE [-o OUT]",
               "write the embedded preview PNG exactly as stored (checked by decoding it)"},
    CommandRow{"thumbnail", Command::Thumbnail, 1, ANY_NUMBER, "thumbnail FILE --box WxH [-o OUT.png]",
               "write the preview fitted into a WxH pixel box as an RGBA PNG",
               "thumbnail FILE... --box WxH --output-dir DIR [--force] [--jobs N] [--report FILE.jsonl]\n"
               "           [--files-from LIST [--null]] [--shard K/N]",
               "With --output-dir, each FILE gives DIR/NAME.png, NAME being the FILE's name\n"
               "without its extension. An output that exists is skipped unless --force; an\n"
               "input whose output name an earlier input already takes fails. One file's\n"
               "failure never stops the others; failures are told on standard error in the\n"
               "order of the FILEs, and the exit status is 1 when any failed.\n"
               "When standard error is a terminal it shows a progress bar that fits the\n"
               "terminal's width, and the run ends with one line: how many were written,\n"
               "skipped (the output exists) and failed, and the time taken.\n"
               "\n"
               "With --shard K/N, N runs over the same FILEs (on N machines, say) each take\n"
               "their share and none takes another's: output names are still decided over\n"
               "all the FILEs, and the N reports concatenate into one line per FILE.\n"
               "\n"
               "The report has one JSON object per line, one line per FILE, in the order of\n"
               "the FILEs, each written as soon as it and every FILE before it are done:\n"
               "  {\"input\":..., \"output\":..., \"outcome\":\"written\"|\"skipped\"|\"failed\",\n"
               "   \"error\":KIND|null, \"format_error\":KIND|null, \"message\":TEXT|null,\n"
               "   \"hint\":TEXT|null, \"thumbnail_width\":N|null, \"thumbnail_height\":N|null,\n"
               "   \"preview_width\":N|null, \"preview_height\":N|null, \"ms\":MILLISECONDS}\n"
               "\"output\" is null for a failed FILE; the thumbnail's size is that of the PNG\n"
               "written, the preview's that of the picture stored in the document.\n"
               "A byte of a path or message that is not part of valid UTF-8 is written as\n"
               "\\u00XX, XX being the byte's value, so every line is valid JSON.\n"},
    CommandRow{"info", Command::Info, 1, ANY_NUMBER, "info FILE... [--json]",
               "print each FILE's preview size, PNG layout and how the document stores it",
               "info [FILE...] --files-from LIST [--null] [--shard K/N] [--json]",
               "Each FILE gives a block of 'name: value' lines (blocks apart by an empty\n"
               "line), or with --json one JSON object per line, in the order of the FILEs:\n"
               "  {\"path\":..., \"preview_width\":N, \"preview_height\":N,\n"
               "   \"colour_type\":\"greyscale\"|\"truecolour\"|\"indexed-colour\"|\"greyscale-alpha\"|\n"
               "   \"truecolour-alpha\", \"bit_depth\":N, \"interlaced\":true|false,\n"
               "   \"preview_bytes\":N, \"storage\":\"blob\"|\"inline-base64\",\n"
               "   \"compression\":\"plain\"|\"gzip\", \"format\":TEXT, \"version\":N}\n"
               "A FILE that fails gives its line on standard error and, with --json,\n"
               "  {\"path\":..., \"error\":MESSAGE, \"kind\":KIND, \"format_error\":KIND|null,\n"
               "   \"hint\":TEXT|null}\n"
               "on standard output; the exit status is 1 when any FILE failed.\n"},
};

// One option, read by parse_arguments to recognise it and by help_text to print it, so the two
// cannot disagree on its name or on where it applies.
struct OptionRow {
  std::string_view long_name;
  char short_name;  // '\0' for none
  bool takes_value;
  OptionId id;
  unsigned commands;  // where the option is accepted
  std::string_view help;
  std::string_view value_name = "FILE";  // shown in the help
};

// The order here is the order of every option list in the help. Help and version carry ~0u, which
// overlaps any command's bit and so puts them in each command's own list too.
constexpr std::array OPTIONS{
    OptionRow{"output", 'o', true, OptionId::Output, bit(Command::Extract) | bit(Command::Thumbnail),
              "write to this file ('-' for standard output, the default); replaced whole or left alone"},
    OptionRow{"box", '\0', true, OptionId::Box, bit(Command::Thumbnail),
              "the box in pixels: WxH, or N for NxN; decimal numbers of at least 1 (e.g. 512x384, 256)", "WxH"},
    OptionRow{"json", '\0', false, OptionId::Json, bit(Command::Info), "print one JSON object per FILE, one per line"},
    OptionRow{"output-dir", 'd', true, OptionId::OutputDir, bit(Command::Thumbnail),
              "write one PNG per FILE into this folder, made if missing", "DIR"},
    OptionRow{"force", 'f', false, OptionId::Force, bit(Command::Thumbnail),
              "with --output-dir: replace outputs that exist instead of skipping them"},
    OptionRow{"jobs", 'j', true, OptionId::Jobs, bit(Command::Thumbnail),
              "with --output-dir: files worked on at once (default: one per core)", "N"},
    OptionRow{"report", '\0', true, OptionId::Report, bit(Command::Thumbnail),
              "with --output-dir: write one JSON line per FILE here ('-': standard output)", "FILE.jsonl"},
    OptionRow{"files-from", '\0', true, OptionId::FilesFrom, bit(Command::Thumbnail) | bit(Command::Info),
              "take more FILEs from this list, one per line ('-': standard input)", "LIST"},
    OptionRow{"null", '0', false, OptionId::Null, bit(Command::Thumbnail) | bit(Command::Info),
              "with --files-from: names in the list end with a NUL byte (find -print0)"},
    OptionRow{"shard", '\0', true, OptionId::Shard, bit(Command::Thumbnail) | bit(Command::Info),
              "take every N-th FILE from the K-th on (K from 1 to N), to split a run", "K/N"},
    OptionRow{"help", 'h', false, OptionId::Help, ~0u, "show this help and exit"},
    OptionRow{"version", 'V', false, OptionId::Version, ~0u, "show the version and exit"},
};

// Matches the whole name exactly, so abbreviations such as "thumb" give nullptr. The pointer leads
// into the static table and never expires.
const CommandRow* find_command(std::string_view name) {
  auto it = std::ranges::find(COMMANDS, name, &CommandRow::name);
  return it == COMMANDS.end() ? nullptr : &*it;
}
// Dereferences the search result without testing it, so the command must have a row in COMMANDS.
// help_text rules out Help and Version before calling it.
const CommandRow& row_of(Command command) { return *std::ranges::find(COMMANDS, command, &CommandRow::command); }

// Wraps a message so that each check in parse_arguments can end with one 'return usage(...)'.
std::unexpected<UsageError> usage(std::string message) { return std::unexpected(UsageError{std::move(message)}); }

}  // namespace

// Accepts plain decimal digits only: "+4", " 4" and "4x" give nullopt, while leading zeros pass,
// so "007" is 7.
std::optional<unsigned> parse_jobs(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for unsigned is reported through the error code, with value left at 0.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // Both ends are inclusive: 1 and MAX_JOBS pass, 0 does not.
  if (value < 1 || value > MAX_JOBS) return std::nullopt;
  return value;
}

// Works in two stages. The loop reads the arguments left to right, checking each alone and storing
// it; the rules that relate options to each other come after the loop, because options may stand
// in any order after the command. The first problem found is the one returned.
std::expected<Invocation, UsageError> parse_arguments(std::span<const std::string_view> args) {
  Invocation invocation;
  const CommandRow* command = nullptr;
  bool help = false;
  bool version = false;
  bool options_done = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" is too short to be an option, so it counts as a plain argument, as does
    // everything after "--".
    const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      // The first plain argument names the command and every later one is an input, so the command
      // cannot be preceded by a FILE.
      if (command == nullptr) {
        command = find_command(arg);
        if (command == nullptr) return usage("unknown command '" + std::string(arg) + "'");
        invocation.command = command->command;
      } else {
        invocation.inputs.emplace_back(arg);
      }
      continue;
    }
    // Only the first "--" arrives here; a second one is already a plain argument and becomes an
    // input. This is how a FILE whose name starts with a dash can be given.
    if (arg == "--") {
      options_done = true;
      continue;
    }

    // --name, --name=value, -c, or -c value.
    const OptionRow* option = nullptr;
    // Being optional keeps "--output=" (a value that is present but empty) apart from "--output"
    // (no value yet, so the next argument is taken).
    std::optional<std::string_view> inline_value;
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      // Splits at the first '=' only, so a value may contain more of them: "--output=a=b.png"
      // gives the name "output" and the value "a=b.png".
      if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      auto it = std::ranges::find(OPTIONS, name, &OptionRow::long_name);
      if (it != OPTIONS.end()) option = &*it;
    } else if (arg.size() == 2) {
      // A short option is exactly two characters. Joined forms such as "-j4" or "-fj" match
      // nothing and end as unknown options.
      auto it = std::ranges::find(OPTIONS, arg[1], &OptionRow::short_name);
      if (it != OPTIONS.end()) option = &*it;
    }
    if (option == nullptr) return usage("unknown option '" + std::string(arg) + "'");

    std::string_view value;
    if (option->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // Takes the next argument whatever it looks like, so "-o --json" names a file "--json".
        // Advancing i keeps the loop from reading the value again as an argument.
        value = args[++i];
      } else {
        return usage("option '" + std::string(arg) + "' needs a value");
      }
    } else if (inline_value) {
      // Tests for presence, not content, so "--json=" is refused as well as "--json=yes".
      return usage("option '--" + std::string(option->long_name) + "' takes no value");
    }

    // Help and version are only noted here, ahead of the command checks, so they may come before
    // the command. Reading on lets "--help thumbnail" find its command just as "thumbnail --help"
    // does; a mistake in a later argument is still reported instead of the help.
    if (option->id == OptionId::Help) {
      help = true;
      continue;
    }
    if (option->id == OptionId::Version) {
      version = true;
      continue;
    }
    // The command must be known by now, since the next check needs its bit: "info a --json" works,
    // "--json info a" does not.
    if (command == nullptr) return usage("option '" + std::string(arg) + "' comes before the command");
    if ((option->commands & bit(command->command)) == 0) {
      return usage("option '--" + std::string(option->long_name) + "' does not apply to '" +
                   std::string(command->name) + "'");
    }
    // Options with a value refuse a second use, so no earlier value is silently replaced. Plain
    // flags may be repeated, as setting them again changes nothing.
    switch (option->id) {
      case OptionId::Output:
        if (invocation.output) return usage("option '--output' given twice");
        // Reached by "--output=" or by an empty argument after the option.
        if (value.empty()) return usage("option '--output' needs a file name");
        invocation.output = std::string(value);
        break;
      case OptionId::Box: {
        if (invocation.box) return usage("option '--box' given twice");
        auto box = brindlewick_frontend::parse_box(value);
        if (!box) return usage("invalid box '" + std::string(value) + "': expected WxH or N, e.g. 512x384 or 256");
        // A box with a side below one pixel can hold no thumbnail: a mistake of
        // the command line, told as one before any file is read.
        if (box->width < MIN_BOX_SIDE || box->height < MIN_BOX_SIDE) {
          return usage("invalid box '" + std::string(value) + "': each side must be at least 1 pixel");
        }
        invocation.box = *box;
        break;
      }
      case OptionId::Json: invocation.json = true; break;
      case OptionId::OutputDir:
        if (invocation.output_dir) return usage("option '--output-dir' given twice");
        if (value.empty()) return usage("option '--output-dir' needs a folder name");
        invocation.output_dir = std::string(value);
        break;
      case OptionId::Force: invocation.force = true; break;
      case OptionId::Jobs: {
        if (invocation.jobs) return usage("option '--jobs' given twice");
        auto jobs = parse_jobs(value);
        if (!jobs) {
          return usage("invalid job count '" + std::string(value) + "': expected a whole number from 1 to " +
                       std::to_string(MAX_JOBS));
        }
        invocation.jobs = *jobs;
        break;
      }
      case OptionId::Report:
        if (invocation.report) return usage("option '--report' given twice");
        if (value.empty()) return usage("option '--report' needs a file name");
        invocation.report = std::string(value);
        break;
      case OptionId::FilesFrom:
        if (invocation.files_from) return usage("option '--files-from' given twice");
        if (value.empty()) return usage("option '--files-from' needs a file name");
        invocation.files_from = std::string(value);
        break;
      case OptionId::Null: invocation.null_separated = true; break;
      case OptionId::Shard: {
        if (invocation.shard) return usage("option '--shard' given twice");
        auto shard = parse_shard(value);
        if (!shard) {
          return usage("invalid shard '" + std::string(value) + "': expected K/N, whole numbers with 1 <= K <= N");
        }
        invocation.shard = *shard;
        break;
      }
      // Both were handled before the switch; they are listed so that it covers every OptionId.
      case OptionId::Help:
      case OptionId::Version: break;
    }
  }

  // Comes before the completeness checks, so "thumbnail --help" works without a FILE or a box. It
  // answers with a fresh Invocation, dropping whatever was gathered, and wins when --version is
  // given too.
  if (help) {
    Invocation asked;
    asked.command = Command::Help;
    if (command != nullptr) asked.help_for = command->command;
    return asked;
  }
  if (version) {
    Invocation asked;
    asked.command = Command::Version;
    return asked;
  }
  if (command == nullptr) return usage("no command given");
  // With --files-from the names may all come from the list, so none is needed here. 'extract' does
  // not accept that option and therefore always needs its FILE.
  if (invocation.inputs.size() < command->min_inputs && !invocation.files_from) {
    return usage("'" + std::string(command->name) + "' needs a FILE");
  }
  if (invocation.null_separated && !invocation.files_from) return usage("option '--null' needs --files-from");
  if (invocation.inputs.size() > command->max_inputs) {
    return usage("'" + std::string(command->name) + "' takes one FILE, got " +
                 std::to_string(invocation.inputs.size()));
  }
  if (command->command == Command::Thumbnail && !invocation.box) return usage("'thumbnail' needs --box WxH");
  // Only 'thumbnail' accepts --output-dir, so the else branch also runs for 'extract' and 'info'.
  // There --files-from and --shard must test the command, because 'info' takes them without a
  // folder; --force, --jobs and --report need no such test, being accepted by 'thumbnail' alone.
  if (invocation.output_dir) {
    if (invocation.output) return usage("options '--output' and '--output-dir' exclude each other");
  } else {
    if (command->command == Command::Thumbnail && invocation.inputs.size() > 1) {
      return usage("'thumbnail' with several FILEs needs --output-dir DIR" +
                   std::string(invocation.output ? " in place of --output" : ""));
    }
    if (invocation.force) return usage("option '--force' needs --output-dir");
    if (invocation.jobs) return usage("option '--jobs' needs --output-dir");
    if (invocation.report) return usage("option '--report' needs --output-dir");
    if (command->command == Command::Thumbnail && invocation.files_from) {
      return usage("option '--files-from' needs --output-dir");
    }
    if (command->command == Command::Thumbnail && invocation.shard) return usage("option '--shard' needs --output-dir");
  }
  return invocation;
}

// With no command, or with Help or Version, the result is the general help; any other command gets
// its own usage, options and notes.
std::string help_text(std::optional<Command> command) {
  std::string text;
  auto options_of = [&](unsigned commands) {
    for (const OptionRow& option : OPTIONS) {
      if ((option.commands & commands) == 0) continue;
      std::string left = "  ";
      // The four spaces stand in for "-o, ", so long names line up whether or not an option has a
      // short one.
      left += option.short_name != '\0' ? std::string{'-', option.short_name, ',', ' '} : std::string("    ");
      left += "--";
      left += option.long_name;
      if (option.takes_value) left += " " + std::string(option.value_name);
      // Pads the left column to 28 characters but always leaves at least two spaces: "  -j, --jobs
      // N" has 14 and grows to 28, while one of 27 would grow to 29 and push its help text right.
      left.resize(std::max<std::size_t>(left.size() + 2, 28), ' ');
      text += left;
      text += option.help;
      text += '\n';
    }
  };
  if (command && *command != Command::Help && *command != Command::Version) {
    const CommandRow& row = row_of(*command);
    text += "Usage: " + std::string(PROGRAM) + " " + std::string(row.synopsis) + "\n";
    if (!row.more_synopsis.empty())
      text += "       " + std::string(PROGRAM) + " " + std::string(row.more_synopsis) + "\n";
    text += "\n" + std::string(row.summary) + ".\n\nOptions:\n";
    options_of(bit(*command));
    if (!row.notes.empty()) text += "\n" + std::string(row.notes);
    return text;
  }
  text += "Usage: " + std::string(PROGRAM) + " COMMAND FILE [OPTIONS]\n\n";
  text += "Reads the preview picture embedded in a BrindleWick document (.brindlewick).\n\nCommands:\n";
  for (const CommandRow& row : COMMANDS) {
    std::string left = "  " + std::string(row.synopsis);
    // The same padding with a 42 character column: the 'thumbnail' line has 39, so with its two
    // spaces it still fits.
    left.resize(std::max<std::size_t>(left.size() + 2, 42), ' ');
    text += left + std::string(row.summary) + "\n";
    if (!row.more_synopsis.empty()) text += "  " + std::string(row.more_synopsis) + "\n";
  }
  text += "\nOptions:\n";
  // The list runs over options rather than commands, so one that several commands accept, such as
  // --output, appears once.
  options_of(FILE_COMMANDS);
  text += "\nOn a failure one line goes to standard error and the exit status is 1;\n"
          "where a plain hint helps, one indented line follows it. A command line\n"
          "that cannot be run exits with status 2.\n";
  return text;
}

}  // namespace brindlewick_preview
