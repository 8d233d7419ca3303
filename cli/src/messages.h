// The messages partexa-cli shows for the piece-set operations' result codes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"

namespace partexa::cli {

std::string SplitMessage(SplitResult r);
std::string JoinMessage(JoinResult r);

// The pieces of a set that are missing, as looked for (at most `limit`,
// and how many there are in all). Empty when the set cannot be described.
std::vector<std::string> MissingPieces(const std::string& firstPiece, int& total);

// The message for a missing piece, naming the pieces that are missing.
std::string MissingPiecesMessage(const std::string& firstPiece);

// The first piece of the set `path` belongs to, when `path` is a later
// piece (NAME.D02, NAME.d17, ...) and that first piece is there.
std::optional<std::string> FirstPieceOf(const std::string& path);

// The message for a file that is not the first piece of a set: the classic
// one, or for a later piece which piece to start from.
std::string NotFirstPieceMessage(const std::string& path);

}  // namespace partexa::cli
