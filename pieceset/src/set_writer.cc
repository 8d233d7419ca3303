/*
 * Lays one continuous run of data bytes over numbered piece files, and lets a container write into
 * that run through a view. Writes pass through PutAt, which makes the pieces, splits the bytes at
 * piece borders, raises size_ and then seals complete pieces, in place or on a worker thread.
 * sealed_ and sealerDone_ mark which pieces are handed over and which are finished, so that reads
 * and moves wait when they must. A SegmentView keeps its container's start in memory and holds
 * that range until Close.
 */
#include "set_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/transaction.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"

namespace partexa::detail {

namespace {

// Complete pieces kept open until they are flushed: once this many wait,
// they are flushed together.
constexpr std::size_t kMaxUnflushed = 64;
// The disk is set to work on a piece's new bytes once this many have been
// written (and when the piece is complete); waiting for it comes later, for
// many pieces together.
constexpr int64_t kSyncStep = int64_t{8} << 20;
// Flushed beside the work: complete pieces once they hold this many bytes
// together (or kMaxUnflushed pieces wait).
constexpr int64_t kEarlySealBytes = int64_t{32} << 20;
// The largest step of one copy or write: progress and cancellation are
// checked between steps.
constexpr int64_t kCopyStep = int64_t{64} << 20;

}  // namespace

SetWriter::SetWriter(std::string folder, std::string name, int64_t block, int64_t headerLength,
                     const CancelToken* cancel)
    : folder_(std::move(folder)), name_(std::move(name)), block_(block), headerLength_(headerLength), cancel_(cancel) {
  // The first piece needs room for at least one data byte. This also keeps block_ above zero,
  // which PlaceOf divides by.
  if (headerLength_ < 0 || block_ <= headerLength_) throw StreamWriteError("a block must be larger than its header");
  pieces_.push_back(std::make_unique<AtomicFile>(folder_ + PieceName(name_, 1), name_));
  unsynced_.push_back(0);
  // The header's place, taken at once as on a disk that fills up the
  // header would have been written first; Commit fills it in.
  const std::vector<uint8_t> place(static_cast<std::size_t>(headerLength_), 0);
  PieceStream(0).WriteBuffer(place.data(), static_cast<int32_t>(place.size()));
}

SetWriter::~SetWriter() {
  // The flushes under way end before the pieces are removed.
  sealer_.reset();
}

// Data offset where a piece, counted from 0, begins; the first holds less because of the header.
// With a block of 100 and a header of 20, pieces start at 0, 80 and 180. It works for pieces not
// made yet, so the next piece's start serves as this one's end.
int64_t SetWriter::PieceDataStart(std::size_t piece) const {
  return piece == 0 ? 0 : block_ - headerLength_ + static_cast<int64_t>(piece - 1) * block_;
}

// With block 100 and header 20, offset 79 is the last byte of piece 0 (file offset 99, room 1).
// Offset 185 leaves 105 after the first piece: piece 2, file offset 5, room 95.
SetWriter::Place SetWriter::PlaceOf(int64_t at) const {
  const int64_t first = block_ - headerLength_;
  if (at < first) return Place{0, headerLength_ + at, first - at};
  const int64_t rest = at - first;
  const int64_t offset = rest % block_;
  return Place{static_cast<std::size_t>(rest / block_) + 1, offset, block_ - offset};
}

// Rounds up with the header counted in: at block 100 and header 20, 80 data bytes give 99 / 100 +
// 1 = 1 piece and 81 give 2.
int32_t SetWriter::PieceCount() const {
  const int64_t pieces = (size_ + headerLength_ - 1) / block_ + 1;
  return static_cast<int32_t>(std::min<int64_t>(pieces, INT32_MAX));
}

FileStream& SetWriter::PieceStream(std::size_t piece) { return pieces_[piece]->Stream(); }

void SetWriter::MakePiecesUpTo(int64_t end) {
  // A piece starts once a byte goes into it.
  while (end > PieceDataStart(pieces_.size())) {
    const auto number = static_cast<int32_t>(pieces_.size() + 1);
    // A number past INT32_MAX turns negative in the cast above.
    if (number <= 0) throw StreamWriteError(name_ + ": too many pieces");
    pieces_.push_back(std::make_unique<AtomicFile>(folder_ + PieceName(name_, number), name_));
    unsynced_.push_back(0);
  }
}

void SetWriter::Wrote(std::size_t piece, int64_t bytes) {
  unsynced_[piece] += bytes;
  // Relies on PutAt having raised size_ before this call.
  const bool complete = size_ >= PieceDataStart(piece + 1);
  // A rewrite inside a complete piece comes here too, however small. The call only starts the
  // write-out and makes nothing durable; that is left to the later flush.
  if (unsynced_[piece] >= kSyncStep || (complete && unsynced_[piece] > 0)) {
    ::sync_file_range(PieceStream(piece).Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    unsynced_[piece] = 0;
  }
  unsealedBytes_ += bytes;
}

void SetWriter::PutAt(int64_t at, int64_t count,
                      const std::function<void(FileStream& piece, int64_t done, int64_t n)>& put) {
  // Starting at the end appends and starting earlier overwrites, but a gap is refused. An
  // overwritten piece must still be open, which is what Hold is for.
  if (at < 0 || at > size_) throw StreamWriteError(name_ + ": a write past the end of the set");
  MakePiecesUpTo(at + count);
  for (int64_t done = 0; done < count;) {
    CheckCancel(cancel_);
    const Place place = PlaceOf(at + done);
    // A step stops at the piece's border. The 64 MiB cap also keeps n within the int32_t that
    // WriteAt casts it to.
    const int64_t n = std::min({count - done, place.room, kCopyStep});
    FileStream& piece = PieceStream(place.piece);
    piece.Seek64(place.offset, SeekOrigin::Beginning);
    put(piece, done, n);
    done += n;
    size_ = std::max(size_, at + done);
    Wrote(place.piece, n);
  }
  SealComplete(false);
}

void SetWriter::WriteAt(int64_t at, const void* in, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(in);
  PutAt(at, count, [p](FileStream& piece, int64_t done, int64_t n) {
    piece.WriteBuffer(p + done, static_cast<int32_t>(n));
  });
}

void SetWriter::AppendFrom(FileStream& from, int64_t fromOffset, int64_t count) {
  PutAt(size_, count, [&](FileStream& piece, int64_t done, int64_t n) {
    const int64_t got = CopyFileRange(from, fromOffset + done, piece, n);
    // A short copy means the source ended early. The throw comes before PutAt counts the step in
    // size_, and the message gives the source offset that was reached.
    if (got != n) {
      throw WordedError(PieceSetError::Kind::Io, from.Path(),
                        Wording{&texts::FileChangedWhileCut, {from.Path(), std::to_string(fromOffset + done + got),
                                                              std::to_string(fromOffset + count)}});
    }
  });
}

void SetWriter::ReadAt(int64_t at, void* out, int64_t count) {
  if (at < 0 || count < 0 || at + count > size_) throw StreamReadError(name_ + ": a read past the end of the set");
  auto* p = static_cast<uint8_t*>(out);
  while (count > 0) {
    const Place place = PlaceOf(at);
    const int64_t n = std::min(count, place.room);
    // A piece being flushed beside is read once it is closed.
    if (place.piece >= sealerDone_ && place.piece < sealed_) WaitForSealer();
    const AtomicFile& piece = *pieces_[place.piece];
    // A piece already flushed and closed is opened again.
    std::optional<FileStream> reopened;
    int fd = pieces_[place.piece]->Stream().Handle();
    // Sealing closes the stream, which shows as a negative handle; the bytes are still under the
    // temporary name.
    if (fd < 0) {
      reopened.emplace(piece.TempPath(), fmOpenRead);
      fd = reopened->Handle();
    }
    for (int64_t done = 0; done < n;) {
      // pread takes its own offset, so an open piece's stream position is not moved. It may return
      // fewer bytes than asked, hence the loop.
      const ssize_t got = ::pread(fd, p + done, static_cast<std::size_t>(n - done), static_cast<off_t>(place.offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError(piece.Target(), errno, "read failed");
      // The file ended before the data that size_ counts; errno is not set for this, so EIO is
      // given.
      if (got == 0) throw FileError(piece.Target(), EIO, "read failed");
      done += got;
    }
    p += n;
    at += n;
    count -= n;
  }
}

std::string SetWriter::PiecePath(int32_t number) {
  const auto index = static_cast<std::size_t>(number - 1);
  if (number < 1 || index > pieces_.size()) throw StreamWriteError(name_ + ": a piece out of order");
  // An end one byte into the next piece makes exactly that piece, and size_ does not change.
  if (index == pieces_.size()) MakePiecesUpTo(PieceDataStart(index) + 1);
  return pieces_[index]->TempPath();
}

void SetWriter::WriteHeaderEarly(const std::vector<uint8_t>& header) {
  // The first data byte lies right behind the header, so a longer one would overwrite data and a
  // shorter one would leave old bytes between.
  if (static_cast<int64_t>(header.size()) != headerLength_) {
    throw StreamWriteError(name_ + ": the header does not have the length the set was laid out for");
  }
  FileStream& first = PieceStream(0);
  first.Seek64(0, SeekOrigin::Beginning);
  first.WriteBuffer(header.data(), static_cast<int32_t>(header.size()));
}

void SetWriter::Hold(int64_t from, int64_t to) { hold_ = std::make_pair(from, to); }

void SetWriter::Release() {
  hold_.reset();
  SealComplete(false);
}

void SetWriter::SealBeside() {
  if (!sealer_) sealer_.emplace();
}

// Without a sealer, batches were flushed in place and there is nothing to wait for. With one, all
// that was handed over is finished after the wait, so sealerDone_ catches up.
void SetWriter::WaitForSealer() {
  if (!sealer_) return;
  sealer_->Wait();
  sealerDone_ = sealed_;
}

// Flushes and closes the complete pieces that wait (every one with `all`,
// or a batch once enough wait). Never the first piece (its header comes at
// the end), nor one that a held range touches.
void SetWriter::SealComplete(bool all) {
  std::size_t end = sealed_;
  while (end < pieces_.size() && size_ >= PieceDataStart(end + 1)) {
    // Stops at the first piece overlapping the held range instead of skipping it, because sealed_
    // can only mark an unbroken run. With 150 to 200 held, the piece covering 80 to 180 stays
    // open, and so do all after it.
    if (hold_ && PieceDataStart(end + 1) > hold_->first && PieceDataStart(end) < hold_->second) break;
    ++end;
  }
  const std::size_t waiting = end - sealed_;
  if (waiting == 0) return;
  // Without `all`, a batch goes at 64 waiting pieces or, with a sealer, at 32 MiB written. That
  // byte count includes rewrites and unfinished pieces, so it is a trigger, not the batch's size.
  if (!all && waiting < kMaxUnflushed && !(sealer_ && unsealedBytes_ >= kEarlySealBytes)) return;
  std::vector<AtomicFile*> batch;
  // These pointers survive growth of pieces_, which moves the owners and not the files. Code that
  // clears pieces_ must wait for the sealer first, as Relaid and Stage do.
  for (std::size_t i = sealed_; i < end; ++i) batch.push_back(pieces_[i].get());
  sealed_ = end;
  unsealedBytes_ = 0;
  if (!sealer_) {
    SealAll(batch);
    return;
  }
  // A bound on the files open at once.
  if (pieces_.size() - sealerDone_ >= 2 * kMaxUnflushed) {
    sealer_->Wait();
    // sealed_ already includes this batch, which is not posted yet. If it just rose from 65 to
    // 129, the finished mark becomes 65.
    sealerDone_ = sealed_ - batch.size();
  }
  sealer_->Post([batch] { SealAll(batch); });
}

void SetWriter::SetSize64(int64_t newSize) {
  if (newSize != size_) throw StreamWriteError(name_ + ": the set's data cannot be cut back");
}

int32_t SetWriter::Read(void* buffer, int32_t count) {
  const int64_t n = std::clamp<int64_t>(size_ - position_, 0, count);
  ReadAt(position_, buffer, n);
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t SetWriter::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  WriteAt(position_, buffer, count);
  position_ += count;
  return count;
}

int32_t SetWriter::Seek(int32_t offset, SeekOrigin origin) {
  const int64_t pos = Seek64(offset, origin);
  if (pos > INT32_MAX) throw StreamReadError(name_ + ": a position beyond 2 GiB");
  return static_cast<int32_t>(pos);
}

int64_t SetWriter::Seek64(int64_t offset, SeekOrigin origin) {
  const int64_t base = origin == SeekOrigin::Beginning ? 0 : origin == SeekOrigin::Current ? position_ : size_;
  position_ = std::max<int64_t>(base + offset, 0);
  return position_;
}

std::unique_ptr<SetWriter> SetWriter::Relaid(int64_t headerLength, int64_t block) {
  if (hold_) throw StreamWriteError(name_ + ": a set is laid out again while a part of it is held");
  WaitForSealer();
  auto relaid = std::make_unique<SetWriter>(folder_, name_, block > 0 ? block : block_, headerLength, cancel_);
  if (sealer_) relaid->SealBeside();
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const int64_t from = PieceDataStart(i);
    const int64_t count = std::min(size_, PieceDataStart(i + 1)) - from;
    if (count > 0) {
      std::optional<FileStream> reopened;
      FileStream* in = &PieceStream(i);
      if (in->Handle() < 0) in = &reopened.emplace(pieces_[i]->TempPath(), fmOpenRead);
      relaid->AppendFrom(*in, i == 0 ? headerLength_ : 0, count);
    }
    // Removed as soon as it is copied, so at most one old piece's data is on disk twice.
    pieces_[i]->Discard();
  }
  pieces_.clear();
  unsynced_.clear();
  size_ = position_ = 0;
  return relaid;
}

std::vector<PieceFile> SetWriter::Stage(const std::vector<uint8_t>& header, SetTransaction& tx) {
  if (hold_) throw StreamWriteError(name_ + ": the set is committed while a part of it is held");
  WriteHeaderEarly(header);
  // The first piece and a last one that is not full are left out of this batch and go to `tx`
  // still open.
  SealComplete(true);
  WaitForSealer();
  std::vector<PieceFile> written;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const int64_t data = std::min(size_, PieceDataStart(i + 1)) - PieceDataStart(i);
    // The file's length, header included: block 100, header 20 and 185 data bytes give 100, 100
    // and 5.
    written.push_back(PieceFile{pieces_[i]->Target(), data + (i == 0 ? headerLength_ : 0)});
  }
  for (auto& piece : pieces_) tx.Add(std::move(piece));
  pieces_.clear();
  unsynced_.clear();
  return written;
}

// --- SegmentView ---------------------------------------------------------------

SegmentView::SegmentView(SetWriter& set, int64_t held) : set_(set), base_(set.GetSize()), held_(held) {}

// A view dropped before Close must give up its hold, or Relaid and Stage would refuse to run. The
// bytes in head_ are not written then.
SegmentView::~SegmentView() {
  if (placed_ && !closed_) set_.Release();
}

int64_t SegmentView::GetSize() {
  return placed_ ? set_.GetSize() - base_ : static_cast<int64_t>(head_.size());
}

void SegmentView::SetSize64(int64_t newSize) {
  if (newSize == GetSize()) return;
  if (!placed_ && newSize >= 0 && newSize <= held_) {
    head_.resize(static_cast<std::size_t>(newSize));
    return;
  }
  throw StreamWriteError(set_.Name() + ": a container in a set cannot change its size");
}

int32_t SegmentView::Read(void* buffer, int32_t count) {
  const int64_t n = std::clamp<int64_t>(GetSize() - position_, 0, count);
  auto* out = static_cast<uint8_t*>(buffer);
  // Held bytes come from memory, since the set's copy may be out of date until Close. With 64
  // held, a read of 10 at position 60 takes 4 from head_ and 6 from the set.
  const int64_t inHead = std::clamp<int64_t>(static_cast<int64_t>(head_.size()) - position_, 0, n);
  if (inHead > 0) std::memcpy(out, head_.data() + position_, static_cast<std::size_t>(inHead));
  if (n > inHead) set_.ReadAt(base_ + position_ + inHead, out + inHead, n - inHead);
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t SegmentView::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (closed_ || position_ > GetSize()) throw StreamWriteError(set_.Name() + ": a write past the end of a container");
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t n = count;
  // Bytes below held_ go to memory only, even once the head is placed. With 64 held, a first write
  // of 100 puts 64 in head_, places them in the set and writes 36 behind them.
  if (position_ < held_) {
    const int64_t part = std::min(n, held_ - position_);
    if (static_cast<int64_t>(head_.size()) < position_ + part) head_.resize(static_cast<std::size_t>(position_ + part));
    std::memcpy(head_.data() + position_, in, static_cast<std::size_t>(part));
    position_ += part;
    in += part;
    n -= part;
  }
  if (n > 0) {
    if (!placed_) {
      // The head's place in the set, filled in by Close; the pieces it lies
      // in stay open meanwhile.
      if (static_cast<int64_t>(head_.size()) != held_) throw StreamWriteError(set_.Name() + ": a gap in a container");
      // The set refuses gaps, so the head goes in as it stands before any byte behind it.
      set_.WriteAt(base_, head_.data(), held_);
      set_.Hold(base_, base_ + held_);
      placed_ = true;
    }
    set_.WriteAt(base_ + position_, in, n);
    position_ += n;
  }
  return count;
}

int32_t SegmentView::Seek(int32_t offset, SeekOrigin origin) {
  const int64_t pos = Seek64(offset, origin);
  if (pos > INT32_MAX) throw StreamReadError(set_.Name() + ": a position beyond 2 GiB");
  return static_cast<int32_t>(pos);
}

int64_t SegmentView::Seek64(int64_t offset, SeekOrigin origin) {
  const int64_t base = origin == SeekOrigin::Beginning ? 0 : origin == SeekOrigin::Current ? position_ : GetSize();
  position_ = std::max<int64_t>(base + offset, 0);
  return position_;
}

void SegmentView::Close() {
  if (closed_) return;
  if (placed_) {
    // The final head must go in before Release, which may seal and close the pieces it lies in.
    set_.WriteAt(base_, head_.data(), held_);
    set_.Release();
  } else if (!head_.empty()) {
    // Everything fitted in the held bytes, so this is the view's first write to the set and there
    // is no hold to release.
    set_.WriteAt(base_, head_.data(), static_cast<int64_t>(head_.size()));
  }
  closed_ = true;
}

}  // namespace partexa::detail
