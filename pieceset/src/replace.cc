// Whether a join may replace its target (replace.h).
#include "partexa/pieceset/replace.h"

#include <sys/stat.h>

#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"

namespace partexa {

namespace {

// True when the join can rebuild the file: every piece is found, or a piece
// is missing and the set's recovery pieces may bring it back.
bool CanBeJoined(const std::string& firstPiece) {
  try {
    LocatedPieceSet set;
    switch (LocatePieceSet(firstPiece, set)) {
      case JoinOk:
        return true;
      case JoinPieceMissing:
        return !PieceFinder().Find(RebuiltFilePath(firstPiece) + ".R01").empty();
      case JoinNotPieceSet: {
        // A numbered set of another tool whose every part is there.
        ForeignSet foreign;
        return FindForeignSet(firstPiece, foreign, nullptr, false) == ForeignName::FirstPart &&
               foreign.MissingCount == 0;
      }
      default:
        return false;
    }
  } catch (const PieceSetError&) {
    return false;  // the join names the fault
  }
}

}  // namespace

ReplaceDecision DecideReplace(const std::string& firstPiece, const std::string& target, bool force,
                              ReplaceQuestion* question) {
  if (force) return ReplaceDecision::Replace;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !CanBeJoined(firstPiece)) return ReplaceDecision::Join;
  if (question == nullptr) return ReplaceDecision::Refused;
  return question->AskReplace(target) ? ReplaceDecision::Replace : ReplaceDecision::Declined;
}

}  // namespace partexa
