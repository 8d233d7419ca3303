/*
 * Turns the result codes and errors of the piece-set library into what the user reads, and finds
 * out what the operand is before a command works on it. The library's wording functions are given
 * Tr to translate with. The two functions that examine an operand return -1 to go on; otherwise
 * they have already reported through Fail and return its status.
 */
#include "messages.h"

#include "common.h"
#include "i18n.h"
#include "output.h"
#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/guidance.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/staging.h"
#include "partexa/pieceset/transaction.h"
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
  message += '\r';
  message += Tr(texts::MissingHeading);
  for (const std::string& name : names) message += "\r  " + name;
  // The list stops at 20 names while total counts all of them: with 27 pieces missing, the last
  // line stands for the other 7.
  if (total > static_cast<int>(names.size())) {
    const std::string more = std::to_string(total - static_cast<int>(names.size()));
    message += "\r  " + FillText(Tr(texts::AndMore), {more});
  }
  return message;
}

std::string NotFirstPieceMessage(const std::string& path, const ChosenFile& chosen) {
  return ChosenFileWording(path, chosen).In(Tr);
}

std::string NotFirstPieceMessage(const std::string& path) {
  try {
    return NotFirstPieceMessage(path, ExamineChosenFile(path));
  } catch (const PieceSetError& e) {
    // When the file cannot be examined there is no kind to word, so the error's own text takes the
    // line's place.
    return TrError(e);
  }
}

int ExamineOperand(const Invocation& inv, ChosenFile& chosen) {
  const std::string& path = inv.operand;
  // A change a dead run left half made is finished (or undone), and what
  // dead runs left beside the set removed, before anything reads it.
  try {
    SettleSet(path);
  } catch (const PieceSetError& e) {
    return Fail(inv, kExitFailure, TrError(e));
  }
  try {
    chosen = ExamineChosenFile(path);
  } catch (const PieceSetError&) {
    // A file that cannot be read: the command's own steps meet the same
    // failure and report it, after the options they check first.
    chosen = ChosenFile{};
    chosen.kind = ChosenFile::Kind::FirstPiece;
    return -1;
  }
  // A set of another tool goes on too, since the caller decides whether it can handle one;
  // chosen.kind tells it.
  if (chosen.GoesOn() || chosen.kind == ChosenFile::Kind::ForeignSet) return -1;
  JsonObject extra;
  if (chosen.PointsElsewhere()) extra.Add("first_piece", chosen.FirstPiece);
  return Fail(inv, JoinNotPieceSet, NotFirstPieceMessage(path, chosen), extra);
}

int FindForeignOperand(const Invocation& inv, ForeignSet& set) {
  try {
    // Any answer but FirstPart falls through to the refusal at the end.
    if (FindForeignSet(inv.operand, set) == ForeignName::FirstPart) return -1;
  } catch (const PieceSetError& e) {
    return Fail(inv, kExitFailure, TrError(e));
  }
  return Fail(inv, JoinNotPieceSet, NotFirstPieceMessage(inv.operand));
}

}  // namespace partexa::cli
