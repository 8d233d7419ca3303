// Files and folders on POSIX: file streams with the 16-bit open modes the
// program uses, and the file services (exists, delete, rename, copy, the
// private temporary folder, unique temporary files).
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "partexa/platform/stream.h"

namespace partexa {

// Open modes: fmCreate creates or empties the file for reading and writing;
// otherwise the low two bits choose the access, the next bits the sharing
// (accepted and ignored: POSIX has no mandatory sharing).
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// An I/O failure: names the file and the system's reason.
//   what() == "<path>: <strerror(code)>", or "<path>: <action>: <reason>"
//   (without "<path>: " for a failure that concerns no file).
// The action and the reason are kept apart too, so that a front end can
// word the action in its user's language (the reason is the C library's,
// in the locale of the moment).
class FileError : public std::runtime_error {
 public:
  FileError(std::string path, int code, const std::string& action = "");
  const std::string& Path() const { return path_; }
  int Code() const { return code_; }
  // What was being done, in English ("cannot open", "cannot rename to
  // NEW", ...); empty when not said.
  const std::string& Action() const { return action_; }
  // The system's reason, strerror(Code()).
  const std::string& Reason() const { return reason_; }

 private:
  std::string path_;
  int code_;
  std::string action_;
  std::string reason_;
};

// Owns a POSIX file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

class FileStream : public ByteStream {
 public:
  // Opens path in the given mode; FileError on failure.
  FileStream(const std::string& path, uint16_t mode);
  // Adopts an open descriptor (for example from CreateUniqueFile).
  FileStream(UniqueFd fd, std::string path, bool writable);
  ~FileStream() override = default;

  int64_t GetSize() override;
  void SetSize(int32_t newSize) override;
  void SetSize64(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;    // FileError on a system error
  int32_t Write(const void* buffer, int32_t count) override;  // FileError on a system error
  int32_t Seek(int32_t offset, SeekOrigin origin) override;
  int64_t Seek64(int64_t offset, SeekOrigin origin) override;

  // Flushes the file's data to the disk (fsync); FileError on failure.
  void Flush();
  // Closes now; FileError when the close reports a failure.
  void Close();

  const std::string& Path() const { return path_; }
  int Handle() const { return fd_.Get(); }
  bool Writable() const { return writable_; }
  // The file's size when it was opened by name (-1 for a stream made from
  // a descriptor): what a reader that reads it once needs, without asking
  // the system again.
  int64_t SizeAtOpen() const { return sizeAtOpen_; }

 private:
  UniqueFd fd_;
  std::string path_;
  bool writable_ = false;
  int64_t sizeAtOpen_ = -1;
};

// A read-only window on `length` bytes of an open file from `offset`: its
// position 0 is the file's byte `offset`, and it ends `length` bytes later
// (or where the file ends, if sooner). Moves the file's own position.
class FileSliceStream : public ByteStream {
 public:
  FileSliceStream(FileStream& file, int64_t offset, int64_t length);

  int64_t GetSize() override { return length_; }
  void SetSize(int32_t newSize) override;                      // StreamWriteError: read-only
  int32_t Read(void* buffer, int32_t count) override;          // FileError on a system error
  int32_t Write(const void* buffer, int32_t count) override;   // StreamWriteError: read-only
  int32_t Seek(int32_t offset, SeekOrigin origin) override;
  int64_t Seek64(int64_t offset, SeekOrigin origin) override;  // clamped to 0..length

 private:
  FileStream& file_;
  int64_t offset_;
  int64_t length_;
  int64_t pos_ = 0;
};

// The bytes of an open descriptor that has no size and may not seek
// (standard input, a pipe, a socket), read once from where it stands to its
// end. `name` stands for it in messages ("standard input"); the descriptor
// is not closed. Each Read gives what one read() gives: at least one byte,
// or 0 at the end. When a signal interrupts a wait for bytes, and every
// tenth of a second while none come, `interrupted` is called (it may throw,
// to cancel) before the wait goes on: a reader on a thread of its own,
// which the signal may not reach, still sees a cancellation.
class DescriptorReader : public ForwardReader {
 public:
  DescriptorReader(int fd, std::string name, std::function<void()> interrupted = nullptr);

 protected:
  int32_t ReadSome(uint8_t* buffer, int32_t count) override;  // FileError naming the stream

 private:
  int fd_;
  std::function<void()> interrupted_;
};

// --- File services ---------------------------------------------------------

// True when path names a regular file (a folder or device is not a file).
bool FileExists(const std::string& path);
// Size of a regular file, or -1 when it cannot be examined.
int64_t FileSizeOf(const std::string& path);
// Deletes a file; false (errno set) when it could not be deleted.
bool DeleteFile(const std::string& path) noexcept;
// Renames, replacing any existing destination; FileError on failure.
void RenameFile(const std::string& from, const std::string& to);
// Renames, refusing to replace an existing destination (EEXIST); FileError.
void RenameFileNoReplace(const std::string& from, const std::string& to);
// Copies a file's content to `to`, replacing it; flushed to disk. FileError.
void CopyFileReplacing(const std::string& from, const std::string& to);
// Copies up to `count` bytes of `from`, starting at `fromOffset` (its own
// position is not used or moved), to `to` at its current position, which
// advances. The kernel copies where it can (no trip through our memory);
// otherwise a read/write loop. Gives the bytes copied: fewer only when
// `from` ends first. FileError naming the file that failed.
int64_t CopyFileRange(FileStream& from, int64_t fromOffset, FileStream& to, int64_t count);
// Flushes a folder's entries to the disk (after a rename or create).
// FileError naming the folder when the disk reports a failure; a folder
// that cannot be opened for reading, or a file system that cannot flush
// folders, is no failure.
void SyncFolder(const std::string& folder);

// The folder part of a path with its trailing '/', or "" for a bare name.
std::string ExtractFilePath(const std::string& path);
// The name part of a path (after the last '/').
std::string ExtractFileName(const std::string& path);

// The program's private temporary folder, with a trailing '/': a folder of
// our own under $TMPDIR or /tmp, mode 0700, owned by us, never a link.
// Created on first use; FileError when no such folder can be had.
std::string TempFolder();

// A new, empty file with a unique name in `folder`, created exclusively
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600). `stem` is a short fixed word
// (never derived from user file names). The name is STEM-PID-XXXXXXXXXX.tmp:
// it carries the creating process's id, so that a later run can tell the
// leftovers of a run that died.
struct UniqueFile {
  UniqueFd fd;
  std::string path;
};
UniqueFile CreateUniqueFile(const std::string& folder, const std::string& stem);
// The same in TempFolder().
UniqueFile CreateTempFile(const std::string& stem);

// --- Fault injection for tests ---------------------------------------------
// When a hook is set, every file operation asks it first; a non-zero errno
// value makes that operation fail as if the system had said so.
enum class IoOp { Open, Create, Read, Write, Flush, Close, Rename, Delete, Copy, SyncFolder };
using IoFaultHook = std::function<int(IoOp op, const std::string& path)>;
void SetIoFaultHook(IoFaultHook hook);
// RAII: emulates a disk with `bytes` of free space for a scope. Every write
// of a file stream (and of CopyFileRange) takes from it; the write that
// finds it exhausted writes what still fits and fails with ENOSPC.
class ScopedDiskSpace {
 public:
  explicit ScopedDiskSpace(int64_t bytes);
  ~ScopedDiskSpace();
  ScopedDiskSpace(const ScopedDiskSpace&) = delete;
  ScopedDiskSpace& operator=(const ScopedDiskSpace&) = delete;
};
// RAII: sets a hook for a scope.
class ScopedIoFault {
 public:
  explicit ScopedIoFault(IoFaultHook hook) { SetIoFaultHook(std::move(hook)); }
  ~ScopedIoFault() { SetIoFaultHook(nullptr); }
  ScopedIoFault(const ScopedIoFault&) = delete;
  ScopedIoFault& operator=(const ScopedIoFault&) = delete;
};

}  // namespace partexa
