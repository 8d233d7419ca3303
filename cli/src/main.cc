// partexa-cli: splits a file into a piece set and joins a set back, for
// scripts and machines without a window.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "partexa/pieceset/pieceset.h"

namespace {

using partexa::PieceSetError;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage:\n"
    "  partexa-cli split SOURCE [--size MB | --block-bytes N] [--quiet]\n"
    "  partexa-cli join FIRST_PIECE [--quiet]\n"
    "  partexa-cli --help | --version\n"
    "\n"
    "split  cuts SOURCE into pieces SOURCE.D01, SOURCE.D02, ... beside it.\n"
    "       --size MB        block size in megabytes (1 MB = 1,048,576 bytes),\n"
    "                        '.' as decimal point: 1.38 is 1,447,035 bytes\n"
    "       --block-bytes N  block size in bytes (18 to 7,340,032)\n"
    "       The default block is 1.38 MB (1,447,035 bytes), the size of a diskette.\n"
    "join   rebuilds the file from its first piece (NAME.D01 gives NAME),\n"
    "       replacing a file of that name.\n"
    "--quiet  no progress bar (shown on a terminal only)\n"
    "\n"
    "Exit status: 0 done; 5 the file is smaller than the block; 51 the block is\n"
    "larger than 7 MB; 50 not the first piece of a set; 51 a piece is missing;\n"
    "52 the set has a password and none was given; 53 wrong password;\n"
    "1 any other failure; 2 wrong usage.\n";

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

// A percentage bar on a terminal's stderr.
class TerminalProgress : public partexa::ProgressSink {
 public:
  void SetPosition(int percent) override {
    if (percent == shown_) return;
    shown_ = percent;
    Show();
  }
  void Show() override {
    constexpr int kWidth = 40;
    const int p = shown_ < 0 ? 0 : shown_ > 100 ? 100 : shown_;
    const int filled = p * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), p);
    std::fflush(stderr);
    drawn_ = true;
  }
  void Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  int shown_ = -1;
  bool drawn_ = false;
};

struct Options {
  std::string command;
  std::string path;
  std::optional<std::string> sizeText;
  std::optional<std::string> blockBytesText;
  bool quiet = false;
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
  TerminalProgress bar;
  const bool showProgress = !o.quiet && ::isatty(STDERR_FILENO);
  try {
    const partexa::SplitOutcome outcome = partexa::SplitFile(request, showProgress ? &bar : nullptr);
    bar.Finish();
    if (outcome.Result != partexa::SplitOk) {
      PrintError(SplitMessage(outcome.Result));
      return outcome.Result;
    }
    std::fputs(WithLineBreaks(outcome.Report).c_str(), stdout);
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    PrintError(e.what());
    return kExitFailure;
  }
}

int RunJoin(const Options& o) {
  try {
    // Sets with a password come with compression, which this version does
    // not unpack: there is nothing to ask for yet.
    const partexa::JoinOutcome outcome = partexa::JoinPieceSet(o.path, nullptr);
    if (outcome.Result != partexa::JoinOk) {
      PrintError(JoinMessage(outcome.Result));
      return outcome.Result;
    }
    std::fputs(WithLineBreaks(outcome.Report).c_str(), stdout);
    return 0;
  } catch (const PieceSetError& e) {
    PrintError(e.what());
    return kExitFailure;
  }
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("partexa-cli %s\n", PARTEXA_VERSION);
    return 0;
  }
  Options o;
  o.command = args[0];
  if (o.command != "split" && o.command != "join") return Usage("unknown command: " + o.command);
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
    } else {
      return Usage("unknown option for " + o.command + ": " + a);
    }
  }
  if (o.path.empty()) return Usage(o.command == "split" ? "no file to split given" : "no first piece given");
  return o.command == "split" ? RunSplit(o) : RunJoin(o);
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
