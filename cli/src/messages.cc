#include "messages.h"

#include <fstream>

#include "i18n.h"
#include "partexa/pieceset/guidance.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"

namespace partexa::cli {

std::string SplitMessage(SplitResult r) { return SplitResultMessage(r, Tr); }
std::string JoinMessage(JoinResult r) { return JoinResultMessage(r, Tr); }

std::vector<std::string> MissingPieces(const std::string& firstPiece, int& total) {
  return partexa::MissingPieces(firstPiece, 20, total);
}

std::string MissingPiecesMessage(const std::string& firstPiece) {
  std::string message = JoinMessage(JoinPieceMissing);
  int total = 0;
  const std::vector<std::string> names = MissingPieces(firstPiece, total);
  if (names.empty()) return message;
  message += std::string("\r") + Translate("Missing:");
  for (const std::string& name : names) message += "\r  " + name;
  if (total > static_cast<int>(names.size())) {
    const std::string more = std::to_string(total - static_cast<int>(names.size()));
    message += "\r  " + FillText(Translate("... and %s more"), {more});
  }
  return message;
}

std::optional<std::string> FirstPieceOf(const std::string& path) {
  const std::optional<LaterPiece> later = AsLaterPiece(path);
  if (!later || later->Recovery || !later->FirstPieceFound) return std::nullopt;
  const std::string& first = later->FirstPiece;
  std::ifstream in(first, std::ios::binary);
  uint8_t bytes[PieceSetHeader::kEncodedLength] = {};
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return std::nullopt;
  const PieceSetHeader h = PieceSetHeader::DecodeFrom(bytes);
  if (!h.SignatureValid() || h.PieceCount < later->Number) return std::nullopt;
  return first;
}

std::string NotFirstPieceMessage(const std::string& path) {
  if (const std::optional<std::string> first = FirstPieceOf(path)) {
    return FillText(Translate("%s is not the first piece of its set; start from the first piece: %s"),
                    {path, *first});
  }
  return JoinMessage(JoinNotPieceSet);
}

}  // namespace partexa::cli
