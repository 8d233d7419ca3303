// What a file given to join, test, info or repair is, decided once and the
// same way for every command before any of them looks further: the first
// piece of a set, a later piece or a recovery piece of one (which every
// command answers with where the set starts), a numbered set of another
// tool, or a stranger, with the reason.
#pragma once

#include <cstdint>
#include <string>

#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/set_header.h"

namespace partexa {

struct ChosenFile {
  enum class Kind {
    FirstPiece,       // it starts with a set's header (whatever its name), or a damaged one
    NamedFirstPiece,  // NAME.D01 without a set's header, or missing, beside the set's recovery pieces or
                      // checksum file (which find it out, and may rebuild it)
    LaterPiece,       // NAME.Dn (n > 1) of the set that starts at FirstPiece
    RecoveryPiece,    // NAME.Rn of that set
    StalePiece,       // NAME.Dn beyond that set's piece count
    OrphanPiece,      // NAME.Dn or NAME.Rn of a set whose first piece is missing
    ForeignSet,       // the first part of a numbered set of another tool
    ForeignLaterPart, // a later part of one
    NotPieceSet,      // none of these; Problem says why
  };
  Kind kind = Kind::NotPieceSet;
  HeaderProblem Problem;   // NotPieceSet, NamedFirstPiece; FirstPiece with a damaged header
  std::string FirstPiece;  // where the set starts: as found, or as looked for when missing
  int32_t PieceCount = 0;  // StalePiece: the set's count

  // The commands go on to the set itself: the chosen file is where it
  // starts (or may be made so by a repair).
  bool GoesOn() const { return kind == Kind::FirstPiece || kind == Kind::NamedFirstPiece; }
  // A piece of a set that starts at another file (status 50 for every
  // command, naming it).
  bool PointsElsewhere() const {
    return kind == Kind::LaterPiece || kind == Kind::RecoveryPiece || kind == Kind::StalePiece ||
           kind == Kind::OrphanPiece || kind == Kind::ForeignLaterPart;
  }
};

// Looks at the file's header and, when it has none, at its name. Reads the
// first bytes of `path` and of the first piece its name leads to, and lists
// the folder for a numbered set. PieceSetError for a file that cannot be
// read, a folder or a device (a missing NAME.D01 beside the set's recovery
// pieces or checksum file is NamedFirstPiece).
ChosenFile ExamineChosenFile(const std::string& path);

// Where a join of the chosen file writes: NAME beside a numbered set's
// parts for one of another tool, otherwise RebuiltFilePathIn's path (in
// `outputFolder` when not empty).
std::string JoinTarget(const std::string& chosenPath, const std::string& outputFolder);

// The one line for a file the commands do not go on with (and, for a first
// piece named as such, why its header is no set's): "PATH: not the first
// piece of its set; the set starts at NAME.D01", "PATH: not a piece set: ...".
Wording ChosenFileWording(const std::string& path, const ChosenFile& chosen);

}  // namespace partexa
