// Writing files so that their names only ever stand for complete content:
// the data goes to a temporary file beside the target, is flushed to the
// disk, and only then takes the target's name. A failure, a cancellation or
// a crash leaves the target as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "partexa/platform/file.h"

namespace partexa {

// The access mode a file written at `path` gets: that of the regular file it
// replaces, or what a newly created file gets under the process's umask.
mode_t ReplacementMode(const std::string& path);

// The stem of the temporary files that stand beside `folder + fileName`
// while it is written: ".partexa-" and a short hash of the name, so that the
// leftovers of a run for the same name can be found (never the name itself:
// it could be too long once decorated).
std::string BesideStem(const std::string& fileName);

// A file written under a temporary name beside its target.
//
//   AtomicFile f(target);
//   f.Stream().WriteBuffer(...);
//   f.Finish();     // flush, mode, close, rename over the target, sync the folder
//
// Until it is committed, the destructor removes the temporary file. The
// stream reports errors under the target's name (what the user knows); the
// fault hook sees the target's name for every operation but the creation of
// the temporary file itself.
class AtomicFile {
 public:
  // Creates the temporary file beside `target`, its stem taken from
  // `ownerName` (by default the target's own name): a set of pieces shares
  // the stem of its source. FileError naming the target.
  explicit AtomicFile(std::string target, const std::string& ownerName = std::string());
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  FileStream& Stream() { return *stream_; }
  const std::string& Target() const { return target_; }
  const std::string& TempPath() const { return temp_; }

  // Flushes the data to the disk, gives the file the mode of the file it
  // will replace (ReplacementMode) and closes it. FileError.
  void Seal();
  // Renames the sealed file over the target; the folder is not synced.
  // FileError.
  void Commit();
  // Seal, Commit, and sync the folder.
  void Finish();
  // The same, but an existing target is never replaced: FileError (EEXIST)
  // naming the target, and the temporary file stays to be discarded.
  void FinishWithoutReplacing();
  // Removes the temporary file now (what the destructor does).
  void Discard() noexcept;
  bool Committed() const { return committed_; }

 private:
  friend void SealAll(const std::vector<AtomicFile*>& files);
  friend void CommitAll(const std::vector<AtomicFile*>& files);
  friend class FolderCommit;
  // The two steps of Seal: the mode of the file it will replace, then the
  // flush to the disk and the close.
  void GiveMode();
  void FlushAndClose();
  std::string target_;
  std::string temp_;
  std::unique_ptr<FileStream> stream_;
  bool committed_ = false;
};

// Seals files together: their flushes wait for the disk at the same time,
// on a few threads, so that the disk serves them together (on many file
// systems one write then carries the records of several files). Every file
// is sealed; the failure of the first that fails, in the order given, is
// raised (FileError).
void SealAll(const std::vector<AtomicFile*>& files);

// Commits files together, in the order given: all are sealed (SealAll)
// before the first takes its name. When one cannot take its name, those
// already renamed are put back (the files they replaced return where the
// file system can exchange names), and FileError is raised. Files that
// replaced others are exchanged with them, and the replaced files deleted
// only once every name is taken. The folders are synced at the end.
void CommitAll(const std::vector<AtomicFile*>& files);

}  // namespace partexa
