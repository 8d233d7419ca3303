/*
 * Writes new content to a temporary beside the target and renames it over the target in Commit, so
 * the target's old content stays in place until then. Stream reopens the temporary after Suspend
 * has closed it. An object destroyed uncommitted deletes its temporary.
 */
#include "partexa/recovery/atomic_file.h"

#include <sys/stat.h>

#include <fstream>

namespace partexa::recovery {

namespace {

mode_t NewFileMode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  UniqueFile temp = CreateUniqueFile(ExtractFilePath(target_), ".partexa-recovery");
  temp_ = temp.path;
  stream_ = std::make_unique<FileStream>(std::move(temp.fd), temp.path, true);
}

AtomicFile::~AtomicFile() {
  if (committed_) return;
  stream_.reset();
  DeleteFile(temp_);
}

FileStream& AtomicFile::Stream() {
  if (!stream_) stream_ = std::make_unique<FileStream>(temp_, fmOpenReadWrite);
  return *stream_;
}

void AtomicFile::Suspend() {
  if (!stream_) return;
  stream_->Close();
  stream_.reset();
}

void AtomicFile::Commit() {
  Stream();
  stream_->Flush();
  ::fchmod(stream_->Handle(), NewFileMode());
  stream_->Close();
  RenameFile(temp_, target_);
  // Set after the rename, so an exception before this point still leaves the temporary to the
  // destructor.
  committed_ = true;
  SyncFolder(ExtractFilePath(target_));
}

}  // namespace partexa::recovery
