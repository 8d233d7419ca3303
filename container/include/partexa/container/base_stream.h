// Stream base classes of the container: a stream wrapping another stream with
// a modified mark, a progress event and whole-content copies, and the abstract
// interface of a compressed stream.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "partexa/platform/stream.h"

namespace partexa {

// Every failure raised by the container classes. The text names the class and
// the operation, then " - " and a sentence, e.g.
// "TPLXStream.LoadBlock - decompression crc error.". Callers decide on the
// kind, never on the text:
//   DamagedData    the container's bytes cannot be what a writer made
//                  (header, block record, payload, size or CRC);
//   WrongPassword  the password does not open the protected container;
//   NoPassword     the container is protected and no password was given;
//   Io             the data stream did not take or give what was asked, or a
//                  compressor failed while writing;
//   Refused        a request the container does not carry out (a null
//                  stream, a change to a read-only file, an invalid size or
//                  level): a fault of the caller, not of the data.
// File failures of the data stream itself arrive as FileError, not as this.
class EPLXStreamError : public std::runtime_error {
 public:
  enum class Kind { DamagedData, WrongPassword, NoPassword, Io, Refused };
  explicit EPLXStreamError(const std::string& what, Kind kind = Kind::DamagedData)
      : std::runtime_error(what), kind_(kind) {}
  Kind GetKind() const { return kind_; }
  bool IsPasswordFailure() const { return kind_ == Kind::WrongPassword || kind_ == Kind::NoPassword; }

 private:
  Kind kind_;
};

class TPLXBaseStream;

// Progress event: the sender and the percentage done (0..100). The handler's
// context is whatever the callable captures.
using TPLXProgressEvent = std::function<void(TPLXBaseStream* sender, double percent)>;

inline constexpr int32_t kDefaultCopyBufferSize = 1048576;

class TPLXBaseStream : public ByteStream {
 public:
  // Wraps `stream` (not owned). Null: "TPLXBaseStream.Create - Stream = nil.".
  explicit TPLXBaseStream(ByteStream* stream);
  ~TPLXBaseStream() override = default;

  // Pass-through to the wrapped stream; set size and write mark Modified.
  void SetSize(int32_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, SeekOrigin origin) override;

  // Copies the whole content to `dest` from the start, one CopyBufferSize
  // chunk at a time, reporting 0, each chunk and 100; positions restored.
  virtual void SaveToStream(ByteStream* dest, bool ignoreErrors = false);
  // Replaces the whole content with the whole content of `source`.
  virtual void LoadFromStream(ByteStream* source);
  // Creates (or replaces) the file and saves into it.
  virtual void SaveToFile(const std::string& fileName);
  // Opens the file for reading (others may read, not write) and loads it.
  virtual void LoadFromFile(const std::string& fileName);

  // Calls OnProgress with this object as sender unless muted.
  void DoProgress(double percent);

  int32_t CopyBufferSize() const { return copyBufferSize_; }
  void SetCopyBufferSize(int32_t size) { copyBufferSize_ = size > 0 ? size : kDefaultCopyBufferSize; }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  bool IgnoreErrors() const { return ignoreErrors_; }
  bool ProgressMuted() const { return progressMuted_; }
  void SetProgressMuted(bool value) { progressMuted_ = value; }
  ByteStream* DataStream() const { return dataStream_; }

  TPLXProgressEvent OnProgress;

 protected:
  // For derived classes that keep no wrapped stream (DataStream stays null).
  TPLXBaseStream() = default;

  // The frame of every SaveToStream: this stream set to its start, progress
  // unmuted and reported at 0, then `copy`; afterwards both streams' positions
  // are put back and 100 is reported, also when `copy` throws (then the
  // positions are restored as far as they can be, and the failure passes on).
  void SaveFramed(ByteStream* dest, const std::function<void()>& copy);

 private:
  int32_t copyBufferSize_ = kDefaultCopyBufferSize;
  ByteStream* dataStream_ = nullptr;
  bool modified_ = false;
  bool ignoreErrors_ = false;
  bool progressMuted_ = false;
};

// The interface of a compressed stream: compressed size, rate, level,
// protection and the underlying data stream.
class TPLXBaseCompressedStream : public TPLXBaseStream {
 public:
  explicit TPLXBaseCompressedStream(ByteStream* stream) : TPLXBaseStream(stream) {}
  ~TPLXBaseCompressedStream() override;

  virtual int32_t GetCompressedSize() { return compressedSize_; }
  virtual double GetCompressionRate() { return compressionRate_; }
  // Stores the new level, nothing else.
  virtual void SetCompressionLevel(uint8_t level) { compressionLevel_ = level; }
  virtual bool IsProtected() { return false; }
  virtual void SetProtected(bool /*value*/) {}
  virtual TPLXBaseStream* GetDataStream() { return nullptr; }

  uint8_t CompressionLevel() const { return compressionLevel_; }
  const std::string& Password() const { return password_; }

 protected:
  TPLXBaseCompressedStream() = default;

  void SetPassword(const std::string& password);

  int32_t compressedSize_ = 0;
  uint8_t compressionLevel_ = 0;
  double compressionRate_ = 0.0;
  std::string password_;
};

}  // namespace partexa
