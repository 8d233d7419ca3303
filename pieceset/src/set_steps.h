// The steps that joining a set and testing it share, each defined beside
// the work it belongs to: finding the set (join.cc), asking its password
// (passwords.cc) and bringing its data back (staging.cc).
#pragma once

#include <string>

#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/stream.h"

namespace partexa::detail {

// Finds a set and checks its pieces, as a join and a test of a set begin.
JoinResult FindSet(const std::string& firstPiecePath, LocatedPieceSet& set);

// Asks for the password of a set that has one: JoinPasswordCancelled, or
// JoinOk with the password as the container takes it (left empty for a set
// without one, and for an uncompressed set, whose data it cannot protect).
JoinResult AskPassword(const LocatedPieceSet& set, PasswordPrompt* prompt, SecretString& password);

// Writes the source's bytes back from the set's data onto `out` (null:
// reads and checks only): glued as they are for a set stored without
// compression, glued into temporary files and unpacked through the
// container otherwise. OpenFailed when `password` (code page 1252 bytes)
// does not open the first container. The temporary files are removed
// whatever the outcome.
UnstageOutcome RebuildSetData(const LocatedPieceSet& set, const std::string& password, ByteStream* out,
                              const CancelToken* cancel, ProgressSink* progress);

}  // namespace partexa::detail
