// partexa-cli: splits a file into a piece set and joins a set back, for
// scripts and machines without a window.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/memory.h"
#include "recovery_commands.h"

namespace {

using partexa::PieceSetError;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage:\n"
    "  partexa-cli split SOURCE [--size MB | --block-bytes N] [--level NAME]\n"
    "                           [--checksums | --recovery N|P%]\n"
    "                           [PASSWORD OPTION] [--quiet]\n"
    "  partexa-cli join FIRST_PIECE [PASSWORD OPTION] [--no-repair] [--quiet]\n"
    "  partexa-cli test FIRST_PIECE [PASSWORD OPTION]\n"
    "  partexa-cli repair FIRST_PIECE [--quiet]\n"
    "  partexa-cli info FIRST_PIECE\n"
    "  partexa-cli --help | --version\n"
    "\n"
    "split  cuts SOURCE into pieces SOURCE.D01, SOURCE.D02, ... beside it.\n"
    "       --size MB        block size in megabytes (1 MB = 1,048,576 bytes),\n"
    "                        '.' as decimal point: 1.38 is 1,447,035 bytes\n"
    "       --block-bytes N  block size in bytes (18 to 7,340,032)\n"
    "       The default block is 1.38 MB (1,447,035 bytes), the size of a diskette.\n"
    "       --level NAME     pack the file before cutting it:\n"
    "                        raw (the default: the file itself is cut),\n"
    "                        none (stored as it is, through the container),\n"
    "                        zlib-fast, zlib-normal, zlib-max,\n"
    "                        bzip2-fast, bzip2-normal, bzip2-max,\n"
    "                        ppm-fast, ppm-normal, ppm-max.\n"
    "                        Only the packed levels carry checksums and can\n"
    "                        have a password (at most 16 characters).\n"
    "@RECOVERY@"
    "join   rebuilds the file from its first piece (NAME.D01 gives NAME),\n"
    "       replacing a file of that name.\n"
    "test   checks a whole set without writing anything: every piece present and,\n"
    "       for a packed set, every block decoded with its size and checksum.\n"
    "info   shows the set's header, its pieces (present or missing) and, for a\n"
    "       packed set, its level, block size, block count and protection.\n"
    "\n"
    "Password options (never on the command line itself):\n"
    "  --password-file FILE  the first line of FILE\n"
    "  --password-stdin      one line read from standard input\n"
    "  --ask-password        asked on the terminal without echo\n"
    "A set with a password is asked for it on the terminal when none is given.\n"
    "--quiet  no progress bar (shown on a terminal only)\n"
    "\n"
    "Exit status: 0 done; 5 the file is smaller than the block; 51 the block is\n"
    "larger than 7 MB; 50 not the first piece of a set; 51 a piece is missing;\n"
    "52 the set has a password and none was given; 53 wrong password;\n"
    "1 any other failure (damaged data included); 2 wrong usage.\n";

// Level names of --level: "raw", then the staging levels by index.
constexpr std::array<const char*, partexa::kStagingLevelCount> kLevelNames = {
    "none",         "zlib-fast", "zlib-normal", "zlib-max", "bzip2-fast",
    "bzip2-normal", "bzip2-max", "ppm-fast",    "ppm-normal", "ppm-max"};

// The name of a container level code, for `info`.
std::string LevelCodeName(uint8_t code) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i)
    if (partexa::StagingLevelTable[i] == code) return kLevelNames[i];
  return "unknown";
}

// The messages the program shows for each result code.
const char* SplitMessage(partexa::SplitResult r) {
  switch (r) {
    case partexa::SplitFileTooSmall:
      return "Tamaño del archivo es menor q el tamaño de los bloques.\rNo se puede Dividir";
    case partexa::SplitBlockTooLarge:
      return "Disculpara Uds pero esta version\rno trabaja con Tamaños de bloques matores a 7MB";
    default:
      return "";
  }
}

const char* JoinMessage(partexa::JoinResult r) {
  switch (r) {
    case partexa::JoinNotPieceSet:
      return "El archivo no es valido.\rVerifique que sea un archivo generado por Partexa v0.1";
    case partexa::JoinPieceMissing:
      return "No se puede unir los archivo por que falta un archivo.\rRecuerde colocar todos los archivos en la "
             "misma carpeta.";
    case partexa::JoinPasswordCancelled:
      return "El archivo posee contraseña fundida con la data.\rSin ella el proceso se detiene.";
    case partexa::JoinWrongPassword:
      return "El password ingresado es FALSO.";
    default:
      return "";
  }
}

// Texts of the system separate their lines by a lone CR; a terminal wants LF.
std::string WithLineBreaks(std::string text) {
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "partexa-cli: %s\n", WithLineBreaks(message).c_str());
}

int Usage(const std::string& message) {
  PrintError(message);
  std::fputs("Try 'partexa-cli --help'.\n", stderr);
  return kExitUsage;
}

// A percentage bar on a terminal's stderr. A packed split runs it twice:
// packing, then cutting.
class TerminalProgress : public partexa::ProgressSink {
 public:
  explicit TerminalProgress(bool packing) : label_(packing ? "packing" : "cutting") {}
  void SetPosition(int percent) override {
    if (percent == shown_) return;
    if (percent < shown_) {  // packing is over: the bar starts again
      Finish();
      label_ = "cutting";
    }
    shown_ = percent;
    Show();
  }
  void Show() override {
    constexpr int kWidth = 40;
    const int p = shown_ < 0 ? 0 : shown_ > 100 ? 100 : shown_;
    const int filled = p * kWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_, std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), p);
    std::fflush(stderr);
    drawn_ = true;
  }
  void Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  const char* label_;
  int shown_ = -1;
  bool drawn_ = false;
};

// A password that wipes itself.
struct Secret {
  std::string text;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { partexa::SecureWipe(text); }
};

// Longest line taken as a password: more than any set accepts.
constexpr std::size_t kMaxPasswordLine = 4096;

// Reads one line from `fd` without its line end (LF or CR LF). False when
// nothing at all could be read or the line is too long.
bool ReadLine(int fd, Secret& line, bool& tooLong) {
  line.text.clear();
  tooLong = false;
  bool any = false;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    if (line.text.size() >= kMaxPasswordLine) {
      tooLong = true;
      continue;
    }
    line.text.push_back(c);
  }
  c = 0;
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  return any;
}

// Asks on the terminal with echo off. std::nullopt when there is no
// terminal or the question was ended without an answer.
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
  std::string result(answer.text);  // a copy: the original is wiped
  return result;
}

enum class PasswordSource { None, File, Stdin, Ask };

struct Options {
  std::string command;
  std::string path;
  std::optional<std::string> sizeText;
  std::optional<std::string> blockBytesText;
  std::optional<std::string> level;
  PasswordSource passwordSource = PasswordSource::None;
  std::string passwordFile;
  bool quiet = false;
  bool checksums = false;               // split --checksums
  std::optional<std::string> recovery;  // split --recovery N|P%
  bool noRepair = false;                // join --no-repair
};

// Reads the password the options ask for into `password`. Gives an exit
// status, or -1 when there is a password (or none was asked for).
int ReadPassword(const Options& o, bool confirm, Secret& password, bool& given) {
  given = false;
  bool tooLong = false;
  switch (o.passwordSource) {
    case PasswordSource::None:
      return -1;
    case PasswordSource::File: {
      const int fd = ::open(o.passwordFile.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        PrintError(o.passwordFile + ": cannot open the password file: " + std::strerror(errno));
        return kExitFailure;
      }
      ReadLine(fd, password, tooLong);
      ::close(fd);
      break;
    }
    case PasswordSource::Stdin:
      ReadLine(STDIN_FILENO, password, tooLong);
      break;
    case PasswordSource::Ask: {
      std::optional<std::string> first = AskOnTerminal("Password: ");
      if (!first) {
        PrintError("--ask-password: no terminal to ask on, or no answer given");
        return kExitFailure;
      }
      password.text = *first;
      partexa::SecureWipe(*first);
      if (confirm) {
        std::optional<std::string> again = AskOnTerminal("Password again: ");
        const bool same = again && *again == password.text;
        if (again) partexa::SecureWipe(*again);
        if (!same) {
          PrintError("the passwords typed do not match");
          return kExitFailure;
        }
      }
      break;
    }
  }
  if (tooLong) {
    PrintError("the password line is too long");
    return kExitFailure;
  }
  given = true;
  return -1;
}

// The password of a set being joined or tested: the one given by option,
// else asked on the terminal when standard input is one; else none, which
// stops a set that has a password (JoinPasswordCancelled).
class CliPasswordPrompt : public partexa::PasswordPrompt {
 public:
  CliPasswordPrompt(const Secret& given, bool hasGiven) : given_(given), hasGiven_(hasGiven) {}
  std::optional<std::string> Ask() override {
    if (hasGiven_) return given_.text;
    if (!::isatty(STDIN_FILENO)) return std::nullopt;
    return AskOnTerminal("This set has a password. Password: ");
  }

 private:
  const Secret& given_;
  bool hasGiven_;
};

std::optional<int32_t> ParseWholeBytes(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int RunSplit(const Options& o) {
  partexa::SplitRequest request;
  request.SourcePath = o.path;
  if (o.sizeText) {
    const std::optional<int64_t> bytes = partexa::BlockSizeFromMegabytesText(*o.sizeText);
    if (!bytes) return Usage("El valor de Tamaño de los bloques es ILEGAL. (--size " + *o.sizeText + ")");
    if (*bytes > std::numeric_limits<int32_t>::max() || *bytes < std::numeric_limits<int32_t>::min()) {
      return Usage("block size out of range: --size " + *o.sizeText + " (blocks are below 2048 MB)");
    }
    request.BlockSize = static_cast<int32_t>(*bytes);
  } else if (o.blockBytesText) {
    const std::optional<int32_t> bytes = ParseWholeBytes(*o.blockBytesText);
    if (!bytes) return Usage("--block-bytes takes a whole number of bytes below 2147483648: " + *o.blockBytesText);
    request.BlockSize = *bytes;
  }
  if (o.level && *o.level != "raw") {
    const auto* it = std::find(kLevelNames.begin(), kLevelNames.end(), *o.level);
    if (it == kLevelNames.end()) {
      return Usage("unknown level: " + *o.level +
                   " (raw, none, zlib-fast, zlib-normal, zlib-max, bzip2-fast, bzip2-normal, bzip2-max, "
                   "ppm-fast, ppm-normal, ppm-max)");
    }
    request.Compress = true;
    request.LevelIndex = static_cast<uint8_t>(it - kLevelNames.begin());
  }
  if (o.passwordSource != PasswordSource::None &&
      (!request.Compress || partexa::StagingLevelTable[request.LevelIndex] == 0)) {
    return Usage("a password needs a packing level (zlib-*, bzip2-* or ppm-*): a set at level '" +
                 o.level.value_or("raw") + "' cannot be protected");
  }
  std::optional<partexa::RecoveryAmount> recovery;
  if (o.recovery && !(recovery = partexa::ParseRecoveryAmount(*o.recovery))) {
    return Usage("--recovery takes a count of pieces per group (1 to 254) or a percentage (1% to 100%): " +
                 *o.recovery);
  }
  Secret password;
  bool given = false;
  if (const int status = ReadPassword(o, true, password, given); status >= 0) return status;
  if (given && password.text.empty()) {
    PrintError("the password is empty; give one, or split without a password option");
    return kExitFailure;
  }
  request.Password = password.text;
  struct WipeRequest {
    std::string& text;
    ~WipeRequest() { partexa::SecureWipe(text); }
  } wipe{request.Password};

  TerminalProgress bar(request.Compress);
  const bool showProgress = !o.quiet && ::isatty(STDERR_FILENO);
  try {
    const partexa::SplitOutcome outcome = partexa::SplitFile(request, showProgress ? &bar : nullptr);
    bar.Finish();
    if (outcome.Result != partexa::SplitOk) {
      PrintError(SplitMessage(outcome.Result));
      return outcome.Result;
    }
    std::fputs(WithLineBreaks(outcome.Report).c_str(), stdout);
    if (o.checksums || recovery) return partexa::cli::ProtectAfterSplit(o.path, recovery, o.quiet);
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    PrintError(e.what());
    return kExitFailure;
  }
}

// The message for a missing piece, naming the pieces that are missing.
std::string MissingPiecesMessage(const std::string& firstPiece) {
  std::string message = JoinMessage(partexa::JoinPieceMissing);
  partexa::PieceSetDescription d;
  try {
    if (partexa::DescribePieceSet(firstPiece, d) != partexa::JoinOk) return message;
  } catch (const PieceSetError&) {
    return message;
  }
  std::string names;
  int listed = 0, missing = 0;
  for (const partexa::PieceDescription& p : d.Pieces) {
    if (p.Present) continue;
    ++missing;
    if (++listed <= 20) names += "\r  " + p.Path;
  }
  if (missing > 20) names += "\r  ... and " + std::to_string(missing - 20) + " more";
  return names.empty() ? message : message + "\rMissing:" + names;
}

// Join and test: both read a set, one writes the rebuilt file.
int RunJoinOrTest(const Options& o) {
  Secret password;
  bool given = false;
  if (const int status = ReadPassword(o, false, password, given); status >= 0) return status;
  CliPasswordPrompt prompt(password, given);
  bool verified = false;
  if (o.command == "test") {
    if (const int status = partexa::cli::CheckPiecesForTest(o.path, o.quiet, verified); status >= 0) return status;
  }
  try {
    partexa::JoinOutcome outcome;
    if (o.command == "join") {
      outcome = partexa::JoinPieceSet(o.path, &prompt, !o.noRepair);
      partexa::cli::PrintRebuilt(outcome.Rebuilt);
    } else {
      outcome.Result = partexa::TestPieceSet(o.path, &prompt);
    }
    if (outcome.Result != partexa::JoinOk) {
      std::string message = outcome.Result == partexa::JoinPieceMissing ? MissingPiecesMessage(o.path)
                                                                        : JoinMessage(outcome.Result);
      if (outcome.Result == partexa::JoinPieceMissing && !outcome.Report.empty()) message += "\r" + outcome.Report;
      PrintError(message);
      return outcome.Result;
    }
    if (o.command == "join") {
      std::fputs(WithLineBreaks(outcome.Report).c_str(), stdout);
    } else {
      std::printf("%s\n", partexa::cli::SoundSetLine(o.path, verified).c_str());
    }
    return 0;
  } catch (const PieceSetError& e) {
    PrintError(e.what());
    return kExitFailure;
  }
}

int RunInfo(const Options& o) {
  partexa::PieceSetDescription d;
  try {
    if (partexa::DescribePieceSet(o.path, d) != partexa::JoinOk) {
      PrintError(JoinMessage(partexa::JoinNotPieceSet));
      return partexa::JoinNotPieceSet;
    }
  } catch (const PieceSetError& e) {
    PrintError(e.what());
    return kExitFailure;
  }
  const partexa::PieceSetHeader& h = d.Header;
  std::printf("Piece set:   %s\n", o.path.c_str());
  std::printf("Pieces:      %d\n", h.PieceCount);
  std::printf("Source size: %d bytes\n", h.SourceSize);
  std::printf("Cut size:    %d bytes\n", h.CutSize);
  std::printf("Compressed:  %s\n", h.Compressed ? "yes" : "no");
  std::printf("Password:    %s\n", h.HasPassword ? "yes" : "no");
  if (d.Container) {
    const partexa::ContainerDescription& c = *d.Container;
    if (c.IsContainer) {
      std::printf("Container:   level %s (code %u), block size %d bytes, %d blocks, %s\n",
                  LevelCodeName(c.Level).c_str(), static_cast<unsigned>(c.Level), c.BlockSize, c.BlockCount,
                  c.Protected ? "protected" : "not protected");
    } else {
      std::printf("Container:   none (the data is stored as it is, without checksums)\n");
    }
  } else if (h.Compressed) {
    std::printf("Container:   unknown (the first pieces cannot be read)\n");
  }
  std::string missing;
  std::printf("Pieces present:\n");
  for (const partexa::PieceDescription& p : d.Pieces) {
    if (p.Present) {
      std::printf("  %s  %lld bytes\n", p.Path.c_str(), static_cast<long long>(p.Size));
    } else {
      missing += "  " + p.Path + "\n";
    }
  }
  if (!missing.empty()) std::printf("Pieces missing:\n%s", missing.c_str());
  if (d.Truncated) {
    std::printf("(only the first %d of %d pieces were examined)\n", partexa::kMaxDescribedPieces, h.PieceCount);
  }
  partexa::cli::PrintProtectionInfo(o.path);
  return 0;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::string usage = kUsage;
    usage.replace(usage.find("@RECOVERY@"), 10, partexa::cli::kRecoveryHelp);
    std::fputs(usage.c_str(), stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("partexa-cli %s\n", PARTEXA_VERSION);
    return 0;
  }
  Options o;
  o.command = args[0];
  if (o.command != "split" && o.command != "join" && o.command != "test" && o.command != "info" &&
      o.command != "repair") {
    return Usage("unknown command: " + o.command);
  }
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool isOption = !optionsEnded && a.size() > 1 && a[0] == '-';
    if (!isOption) {
      if (!o.path.empty()) return Usage("more than one file given: " + a);
      o.path = a;
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (o.command == "split" && (a == "--size" || a == "--block-bytes")) {
      if (o.sizeText || o.blockBytesText) return Usage("give one block size only");
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      (a == "--size" ? o.sizeText : o.blockBytesText) = args[++i];
    } else if (o.command == "split" && a == "--checksums") {
      o.checksums = true;
    } else if (o.command == "split" && a == "--recovery") {
      if (o.recovery) return Usage("give one recovery amount only");
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      o.recovery = args[++i];
    } else if (o.command == "join" && a == "--no-repair") {
      o.noRepair = true;
    } else if (o.command == "split" && a == "--level") {
      if (o.level) return Usage("give one level only");
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      o.level = args[++i];
    } else if (o.command != "info" && o.command != "repair" &&
               (a == "--password-file" || a == "--password-stdin" || a == "--ask-password")) {
      if (o.passwordSource != PasswordSource::None) return Usage("give one password option only");
      if (a == "--password-file") {
        if (i + 1 >= args.size()) return Usage(a + " needs a file");
        o.passwordSource = PasswordSource::File;
        o.passwordFile = args[++i];
      } else {
        o.passwordSource = a == "--password-stdin" ? PasswordSource::Stdin : PasswordSource::Ask;
      }
    } else if (a == "--password" || a.rfind("--password=", 0) == 0) {
      return Usage("a password is never taken as an argument (it would show in the process list); use "
                   "--password-file FILE, --password-stdin or --ask-password");
    } else {
      return Usage("unknown option for " + o.command + ": " + a);
    }
  }
  if (o.path.empty()) return Usage(o.command == "split" ? "no file to split given" : "no first piece given");
  if (o.command == "split") return RunSplit(o);
  if (o.command == "info") return RunInfo(o);
  if (o.command == "repair") return partexa::cli::RunRepair(o.path, o.quiet);
  return RunJoinOrTest(o);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kExitFailure;
  }
}
