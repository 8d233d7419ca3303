#include "messages.h"

#include <fstream>

#include "i18n.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"

namespace partexa::cli {

std::string SplitMessage(SplitResult r) { return SplitResultMessage(r, Tr); }
std::string JoinMessage(JoinResult r) { return JoinResultMessage(r, Tr); }

std::vector<std::string> MissingPieces(const std::string& firstPiece, int& total) {
  constexpr int kLimit = 20;
  std::vector<std::string> names;
  total = 0;
  PieceSetDescription d;
  try {
    if (DescribePieceSet(firstPiece, d) != JoinOk) return names;
  } catch (const PieceSetError&) {
    return names;
  }
  for (const PieceDescription& p : d.Pieces) {
    if (p.Present) continue;
    if (++total <= kLimit) names.push_back(p.Path);
  }
  return names;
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
  const std::string name = ExtractFileName(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 3 > name.size() || (name[dot + 1] != 'D' && name[dot + 1] != 'd')) {
    return std::nullopt;
  }
  long index = 0;
  for (std::size_t i = dot + 2; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || index > 1000000) return std::nullopt;
    index = index * 10 + (name[i] - '0');
  }
  if (index < 2) return std::nullopt;
  std::string first;
  try {
    first = PieceFinder().Find(JoinPiecePath(path, 1));
  } catch (const PieceSetError&) {
    return std::nullopt;
  }
  if (first.empty()) return std::nullopt;
  std::ifstream in(first, std::ios::binary);
  uint8_t bytes[PieceSetHeader::kEncodedLength] = {};
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return std::nullopt;
  const PieceSetHeader h = PieceSetHeader::DecodeFrom(bytes);
  if (!h.SignatureValid() || h.PieceCount < index) return std::nullopt;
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
