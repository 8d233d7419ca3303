// A file written under a unique temporary name beside its target and
// renamed into place only when complete: a failure leaves the target as it
// was and no partial file behind.
#pragma once

#include <memory>
#include <string>

#include "partexa/platform/file.h"

namespace partexa::recovery {

class AtomicFile {
 public:
  // FileError when the temporary file cannot be created.
  explicit AtomicFile(std::string target);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The temporary file, opened again (at its start) after Suspend().
  FileStream& Stream();
  // Closes the temporary file for now, so that many can wait for their
  // commit without holding a descriptor each.
  void Suspend();
  const std::string& Target() const { return target_; }
  // Flushes the file to the disk, gives it the mode a new file gets and
  // renames it over the target. FileError on failure.
  void Commit();

 private:
  std::string target_;
  std::string temp_;
  std::unique_ptr<FileStream> stream_;
  bool committed_ = false;
};

}  // namespace partexa::recovery
