/*
 * Reports how a command ended: errors go to standard error and, with --json, into one object too.
 * The other functions turn a described piece set into the level name, flag and list a report
 * shows.
 */
#include "output.h"


#include "commands.h"
#include "common.h"

namespace partexa::cli {

int Fail(const Invocation& inv, int status, const std::string& message, const JsonObject& extra) {
  PrintError(message);
  if (Json(inv)) {
    JsonObject o;
    o.Add("command", inv.command->name).Add("ok", false).Add("exit_status", int32_t{status});
    o.Add("error", WithLineBreaks(message)).Append(extra);
    PrintJson(o);
  }
  return status;
}

JsonObject JsonHead(const Invocation& inv) {
  JsonObject o;
  o.Add("command", inv.command->name).Add("ok", true);
  return o;
}

std::string LevelName(const PieceSetDescription& d) {
  // Tested in this order because a set not marked packed is raw whatever Container holds, and
  // Container must be present before it is read.
  if (d.Header.Compressed == 0) return "raw";
  if (!d.Container) return "unknown";
  if (!d.Container->IsContainer) return "plain";
  // Entry i of kLevelNames names entry i of StagingLevelTable, so the two must change together.
  for (std::size_t i = 0; i < kLevelNames.size(); ++i)
    if (StagingLevelTable[i] == d.Container->Level) return kLevelNames[i];
  return "unknown";
}

bool IsStored(const PieceSetDescription& d) {
  return d.Header.Compressed != 0 && d.Container && !d.Container->IsContainer;
}

bool StoredSet(const std::string& firstPiece) {
  PieceSetDescription d;
  try {
    // IsStored looks at the description only after JoinOk.
    return DescribePieceSet(firstPiece, d) == JoinOk && IsStored(d);
  } catch (const PieceSetError&) {
    return false;
  }
}

std::string JsonPieces(const std::vector<PieceFile>& pieces) {
  std::vector<std::string> items;
  items.reserve(pieces.size());
  for (const PieceFile& p : pieces) items.push_back(JsonObject().Add("path", p.Path).Add("size", p.Size).Text());
  return JsonArray(items);
}

}  // namespace partexa::cli
