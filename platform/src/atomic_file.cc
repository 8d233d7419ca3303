#include "partexa/platform/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "fault.h"

namespace partexa {

namespace {

const char kRenameAction[] = "cannot give the finished file its name";

// Flushes that wait for the disk at the same time in SealAll.
constexpr std::size_t kSealThreads = 8;
// A flush that comes back sooner did not wait for a disk (a folder in
// memory, or a file already written out): the others are flushed in turn,
// with no thread to start.
constexpr auto kWaitedForDisk = std::chrono::microseconds(500);
// Files holding this much in all are flushed side by side without a trial.
constexpr uint64_t kManyBytes = uint64_t{8} << 20;

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The process's umask, read once: umask() would change the mask for every
// thread while it is read.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    mode_t m = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Umask:", 0) == 0) {
        m = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        break;
      }
    }
    return m;
  }();
  return mask;
}

}  // namespace

mode_t ReplacementMode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  return 0666 & ~ProcessUmask();
}

std::string BesideStem(const std::string& fileName) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : fileName) {
    h ^= c;
    h *= 16777619u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return std::string(".partexa-") + hex;
}

AtomicFile::AtomicFile(std::string target, const std::string& ownerName) : target_(std::move(target)) {
  if (int e = detail::IoFault(IoOp::Create, target_)) throw FileError(target_, e, "cannot create");
  UniqueFile file;
  try {
    file = CreateUniqueFile(ExtractFilePath(target_), BesideStem(ownerName.empty() ? ExtractFileName(target_) : ownerName));
  } catch (const FileError& e) {
    throw FileError(target_, e.Code(), "cannot create");
  }
  temp_ = file.path;
  // Held while the file is open: a sweeper that cannot see our process
  // (another pid namespace) still leaves the file alone.
  ::flock(file.fd.Get(), LOCK_EX | LOCK_NB);
  stream_ = std::make_unique<FileStream>(std::move(file.fd), target_, true);
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() noexcept {
  if (committed_ || temp_.empty()) return;
  stream_.reset();
  ::unlink(temp_.c_str());
  temp_.clear();
}

void AtomicFile::GiveMode() {
  if (stream_->Handle() < 0) return;
  // A file system without modes (FAT, for instance) refuses: that is no
  // failure.
  ::fchmod(stream_->Handle(), ReplacementMode(target_));
}

void AtomicFile::Seal() {
  // The mode first, so that the flush writes the file's final state once.
  GiveMode();
  FlushAndClose();
}

void AtomicFile::FlushAndClose() {
  if (stream_->Handle() < 0) return;
  stream_->Flush();
  stream_->Close();
}

void AtomicFile::Commit() {
  Seal();
  if (int e = detail::IoFault(IoOp::Rename, target_)) throw FileError(target_, e, kRenameAction);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) throw FileError(target_, errno, kRenameAction);
  committed_ = true;
}

void AtomicFile::Finish() {
  // The file being replaced is held open across the rename, so that the
  // rename only changes names: dropping its cached pages and freeing its
  // blocks (a large file's take tens of milliseconds) then run beside the
  // flushes instead of inside the rename. Its data stays on the disk until
  // the new file has taken its name.
  UniqueFd replaced(::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (replaced && (::fstat(replaced.Get(), &st) != 0 || !S_ISREG(st.st_mode))) replaced.Reset();
  // Each helper thread is joined when it goes out of scope, also on a throw.
  std::jthread dropper;
  if (replaced) {
    try {
      dropper = std::jthread([fd = replaced.Get()] { ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); });
    } catch (const std::system_error&) {
      // No thread: the rename frees the pages itself.
    }
  }
  Seal();
  if (dropper.joinable()) dropper.join();
  Commit();
  std::jthread releaser;
  if (replaced) {
    try {
      releaser = std::jthread([fd = replaced.Release()] { ::close(fd); });
    } catch (const std::system_error&) {
      replaced.Reset();
    }
  }
  SyncFolder(ExtractFilePath(target_));
}

void AtomicFile::FinishWithoutReplacing() {
  Seal();
  try {
    RenameFileNoReplace(temp_, target_);
  } catch (const FileError& e) {
    throw FileError(target_, e.Code(), kRenameAction);
  }
  committed_ = true;
  SyncFolder(ExtractFilePath(target_));
}

void SealAll(const std::vector<AtomicFile*>& files) {
  const std::size_t count = files.size();
  const std::size_t threads = std::min(count, kSealThreads);
  if (threads <= 1) {
    for (AtomicFile* f : files) f->Seal();
    return;
  }
  // Every mode before the first flush: the journal then carries all of them
  // in the transaction that the first flush commits. A mode changed while
  // other files are being flushed lands in the next transaction, and its
  // own flush commits that one: one commit per file instead of one for all.
  for (AtomicFile* f : files) f->GiveMode();
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(count);
  auto work = [&]() noexcept {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        files[i]->FlushAndClose();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  // Files of many bytes wait for them to reach the disk: side by side from
  // the start. Small ones wait for a commit of the file system's journal,
  // if for anything: the first flush, timed, tells whether the others gain
  // from waiting side by side.
  uint64_t bytes = 0;
  for (AtomicFile* f : files) {
    if (f->Stream().Handle() < 0) continue;  // flushed already
    try {
      bytes += static_cast<uint64_t>(std::max<int64_t>(f->Stream().GetSize(), 0));
    } catch (const FileError&) {
      bytes += kManyBytes;  // its flush will say what is wrong
    }
  }
  bool sideBySide = bytes >= kManyBytes;
  if (!sideBySide) {
    const auto start = std::chrono::steady_clock::now();
    try {
      files[next++]->FlushAndClose();
    } catch (...) {
      failures[0] = std::current_exception();
    }
    sideBySide = std::chrono::steady_clock::now() - start >= kWaitedForDisk;
  }
  std::vector<std::thread> helpers;
  if (sideBySide) {
    helpers.reserve(threads - 1);
    try {
      for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: the ones that started and this one share the work.
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

void CommitAll(const std::vector<AtomicFile*>& files) {
  // Every file is on the disk before the first takes its name: a failure
  // here leaves every name as it was, and a crash during the renames leaves
  // only complete files under them. No name changes in the folder between
  // these flushes, so it is written once, not once per file.
  SealAll(files);
  struct Taken {
    AtomicFile* file;
    bool exchanged;  // the replaced file now stands under the temporary name
  };
  std::vector<Taken> taken;
  taken.reserve(files.size());
  try {
    for (AtomicFile* f : files) {
      const char* temp = f->temp_.c_str();
      const char* target = f->target_.c_str();
      if (int e = detail::IoFault(IoOp::Rename, f->target_)) throw FileError(f->target_, e, kRenameAction);
      // Only a regular file is exchanged: a folder in the way stays a folder
      // under its own name, and the plain rename reports it.
      if (IsRegularFile(f->target_) &&
          ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
        taken.push_back({f, true});
        f->committed_ = true;
        continue;
      }
      if (::rename(temp, target) != 0) throw FileError(f->target_, errno, kRenameAction);
      taken.push_back({f, false});
      f->committed_ = true;
    }
  } catch (...) {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
      AtomicFile* f = it->file;
      const char* temp = f->temp_.c_str();
      const char* target = f->target_.c_str();
      if (it->exchanged) {
        ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
      } else {
        ::rename(target, temp);
      }
      f->committed_ = false;  // the destructor removes the new file again
    }
    throw;
  }
  std::set<std::string> folders;
  for (const Taken& t : taken) {
    if (t.exchanged) ::unlink(t.file->temp_.c_str());
    folders.insert(ExtractFilePath(t.file->target_));
  }
  for (const std::string& folder : folders) SyncFolder(folder);
}

}  // namespace partexa
