// The steps that joining a set and testing it share, each defined beside
// the work it belongs to: reading the chosen piece's header and finding the
// set (join.cc), asking its password
// (passwords.cc) and bringing its data back (staging.cc).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/stream.h"

namespace partexa {
class RebuiltAside;
}

namespace partexa::detail {

// Reads the set's header from the file the user chose, and that file's size.
// JoinNotPieceSet when the file is not the first piece of a set; throws
// PieceSetError for a folder or device, a damaged header, or a failed read.
// With `problem`, what is wrong with the header is given there, and a
// damaged header is JoinNotPieceSet with a damage fault instead of thrown.
JoinResult ReadChosenHeader(const std::string& chosenPath, SetHeader& header, int64_t& chosenSize,
                            HeaderProblem* problem = nullptr);

// The no-clobber rule of every join: without request.Replace an existing
// file at `target` is refused before any work (PieceSetError, Refused) and
// never replaced when the rebuilt file takes its name.
void RefuseExistingTarget(const std::string& target, const JoinRequest& request);
void CommitRebuilt(AtomicFile& out, const JoinRequest& request);

// The file that stands in for piece `number` (1-based) of a set, when it is
// not the set's own (a piece rebuilt elsewhere, or written and not yet given
// its name), else "".
using StandIn = std::function<std::string(int32_t number)>;
// LocatePieceSet, with the files `standIn` gives read instead of the set's
// own (null: none).
JoinResult LocatePieceSetWith(const std::string& chosenPath, const StandIn& standIn, LocatedPieceSet& set);

// Finds a set and checks its pieces, as a join and a test of a set begin;
// the pieces rebuilt in another folder (`aside`) stand in for the set's own.
JoinResult FindSet(const std::string& firstPiecePath, LocatedPieceSet& set, const RebuiltAside* aside = nullptr);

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
// `observer` (may be null) sees every byte of the pieces as it is read;
// `blocks` (may be null) is told the container blocks checked on the way.
class PieceReadObserver;
UnstageOutcome RebuildSetData(const LocatedPieceSet& set, const std::string& password, ByteStream* out,
                              const CancelToken* cancel, ProgressSink* progress,
                              PieceReadObserver* observer = nullptr, int64_t* blocks = nullptr);

// Copies the whole data of a checked set onto `out` (null: reads only),
// `progress` (may be null) running 0..100 over it: GluePieces, with an
// observer of the bytes read.
void CopySetData(const LocatedPieceSet& set, ByteStream* out, const CancelToken* cancel, ProgressSink* progress,
                 PieceReadObserver* observer);

}  // namespace partexa::detail
