// What a front end tells a user who chose a later piece of a set, or whose
// set lacks pieces: where the set starts, and which pieces are missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace partexa {

// A file named as a later piece of a set: NAME.Dnn with n of 2 or more, or
// a recovery piece NAME.Rnn, in any case.
struct LaterPiece {
  bool Recovery = false;  // NAME.Rnn
  int32_t Number = 0;     // nn
  // NAME.D01 as found (in any case), or as looked for when it is not there.
  std::string FirstPiece;
  bool FirstPieceFound = false;
};
// std::nullopt when `path` is not named so (a first piece, another file).
// A folder with several names for the first piece that differ only in
// case counts as not found.
std::optional<LaterPiece> AsLaterPiece(const std::string& path);

// The pieces missing from the set whose first piece is `firstPiece`, as
// looked for, at most `limit` of them; `total` gets how many there are.
// Empty when the first piece cannot be read as a set.
std::vector<std::string> MissingPieces(const std::string& firstPiece, int limit, int& total);

}  // namespace partexa
