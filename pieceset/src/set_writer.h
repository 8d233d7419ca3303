// Writing a piece set: a stream over the set's data that crosses piece
// boundaries, so that a source, a container or a stream is written straight
// into the pieces. The pieces stay under temporary names until Commit, which
// writes the first piece's header last (the sizes it holds are known only
// once the data is written) and hands every piece to the set's transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/stream.h"
#include "partexa/platform/worker.h"

namespace partexa {

class CancelToken;
class SetTransaction;

namespace detail {

// The pieces `name`.D01, `name`.D02, ... in `folder`, every one but the
// last exactly `block` bytes long, the first starting with a header of
// `headerLength` bytes. As a stream, position 0 is the set's first data
// byte (just after that header); data is written at any position up to its
// end, and what was written can be read back. Pieces are made as the data
// reaches them and flushed in batches once complete; the first piece stays
// open for its header. Until Commit, the destructor removes every piece.
class SetWriter : public ByteStream {
 public:
  SetWriter(std::string folder, std::string name, int64_t block, int64_t headerLength,
            const CancelToken* cancel);
  ~SetWriter() override;

  int64_t GetSize() override { return size_; }
  void SetSize(int32_t newSize) override { SetSize64(newSize); }
  void SetSize64(int64_t newSize) override;  // only to the size it has: StreamWriteError otherwise
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, SeekOrigin origin) override;
  int64_t Seek64(int64_t offset, SeekOrigin origin) override;

  // `count` bytes at data offset `at` (at + count <= GetSize()).
  void ReadAt(int64_t at, void* out, int64_t count);
  // Writes at data offset `at` (at <= GetSize()), making pieces as needed.
  void WriteAt(int64_t at, const void* in, int64_t count);
  // Appends `count` bytes of `from` read at `fromOffset`; the kernel copies.
  // FileError (FileChangedWhileCut when `from` ends first).
  void AppendFrom(FileStream& from, int64_t fromOffset, int64_t count);

  // Where piece `number` (1-based) is written until Commit, made now if the
  // data has not reached it yet (only the piece after the last one made).
  std::string PiecePath(int32_t number);
  // Writes `header` (HeaderLength() bytes) at the start of the first piece
  // now, for a reader of the pieces before Commit (which writes it again).
  void WriteHeaderEarly(const std::vector<uint8_t>& header);

  // The data in [from, to) may still change: the pieces it lies in are not
  // flushed and closed until Release. One such range at a time.
  void Hold(int64_t from, int64_t to);
  void Release();

  // Complete pieces are flushed on a thread of their own, beside the work,
  // and in smaller batches (for a cut that is slower than the disk).
  void SealBeside();

  int64_t Block() const { return block_; }
  int64_t HeaderLength() const { return headerLength_; }
  // The pieces the data written so far takes with its header.
  int32_t PieceCount() const;
  const std::string& Name() const { return name_; }
  const std::string& Folder() const { return folder_; }

  // The same data in a writer whose header is `headerLength` bytes long: it
  // is copied piece after piece (the kernel copies), each old piece removed
  // once copied. This writer is left empty. No range may be held.
  // With `block` (> 0), the pieces take that block too.
  std::unique_ptr<SetWriter> Relaid(int64_t headerLength, int64_t block = 0);

  // Writes `header` (HeaderLength() bytes) at the start of the first piece,
  // flushes every piece and hands them all to `tx`, whose commit gives them
  // their names together: the set appears whole or not at all. The pieces,
  // in order, under the names they take. This writer is left empty.
  std::vector<PieceFile> Stage(const std::vector<uint8_t>& header, SetTransaction& tx);

 private:
  struct Place {
    std::size_t piece;
    int64_t offset;  // in the piece file
    int64_t room;    // bytes left in the piece from there
  };
  Place PlaceOf(int64_t at) const;
  int64_t PieceDataStart(std::size_t piece) const;
  FileStream& PieceStream(std::size_t piece);
  // Puts `count` bytes at data offset `at` piece by piece, in steps:
  // `put(piece, done, n)` writes n bytes at the piece stream's position.
  void PutAt(int64_t at, int64_t count, const std::function<void(FileStream& piece, int64_t done, int64_t n)>& put);
  void MakePiecesUpTo(int64_t end);
  void Wrote(std::size_t piece, int64_t bytes);
  void SealComplete(bool all);
  void WaitForSealer();

  std::string folder_, name_;
  int64_t block_, headerLength_;
  const CancelToken* cancel_;
  std::vector<std::unique_ptr<AtomicFile>> pieces_;
  std::vector<int64_t> unsynced_;  // bytes written in each piece since it was last set to the disk
  int64_t size_ = 0;
  int64_t position_ = 0;
  std::optional<std::pair<int64_t, int64_t>> hold_;
  std::size_t sealed_ = 1;  // pieces from 1 to before this are flushed (or handed to the sealer)
  std::size_t sealerDone_ = 1;
  int64_t unsealedBytes_ = 0;
  // Last: stopped first, before the pieces it flushes go.
  std::optional<Worker> sealer_;
};

// One container's stream inside a set being written: the set's data from
// where it ended, with the first `held` bytes kept in memory (a container
// writes its header again after every block) and put in place by Close.
// Nothing else writes to the set while a view is open.
class SegmentView : public ByteStream {
 public:
  SegmentView(SetWriter& set, int64_t held);
  ~SegmentView() override;

  int64_t GetSize() override;
  void SetSize(int32_t newSize) override { SetSize64(newSize); }
  void SetSize64(int64_t newSize) override;  // to its size, or within the held bytes before any other
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, SeekOrigin origin) override;
  int64_t Seek64(int64_t offset, SeekOrigin origin) override;

  // Puts the held bytes in place; the view's length is then final.
  void Close();
  int64_t Base() const { return base_; }

 private:
  SetWriter& set_;
  int64_t base_;
  int64_t held_;
  std::vector<uint8_t> head_;
  bool placed_ = false;  // the set holds the head's place (and the bytes after it)
  bool closed_ = false;
  int64_t position_ = 0;
};

}  // namespace detail
}  // namespace partexa
