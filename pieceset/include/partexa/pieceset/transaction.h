// Every change to a set's files is one transaction: a split, a repair and
// a join that repairs stage their new files under temporary names beside
// the set, then commit them together in the order docs/format.md gives
// (section 11): whatever stops the process, the folder holds the old set
// exactly as it was (its recovery pieces and checksum file included), the
// new set complete, or a state that every command refuses and that the
// next run in that folder finishes (or undoes).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "partexa/platform/atomic_file.h"

namespace partexa {

class SetTransaction {
 public:
  // The files of the set `name` (NAME.D01, NAME.R01, NAME.sha256, ...) in
  // `folder` (with its trailing '/', or "").
  SetTransaction(std::string folder, std::string name);
  ~SetTransaction();
  SetTransaction(const SetTransaction&) = delete;
  SetTransaction& operator=(const SetTransaction&) = delete;

  const std::string& Folder() const { return folder_; }
  const std::string& Name() const { return name_; }

  // A new file for the set's file `fileName`, under a temporary name beside
  // it, for the caller to write. It takes its name with Commit; until then,
  // and when the transaction goes uncommitted, it is removed. FileError.
  AtomicFile& Stage(const std::string& fileName);
  // A new file made elsewhere (its target in this folder, of this set).
  void Add(std::unique_ptr<AtomicFile> file);
  // The new file staged for `fileName`, or null.
  AtomicFile* Staged(const std::string& fileName) const;
  // Drops the new file staged for `fileName` (removed now).
  void Unstage(const std::string& fileName);
  // The set's file `fileName` goes with the commit (unless a new file takes
  // its name).
  void Remove(const std::string& fileName);
  // The checksum file and recovery pieces that an older set of this name
  // left beside it go with the commit, unless new ones take their names:
  // only files that are ours (recovery pieces by their signature, a
  // checksum file that names only this set's files).
  void RemoveOlderProtection();
  bool Empty() const { return staged_.empty() && removed_.empty(); }

  // Flushes every new file, then commits: the first piece, when the change
  // has one, is the keystone (out first, in last); then the other data
  // pieces, the recovery pieces and the checksum file in order, and the
  // files removed. PieceSetError naming the file that could not be written
  // or renamed (then every file is as it was), or (Refused) when another
  // run is changing the set.
  void Commit();
  bool Committed() const { return committed_; }

 private:
  std::string folder_, name_;
  std::map<std::string, std::unique_ptr<AtomicFile>> staged_;  // by file name
  std::vector<std::string> removed_;
  bool committed_ = false;
};

// The files of the older set `sourceName` in `folder` that protect it: its
// recovery pieces (by their signature) and its checksum file (only when
// every line names that set's files). Paths as found, in either case.
std::vector<std::string> OlderProtectionFiles(const std::string& folder, const std::string& sourceName);

// What every command that opens a set does first, for the set `path`
// belongs to (NAME.D01, a later piece, a recovery piece, the first part of
// a numbered set of another tool): a commit of the set's files that a dead
// run left is finished (or undone), and the temporary files that dead runs
// left beside the set are removed (platform/sweep.h's rules; a folder that
// cannot be written is left as it is). PieceSetError (Refused, naming the
// set) when another run is changing the set now, or when a run that died
// left it half changed and it cannot be finished here (the folder cannot
// be written): never a mixed set.
void SettleSet(const std::string& path);

}  // namespace partexa
