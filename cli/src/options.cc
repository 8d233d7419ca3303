/*
 * Reads the command line against the command and option tables and writes the help from the same
 * rows. The first word must give the command before an option is looked at, because the command
 * decides which options apply. The parser then records the operand and the options in the
 * Invocation. A refusal is stored and travels back as false, while help, version and listings only
 * set state that is weighed once the words are read. Values are kept as text; whether a size or a
 * number makes sense is not checked here.
 */
#include "options.h"

#include "cli_texts.h"
#include "i18n.h"

#include <algorithm>
#include <cstring>

namespace partexa::cli {

// Tells an option that was not given (nullopt) from one given without a value, which is stored as
// an empty string.
std::optional<std::string> ParsedOptions::Value(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// Compares whole words of a list parted by single spaces. For "join" in "split join test", the
// first round takes "split" and drops six characters, and the second finds "join".
bool AppliesTo(const OptionSpec& option, std::string_view command) {
  std::string_view list = option.commands;
  if (list == "*") return true;
  while (!list.empty()) {
    const std::size_t space = list.find(' ');
    // With no space left, npos makes substr take the rest, so the last word is still compared
    // before the loop ends.
    const std::string_view word = list.substr(0, space);
    if (word == command) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

namespace {

const CommandSpec* FindCommand(const std::vector<CommandSpec>& commands, std::string_view name) {
  for (const CommandSpec& c : commands)
    if (name == c.name) return &c;
  return nullptr;
}

// The name must match in full; a shortened option is unknown.
const OptionSpec* FindLong(const std::vector<OptionSpec>& options, std::string_view name) {
  for (const OptionSpec& o : options)
    if (name == o.name) return &o;
  return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& options, char c) {
  for (const OptionSpec& o : options)
    if (o.shortName != 0 && o.shortName == c) return &o;
  return nullptr;
}

std::string Spelled(const OptionSpec& o) { return std::string("--") + o.name; }

// A message of this file in the user's language, its values filled in.
std::string Say(const char* english, std::initializer_list<std::string_view> values) {
  return FillText(Translate(english), values);
}

// Holds the state of a single parse. Nothing is reset between calls, so each command line needs a
// new Parser, and what the references name must outlive it.
class Parser {
 public:
  Parser(const std::vector<CommandSpec>& commands, const std::vector<OptionSpec>& options,
         const std::vector<std::string>& args, Invocation& inv)
      : commands_(commands), options_(options), args_(args), inv_(inv) {}

  ParseOutcome Parse() {
    if (args_.empty()) return Error(Translate(msg::kNoCommand));
    if (std::optional<ParseOutcome> early = ReadCommand()) return *early;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args_.size(); ++i) {
      const std::string& a = args_[i];
      // A lone "-" is an operand (split reads standard input for it), and so is an empty word. The
      // size test also makes a[1] valid further down.
      if (optionsEnded || a.size() < 2 || a[0] != '-') {
        if (operandSeen_) return Error(Say(msg::kMoreThanOneFile, {a}));
        inv_.operand = a;
        operandSeen_ = true;
        continue;
      }
      if (a == "--") {
        optionsEnded = true;
        continue;
      }
      // i is passed by reference: an option that uses the next word as its value moves it on, or
      // the loop would take that value for an operand.
      const bool taken = a[1] == '-' ? TakeLong(a, i) : TakeShort(a, i);
      if (!taken) return out_;
      // Words after --help are not looked at: `join --help --bogus` shows the help, but `join
      // --bogus --help` is refused.
      if (help_) break;
    }
    return Finish();
  }

 private:
  // The first word: the command, or what may stand before one (--help,
  // --version, `help [COMMAND]`). An outcome when the parse ends there.
  std::optional<ParseOutcome> ReadCommand() {
    ParseOutcome out;
    const std::string& first = args_[0];
    if (first == "--help" || first == "-h") {
      out.kind = ParseOutcome::GeneralHelp;
      return out;
    }
    if (first == "--version" || first == "-V") {
      out.kind = ParseOutcome::Version;
      return out;
    }
    if (first == "help") {
      if (args_.size() == 1) {
        out.kind = ParseOutcome::GeneralHelp;
        return out;
      }
      const CommandSpec* c = FindCommand(commands_, args_[1]);
      if (c == nullptr || args_.size() > 2) return Error(Translate(msg::kHelpTakesOne));
      out.kind = ParseOutcome::CommandHelp;
      out.command = c;
      return out;
    }
    // An option here cannot be judged, as there is no command yet to check it against.
    if (!first.empty() && first[0] == '-') return Error(Say(msg::kNoCommandBefore, {first}));
    inv_.command = FindCommand(commands_, first);
    if (inv_.command == nullptr) return Error(Say(msg::kUnknownCommand, {first}));
    command_ = inv_.command->name;
    return std::nullopt;
  }

  // --name, --name=value or --name value (args_[i + 1], then skipped).
  bool TakeLong(const std::string& a, std::size_t& i) {
    const std::size_t eq = a.find('=');
    // In "--size=1.38" the '=' is at 6, so the name is the 4 characters from 2 on. Only the first
    // '=' counts; later ones belong to the value.
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* o = FindLong(options_, name);
    if (o == nullptr || !AppliesTo(*o, command_)) {
      // The word is quoted back without its value.
      return Refuse(Say(msg::kUnknownOption, {command_, a.substr(0, eq)}));
    }
    std::optional<std::string> value;
    if (eq != std::string::npos) {
      if (o->valueName == nullptr) return Refuse(Say(msg::kTakesNoValue, {Spelled(*o)}));
      value = a.substr(eq + 1);
    } else if (o->valueName != nullptr) {
      if (i + 1 >= args_.size()) return Refuse(Say(msg::kNeedsValue, {Spelled(*o), o->valueName}));
      // The next word is taken whatever it looks like, so `--name -x` gives the value "-x".
      value = args_[++i];
    }
    return Take(*o, std::move(value));
  }

  // Short options: -q, -o DIR, -oDIR, -qf.
  bool TakeShort(const std::string& a, std::size_t& i) {
    // Each letter is an option until one takes a value: in "-qf" both are switches, while in
    // "-oDIR" the o takes the rest of the word.
    for (std::size_t k = 1; k < a.size(); ++k) {
      const OptionSpec* o = FindShort(options_, a[k]);
      if (o == nullptr || !AppliesTo(*o, command_)) {
        return Refuse(Say(msg::kUnknownOption, {command_, std::string{'-', a[k]}}));
      }
      std::optional<std::string> value;
      if (o->valueName != nullptr) {
        if (k + 1 < a.size()) {
          value = a.substr(k + 1);
        } else if (i + 1 < args_.size()) {
          value = args_[++i];
        } else {
          return Refuse(Say(msg::kNeedsValue, {std::string("-") + a[k], o->valueName}));
        }
        // The rest of the word was the value, so the loop must not read it as more letters.
        k = a.size();
      }
      if (!Take(*o, std::move(value))) return false;
      if (help_) break;
    }
    return true;
  }

  // What the whole command line asks for, once every word is read.
  ParseOutcome Finish() {
    ParseOutcome out;
    // The order settles what wins when several were asked for: help, then version, then a listing.
    // The operand is asked for last, so none of these needs a file.
    if (help_) {
      out.kind = ParseOutcome::CommandHelp;
      out.command = inv_.command;
      return out;
    }
    if (version_) {
      out.kind = ParseOutcome::Version;
      return out;
    }
    if (listing_) {
      out.kind = ParseOutcome::Listing;
      out.message = *listing_;
      return out;
    }
    if (!operandSeen_) return Error(Translate(inv_.command->missingOperand));
    out.kind = ParseOutcome::Run;
    out.command = inv_.command;
    return out;
  }

  bool Refuse(const std::string& message) {
    out_ = Error(message);
    return false;
  }

  ParseOutcome Error(const std::string& message) {
    ParseOutcome out;
    out.kind = ParseOutcome::UsageError;
    out.message = message;
    out.command = inv_.command;
    return out;
  }

  // Records one option; false (with out_ set) when it is refused.
  bool Take(const OptionSpec& o, std::optional<std::string> value) {
    // Comes first, so a refused option is never stored. With its row in the table, --password gets
    // its own message instead of being called unknown.
    if (o.refusal != nullptr) return Refuse(Translate(o.refusal));
    if (o.listing != nullptr && value == "help") {
      listing_ = o.listing();
      return true;
    }
    if (std::strcmp(o.name, "help") == 0) {
      help_ = true;
      return true;
    }
    if (std::strcmp(o.name, "version") == 0) {
      version_ = true;
      return true;
    }
    // Options of one group exclude each other: after --size, --pieces is refused because both are
    // in "block size". Giving the same option twice is refused the same way.
    if (o.group != nullptr) {
      if (std::find(groupsSeen_.begin(), groupsSeen_.end(), std::string(o.group)) != groupsSeen_.end()) {
        // The whole sentence is looked up with the group's name in it, as in "give one block size
        // only", so a new group brings a new text to translate.
        return Refuse(Translate((std::string("give one ") + o.group + " only").c_str()));
      }
      groupsSeen_.emplace_back(o.group);
    }
    inv_.options.Set(o.name, value.value_or(std::string()));
    return true;
  }

  const std::vector<CommandSpec>& commands_;
  const std::vector<OptionSpec>& options_;
  const std::vector<std::string>& args_;
  Invocation& inv_;
  std::string command_;
  std::vector<std::string> groupsSeen_;
  bool operandSeen_ = false;
  bool help_ = false;
  bool version_ = false;
  std::optional<std::string> listing_;
  // Set by Refuse and returned by Parse; it means something only after a false result.
  ParseOutcome out_;
};

// "  -o, --output-dir=DIR" padded to the help column, then the help's lines.
constexpr std::size_t kHelpColumn = 28;

// The callers leave out options without help, because the help text is read here without a test. A
// head of up to 26 characters shares its line with the help: "      --password-file=FILE" has
// exactly 26 and leaves two spaces before column 28. A longer head gets a line of its own.
std::string OptionLines(const OptionSpec& o) {
  std::string head = o.shortName != 0 ? std::string("  -") + o.shortName + ", " : std::string("      ");
  head += Spelled(o);
  if (o.valueName != nullptr) head += std::string("=") + o.valueName;
  std::string text;
  std::string_view help = Translate(o.help);
  bool firstLine = true;
  for (;;) {
    const std::size_t nl = help.find('\n');
    const std::string_view line = help.substr(0, nl);
    std::string lead = firstLine ? head : std::string();
    if (lead.size() + 2 > kHelpColumn && firstLine) {
      text += lead + "\n";
      lead.clear();
    }
    // Pads the head, or makes a blank margin for the lines that follow it.
    lead.resize(kHelpColumn, ' ');
    text += lead;
    text += line;
    text += '\n';
    firstLine = false;
    if (nl == std::string_view::npos) break;
    help.remove_prefix(nl + 1);
  }
  if (o.listing != nullptr) {
    text += std::string(kHelpColumn, ' ') + FillText(Translate(msg::kListingHint), {Spelled(o)}) + "\n";
  }
  return text;
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<CommandSpec>& commands, const std::vector<OptionSpec>& options,
                              const std::vector<std::string>& args, Invocation& invocation) {
  return Parser(commands, options, args, invocation).Parse();
}

std::string GeneralHelp(const char* program, const std::vector<CommandSpec>& commands,
                        const std::vector<OptionSpec>& options, const char* epilogue) {
  std::string text = std::string(Translate("Usage:")) + "\n";
  for (const CommandSpec& c : commands) {
    text += std::string("  ") + program + " " + c.name + " " + c.operand + " " + Translate("[OPTION]...") + "\n";
  }
  text += std::string("  ") + program + " --help | --version\n\n" + Translate("Commands:") + "\n";
  for (const CommandSpec& c : commands) {
    std::string name = std::string("  ") + c.name;
    // Summaries start at column 10. "  repair" is 8 long and leaves two spaces; resize would cut a
    // name of more than 8 letters.
    name.resize(10, ' ');
    text += name + Translate(c.summary) + "\n";
  }
  text += std::string("\n") + Translate("Options of every command:") + "\n";
  // Lists only what every command takes. An option with null help, such as --password, stays out
  // of the help.
  for (const OptionSpec& o : options)
    if (o.help != nullptr && std::string_view(o.commands) == "*") text += OptionLines(o);
  text += "\n" + FillText(Translate("Run '%s COMMAND --help' for the options of a command."), {program}) + "\n";
  if (epilogue != nullptr) text += std::string("\n") + Translate(epilogue);
  return text;
}

std::string CommandHelp(const char* program, const CommandSpec& command, const std::vector<OptionSpec>& options) {
  std::string text = std::string(Translate("Usage:")) + " " + program + " " + command.name + " " + command.operand +
                     " " + Translate("[OPTION]...") + "\n";
  text += std::string(Translate(command.summary)) + "\n\n" + Translate("Options:") + "\n";
  // Options marked "*" appear here too, since AppliesTo accepts them for any command.
  for (const OptionSpec& o : options)
    if (o.help != nullptr && AppliesTo(o, command.name)) text += OptionLines(o);
  if (command.details != nullptr && command.details[0] != '\0') {
    text += std::string("\n") + Translate(command.details);
  }
  return text;
}

}  // namespace partexa::cli
