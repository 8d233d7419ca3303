#include "password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli_texts.h"
#include "common.h"
#include "i18n.h"
#include "interrupt.h"
#include "partexa/platform/memory.h"

namespace partexa::cli {

namespace {

// Longest line taken as a password: more than any set accepts.
constexpr std::size_t kMaxPasswordLine = 4096;

// Reads one line from `fd` without its line end (LF or CR LF). False when
// nothing at all could be read; `tooLong` when the line is too long;
// `error` (when given) is the system's reason when reading failed.
bool ReadLine(int fd, Secret& line, bool& tooLong, int* error = nullptr) {
  line.Clear();
  line.Reserve(kMaxPasswordLine + 1);  // the line never moves to a larger buffer
  tooLong = false;
  bool any = false;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR && CancelSignal() == 0) continue;
    if (n < 0 && error) *error = errno;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    if (line.Str().size() >= kMaxPasswordLine) {
      tooLong = true;
      continue;
    }
    line.Str().push_back(c);
  }
  c = 0;
  if (!line.Str().empty() && line.Str().back() == '\r') line.Str().pop_back();
  return any;
}

}  // namespace

bool PasswordOptionGiven(const ParsedOptions& options) {
  return options.Has("password-file") || options.Has("password-stdin") || options.Has("ask-password");
}

std::optional<std::string> AskOnTerminal(const char* question) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool canHide = ::tcgetattr(tty, &saved) == 0;
  if (canHide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  const std::string prompt = question;
  if (::write(tty, prompt.data(), prompt.size()) < 0) {
    // Asked all the same: the answer is still read.
  }
  Secret answer;
  bool tooLong = false;
  const bool got = ReadLine(tty, answer, tooLong);
  if (canHide) ::tcsetattr(tty, TCSAFLUSH, &saved);
  ::close(tty);
  if (!got) return std::nullopt;
  std::string result(answer.Str());  // a copy: the original is wiped
  return result;
}

int ReadPassword(const ParsedOptions& options, bool confirm, Secret& password, bool& given) {
  given = false;
  bool tooLong = false;
  if (const std::optional<std::string> file = options.Value("password-file")) {
    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const std::string reason = std::strerror(errno);
      PrintError(FillText(Translate(msg::kCannotOpenPasswordFile), {*file, reason}));
      return kExitFailure;
    }
    int error = 0;
    ReadLine(fd, password, tooLong, &error);
    ::close(fd);
    // A folder or a file that cannot be read is no (empty or wrong) password.
    if (error != 0) {
      PrintError(FillText(Translate(msg::kCannotReadPasswordFile), {*file, std::strerror(error)}));
      return kExitFailure;
    }
  } else if (options.Has("password-stdin")) {
    ReadLine(STDIN_FILENO, password, tooLong);
  } else if (options.Has("ask-password")) {
    std::optional<std::string> first = AskOnTerminal(Translate(msg::kPasswordPrompt));
    if (!first) {
      PrintError(Translate(msg::kNoTerminal));
      return kExitFailure;
    }
    password.Assign(*first);
    SecureWipe(*first);
    if (confirm) {
      std::optional<std::string> again = AskOnTerminal(Translate(msg::kPasswordAgain));
      const bool same = again && *again == password.Str();
      if (again) SecureWipe(*again);
      if (!same) {
        PrintError(Translate(msg::kPasswordsDiffer));
        return kExitFailure;
      }
    }
  } else {
    return -1;
  }
  if (tooLong) {
    PrintError(Translate(msg::kPasswordTooLong));
    return kExitFailure;
  }
  given = true;
  return -1;
}

std::optional<std::string> CliPasswordPrompt::Ask() {
  if (hasGiven_) return given_.Str();
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  return AskOnTerminal(Translate(msg::kSetPasswordPrompt));
}

}  // namespace partexa::cli
