// The messages partexa-cli shows for the piece-set operations' result codes.
#pragma once

#include <string>

#include "partexa/pieceset/pieceset.h"

namespace partexa::cli {

const char* SplitMessage(SplitResult r);
const char* JoinMessage(JoinResult r);

// The message for a missing piece, naming the pieces that are missing.
std::string MissingPiecesMessage(const std::string& firstPiece);

}  // namespace partexa::cli
