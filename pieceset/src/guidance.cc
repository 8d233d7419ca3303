// Where a set starts and what it lacks (guidance.h).
#include "partexa/pieceset/guidance.h"

#include "partexa/pieceset/inspection.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/file.h"

namespace partexa {

// Reads the number after the last dot of the file name, then swaps that extension for the first
// piece's: "a.D03" gives 3 and "a.D01".
std::optional<LaterPiece> AsLaterPiece(const std::string& path) {
  const std::string name = ExtractFileName(path);
  const std::size_t dot = name.rfind('.');
  // Room for the kind letter and at least one digit.
  if (dot == std::string::npos || dot + 3 > name.size()) return std::nullopt;
  LaterPiece later;
  const char kind = name[dot + 1];
  if (kind == 'R' || kind == 'r') {
    later.Recovery = true;
  } else if (kind != 'D' && kind != 'd') {
    return std::nullopt;
  }
  for (std::size_t i = dot + 2; i < name.size(); ++i) {
    // Checked before multiplying, so the number cannot pass 10000009 however many digits follow.
    if (name[i] < '0' || name[i] > '9' || later.Number > 1000000) return std::nullopt;
    later.Number = later.Number * 10 + (name[i] - '0');
  }
  // Data piece 1 is the first piece itself, while recovery pieces count from 1.
  if (later.Number < (later.Recovery ? 1 : 2)) return std::nullopt;
  later.FirstPiece = JoinPiecePath(path, 1);
  try {
    const std::string found = PieceFinder().Find(later.FirstPiece);
    if (!found.empty()) {
      later.FirstPiece = found;
      later.FirstPieceFound = true;
    }
  } catch (const PieceSetError&) {
    // Several files match the name: none can be offered.
  }
  return later;
}

// An unreadable set gives no names and a total of 0, just like a complete one. Pieces beyond
// kMaxDescribedPieces are not counted.
std::vector<std::string> MissingPieces(const std::string& firstPiece, int limit, int& total) {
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
    // Counting goes on past the limit: 5 missing with a limit of 2 gives 2 names and a total of 5.
    if (++total <= limit) names.push_back(p.Path);
  }
  return names;
}

}  // namespace partexa
