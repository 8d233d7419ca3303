// The command line of partexa-cli: commands and options described by two
// tables, one parser for both, and the help printed from them.
//
// Adding an option is one line in the option table (cli/src/main.cc); the
// command that uses it reads it back by its long name:
//   {"threads", 0, "N", "split join test", nullptr, "worker threads (default: one per core)"},
//   ... inv.options.Value("threads") ...
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace partexa::cli {

struct Invocation;

struct OptionSpec {
  const char* name;       // long name without "--"
  char shortName;         // 0 for none
  const char* valueName;  // nullptr for a flag; otherwise the value's name in the help ("MB")
  const char* commands;   // space-separated names of the commands that take it; "*" for all
  const char* group;      // options of one group exclude each other ("block size"); nullptr for none
  const char* help;       // '\n' separates the lines; nullptr hides the option from the help
  // When set, the option is refused with this text (an option that must not
  // be used, such as a password given on the command line).
  const char* refusal = nullptr;
  // When set, the value "help" lists the values the option names, one a
  // line (for people and for shell completion), instead of running.
  std::string (*listing)() = nullptr;
};

struct CommandSpec {
  const char* name;
  const char* operand;         // the one operand's name in the help ("SOURCE")
  const char* missingOperand;  // the usage error when it is not given
  const char* summary;         // one line for the general help
  const char* details;         // the command's help: what it does, after its options
  int (*run)(const Invocation&);
};

// The options given, by long name. A flag holds an empty value.
class ParsedOptions {
 public:
  bool Has(std::string_view name) const { return values_.find(std::string(name)) != values_.end(); }
  // The value given (the last one when the option was repeated).
  std::optional<std::string> Value(std::string_view name) const;
  void Set(const std::string& name, std::string value) { values_[name] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

struct Invocation {
  const CommandSpec* command = nullptr;
  std::string operand;
  ParsedOptions options;
};

struct ParseOutcome {
  enum Kind { Run, GeneralHelp, CommandHelp, Version, Listing, UsageError } kind = UsageError;
  std::string message;                 // for UsageError; for Listing, the list
  const CommandSpec* command = nullptr;  // for Run and CommandHelp; may be set with UsageError
};

// Reads argv[1..] (`args`) against the tables. Understands:
//   COMMAND [OPERAND] with options before or after the operand;
//   --opt=value and --opt value; -o value, -ovalue, and flags bundled (-qf);
//   "--" ending the options; --help or -h anywhere, and `help [COMMAND]`;
//   --version or -V; --OPTION=help for an option with a listing.
ParseOutcome ParseCommandLine(const std::vector<CommandSpec>& commands, const std::vector<OptionSpec>& options,
                              const std::vector<std::string>& args, Invocation& invocation);

// Help texts built from the tables.
std::string GeneralHelp(const char* program, const std::vector<CommandSpec>& commands,
                        const std::vector<OptionSpec>& options, const char* epilogue);
std::string CommandHelp(const char* program, const CommandSpec& command, const std::vector<OptionSpec>& options);

// True when the option applies to the command ("*" or named in its list).
bool AppliesTo(const OptionSpec& option, std::string_view command);

}  // namespace partexa::cli
