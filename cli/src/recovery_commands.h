// The command line's checksum and recovery parts: split --checksums and
// --recovery, test against the checksums, repair, and what join and info
// say about them.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/transaction.h"

namespace partexa::cli {

// After a split that `protector` watched: writes NAME.sha256 and, with
// recovery, the recovery pieces beside `firstPiece`, then commits them with
// the split's `pieces` (SplitOutcome::Pending). Gives the exit status (0,
// or the failure already printed through Fail; then nothing took its name).
int ProtectAfterSplit(const Invocation& inv, SetProtector& protector, const std::string& firstPiece, bool recovery,
                      SetTransaction& pieces, ProtectOutcome& out);
// The same when the split was not watched: `protect` makes them from the
// pieces (staged in `pieces`), with the progress sink it is given.
int ProtectAfterSplit(const Invocation& inv, bool recovery, SetTransaction& pieces, ProtectOutcome& out,
                      const std::function<ProtectOutcome(ProgressSink*)>& protect);
// The lines naming what ProtectAfterSplit wrote.
void PrintProtection(const ProtectOutcome& out);

// The first step of `test`: checks every piece against its checksums and
// names the bad ones. Gives an exit status to stop with, or -1 to go on
// with the classic checks; `verified` tells whether checksums were used.
// Errors go through Fail (--json); nothing else is printed with --json or
// --quiet.
int CheckPiecesForTest(const Invocation& inv, bool& verified);
// The line `test` prints when the set passed.
std::string SoundSetLine(const std::string& firstPiece, bool verified);

// "note: NOTE" on standard error: a file beside the set that was not used
// (`note` in the user's language).
void PrintNote(const std::string& note);

// Whether the set has records to check it by (recovery pieces, a checksum
// file): a join then checks each piece as it reads it.
bool HasChecksums(const std::string& firstPiece);

// `join`: the pieces rebuilt before the join, one line each, on `to`.
void PrintRebuilt(const std::vector<std::string>& rebuilt, std::FILE* to = stdout);

// `repair FIRST_PIECE`.
int RunRepair(const Invocation& inv);

// `info`: the checksum file and recovery pieces of the set.
void PrintProtectionInfo(const std::string& firstPiece);

}  // namespace partexa::cli
