// Cutting a file into a piece set beside it: the file as it is, or packed
// into containers written straight into the pieces.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cleanup.h"
#include "large_buffer.h"
#include "packing.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/transaction.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/sweep.h"
#include "partexa/platform/worker.h"
#include "split_steps.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;
using detail::ChosenHeader;
using detail::SetShape;
using detail::SetWriter;

// Pieces are written in steps of this size: progress and memory stay
// bounded whatever the piece size.
constexpr int64_t kCopyStep = int64_t{64} << 20;
// With an observer, progress is told once this many bytes have been written.
constexpr int64_t kObservedStep = int64_t{8} << 20;

// Refuses what would make a set that cannot be joined as asked: a password
// on data that is not packed into a protected container.
void RefuseUnprotectable(const SplitRequest& request) {
  if (request.Password.Empty()) return;
  if (!request.Compress || (request.LevelIndex < kStagingLevelCount && StagingLevelTable[request.LevelIndex] == clNone)) {
    throw PieceSetError(Kind::Refused, request.SourcePath,
                        "a password needs a compressing level: a set stored without compression cannot be protected");
  }
}

// Hands the pieces' bytes from the split's thread to the observer's
// threads through a ring of small buffers: the pieces' bytes to one
// (OnPieceBytes, OnPieceEnd), and to a second the data stream when the
// observer wants it (OnDataBytes). Reading and writing the pieces overlaps
// the observer's work (hashing, parity), and the two streams are worked on
// at the same time, each at its own pace; a buffer is used again once every
// stream is done with it. The buffers are small so that each is still in
// the processor's caches while it is read back and hashed.
class ObserverFeed {
 public:
  static constexpr std::size_t kChunk = std::size_t{256} << 10;
  static constexpr std::size_t kBuffers = 64;

  ObserverFeed(PieceObserver* observer, const SetSummary& set, int64_t block) : observer_(observer) {
    observer_->OnSet(set, block);
    for (std::size_t i = 0; i < kBuffers; ++i) free_.push_back(storage_.data() + i * kChunk);
    pieces_.emplace();
    if (observer_->WantsDataStream()) data_.emplace();
  }
  ObserverFeed(const ObserverFeed&) = delete;
  ObserverFeed& operator=(const ObserverFeed&) = delete;

  // A free buffer of kChunk bytes; rethrows the observer's failure.
  uint8_t* Buffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty() || error_; });
    if (error_) std::rethrow_exception(error_);
    uint8_t* b = free_.back();
    free_.pop_back();
    return b;
  }
  // Queues `size` bytes of piece `index` held in a buffer from Buffer().
  void Bytes(int32_t index, uint8_t* buffer, std::size_t size, bool header) {
    const bool toData = data_ && !header;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      users_[Slot(buffer)] = toData ? 2 : 1;
    }
    pieces_->Post([this, index, buffer, size, header] {
      Call([&] { observer_->OnPieceBytes(index, buffer, size, header); });
      Release(buffer);
    });
    if (toData) {
      data_->Post([this, buffer, size] {
        Call([&] { observer_->OnDataBytes(buffer, size); });
        Release(buffer);
      });
    }
  }
  void File(int32_t index, const std::string& path) {
    pieces_->Post([this, index, path] { Call([&] { observer_->OnPieceFile(index, path); }); });
  }
  void End(int32_t index) {
    pieces_->Post([this, index] { Call([&] { observer_->OnPieceEnd(index); }); });
  }
  // Waits until the observer has seen everything; rethrows its failure.
  void Drain() {
    pieces_->Wait();
    if (data_) data_->Wait();
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::size_t Slot(const uint8_t* buffer) const {
    return static_cast<std::size_t>(buffer - storage_.data()) / kChunk;
  }
  // After a failure the observer is called no more.
  template <typename F>
  void Call(const F& call) {
    if (failed_.load(std::memory_order_acquire)) return;
    try {
      call();
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
      }
      failed_.store(true, std::memory_order_release);
      freed_.notify_all();
    }
  }
  void Release(uint8_t* buffer) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--users_[Slot(buffer)] > 0) return;
      free_.push_back(buffer);
    }
    freed_.notify_all();
  }

  PieceObserver* observer_;
  detail::LargeBuffer storage_{kChunk * kBuffers};
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<uint8_t*> free_;
  std::array<int, kBuffers> users_{};  // the streams still to see each buffer
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  // Last: they stop (dropping what they have not started) before the
  // buffers go.
  std::optional<Worker> pieces_, data_;
};


// Copies the file into the pieces as it is. With an observer, the copy goes
// in small steps, each read back while it is in the caches and handed to
// the observer with the header: what the observer sees is what the pieces
// hold.
void CutAsItIs(const SplitRequest& request, SetWriter& writer, FileStream& source, int64_t size,
               const ChosenHeader& header, ProgressSink* progress) {
  std::optional<ObserverFeed> feed;
  if (request.Observer) {
    feed.emplace(request.Observer, header.Summary, request.BlockSize);
    // The cut is slower than the disk: complete pieces are flushed beside.
    writer.SealBeside();
    // The observer may read the pieces back from their files: the first
    // starts with its header there too.
    writer.WriteHeaderEarly(header.Bytes);
  }
  int64_t done = 0;
  auto advanced = [&](int64_t bytes) {
    done += bytes;
    if (progress && size > 0) progress->SetBytes(done, size);
  };
  const int64_t length = static_cast<int64_t>(header.Bytes.size());
  for (int32_t i = 1; i <= header.Summary.PieceCount; ++i) {
    const int64_t offset = i == 1 ? length : 0;
    const int64_t want = std::min(request.BlockSize - offset, size - writer.GetSize());
    if (!feed) {
      for (int64_t left = want; left > 0;) {
        const int64_t step = std::min(left, kCopyStep);
        writer.AppendFrom(source, writer.GetSize(), step);
        left -= step;
        advanced(step);
      }
      continue;
    }
    feed->File(i, writer.PiecePath(i));
    if (offset > 0) {
      uint8_t* b = feed->Buffer();
      std::memcpy(b, header.Bytes.data(), static_cast<std::size_t>(offset));
      feed->Bytes(i, b, static_cast<std::size_t>(offset), true);
    }
    int64_t untold = 0;
    for (int64_t left = want; left > 0;) {
      const auto step = std::min<int64_t>(ObserverFeed::kChunk, left);
      uint8_t* b = feed->Buffer();
      const int64_t at = writer.GetSize();
      writer.AppendFrom(source, at, step);
      writer.ReadAt(at, b, step);
      feed->Bytes(i, b, static_cast<std::size_t>(step), false);
      left -= step;
      untold += step;
      if (untold >= kObservedStep || left == 0) {
        advanced(untold);
        untold = 0;
      }
    }
    feed->End(i);
  }
  if (feed) feed->Drain();
  if (size == 0 && progress) progress->SetPosition(100);
}

// The block that cuts `cutSize` bytes into request.PieceCount pieces: with
// the classic header when it can describe the set (`classicFits`, its block
// aside), else with the extended one; `shape` is set to the header chosen.
int64_t BlockForPieceCount(const SplitRequest& request, SetShape& shape, int64_t cutSize, bool classicFits) {
  const int64_t pieces = request.PieceCount;
  PieceCountFit fit;
  shape.Extended = !classicFits;
  if (classicFits) fit = BlockForPieces(cutSize, shape.HeaderLength(), pieces);
  if (!classicFits || fit.Block > MaxBlockSize) {
    shape.Extended = true;
    fit = BlockForPieces(cutSize, shape.HeaderLength(), pieces);
  }
  if (fit.Exact) return fit.Block;
  const std::string& source = request.SourcePath;
  const std::string header = std::to_string(shape.HeaderLength());
  if (fit.More == 0) {
    throw WordedError(Kind::Refused, source,
                      Wording{&texts::PiecesAtMost, {source, std::to_string(pieces), header, std::to_string(fit.Fewer)},
                              static_cast<uint64_t>(fit.Fewer)});
  }
  throw WordedError(Kind::Refused, source,
                    Wording{&texts::PiecesNotEven, {source, std::to_string(pieces), header, std::to_string(fit.Fewer),
                                                    std::to_string(fit.More)}});
}

// While packing for a count of pieces the block is not known yet: the set
// is written as one piece, and laid out once the packed size is known.
constexpr int64_t kOnePiece = int64_t{1} << 62;

// Packs the file into containers written straight into the pieces: one, or
// for a large source consecutive containers of at most
// LargeSetLimits::SegmentPlain plain bytes each. The packing's progress runs
// from 0 to 100 (each position shown at once), then drops to 0; the pieces
// taking their names end it at 100.
SplitOutcome PackFile(const SplitRequest& request, const std::string& folder, const std::string& name,
                      int64_t sourceSize, bool large, ProgressSink* progress) {
  const LargeSetLimits limits = CurrentLargeSetLimits();
  SetShape shape;
  shape.Packed = true;
  shape.Segments = large ? static_cast<std::size_t>((sourceSize + limits.SegmentPlain - 1) / limits.SegmentPlain) : 1;
  const bool counted = request.PieceCount > 0;
  shape.Extended = large || (!counted && request.BlockSize > MaxBlockSize);
  if (shape.Extended && !counted) detail::RefuseBlockBelow(request, shape.HeaderLength());
  const SecretString password(PasswordBytes(request.Password.Str(), kMaxSplitPasswordLength));
  auto writer = std::make_unique<SetWriter>(folder, name, counted ? kOnePiece : request.BlockSize,
                                            shape.HeaderLength(), request.Cancel);
  FileStream source(request.SourcePath, fmOpenRead | fmShareDenyWrite);
  ::posix_fadvise(source.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
  detail::SourceFeed feed(source, request.SourcePath, sourceSize, progress, request.Cancel);
  if (request.DigestSource) feed.HashAlong();
  std::vector<ExtendedSegment> segments;
  for (int64_t left = sourceSize; segments.size() < shape.Segments;) {
    const int64_t plain = large ? std::min(limits.SegmentPlain, left) : left;
    detail::SegmentView view(*writer, TPLXContainerHeader::kEncodedLength);
    const detail::PackedPart part =
        detail::PackInto(view, feed, plain, request.LevelIndex, password.Str(), request.SourcePath);
    view.Close();
    if (part.Plain != plain) {
      throw WordedError(Kind::Io, request.SourcePath,
                        Wording{&texts::FileChangedWhileCut, {request.SourcePath, std::to_string(feed.Taken()),
                                                              std::to_string(sourceSize)}});
    }
    segments.push_back(ExtendedSegment{part.Plain, part.Stored});
    left -= plain;
  }
  if (progress) progress->SetPosition(0);
  SplitRequest sized = request;
  if (counted) {
    sized.BlockSize = BlockForPieceCount(request, shape, writer->GetSize(), !large);
    writer = writer->Relaid(shape.HeaderLength(), sized.BlockSize);
  }
  const ChosenHeader header =
      detail::EncodeSetHeader(sized, shape, sourceSize, writer->GetSize(), segments, 1);
  SplitOutcome outcome = detail::FinishSplit(sized, *writer, header);
  if (outcome.Result != SplitOk) return outcome;
  if (request.DigestSource) outcome.SourceDigest = feed.Digest();
  if (progress) progress->SetPosition(100);
  return outcome;
}

// A block holds the classic header and at least one byte of data.
void RefuseTinyBlock(const SplitRequest& request) {
  if (request.PieceCount > 0) return;  // the block is chosen to fit
  const int64_t block = request.BlockSize;
  if (block >= HeaderSize + 1) return;
  throw WordedError(Kind::Refused, request.SourcePath, Wording{&texts::BlockBelowHeader, {std::to_string(block)}});
}

// The name the pieces take: the one asked for, or the source's. A name is
// a file name in the pieces' folder, never a path.
std::string SetNameOf(const SplitRequest& request) {
  if (request.SetName.empty()) return ExtractFileName(request.SourcePath);
  const std::string& name = request.SetName;
  if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    throw WordedError(Kind::Refused, name, Wording{&texts::SetNameNotAName, {name}});
  }
  return name;
}

// The folder that receives the pieces, with its trailing '/' (or "" for
// the current folder).
std::string PieceFolderFor(const SplitRequest& request) {
  if (request.OutputFolder.empty()) return request.SourceFd >= 0 ? std::string() : ExtractFilePath(request.SourcePath);
  std::string folder = request.OutputFolder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Pieces of an older, longer set that follow the new set's last piece: the
// joiner ignores them (the header gives the count), the user may remove them.
std::vector<std::string> StalePiecesAfter(const std::string& folder, const std::string& name, int32_t count) {
  std::vector<std::string> stale;
  for (int32_t i = count + 1; FileExists(folder + PieceName(name, i)); ++i) stale.push_back(folder + PieceName(name, i));
  return stale;
}

// The progress of a cut shown as a packing pass: each position at once.
class ShownAtOnce : public ProgressSink {
 public:
  explicit ShownAtOnce(ProgressSink* sink) : sink_(sink) {}
  void SetPosition(int percent) override {
    sink_->SetPosition(percent);
    sink_->Show();
  }
  void Show() override { sink_->Show(); }

 private:
  ProgressSink* sink_;
};

// A file cut as it is: raw, or at level "none" (stored in the set as it is,
// marked packed unless it begins like a container, as the window's sets
// without "Comprimir" are). A stored set shows its progress as a packed
// one does: a pass to 100, a drop to 0, and 100 once the pieces have their
// names.
SplitOutcome CutFile(const SplitRequest& given, const std::string& folder, const std::string& name,
                     int64_t sourceSize, bool storedAsPacked, ProgressSink* progress) {
  SetShape shape;
  const bool classicFits = sourceSize < std::min(CurrentLargeSetLimits().ExtendedFrom, detail::kClassicLimit);
  SplitRequest request = given;
  if (given.PieceCount > 0) {
    request.BlockSize = BlockForPieceCount(given, shape, sourceSize, classicFits);
  } else {
    shape.Extended = !classicFits || request.BlockSize > MaxBlockSize;
  }
  if (request.BlockSize > sourceSize && !request.AllowSmallSet) {
    SplitOutcome refused;
    refused.Result = SplitFileTooSmall;
    return refused;
  }
  if (shape.Extended) detail::RefuseBlockBelow(request, shape.HeaderLength());
  FileStream source(request.SourcePath, fmOpenRead | fmShareDenyWrite);
  ::posix_fadvise(source.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
  uint8_t compressed = 0;
  if (storedAsPacked && !shape.Extended) {
    std::array<uint8_t, kContainerSignature.size()> head{};
    compressed = sourceSize >= TPLXContainerHeader::kEncodedLength &&
                         source.Read(head.data(), static_cast<int32_t>(head.size())) == static_cast<int32_t>(head.size()) &&
                         IsContainerSignature(head.data())
                     ? 0
                     : 1;
  }
  const ChosenHeader header = detail::EncodeSetHeader(request, shape, sourceSize, sourceSize, {}, compressed);
  SetWriter writer(folder, name, request.BlockSize, shape.HeaderLength(), request.Cancel);
  if (!storedAsPacked || !progress) {
    CutAsItIs(request, writer, source, sourceSize, header, progress);
    return detail::FinishSplit(request, writer, header);
  }
  ShownAtOnce pass(progress);
  pass.SetPosition(0);
  CutAsItIs(request, writer, source, sourceSize, header, &pass);
  progress->SetPosition(0);
  SplitOutcome outcome = detail::FinishSplit(request, writer, header);
  progress->SetPosition(100);
  return outcome;
}

}  // namespace

namespace detail {

void RefuseBlockBelow(const SplitRequest& request, int64_t length) {
  if (request.BlockSize > length) return;
  throw WordedError(Kind::Refused, request.SourcePath,
                    Wording{&texts::BlockBelowExtendedHeader, {std::to_string(request.BlockSize),
                                                               std::to_string(length), std::to_string(length + 1)}});
}

bool StartsLikeContainer(SetWriter& data) {
  if (data.GetSize() < TPLXContainerHeader::kEncodedLength) return false;
  std::array<uint8_t, kContainerSignature.size()> head{};
  data.ReadAt(0, head.data(), static_cast<int64_t>(head.size()));
  return IsContainerSignature(head.data());
}

ChosenHeader EncodeSetHeader(const SplitRequest& request, const SetShape& shape, int64_t sourceSize, int64_t cutSize,
                             const std::vector<ExtendedSegment>& segments, uint8_t classicCompressed) {
  const int64_t block = request.BlockSize;
  const int64_t length = shape.HeaderLength();
  ChosenHeader chosen;
  const int64_t pieces = ExtendedPieceSetHeader::PiecesFor(cutSize, length, block);
  chosen.Summary.SourceSize = sourceSize;
  chosen.Summary.CutSize = cutSize;
  chosen.Summary.Length = length;
  chosen.Summary.Extended = shape.Extended;
  if (!shape.Extended) {
    PieceSetHeader classic;
    classic.PieceCount = static_cast<int32_t>(pieces);
    classic.SourceSize = static_cast<int32_t>(sourceSize);
    classic.CutSize = static_cast<int32_t>(cutSize);
    classic.Compressed = classicCompressed;
    classic.HasPassword = request.Password.Empty() ? 0 : 1;
    chosen.Bytes.resize(HeaderSize);
    classic.EncodeTo(chosen.Bytes.data());
    chosen.Summary.PieceCount = classic.PieceCount;
    chosen.Summary.Compressed = classic.Compressed;
    chosen.Summary.HasPassword = classic.HasPassword;
    return chosen;
  }
  RefuseBlockBelow(request, length);
  if (pieces > std::numeric_limits<int32_t>::max()) {
    throw WordedError(Kind::Refused, request.SourcePath,
                      Wording{&texts::TooManyPieces, {std::to_string(block), std::to_string(pieces)}});
  }
  ExtendedPieceSetHeader header;
  header.SourceSize = sourceSize;
  header.CutSize = cutSize;
  header.BlockSize = block;
  // Data stored as it is (level "none" included) is marked unpacked;
  // packed data is listed container by container.
  header.Compressed = shape.Packed;
  header.HasPassword = shape.Packed && !request.Password.Empty();
  if (shape.Packed) header.Segments = segments;
  header.PieceCount = static_cast<int32_t>(pieces);
  chosen.Bytes = header.Encode();
  chosen.Summary.PieceCount = header.PieceCount;
  chosen.Summary.Compressed = header.Compressed;
  chosen.Summary.HasPassword = header.HasPassword;
  return chosen;
}

SplitOutcome FinishSplit(const SplitRequest& request, SetWriter& writer, const ChosenHeader& header) {
  SplitOutcome outcome;
  if (request.BlockSize > header.Summary.CutSize && !request.AllowSmallSet) {
    outcome.Result = SplitFileTooSmall;
    return outcome;
  }
  // The checksum file and recovery pieces of an earlier set of this name
  // would not match the new pieces: they go with the commit that gives the
  // new pieces their names, never before.
  auto tx = std::make_shared<SetTransaction>(writer.Folder(), writer.Name());
  tx->RemoveOlderProtection();
  outcome.Pieces = writer.Stage(header.Bytes, *tx);
  if (request.CommitLater) {
    outcome.Pending = tx;
  } else {
    CheckCancel(request.Cancel);  // the last moment: after this the set is made
    tx->Commit();
  }
  outcome.Header = header.Summary;
  outcome.BlockSize = request.BlockSize;
  outcome.Report = SplitReport(request.SourceFd >= 0 ? writer.Name() : request.SourcePath, request.Compress,
                               !request.Password.Empty(), outcome, ClassicText);
  outcome.StalePieces = StalePiecesAfter(writer.Folder(), writer.Name(), header.Summary.PieceCount);
  return outcome;
}

}  // namespace detail

SplitOutcome SplitFile(const SplitRequest& request, ProgressSink* progress) {
  RefuseTinyBlock(request);
  if (request.SourceFd < 0) detail::RefuseNonRegularFile(request.SourcePath);
  RefuseUnprotectable(request);
  const std::string name = SetNameOf(request);
  const std::string folder = PieceFolderFor(request);
  // What runs that died left beside the pieces (and, from versions that
  // staged packed sets there, in the temporary folder).
  SweepBeside(folder + name);
  if (request.Compress) SweepTempFolder();
  try {
    if (request.SourceFd >= 0) {
      // As split(1) -n: the size of a stream is known only at its end.
      if (request.PieceCount > 0) {
        throw WordedError(Kind::Refused, request.SourcePath, Wording{&texts::StreamPieceCount, {request.SourcePath}});
      }
      return detail::SplitStream(request, folder, name, progress);
    }
    const int64_t sourceSize = [&] {
      FileStream source(request.SourcePath, fmOpenRead | fmShareDenyWrite);
      return source.GetSize();
    }();
    const bool storedOnly = request.Compress && request.LevelIndex < kStagingLevelCount &&
                            StagingLevelTable[request.LevelIndex] == clNone;
    if (!request.Compress || storedOnly) return CutFile(request, folder, name, sourceSize, storedOnly, progress);
    return PackFile(request, folder, name, sourceSize, sourceSize >= CurrentLargeSetLimits().ExtendedFrom, progress);
  } catch (...) {
    detail::RethrowAsPieceSetError(request.SourcePath);
  }
}

}  // namespace partexa
