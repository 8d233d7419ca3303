/*
 * Wraps POSIX descriptors and paths in streams and functions that mostly report failed system
 * calls as FileError, and hands out private temporary folders and files. Many operations ask Fault
 * first, so an error injected by a test hook leaves by the same route as a real one. FileStream
 * holds its descriptor in a UniqueFd, while FileSliceStream borrows a FileStream and moves that
 * stream's position at each read that is not empty. Temporary files get their folder from
 * TempFolder and their names from TempNameFor, whose format ParseTempName reads back, so the two
 * must change together.
 */
#include "partexa/platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "fault.h"
#include "temp_names.h"

namespace partexa {

namespace {

std::mutex g_hook_mutex;
IoFaultHook g_hook;
bool g_hook_set = false;  // read without the lock on the fast path

// Emulated free space for ScopedDiskSpace; negative when there is no limit.
std::atomic<int64_t> g_space_left{-1};

// How long a DescriptorReader waits for bytes between checks of its
// interrupted callback.
constexpr int kInterruptCheckMs = 100;

// Gives 0 when no hook is set, otherwise the hook's answer, which callers use as an errno value.
// The hook runs with g_hook_mutex held, and that mutex is not recursive: a hook must not call
// SetIoFaultHook or a file service that asks Fault again.
int Fault(IoOp op, const std::string& path) {
  if (!g_hook_set) return 0;
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  return g_hook ? g_hook(op, path) : 0;
}

// An empty path or action is left out together with its colon. Path "a.txt", action "cannot open"
// and ENOENT give "a.txt: cannot open: No such file or directory".
std::string Describe(const std::string& path, int code, const std::string& action) {
  std::string s = path.empty() ? std::string() : path + ": ";
  if (!action.empty()) s += action + ": ";
  s += std::strerror(code);
  return s;
}

}  // namespace

namespace detail {

int IoFault(IoOp op, const std::string& path) { return Fault(op, path); }

// With 10 bytes left, a request for 4096 gets 10 and leaves 0; later requests then get 0 until the
// limit is lifted.
int64_t TakeDiskSpace(int64_t count) {
  int64_t left = g_space_left.load();
  for (;;) {
    if (left < 0) return count;
    const int64_t take = std::min(left, count);
    // A failed exchange loads the current value into `left`, so the next round computes its share
    // afresh and two threads cannot take the same bytes.
    if (g_space_left.compare_exchange_weak(left, left - take)) return take;
  }
}

}  // namespace detail

// A negative argument becomes 0, a full disk, because a negative stored value means no limit.
ScopedDiskSpace::ScopedDiskSpace(int64_t bytes) { g_space_left.store(std::max<int64_t>(bytes, 0)); }
ScopedDiskSpace::~ScopedDiskSpace() { g_space_left.store(-1); }

void SetIoFaultHook(IoFaultHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = std::move(hook);
  g_hook_set = static_cast<bool>(g_hook);
}

// The base class is built before the members, so Describe still sees the path before it is moved
// into path_.
FileError::FileError(std::string path, int code, const std::string& action)
    : std::runtime_error(Describe(path, code, action)),
      path_(std::move(path)),
      code_(code),
      action_(action),
      reason_(std::strerror(code)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) Reset(o.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  // The result of close is dropped here; FileStream::Close is the way to learn of a failed close.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// --- FileStream --------------------------------------------------------------

FileStream::FileStream(const std::string& path, uint16_t mode) : path_(path) {
  int flags = O_CLOEXEC;
  IoOp op = IoOp::Open;
  if (mode == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    op = IoOp::Create;
    writable_ = true;
  } else {
    // Only the low two bits choose the access. Higher bits are ignored, and the value 3 is refused
    // with EINVAL.
    switch (mode & 3) {
      case 0: flags |= O_RDONLY; break;
      case 1: flags |= O_WRONLY; writable_ = true; break;
      case 2: flags |= O_RDWR; writable_ = true; break;
      default: throw FileError(path, EINVAL, "cannot open");
    }
  }
  // Asked before the open, so an injected create failure leaves an existing file with its
  // contents.
  if (int e = Fault(op, path)) throw FileError(path, e, mode == fmCreate ? "cannot create" : "cannot open");
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw FileError(path, errno, mode == fmCreate ? "cannot create" : "cannot open");
  fd_.Reset(fd);
  struct stat st{};
  // A read-only open succeeds on a folder, so folders are refused here. A failing fstat is
  // tolerated and leaves sizeAtOpen_ as it was.
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw FileError(path, EISDIR, "cannot open");
    sizeAtOpen_ = static_cast<int64_t>(st.st_size);
  }
}

FileStream::FileStream(UniqueFd fd, std::string path, bool writable)
    : fd_(std::move(fd)), path_(std::move(path)), writable_(writable) {}

// Uses fstat instead of seeking to the end, so the stream's position does not move.
int64_t FileStream::GetSize() {
  struct stat st{};
  if (::fstat(fd_.Get(), &st) != 0) throw FileError(path_, errno, "cannot examine");
  return static_cast<int64_t>(st.st_size);
}

void FileStream::SetSize(int32_t newSize) { SetSize64(newSize); }

// Cuts the file or extends it with zero bytes. The position stays where it is, even if it is now
// past the end.
void FileStream::SetSize64(int64_t newSize) {
  if (newSize < 0) throw FileError(path_, EINVAL, "cannot set size");
  if (int e = Fault(IoOp::Write, path_)) throw FileError(path_, e, "cannot set size");
  int r;
  do {
    r = ::ftruncate(fd_.Get(), static_cast<off_t>(newSize));
  } while (r != 0 && errno == EINTR);
  if (r != 0) throw FileError(path_, errno, "cannot set size");
}

// Keeps reading until `count` bytes are in or the file ends, so a short result means the end was
// reached. The hook is asked once per call, not once per system call.
int32_t FileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (int e = Fault(IoOp::Read, path_)) throw FileError(path_, e, "read failed");
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_.Get(), p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(path_, errno, "read failed");
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

// Either writes all `count` bytes or throws; a throw may leave part of them in the file.
int32_t FileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (int e = Fault(IoOp::Write, path_)) throw FileError(path_, e, "write failed");
  auto* p = static_cast<const uint8_t*>(buffer);
  // The space is taken once for the whole call. With 10 bytes left and a count of 100, ten bytes
  // reach the file and then ENOSPC is thrown, as on a disk that fills up during a write.
  const auto room = static_cast<int32_t>(detail::TakeDiskSpace(count));
  int32_t done = 0;
  while (done < count) {
    if (done == room) throw FileError(path_, ENOSPC, "write failed");
    ssize_t n = ::write(fd_.Get(), p + done, static_cast<size_t>(room - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(path_, errno, "write failed");
    }
    // Without this, a write that makes no progress would repeat forever.
    if (n == 0) throw FileError(path_, ENOSPC, "write failed");
    done += static_cast<int32_t>(n);
  }
  return done;
}

// A position above 2147483647 does not fit the result and throws, but the file has already moved
// there; large files need Seek64.
int32_t FileStream::Seek(int32_t offset, SeekOrigin origin) {
  int64_t pos = Seek64(offset, origin);
  if (pos > std::numeric_limits<int32_t>::max()) throw FileError(path_, EOVERFLOW, "seek failed");
  return static_cast<int32_t>(pos);
}

int64_t FileStream::Seek64(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Beginning ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_.Get(), static_cast<off_t>(offset), whence);
  if (r < 0) throw FileError(path_, errno, "seek failed");
  return static_cast<int64_t>(r);
}

void FileStream::Flush() {
  if (!fd_) return;
  if (int e = Fault(IoOp::Flush, path_)) throw FileError(path_, e, "cannot flush to disk");
  // EINVAL and EROFS mean that the descriptor's target does not support syncing, which is not
  // treated as lost data.
  if (::fsync(fd_.Get()) != 0 && errno != EINVAL && errno != EROFS)
    throw FileError(path_, errno, "cannot flush to disk");
}

void FileStream::Close() {
  if (!fd_) return;
  // Released first, so that nothing closes the descriptor again later. It is really closed even
  // when the hook injects an error, and the injected error takes precedence.
  int fd = fd_.Release();
  int e = Fault(IoOp::Close, path_);
  // EINTR is not retried: Linux has already freed the descriptor, and its number may by then
  // belong to another file.
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  if (e) throw FileError(path_, e, "close failed");
}

// --- FileSliceStream ---------------------------------------------------------

FileSliceStream::FileSliceStream(FileStream& file, int64_t offset, int64_t length)
    : file_(file), offset_(std::max<int64_t>(offset, 0)), length_(std::max<int64_t>(length, 0)) {}

void FileSliceStream::SetSize(int32_t /*newSize*/) { throw StreamWriteError(file_.Path() + ": read-only slice"); }

int32_t FileSliceStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || pos_ >= length_) return 0;
  // With a length of 100, a position of 90 and a count of 50, this asks for 10 bytes, so a read
  // never leaves the slice.
  const auto want = static_cast<int32_t>(std::min<int64_t>(count, length_ - pos_));
  // The file's position is shared with its other users, so it is set anew before each read.
  file_.Seek64(offset_ + pos_, SeekOrigin::Beginning);
  const int32_t got = file_.Read(buffer, want);
  pos_ += got;
  return got;
}

int32_t FileSliceStream::Write(const void* /*buffer*/, int32_t /*count*/) {
  throw StreamWriteError(file_.Path() + ": read-only slice");
}

int32_t FileSliceStream::Seek(int32_t offset, SeekOrigin origin) {
  const int64_t pos = Seek64(offset, origin);
  if (pos > std::numeric_limits<int32_t>::max()) throw FileError(file_.Path(), EOVERFLOW, "seek failed");
  return static_cast<int32_t>(pos);
}

int64_t FileSliceStream::Seek64(int64_t offset, SeekOrigin origin) {
  const int64_t base = origin == SeekOrigin::Beginning ? 0 : origin == SeekOrigin::Current ? pos_ : length_;
  // Out-of-range targets are clamped, not refused: in a slice of 100 bytes, 5 past the end gives
  // 100 and 200 before the end gives 0.
  pos_ = std::clamp<int64_t>(base + offset, 0, length_);
  return pos_;
}

DescriptorReader::DescriptorReader(int fd, std::string name, std::function<void()> interrupted)
    : ForwardReader(std::move(name)), fd_(fd), interrupted_(std::move(interrupted)) {}

// Returns what a single successful read delivers, which may be less than `count`; 0 means the end.
int32_t DescriptorReader::ReadSome(uint8_t* buffer, int32_t count) {
  if (int e = Fault(IoOp::Read, Name())) throw FileError(Name(), e, "read failed");
  for (;;) {
    if (interrupted_) {
      // Waits for bytes (or the end, or a fault the read then reports).
      pollfd ready{fd_, POLLIN, 0};
      const int n = ::poll(&ready, 1, kInterruptCheckMs);
      if (n == 0 || (n < 0 && errno == EINTR)) {
        // The callback can stop the wait only by throwing; when it returns, the wait starts again.
        interrupted_();
        continue;
      }
    }
    const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) throw FileError(Name(), errno, "read failed");
    if (interrupted_) interrupted_();
  }
}

// --- File services -----------------------------------------------------------

bool FileExists(const std::string& path) {
  // stat follows links, so a link to a regular file counts as a file, while folders and devices do
  // not.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives -1 for a path that is missing or not a regular file, which keeps it apart from an empty
// file's 0.
int64_t FileSizeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// On failure errno holds the reason, for injected errors too. Being noexcept, it ends the program
// if the hook throws.
bool DeleteFile(const std::string& path) noexcept {
  if (int e = Fault(IoOp::Delete, path)) {
    errno = e;
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

void RenameFile(const std::string& from, const std::string& to) {
  if (int e = Fault(IoOp::Rename, from)) throw FileError(from, e, "cannot rename to " + to);
  if (::rename(from.c_str(), to.c_str()) != 0) throw FileError(from, errno, "cannot rename to " + to);
}

void RenameFileNoReplace(const std::string& from, const std::string& to) {
  if (int e = Fault(IoOp::Rename, from)) throw FileError(from, e, "cannot rename to " + to);
  // The flag makes the check for an existing target and the rename one step, so no file can appear
  // in between and be overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // File systems without the flag: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return;
    }
    // The failed link's reason replaces that of the unsupported flag, so an existing target is
    // reported as EEXIST.
    e = errno;
  }
  throw FileError(from, e, "cannot rename to " + to);
}

void CopyFileReplacing(const std::string& from, const std::string& to) {
  // The source is opened first, so a missing source leaves the target untouched. Opening the
  // target empties it, so the two must not be the same file, and a later failure leaves a partial
  // copy.
  FileStream in(from, fmOpenRead);
  FileStream out(to, fmCreate);
  if (int e = Fault(IoOp::Copy, to)) throw FileError(to, e, "write failed");
  constexpr int32_t kChunk = 1 << 20;
  std::vector<uint8_t> buf(kChunk);
  for (;;) {
    int32_t n = in.Read(buf.data(), kChunk);
    if (n == 0) break;
    out.Write(buf.data(), n);
  }
  // Flushed and closed explicitly, so that a failure of either reaches the caller as an exception.
  out.Flush();
  out.Close();
}

// Reads from `fromOffset` without moving the source's own position, and writes at the target's
// current position, which advances. The result is less than `count` when the source ends early.
int64_t CopyFileRange(FileStream& from, int64_t fromOffset, FileStream& to, int64_t count) {
  if (count <= 0) return 0;
  if (int e = Fault(IoOp::Read, from.Path())) throw FileError(from.Path(), e, "read failed");
  if (int e = Fault(IoOp::Write, to.Path())) throw FileError(to.Path(), e, "write failed");
  int64_t done = 0;
  loff_t off = static_cast<loff_t>(fromOffset);
  bool kernel = g_space_left.load() < 0;  // an emulated full disk counts every write
  std::vector<uint8_t> buf;
  while (done < count) {
    // At most 1 GiB is asked for at a time, so a copy of 2.5 GiB takes at least three rounds.
    const auto want = static_cast<size_t>(std::min<int64_t>(count - done, int64_t{1} << 30));
    if (kernel) {
      ssize_t n = ::copy_file_range(from.Handle(), &off, to.Handle(), nullptr, want, 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
        // `off` and `done` keep their values, so the copy through memory carries on where the
        // kernel stopped.
        kernel = false;  // not between these two files: copy through memory
        continue;
      }
      const int e = errno;
      // These errors concern the room at the target, so they name that file; the rest are reported
      // against the source.
      if (e == ENOSPC || e == EDQUOT || e == EFBIG) throw FileError(to.Path(), e, "write failed");
      throw FileError(from.Path(), e, "read failed");
    }
    if (buf.empty()) buf.resize(size_t{1} << 20);
    ssize_t n = ::pread(from.Handle(), buf.data(), std::min(want, buf.size()), off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(from.Path(), errno, "read failed");
    }
    if (n == 0) break;
    // Goes through the target's Write, which charges the emulated free space. The cast fits
    // because the buffer holds 1 MiB.
    to.WriteBuffer(buf.data(), static_cast<int32_t>(n));
    off += n;
    done += n;
  }
  return done;
}

// Flushing a file does not by itself make its name durable; after a create or rename the folder
// needs its own flush.
void SyncFolder(const std::string& folder) {
  // ExtractFilePath gives an empty string for a bare file name, which here means the current
  // folder.
  const std::string f = folder.empty() ? "." : folder;
  UniqueFd fd(::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder we may write in but not read cannot be opened: the names are
  // then left to the file system's own flush.
  if (!fd) return;
  int e = Fault(IoOp::SyncFolder, f);
  if (e == 0 && ::fsync(fd.Get()) != 0) e = errno;
  // Some file systems have no flush of folders; theirs is not a failure.
  if (e == 0 || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EROFS) return;
  throw FileError(f, e, "cannot flush the folder to disk");
}

// Keeps the slash, so this result followed by ExtractFileName's gives the path back: "a/b.txt"
// splits into "a/" and "b.txt".
std::string ExtractFilePath(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// lstat does not follow a link, so a link to a private folder is refused. Mode 0700 passes, while
// 0750 leaves 050 under the mask and fails.
bool IsPrivateFolder(const std::string& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Removes a private folder of ours and the files in it (it holds no
// folders), without following links.
void RemovePrivateFolder(const std::string& dir) noexcept {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR* d = ::fdopendir(fd)) {
    while (const dirent* e = ::readdir(d)) {
      // Names are resolved against the open folder, not through its path again. Flag 0 removes no
      // subfolders, and with one left inside the final rmdir fails.
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(d);  // closes fd
  } else {
    ::close(fd);
  }
  ::rmdir(dir.c_str());
}

// A fallback folder (the well-known name was taken) is this run's alone: it
// goes when the program ends. Its name carries our process id, so that the
// folder of a run that died is removed by the next run that needs one.
struct FallbackFolder {
  std::mutex m;
  // Stays empty as long as the well-known folder serves, and then nothing is removed at exit.
  std::string path;  // without the trailing '/'
  ~FallbackFolder() {
    if (!path.empty()) RemovePrivateFolder(path);
  }
};
FallbackFolder g_fallback;

void SweepDeadFallbacks(const std::string& base, const std::string& prefix) noexcept {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(base.c_str()), ::closedir);
  if (!dir) return;
  // Collected first and removed after the scan, so the folder is not changed while it is being
  // read.
  std::vector<std::string> dead;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());  // PID-XXXXXX
    const auto dash = rest.find('-');
    // For the rest "4321-Ab12Cd" the dash is at 4 and 11 - 4 - 1 = 6 characters follow, so it
    // passes. At most nine digits keep the id within a 32-bit pid_t.
    if (dash == std::string::npos || dash == 0 || dash > 9 || rest.size() - dash - 1 != 6) continue;
    long pid = 0;
    bool digits = true;
    for (std::size_t i = 0; i < dash; ++i) {
      digits = digits && rest[i] >= '0' && rest[i] <= '9';
      pid = pid * 10 + (rest[i] - '0');
    }
    // Signal 0 only tests whether the process exists. Only ESRCH proves it gone; EPERM means it
    // runs under another user, so its folder stays.
    if (!digits || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (IsPrivateFolder(base + "/" + name)) dead.push_back(base + "/" + name);
  }
  for (const std::string& d : dead) RemovePrivateFolder(d);
}

std::string MakeTempFolder() {
  std::string base;
  // TMPDIR counts only when it is an absolute path to an existing folder; otherwise /tmp is used.
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') {
    struct stat st{};
    if (::stat(t, &st) == 0 && S_ISDIR(st.st_mode)) base = t;
  }
  if (base.empty()) base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base + "/partexa-" + std::to_string(::geteuid());
  // EEXIST is the normal case after the first run, so IsPrivateFolder decides whether the folder
  // found there may be used.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
    if (IsPrivateFolder(dir)) return dir + "/";
  }
  // The well-known name is taken by something that is not ours: use a
  // fresh one for this run.
  const std::string prefix = "partexa-" + std::to_string(::geteuid()) + "-";
  SweepDeadFallbacks(base, prefix);
  std::string templ = base + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable copy that ends in
  // a null.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw FileError(base, errno, "cannot create a private temporary folder");
  {
    std::lock_guard<std::mutex> lock(g_fallback.m);
    // Only one fallback path is remembered for removal at exit, so an earlier one must go before
    // it is replaced.
    if (!g_fallback.path.empty()) RemovePrivateFolder(g_fallback.path);
    g_fallback.path = buf.data();
  }
  return std::string(buf.data()) + "/";
}

}  // namespace

std::string TempFolder() {
  static std::mutex m;
  static std::string folder;
  std::lock_guard<std::mutex> lock(m);
  // Checked at each call, since the folder may vanish or change its mode while the program runs.
  // The trailing slash is cut off because lstat would follow a link through it.
  if (folder.empty() || !IsPrivateFolder(folder.substr(0, folder.size() - 1))) folder = MakeTempFolder();
  return folder;
}

namespace {

constexpr std::size_t kRandomLength = 10;
// Holds no '-', so the last dash in a name always precedes the random part. ParseTempName accepts
// exactly these characters and kRandomLength of them.
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string TempNameFor(const std::string& dir, const std::string& stem) {
  unsigned char rnd[kRandomLength];
  if (::getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
    for (auto& r : rnd) r = static_cast<unsigned char>(std::rand());
  }
  std::string name = dir + stem + "-" + std::to_string(::getpid()) + "-";
  // The array's size counts its closing null, hence the minus one: 36 characters. A byte of 200
  // gives 200 % 36 = 20, the letter 'u'.
  for (unsigned char r : rnd) name += kAlphabet[r % (sizeof kAlphabet - 1)];
  return name + ".tmp";
}

// An empty folder stays empty and so means the current one; a slash added to it would mean the
// root.
std::string WithSlash(const std::string& folder) {
  return !folder.empty() && folder.back() != '/' ? folder + '/' : folder;
}

}  // namespace

namespace detail {

// Creates nothing, so the name may be taken before the caller uses it; CreateUniqueFile reserves
// its name by creating the file.
std::string FreshTempName(const std::string& folder, const std::string& stem) {
  const std::string dir = WithSlash(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempNameFor(dir, stem);
    struct stat st{};
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  throw FileError(dir, EEXIST, "cannot create a unique file");
}

// Parsed from the right, because the stem may hold dashes itself: "my-part-4321-abcdefghij.tmp"
// gives stem "my-part" and pid 4321. The outputs count only when the result is true.
bool ParseTempName(const std::string& name, std::string& stem, long& pid) {
  static const std::string kSuffix = ".tmp";
  if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  const std::string base = name.substr(0, name.size() - kSuffix.size());
  const auto r = base.rfind('-');
  // Refusing r == 0 also keeps `r - 1` below from wrapping around.
  if (r == std::string::npos || base.size() - r - 1 != kRandomLength || r == 0) return false;
  for (std::size_t i = r + 1; i < base.size(); ++i) {
    const char c = base[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  const auto p = base.rfind('-', r - 1);
  if (p == std::string::npos || p == 0 || r - p - 1 == 0 || r - p - 1 > 9) return false;
  pid = 0;
  for (std::size_t i = p + 1; i < r; ++i) {
    if (base[i] < '0' || base[i] > '9') return false;
    pid = pid * 10 + (base[i] - '0');
  }
  stem = base.substr(0, p);
  // Zero is refused because kill takes it as the caller's own process group, not as a single
  // process.
  return pid > 0;
}

}  // namespace detail

UniqueFile CreateUniqueFile(const std::string& folder, const std::string& stem) {
  const std::string dir = WithSlash(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TempNameFor(dir, stem);
    if (int e = Fault(IoOp::Create, name)) throw FileError(name, e, "cannot create");
    // O_EXCL makes the check and the creation one step, and 0600 keeps other users out. Only a
    // name that exists already leads to another attempt.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return UniqueFile{UniqueFd(fd), name};
    if (errno != EEXIST) throw FileError(name, errno, "cannot create");
  }
  throw FileError(dir, EEXIST, "cannot create a unique file");
}

UniqueFile CreateTempFile(const std::string& stem) { return CreateUniqueFile(TempFolder(), stem); }

}  // namespace partexa
