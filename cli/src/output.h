// What a command prints when it ends: the report (unless --quiet), or one
// JSON object (--json); and failures, on standard error and in the JSON.
#pragma once

#include <string>

#include "json.h"
#include "options.h"
#include "partexa/pieceset/staging.h"

namespace partexa::cli {

inline bool Quiet(const Invocation& inv) { return inv.options.Has("quiet"); }
inline bool Json(const Invocation& inv) { return inv.options.Has("json"); }

// Prints the error and, with --json, the object {"command", "ok": false,
// "exit_status", "error", members of `extra`...}. Gives `status`.
int Fail(const Invocation& inv, int status, const std::string& message, const JsonObject& extra = JsonObject());

// The start of every --json object: {"command": ..., "ok": true}.
JsonObject JsonHead(const Invocation& inv);

// The level of a set as --level names it ("raw", "none", "zlib-fast", ...;
// "unknown" for a container code without a name, "plain" for a packed set
// whose data is not a container).
std::string LevelName(const PieceSetDescription& d);

// Whether a described set was stored as it is through the container
// (--level none): marked packed, its data plain bytes.
bool IsStored(const PieceSetDescription& d);
// The same for the set at `firstPiece` (false when it cannot be described).
bool StoredSet(const std::string& firstPiece);

// {"path": ..., "size": ...} for each piece given.
std::string JsonPieces(const std::vector<PieceFile>& pieces);

}  // namespace partexa::cli
