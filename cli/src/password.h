// Passwords for partexa-cli: read from a file, from standard input or asked
// on the terminal without echo; never taken from the command line.
#pragma once

#include <optional>
#include <string>

#include "options.h"
#include "partexa/pieceset/pieceset.h"

namespace partexa::cli {

// A password that wipes itself.
struct Secret {
  std::string text;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();
};

// True when one of the password options was given.
bool PasswordOptionGiven(const ParsedOptions& options);

// Reads the password the options ask for into `password` (`confirm`: asked
// twice on a terminal). Gives an exit status, or -1 when there is a
// password (`given`) or none was asked for.
int ReadPassword(const ParsedOptions& options, bool confirm, Secret& password, bool& given);

// Asks on the terminal with echo off. std::nullopt when there is no
// terminal or the question was ended without an answer.
std::optional<std::string> AskOnTerminal(const char* question);

// The password of a set being joined or tested: the one given by option,
// else asked on the terminal when standard input is one; else none, which
// stops a set that has a password (JoinPasswordCancelled).
class CliPasswordPrompt : public PasswordPrompt {
 public:
  CliPasswordPrompt(const Secret& given, bool hasGiven) : given_(given), hasGiven_(hasGiven) {}
  std::optional<std::string> Ask() override;

 private:
  const Secret& given_;
  bool hasGiven_;
};

}  // namespace partexa::cli
