// Reading a set's data straight from its pieces.
#include "set_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>

#include "partexa/pieceset/messages.h"
#include "partexa/platform/cancel.h"

namespace partexa::detail {

namespace {

using Kind = PieceSetError::Kind;

// A file is copied by the kernel in steps of this size, and read through
// memory in steps of the buffer's: between steps the work can be cancelled
// and its progress shown.
constexpr int64_t kKernelStep = int64_t{16} << 20;
// After so many bytes copied into a file, its pages are handed to the disk.
constexpr int64_t kWriteBehind = int64_t{64} << 20;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr int64_t kKernelMinimum = int64_t{1} << 20;

}  // namespace

SetReader::SetReader(const LocatedPieceSet& set) : set_(set) {
  starts_.reserve(set.PieceSizes.size() + 1);
  int64_t at = 0;
  for (std::size_t i = 0; i < set.PieceSizes.size(); ++i) {
    starts_.push_back(at);
    at += std::max<int64_t>(0, set.PieceSizes[i] - (i == 0 ? set.Header.Length : 0));
  }
  starts_.push_back(at);
}

SetReader::~SetReader() = default;

std::size_t SetReader::PieceHolding(int64_t at) const {
  if (starts_.size() < 2) return 0;
  const auto it = std::upper_bound(starts_.begin(), starts_.end() - 1, at);
  return it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin() - 1);
}

void SetReader::Changed(std::size_t i) const {
  const std::string& path = set_.PiecePaths[i];
  throw WordedError(Kind::DamagedData, path, Wording{&texts::PieceChangedWhileJoined, {path, std::to_string(i + 1)}});
}

FileStream& SetReader::Open(std::size_t i) {
  if (piece_ && current_ == i) return *piece_;
  Close();
  const std::string& path = set_.PiecePaths[i];
  auto piece = std::make_unique<FileStream>(path, fmOpenRead | fmShareDenyWrite);
  // A piece that changed since it was located shows in its size.
  if (piece->GetSize() != set_.PieceSizes[i]) Changed(i);
  ::posix_fadvise(piece->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
  piece_ = std::move(piece);
  current_ = i;
  position_ = 0;
  return *piece_;
}

void SetReader::Close() {
  if (!piece_) return;
  const std::size_t i = current_;
  const int64_t size = piece_->GetSize();
  piece_.reset();
  position_ = -1;
  if (size != set_.PieceSizes[i]) Changed(i);
  if (observer_) observer_->OnPieceLeft(i);
}

int64_t SetReader::ReadAt(int64_t at, void* buffer, int64_t count) {
  CheckCancel(cancel_);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && at < Size()) {
    const std::size_t i = PieceHolding(at);
    FileStream& piece = Open(i);
    const int64_t fileOffset = at - starts_[i] + (i == 0 ? set_.Header.Length : 0);
    const auto want = static_cast<int32_t>(
        std::min<int64_t>({count - done, starts_[i + 1] - at, std::numeric_limits<int32_t>::max()}));
    if (position_ != fileOffset) piece.Seek64(fileOffset, SeekOrigin::Beginning);
    position_ = -1;
    const int32_t got = piece.Read(out + done, want);
    if (got != want) Changed(i);  // the piece ends before the size it had
    position_ = fileOffset + got;
    if (observer_) observer_->OnPieceRead(i, fileOffset, out + done, static_cast<std::size_t>(got));
    done += got;
    at += got;
  }
  return done;
}

void SetReader::CopyTo(int64_t at, int64_t count, ByteStream* out) {
  const int64_t end = at + count;
  // Short copies (a segment of a few bytes) cost less through memory than
  // as calls of their own to the kernel.
  auto* file = observer_ == nullptr && count >= kKernelMinimum ? dynamic_cast<FileStream*>(out) : nullptr;
  while (at < end) {
    CheckCancel(cancel_);
    if (at >= Size()) {
      const std::string& last = set_.PiecePaths.back();
      throw WordedError(Kind::DamagedData, last, Wording{&texts::SetChangedWhileJoined, {last}});
    }
    const std::size_t i = PieceHolding(at);
    int64_t step = 0;
    if (file != nullptr) {
      // File to file: the kernel copies, and the disk takes the data while
      // the next step is copied.
      FileStream& piece = Open(i);
      step = std::min({end - at, starts_[i + 1] - at, kKernelStep});
      const int64_t fileOffset = at - starts_[i] + (i == 0 ? set_.Header.Length : 0);
      if (CopyFileRange(piece, fileOffset, *file, step) != step) Changed(i);
      if ((copiedToFile_ += step) >= kWriteBehind) {
        ::sync_file_range(file->Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
        copiedToFile_ = 0;
      }
    } else {
      if (buffer_.empty()) buffer_.resize(kBufferSize);
      step = ReadAt(at, buffer_.data(), std::min<int64_t>(end - at, static_cast<int64_t>(buffer_.size())));
      if (out != nullptr) out->WriteBuffer(buffer_.data(), static_cast<int32_t>(step));
    }
    at += step;
    if (copied_) copied_(at);
  }
}

SetSliceStream::SetSliceStream(SetReader& reader, int64_t offset, int64_t length)
    : reader_(reader), offset_(std::max<int64_t>(offset, 0)), length_(std::max<int64_t>(length, 0)) {}

void SetSliceStream::SetSize(int32_t /*newSize*/) { throw StreamWriteError("the set's data is read only"); }

int32_t SetSliceStream::Write(const void* /*buffer*/, int32_t /*count*/) {
  throw StreamWriteError("the set's data is read only");
}

int32_t SetSliceStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || pos_ >= length_) return 0;
  const int64_t got = reader_.ReadAt(offset_ + pos_, buffer, std::min<int64_t>(count, length_ - pos_));
  pos_ += got;
  return static_cast<int32_t>(got);
}

int32_t SetSliceStream::Seek(int32_t offset, SeekOrigin origin) {
  const int64_t pos = Seek64(offset, origin);
  if (pos > std::numeric_limits<int32_t>::max()) throw StreamReadError("seek beyond 2 GiB in a container");
  return static_cast<int32_t>(pos);
}

int64_t SetSliceStream::Seek64(int64_t offset, SeekOrigin origin) {
  const int64_t base = origin == SeekOrigin::Beginning ? 0 : origin == SeekOrigin::Current ? pos_ : length_;
  pos_ = std::clamp<int64_t>(base + offset, 0, length_);
  return pos_;
}

}  // namespace partexa::detail
