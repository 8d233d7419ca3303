// Telling the first piece of a set from a later piece, a numbered set of
// another tool and a stranger.
#include "partexa/pieceset/chosen_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>

#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/guidance.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/platform/file.h"
#include "set_steps.h"

namespace partexa {

namespace {

// Named as a set's first piece: NAME.D01, in either case.
bool NamedAsFirstPiece(const std::string& path) {
  const std::string name = ExtractFileName(path);
  return name.size() > 4 && name.compare(name.size() - 4, 1, ".") == 0 &&
         (name[name.size() - 3] == 'D' || name[name.size() - 3] == 'd') && name.compare(name.size() - 2, 2, "01") == 0;
}

// Whether the set named like `firstPiece` has recovery pieces or a checksum
// file beside it (NAME.Rnn, NAME.sha256, in any case): with them, a first
// piece that is missing or damaged is found out, and may be rebuilt.
bool HasProtectionFiles(const std::string& firstPiece) {
  const std::string folder = ExtractFilePath(firstPiece);
  std::string stem = ExtractFileName(RebuiltFilePath(firstPiece)) + ".";
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return false;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) continue;
    const std::string suffix = name.substr(stem.size());
    if (suffix == "sha256") return true;
    if (suffix.size() >= 2 && suffix[0] == 'r' &&
        suffix.find_first_not_of("0123456789", 1) == std::string::npos) {
      return true;
    }
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// A later piece or a recovery piece of a set (guidance.h): where that set
// starts, and whether the piece lies beyond its count.
ChosenFile PieceOfASet(const LaterPiece& later) {
  ChosenFile chosen;
  chosen.FirstPiece = later.FirstPiece;
  if (!later.FirstPieceFound) {
    chosen.kind = ChosenFile::Kind::OrphanPiece;
    return chosen;
  }
  chosen.kind = later.Recovery ? ChosenFile::Kind::RecoveryPiece : ChosenFile::Kind::LaterPiece;
  // A first piece whose header cannot be read is still where the set
  // starts: the commands given it say what is wrong, or repair it.
  SetHeader header;
  int64_t size = 0;
  HeaderProblem problem;
  try {
    if (!later.Recovery && detail::ReadChosenHeader(later.FirstPiece, header, size, &problem) == JoinOk &&
        later.Number > header.PieceCount) {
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
  const bool namedFirst = NamedAsFirstPiece(path) && HasProtectionFiles(path);
  if (namedFirst && !Exists(path)) {
    chosen.kind = ChosenFile::Kind::NamedFirstPiece;
    return chosen;
  }
  SetHeader header;
  int64_t size = 0;
  if (detail::ReadChosenHeader(path, header, size, &chosen.Problem) == JoinOk || chosen.Problem.Damaged()) {
    chosen.kind = ChosenFile::Kind::FirstPiece;
    return chosen;
  }
  if (namedFirst) {
    chosen.kind = ChosenFile::Kind::NamedFirstPiece;
    return chosen;
  }
  if (const std::optional<LaterPiece> later = AsLaterPiece(path)) return PieceOfASet(*later);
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

std::string JoinTarget(const std::string& chosenPath, const std::string& outputFolder) {
  ForeignSet set;
  try {
    if (FindForeignSet(chosenPath, set, nullptr, false) == ForeignName::FirstPart) {
      return ForeignRebuiltPath(set, outputFolder);
    }
  } catch (const PieceSetError&) {
    // Not a numbered set that can be joined: the join says why.
  }
  return RebuiltFilePathIn(chosenPath, outputFolder);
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
