// The messages partexa-cli shows for the piece-set operations' result codes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "partexa/pieceset/chosen_file.h"
#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/pieceset.h"

namespace partexa::cli {

std::string SplitMessage(SplitResult r);
std::string JoinMessage(JoinResult r);

// The pieces of a set that are missing, as looked for (at most `limit`,
// and how many there are in all). Empty when the set cannot be described.
std::vector<std::string> MissingPieces(const std::string& firstPiece, int& total);

// The message for a missing piece, naming the pieces that are missing.
std::string MissingPiecesMessage(const std::string& firstPiece);

// The one line for a file that is not where a set starts: a later piece,
// which names the first, or a stranger, which says why.
std::string NotFirstPieceMessage(const std::string& path, const ChosenFile& chosen);
std::string NotFirstPieceMessage(const std::string& path);

// The first step of join, test, info and repair: what the file given is.
// Gives -1 to go on with `chosen` filled (a first piece, or a numbered set
// of another tool), or the exit status after the one line that says where
// the set starts or why the file is none (status 50, and in --json the
// first piece to start from). A file that cannot be read goes on as a
// first piece: the command reports the failure where it meets it.
int ExamineOperand(const Invocation& inv, ChosenFile& chosen);

// The numbered set of another tool whose first part is the operand: -1 to
// go on with `set`, or the exit status after saying why it is none.
int FindForeignOperand(const Invocation& inv, ForeignSet& set);

}  // namespace partexa::cli
