// Telling the first piece of a set from a later piece, a numbered set of
// another tool and a stranger.
#include "partexa/pieceset/chosen_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/platform/file.h"
#include "set_steps.h"

namespace partexa {

namespace {

// The number of a piece name's suffix: 'D' (or 'R') and decimal digits, in
// either case; nullopt for any other name.
std::optional<int64_t> PieceNumber(const std::string& path, char letter) {
  const std::string name = ExtractFileName(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 2 >= name.size()) return std::nullopt;
  if (name[dot + 1] != letter && name[dot + 1] != letter - 'A' + 'a') return std::nullopt;
  int64_t n = 0;
  for (std::size_t i = dot + 2; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 100000000) return std::nullopt;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// A later piece or a recovery piece of a set: where that set starts.
ChosenFile PieceOfASet(const std::string& path, ChosenFile::Kind kind, int64_t number) {
  ChosenFile chosen;
  chosen.kind = kind;
  const std::string asNamed = JoinPiecePath(path, 1);
  chosen.FirstPiece = PieceFinder().Find(asNamed);
  if (chosen.FirstPiece.empty()) {
    chosen.FirstPiece = asNamed;
    chosen.kind = ChosenFile::Kind::OrphanPiece;
    return chosen;
  }
  // A first piece whose header cannot be read is still where the set
  // starts: the commands given it say what is wrong, or repair it.
  SetHeader header;
  int64_t size = 0;
  HeaderProblem problem;
  try {
    if (kind == ChosenFile::Kind::LaterPiece &&
        detail::ReadChosenHeader(chosen.FirstPiece, header, size, &problem) == JoinOk && number > header.PieceCount) {
      chosen.kind = ChosenFile::Kind::StalePiece;
      chosen.PieceCount = header.PieceCount;
    }
  } catch (const PieceSetError&) {
  }
  return chosen;
}

}  // namespace

ChosenFile ExamineChosenFile(const std::string& path) {
  ChosenFile chosen;
  const std::optional<int64_t> dataNumber = PieceNumber(path, 'D');
  if (dataNumber == 1 && !Exists(path)) {
    chosen.kind = ChosenFile::Kind::NamedFirstPiece;
    return chosen;
  }
  SetHeader header;
  int64_t size = 0;
  if (detail::ReadChosenHeader(path, header, size, &chosen.Problem) == JoinOk || chosen.Problem.Damaged()) {
    chosen.kind = ChosenFile::Kind::FirstPiece;
    return chosen;
  }
  if (dataNumber == 1) {
    chosen.kind = ChosenFile::Kind::NamedFirstPiece;
    return chosen;
  }
  if (dataNumber && *dataNumber > 1) return PieceOfASet(path, ChosenFile::Kind::LaterPiece, *dataNumber);
  if (const std::optional<int64_t> recovery = PieceNumber(path, 'R'); recovery && *recovery >= 1) {
    return PieceOfASet(path, ChosenFile::Kind::RecoveryPiece, *recovery);
  }
  ForeignSet set;
  switch (FindForeignSet(path, set, &chosen.FirstPiece, false)) {
    case ForeignName::FirstPart:
      chosen.kind = ChosenFile::Kind::ForeignSet;
      break;
    case ForeignName::LaterPart:
      chosen.kind = ChosenFile::Kind::ForeignLaterPart;
      break;
    case ForeignName::None:
      break;
  }
  return chosen;
}

Wording ChosenFileWording(const std::string& path, const ChosenFile& chosen) {
  switch (chosen.kind) {
    case ChosenFile::Kind::LaterPiece:
    case ChosenFile::Kind::ForeignLaterPart:
      return Wording{&texts::LaterPiece, {path, chosen.FirstPiece}};
    case ChosenFile::Kind::RecoveryPiece:
      return Wording{&texts::RecoveryPieceGiven, {path, chosen.FirstPiece}};
    case ChosenFile::Kind::StalePiece:
      return Wording{&texts::StalePiece, {path, chosen.FirstPiece, std::to_string(chosen.PieceCount)},
                     static_cast<uint64_t>(chosen.PieceCount)};
    case ChosenFile::Kind::OrphanPiece:
      return Wording{&texts::FirstPieceMissing, {path, chosen.FirstPiece}};
    case ChosenFile::Kind::FirstPiece:
    case ChosenFile::Kind::NamedFirstPiece:
    case ChosenFile::Kind::NotPieceSet:
    case ChosenFile::Kind::ForeignSet:
      break;
  }
  return HeaderProblemWording(path, chosen.Problem);
}

}  // namespace partexa
