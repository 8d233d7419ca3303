// Committing a change to several files of one folder so that, whatever
// stops the process, the folder holds the files as they were, the files as
// they are meant to be, or a record of the change that the next run that
// looks finishes.
//
// Every new file is written under a temporary name beside its target and
// flushed (AtomicFile). The commit then writes the record of its renames,
// the journal (`STEM.commit` beside the files, STEM their temporary files'
// stem: docs/format.md, section 11), flushes it under a temporary name and
// gives it its name, and only then renames. A file that a new one replaces,
// or that the change removes, first goes to a temporary name of its own (its
// backup) and stays there until every new file has its name. The journal
// is removed once the change is complete, then the backups.
//
// The first file of a change may be its keystone: its old file goes first,
// before any other rename, and its new file takes its name last. A reader
// that knows nothing of journals then never finds the keystone's name while
// the others are half changed.
//
// A journal whose process is gone (nobody holds its lock) is finished by
// FinishLeftCommit: every rename not yet made is made, in the same order,
// from what the names in the folder show; when the new files are not all
// there any more, the old ones are put back instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "partexa/platform/atomic_file.h"

namespace partexa {

// The journal of a commit, as stored (docs/format.md, section 11). Names
// are bare names in the journal's folder.
struct CommitRecord {
  static constexpr std::array<uint8_t, 8> kSignature = {'P', 'X', 'C', 'O', 'M', 'M', 'I', 'T'};
  static constexpr uint16_t kVersion = 1;
  static constexpr uint16_t kFlagKeystone = 1;  // the first entry is the keystone
  static constexpr uint32_t kMaxEntries = uint32_t{1} << 20;
  static constexpr std::size_t kMaxName = 255;

  struct Entry {
    std::string Target;  // the file's name
    std::string Staged;  // the new file under its temporary name; empty: the target is removed
    std::string Backup;  // where the target's old file waits; empty: there was none
    bool operator==(const Entry&) const = default;
  };
  std::string Owner;  // the name whose files these are: every target is it, or starts with it and '.'
  bool Keystone = false;
  std::vector<Entry> Entries;

  std::vector<uint8_t> Encode() const;
  // The record `data` holds, when it is one (its whole length, nothing
  // after it) and names only what a commit of its owner may touch: targets
  // of the owner's name, temporary names of the owner's stem, no name twice.
  // Hostile input: nothing is allocated beyond what `size` bytes can hold.
  static std::optional<CommitRecord> Decode(const uint8_t* data, std::size_t size);
};

// The journal's path for the files of `ownerName` in `folder` (with its
// trailing '/', or "").
std::string CommitJournalPath(const std::string& folder, const std::string& ownerName);

// What FolderCommit::Run raises when another commit of the same files
// stands in its way: one under way (Busy), or one a dead run left that
// cannot be finished here (Stuck). Names the journal.
class CommitBlocked : public FileError {
 public:
  CommitBlocked(const std::string& journal, int code, bool busy) : FileError(journal, code, ""), busy_(busy) {}
  bool Busy() const { return busy_; }

 private:
  bool busy_;
};

// A change to the files of `ownerName` in `folder`.
//
//   FolderCommit c(folder, name);
//   c.Replace(first, true);   // the keystone
//   c.Replace(second);
//   c.Remove(name + ".old");
//   c.Run();
class FolderCommit {
 public:
  FolderCommit(std::string folder, std::string ownerName);
  FolderCommit(const FolderCommit&) = delete;
  FolderCommit& operator=(const FolderCommit&) = delete;

  // `file` (in this folder) takes its target's name; with `keystone` (the
  // first entry only) it is the change's keystone.
  void Replace(AtomicFile& file, bool keystone = false);
  // The file `name` of the folder, when there is one, goes.
  void Remove(const std::string& name);
  bool Empty() const { return entries_.empty(); }

  // Flushes every new file, then commits. FileError naming the file that
  // could not be written or renamed; every name is then as it was (the
  // new files stay under their temporary names, for their owners to
  // discard), or, when not even that could be done, the journal is left
  // for the next run. CommitBlocked when another commit stands in the way.
  void Run();

 private:
  struct Item {
    AtomicFile* file = nullptr;  // null: a removal
    std::string target;
  };
  std::string folder_, owner_;
  bool keystone_ = false;
  std::vector<Item> entries_;
};

// What a folder shows of a commit of `ownerName`'s files.
enum class LeftCommit {
  None,      // no journal
  Finished,  // a journal of a run that is gone: finished now (or put back)
  Busy,      // a running process is committing
  Stuck,     // a journal of a run that is gone, that cannot be finished here
};
// How far a commit that is stuck got: the old files all in place, the new
// ones all in place, or something between.
enum class CommitStage { Untouched, Complete, Partial };
struct LeftCommitState {
  LeftCommit Result = LeftCommit::None;
  CommitStage Stage = CommitStage::Untouched;  // with Stuck
  std::string Journal;                         // its path, when there is one
  int Error = 0;                               // with Stuck: the system's reason, or 0 (a record not ours)
};
// Finishes the commit a dead run left in `folder` for `ownerName`'s files,
// or says why not. Only a regular file of ours that nobody holds a lock on
// is acted on; a folder that cannot be written is left as it is.
LeftCommitState FinishLeftCommit(const std::string& folder, const std::string& ownerName) noexcept;

}  // namespace partexa
