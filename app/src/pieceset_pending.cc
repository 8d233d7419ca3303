// Built only while the piece-set library is not part of the build: every
// operation is refused with a message, so the window still opens.
#include <stdexcept>

#include "partexa/pieceset/pieceset.h"

namespace partexa {

namespace {
[[noreturn]] void Unavailable() {
  throw PieceSetError(PieceSetError::Kind::Refused, "",
                      "esta compilacion no incluye la division ni la union de archivos.");
}
}  // namespace

SplitOutcome SplitFile(const SplitRequest&, ProgressSink*) { Unavailable(); }
JoinOutcome JoinPieceSet(const std::string&, PasswordPrompt*) { Unavailable(); }
std::optional<int64_t> BlockSizeFromMegabytesText(std::string_view) { return std::nullopt; }

}  // namespace partexa
