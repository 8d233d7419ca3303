// Reading a set's data straight from its pieces: the bytes after the first
// piece's header, piece after piece, as one stream that crosses the pieces'
// boundaries. A packed set's container is read from it as it lies, so that
// nothing is glued into a temporary file first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "partexa/pieceset/join_steps.h"
#include "partexa/platform/file.h"
#include "partexa/platform/stream.h"

namespace partexa {
class CancelToken;
}

namespace partexa::detail {

// Sees every byte of the pieces that a SetReader reads, as it reads it:
// `piece` (0-based), the offset in the piece's file (the first piece's
// header included), the bytes. Called on the reader's thread.
class PieceReadObserver {
 public:
  virtual ~PieceReadObserver() = default;
  virtual void OnPieceRead(std::size_t piece, int64_t fileOffset, const uint8_t* bytes, std::size_t size) = 0;
  // The reader is done with piece `piece` for now (it moves to another, or
  // it ends); it may come back to it later.
  virtual void OnPieceLeft(std::size_t /*piece*/) {}
};

// Reads the data of a located set (whose sizes CheckPieceSizes has passed)
// through the paths it gives, one piece open at a time. A piece whose size
// differs from the one located, or that ends early, changed while the set
// was read: PieceSetError (DamagedData) naming it. Other failures are the
// file services' (FileError naming the piece).
class SetReader {
 public:
  explicit SetReader(const LocatedPieceSet& set);
  ~SetReader();
  SetReader(const SetReader&) = delete;
  SetReader& operator=(const SetReader&) = delete;

  // The bytes of data the pieces hold together.
  int64_t Size() const { return starts_.back(); }
  const LocatedPieceSet& Set() const { return set_; }

  // Reads up to `count` bytes from offset `at` of the set's data into
  // `buffer`. Gives the count read: fewer only where the data ends.
  int64_t ReadAt(int64_t at, void* buffer, int64_t count);
  // Copies `count` bytes from offset `at` onto `out` (null: reads only).
  // A file is written by the kernel's copy when no observer looks at the
  // bytes; anything else through a buffer. Throws as ReadAt, and
  // DamagedData when the data ends first.
  void CopyTo(int64_t at, int64_t count, ByteStream* out);

  // The piece (0-based) that holds byte `at` of the set's data; the last
  // one for an offset at or past the end.
  std::size_t PieceHolding(int64_t at) const;
  // Where piece `i`'s data starts in the set's data.
  int64_t DataStart(std::size_t i) const { return starts_[i]; }

  // May be null; not owned.
  void SetObserver(PieceReadObserver* observer) { observer_ = observer; }
  // Checked before every read and every step of a copy (may be null).
  void SetCancel(const CancelToken* cancel) { cancel_ = cancel; }
  // Told, after each step of CopyTo, the offset in the set's data up to
  // which it has copied (may be empty).
  void SetCopyProgress(std::function<void(int64_t)> copied) { copied_ = std::move(copied); }
  // Closes the open piece (after checking its size).
  void Close();

 private:
  FileStream& Open(std::size_t i);
  [[noreturn]] void Changed(std::size_t i) const;

  const LocatedPieceSet& set_;
  std::vector<int64_t> starts_;  // one per piece, and the total at the end
  std::size_t current_ = 0;
  std::unique_ptr<FileStream> piece_;  // piece current_, when open
  int64_t position_ = -1;              // of piece_'s file, when known
  PieceReadObserver* observer_ = nullptr;
  const CancelToken* cancel_ = nullptr;
  std::function<void(int64_t)> copied_;
  std::vector<uint8_t> buffer_;
  int64_t copiedToFile_ = 0;  // by the kernel since the disk was last asked to write
};

// A read-only window of `length` bytes of the set's data from `offset`: a
// stream whose position 0 is that byte (one container of the set).
class SetSliceStream : public ByteStream {
 public:
  SetSliceStream(SetReader& reader, int64_t offset, int64_t length);

  int64_t GetSize() override { return length_; }
  void SetSize(int32_t newSize) override;  // StreamWriteError: read-only
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;  // StreamWriteError: read-only
  int32_t Seek(int32_t offset, SeekOrigin origin) override;
  int64_t Seek64(int64_t offset, SeekOrigin origin) override;  // clamped to 0..length

  // Copies the whole window onto `out` (SetReader::CopyTo).
  void CopyAllTo(ByteStream* out) { reader_.CopyTo(offset_, length_, out); }
  SetReader& Reader() { return reader_; }
  int64_t Offset() const { return offset_; }

 private:
  SetReader& reader_;
  int64_t offset_;
  int64_t length_;
  int64_t pos_ = 0;
};

}  // namespace partexa::detail
