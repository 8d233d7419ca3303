// Cutting a file into a piece set beside it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cleanup.h"
#include "large_buffer.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/sweep.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/worker.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;

constexpr int64_t kFormatLimit = int64_t{1} << 31;  // classic sizes are signed 32-bit

// Pieces are written in steps of this size: progress and memory stay
// bounded whatever the piece size.
constexpr int64_t kCopyStep = int64_t{64} << 20;

// The bytes distributed over the pieces: the source itself, a temporary
// container made from it, or for a large packed source several containers
// one after the other (the segments).
struct CutPart {
  std::string Path;
  int64_t Size = 0;
  int64_t PlainSize = 0;  // the source bytes the part holds
};
struct CutStream {
  std::vector<CutPart> Parts;
  bool Staged = false;  // the parts are containers made by the staging
  int64_t Size() const {
    int64_t total = 0;
    for (const CutPart& p : Parts) total += p.Size;
    return total;
  }
};

// Refuses what would make a set that cannot be joined as asked: a password
// on data that is not packed into a protected container.
void RefuseUnprotectable(const SplitRequest& request) {
  if (request.Password.Empty()) return;
  if (!request.Compress || (request.LevelIndex < kStagingLevelCount && StagingLevelTable[request.LevelIndex] == clNone)) {
    throw PieceSetError(Kind::Refused, request.SourcePath,
                        "a password needs a compressing level: a set stored without compression cannot be protected");
  }
}

// Maps the 0..100 of one segment's packing onto its share of the whole.
class SegmentProgress : public ProgressSink {
 public:
  SegmentProgress(ProgressSink* sink, int64_t index, int64_t count) : sink_(sink), index_(index), count_(count) {}
  void SetPosition(int percent) override {
    const int64_t p = std::clamp(percent, 0, 100);
    sink_->SetPosition(static_cast<int>((index_ * 100 + p) / count_));
  }
  void Show() override { sink_->Show(); }

 private:
  ProgressSink* sink_;
  int64_t index_, count_;
};

// Stages the source: one container, or for a large source consecutive
// containers of at most LargeSetLimits::SegmentPlain plain bytes each. The
// containers are listed in `temporary` as they are made.
CutStream StageCut(const SplitRequest& request, int64_t sourceSize, bool large, ProgressSink* progress,
                   detail::FilesToRemove& temporary) {
  const SecretString password(PasswordBytes(request.Password.Str(), kMaxSplitPasswordLength));
  CutStream cut;
  cut.Staged = true;
  {
    if (!large) {
      const std::string path = StageSource(request.SourcePath, request.LevelIndex, password.Str(), progress, request.Cancel);
      temporary.Add(path);
      cut.Parts.push_back(CutPart{path, FileSizeOf(path), sourceSize});
    } else {
      const int64_t segment = CurrentLargeSetLimits().SegmentPlain;
      const int64_t count = (sourceSize + segment - 1) / segment;
      for (int64_t k = 0; k < count; ++k) {
        SegmentProgress share(progress, k, count);
        const int64_t plain = std::min(segment, sourceSize - k * segment);
        const std::string path = StageSourceRange(request.SourcePath, k * segment, plain, request.LevelIndex, password.Str(),
                                                  progress ? &share : nullptr, request.Cancel);
        temporary.Add(path);
        cut.Parts.push_back(CutPart{path, FileSizeOf(path), plain});
      }
      if (progress) progress->SetPosition(0);
    }
  }
  for (const CutPart& p : cut.Parts) {
    if (p.Size < 0) throw WordedError(Kind::Io, p.Path, Wording{&texts::PackedFileVanished, {p.Path}});
  }
  return cut;
}

// A set stored without compression whose data begins like a container
// (classic or modern) would be taken for one by the joiner: such data goes
// into the set as it is, marked uncompressed.
bool LooksLikeContainer(const std::string& path, int64_t cutSize) {
  if (cutSize < TPLXContainerHeader::kEncodedLength) return false;
  FileStream cut(path, fmOpenRead | fmShareDenyWrite);
  std::array<uint8_t, kContainerSignature.size()> head{};
  const int32_t got = cut.Read(head.data(), static_cast<int32_t>(head.size()));
  return got == static_cast<int32_t>(head.size()) && IsContainerSignature(head.data());
}

// Pieces kept open until they are flushed: once this many wait, they are
// flushed together.
constexpr std::size_t kMaxUnflushed = 64;

// With an observer, the disk is set to work on a piece's new bytes once
// this many have been written (and at the end of each piece).
constexpr int64_t kObservedSync = int64_t{8} << 20;
// With an observer, complete pieces are flushed beside the cut once they
// hold this many bytes together (or kMaxUnflushed pieces wait).
constexpr int64_t kEarlySealBytes = int64_t{32} << 20;

// Reads the cut stream part after part, copying ranges of it into pieces.
class CutReader {
 public:
  explicit CutReader(const CutStream& cut) : cut_(cut) {}

  // Copies the next `count` bytes onto `piece` (the kernel copies where it
  // can); calls `advanced` after each step with the bytes of that step.
  template <typename Advanced>
  void CopyTo(FileStream& piece, int64_t count, const Advanced& advanced) {
    while (count > 0) {
      if (!in_ || partOffset_ == cut_.Parts[part_].Size) Next();
      const int64_t step = std::min({count, kCopyStep, cut_.Parts[part_].Size - partOffset_});
      const int64_t got = CopyFileRange(*in_, partOffset_, piece, step);
      if (got != step) Changed(got);
      partOffset_ += got;
      count -= got;
      advanced(got);
    }
  }

 private:
  [[noreturn]] void Changed(int64_t got) const {
    throw WordedError(Kind::Io, in_->Path(),
                      Wording{&texts::FileChangedWhileCut, {in_->Path(), std::to_string(partOffset_ + got),
                                                            std::to_string(cut_.Parts[part_].Size)}});
  }

  void Next() {
    if (in_) part_++;
    in_ = std::make_unique<FileStream>(cut_.Parts[part_].Path, fmOpenRead | fmShareDenyWrite);
    ::posix_fadvise(in_->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    partOffset_ = 0;
  }

  const CutStream& cut_;
  std::size_t part_ = 0;
  int64_t partOffset_ = 0;
  std::unique_ptr<FileStream> in_;
};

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

// Reads back `count` bytes just written at `at` (still in the page cache).
void ReadBack(const std::string& path, FileStream& piece, int64_t at, uint8_t* out, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(piece.Handle(), out + done, static_cast<std::size_t>(count - done),
                                static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw PieceSetError(Kind::Io, path, path + ": the piece just written could not be read back");
    done += got;
  }
}

// Copies piece `index`'s `want` bytes of the cut (after `offset` bytes of
// header) and hands them, with the header, to the observer. The kernel still
// copies (writing from our memory costs more), in small steps: each is read
// back while it is in the caches, so what the observer sees is what the
// piece holds. `advanced(stream, bytes)` is told of the bytes written.
template <typename Advanced>
void CopyObserved(CutReader& reader, AtomicFile& file, ObserverFeed& feed, const std::vector<uint8_t>& header,
                  int32_t index, int64_t offset, int64_t want, const Advanced& advanced) {
  FileStream& piece = file.Stream();
  feed.File(index, file.TempPath());
  if (offset > 0) {
    uint8_t* b = feed.Buffer();
    std::memcpy(b, header.data(), static_cast<std::size_t>(offset));
    feed.Bytes(index, b, static_cast<std::size_t>(offset), true);
  }
  int64_t unsynced = 0;
  for (int64_t left = want, at = offset; left > 0;) {
    const auto step = static_cast<int64_t>(std::min<uint64_t>(ObserverFeed::kChunk, static_cast<uint64_t>(left)));
    uint8_t* b = feed.Buffer();
    reader.CopyTo(piece, step, [](int64_t) {});
    ReadBack(file.TempPath(), piece, at, b, step);
    feed.Bytes(index, b, static_cast<std::size_t>(step), false);
    left -= step;
    at += step;
    unsynced += step;
    if (unsynced >= kObservedSync || left == 0) {
      advanced(piece, unsynced);
      unsynced = 0;
    }
  }
  feed.End(index);
}

// Writes every piece under a temporary name beside the source; the pieces
// take their names only once all of them are complete and on the disk (see
// CommitAll), so an older set of the same names stays whole until then.
// Every piece is listed in `written` with its final path and size. The
// kernel copies the bytes; with an observer, each step is read back and
// handed to it.
void CutPieces(const CutStream& cut, const std::vector<uint8_t>& header, int64_t block, int32_t pieceCount,
               const SplitRequest& request, const SetSummary& summary, const std::string& folder,
               ProgressSink* progress, std::vector<PieceFile>& written) {
  const std::string sourceName = ExtractFileName(request.SourcePath);
  const int64_t cutSize = cut.Size();
  CutReader reader(cut);
  int64_t total = 0;
  std::vector<std::unique_ptr<AtomicFile>> pieces;  // removed again unless committed
  pieces.reserve(static_cast<std::size_t>(std::min(pieceCount, int32_t{65536})));
  std::size_t sealed = 0;  // pieces before this one are flushed and closed (or handed to `sealer`)
  auto takeUnsealed = [&] {
    std::vector<AtomicFile*> batch;
    for (; sealed < pieces.size(); ++sealed) batch.push_back(pieces[sealed].get());
    return batch;
  };
  std::optional<ObserverFeed> feed;
  if (request.Observer) feed.emplace(request.Observer, summary, block);
  // With an observer the cut is slower than the disk: complete pieces are
  // flushed on a thread of their own meanwhile, so that the disk's work is
  // mostly done when the observer is.
  std::optional<Worker> sealer;
  if (feed) sealer.emplace();
  int64_t unsealedBytes = 0;
  std::size_t sealerDone = 0;  // pieces before this one are known to be flushed
  auto sealBeside = [&] {
    if (pieces.size() - sealerDone >= 2 * kMaxUnflushed) {  // a bound on open files
      sealer->Wait();
      sealerDone = sealed;
    }
    sealer->Post([batch = takeUnsealed()] { SealAll(batch); });
    unsealedBytes = 0;
  };
  auto advanced = [&](FileStream& piece, int64_t step) {
    // The disk starts on what was written at once; waiting for it comes
    // later, for many pieces together.
    ::sync_file_range(piece.Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    CheckCancel(request.Cancel);
    total += step;
    if (progress && cutSize > 0) progress->SetBytes(total, cutSize);
  };
  for (int32_t i = 1; i <= pieceCount; ++i) {
    CheckCancel(request.Cancel);
    const auto offset = static_cast<int64_t>(i == 1 ? header.size() : 0);
    const int64_t want = std::min<int64_t>(block - offset, cutSize - total);
    const std::string name = PieceName(sourceName, i);
    pieces.push_back(std::make_unique<AtomicFile>(folder + name, sourceName));
    FileStream& piece = pieces.back()->Stream();
    if (offset > 0) piece.WriteBuffer(header.data(), static_cast<int32_t>(offset));
    if (!feed) {
      reader.CopyTo(piece, want, [&](int64_t step) { advanced(piece, step); });
    } else {
      CopyObserved(reader, *pieces.back(), *feed, header, i, offset, want, advanced);
    }
    // Together, with no new name in the folder between the flushes: each
    // new name would make the next flush write the folder again.
    if (sealer) {
      unsealedBytes += offset + want;
      if (unsealedBytes >= kEarlySealBytes || pieces.size() - sealed >= kMaxUnflushed) sealBeside();
    } else if (pieces.size() - sealed >= kMaxUnflushed) {
      SealAll(takeUnsealed());
    }
    written.push_back(PieceFile{folder + name, offset + want});
  }
  if (feed) {
    // The disk's work on the last pieces goes on while the observer ends.
    if (sealed < pieces.size()) sealBeside();
    feed->Drain();
    sealer->Wait();
  }
  std::vector<AtomicFile*> all;
  all.reserve(pieces.size());
  for (auto& piece : pieces) all.push_back(piece.get());
  CheckCancel(request.Cancel);  // the last moment: after this the set is made
  CommitAll(all);
  if (cutSize == 0 && progress) progress->SetPosition(100);
}

// Pieces of an older, longer set that follow the new set's last piece: the
// joiner ignores them (the header gives the count), the user may remove them.
std::vector<std::string> StalePiecesAfter(const std::string& folder, const std::string& sourceName, int32_t count) {
  std::vector<std::string> stale;
  for (int32_t i = count + 1; FileExists(folder + PieceName(sourceName, i)); ++i) {
    stale.push_back(folder + PieceName(sourceName, i));
  }
  return stale;
}

// A block holds the classic header and at least one byte of data.
void RefuseTinyBlock(const SplitRequest& request) {
  if (request.PieceCount > 0) return;  // the block is chosen to fit
  const int64_t block = request.BlockSize;
  if (block >= HeaderSize + 1) return;
  throw WordedError(Kind::Refused, request.SourcePath, Wording{&texts::BlockBelowHeader, {std::to_string(block)}});
}

int64_t SourceSizeOf(const std::string& path) {
  FileStream source(path, fmOpenRead | fmShareDenyWrite);
  return source.GetSize();
}

// The folder that receives the pieces, with its trailing '/' (or "").
std::string PieceFolderFor(const SplitRequest& request) {
  if (request.OutputFolder.empty()) return ExtractFilePath(request.SourcePath);
  std::string folder = request.OutputFolder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

// How the source becomes the cut stream. The classic record holds sources
// below 2 GiB and pieces up to 7 MB; beyond, the extended one. A large
// source is never staged as it is (level "none"): it is cut directly, as a
// set stored without compression.
struct CutPlan {
  bool LargeSource = false;
  bool BeyondClassic = false;
  bool StoredOnly = false;  // a compressing request at level "none"
  bool Stage = false;
};

CutPlan PlanCut(const SplitRequest& request, int64_t sourceSize, int64_t block) {
  CutPlan plan;
  plan.LargeSource = sourceSize >= CurrentLargeSetLimits().ExtendedFrom;
  plan.BeyondClassic = plan.LargeSource || block > MaxBlockSize;
  plan.StoredOnly =
      request.Compress && request.LevelIndex < kStagingLevelCount && StagingLevelTable[request.LevelIndex] == clNone;
  plan.Stage = request.Compress && !(plan.BeyondClassic && plan.StoredOnly);
  return plan;
}

CutStream MakeCut(const SplitRequest& request, const CutPlan& plan, int64_t sourceSize, ProgressSink* progress,
                  detail::FilesToRemove& temporary) {
  if (plan.Stage) return StageCut(request, sourceSize, plan.LargeSource && !plan.StoredOnly, progress, temporary);
  CutStream cut;
  cut.Parts.push_back(CutPart{request.SourcePath, sourceSize, sourceSize});
  return cut;
}

// The first piece's header and what it says of the set.
struct ChosenHeader {
  std::vector<uint8_t> Bytes;
  int64_t PieceCount = 0;
  SetSummary Summary;
};

ChosenHeader ClassicHeaderFor(const SplitRequest& request, const CutPlan& plan, const CutStream& cut,
                              int64_t sourceSize, int64_t block) {
  const int64_t cutSize = cut.Size();
  ChosenHeader chosen;
  chosen.PieceCount = (cutSize + HeaderSize + block - 1) / block;
  PieceSetHeader classic;
  classic.PieceCount = static_cast<int32_t>(chosen.PieceCount);
  classic.SourceSize = static_cast<int32_t>(sourceSize);
  classic.CutSize = static_cast<int32_t>(cutSize);
  classic.Compressed = request.Compress ? 1 : 0;
  if (plan.StoredOnly && LooksLikeContainer(cut.Parts.front().Path, cutSize)) classic.Compressed = 0;
  classic.HasPassword = request.Password.Empty() ? 0 : 1;
  chosen.Bytes.resize(HeaderSize);
  classic.EncodeTo(chosen.Bytes.data());
  chosen.Summary.Compressed = classic.Compressed;
  chosen.Summary.HasPassword = classic.HasPassword;
  return chosen;
}

ChosenHeader ExtendedHeaderFor(const SplitRequest& request, const CutPlan& plan, const CutStream& cut,
                               int64_t sourceSize, int64_t block) {
  const int64_t cutSize = cut.Size();
  ExtendedPieceSetHeader header;
  header.SourceSize = sourceSize;
  header.CutSize = cutSize;
  header.BlockSize = block;
  // Data stored as it is (level "none" included) is marked unpacked;
  // packed data is listed container by container.
  header.Compressed = plan.Stage && !plan.StoredOnly;
  header.HasPassword = header.Compressed && !request.Password.Empty();
  if (header.Compressed) {
    for (const CutPart& p : cut.Parts) header.Segments.push_back(ExtendedSegment{p.PlainSize, p.Size});
  }
  const int64_t length = header.EncodedLength();
  if (block <= length) {
    throw WordedError(Kind::Refused, request.SourcePath,
                      Wording{&texts::BlockBelowExtendedHeader,
                              {std::to_string(block), std::to_string(length), std::to_string(length + 1)}});
  }
  ChosenHeader chosen;
  chosen.PieceCount = ExtendedPieceSetHeader::PiecesFor(cutSize, length, block);
  if (chosen.PieceCount > std::numeric_limits<int32_t>::max()) {
    throw WordedError(Kind::Refused, request.SourcePath,
                      Wording{&texts::TooManyPieces, {std::to_string(block), std::to_string(chosen.PieceCount)}});
  }
  header.PieceCount = static_cast<int32_t>(chosen.PieceCount);
  chosen.Bytes = header.Encode();
  chosen.Summary.Extended = true;
  chosen.Summary.Compressed = header.Compressed;
  chosen.Summary.HasPassword = header.HasPassword;
  return chosen;
}

// Whether the classic header can describe a set of this cut stream, its
// block aside.
bool ClassicFits(const CutPlan& plan, const CutStream& cut) {
  return !plan.LargeSource && cut.Size() < kFormatLimit && cut.Parts.size() <= 1;
}

// The classic header where it can describe the set, else the extended one.
ChosenHeader ChooseHeader(const SplitRequest& request, const CutPlan& plan, const CutStream& cut,
                          int64_t sourceSize, int64_t block) {
  const bool extended = plan.BeyondClassic || !ClassicFits(plan, cut);
  ChosenHeader chosen = extended ? ExtendedHeaderFor(request, plan, cut, sourceSize, block)
                                 : ClassicHeaderFor(request, plan, cut, sourceSize, block);
  chosen.Summary.PieceCount = static_cast<int32_t>(chosen.PieceCount);
  chosen.Summary.SourceSize = sourceSize;
  chosen.Summary.CutSize = cut.Size();
  chosen.Summary.Length = static_cast<int64_t>(chosen.Bytes.size());
  return chosen;
}

// The block that cuts the stream into request.PieceCount pieces: with the
// classic header when it can describe the set, else with the extended one.
int64_t BlockForPieceCount(const SplitRequest& request, const CutPlan& plan, const CutStream& cut) {
  const int64_t pieces = request.PieceCount;
  PieceCountFit fit;
  int64_t header = HeaderSize;
  if (ClassicFits(plan, cut)) fit = BlockForPieces(cut.Size(), header, pieces);
  if (!ClassicFits(plan, cut) || fit.Block > MaxBlockSize) {
    const bool packed = plan.Stage && !plan.StoredOnly;
    header = ExtendedPieceSetHeader::EncodedLengthFor(packed ? cut.Parts.size() : 0);
    fit = BlockForPieces(cut.Size(), header, pieces);
  }
  if (fit.Exact) return fit.Block;
  const std::string& source = request.SourcePath;
  if (fit.More == 0) {
    throw WordedError(Kind::Refused, source,
                      Wording{&texts::PiecesAtMost,
                              {source, std::to_string(pieces), std::to_string(header), std::to_string(fit.Fewer)},
                              static_cast<uint64_t>(fit.Fewer)});
  }
  throw WordedError(Kind::Refused, source,
                    Wording{&texts::PiecesNotEven,
                            {source, std::to_string(pieces), std::to_string(header), std::to_string(fit.Fewer),
                             std::to_string(fit.More)}});
}

}  // namespace

SplitOutcome SplitFile(const SplitRequest& request, ProgressSink* progress) {
  RefuseTinyBlock(request);
  detail::RefuseNonRegularFile(request.SourcePath);
  RefuseUnprotectable(request);
  // What runs that died left beside this source, or in the temporary folder.
  SweepBeside(request.SourcePath);
  if (request.Compress) SweepTempFolder();
  try {
    const int64_t sourceSize = SourceSizeOf(request.SourcePath);
    const std::string folder = PieceFolderFor(request);
    int64_t block = request.BlockSize;
    CutPlan plan = PlanCut(request, sourceSize, block);
    // A set of a number of pieces: the block fits the bytes cut, known now
    // when the source is cut as it is, after packing otherwise.
    const bool cutAsItIs = !request.Compress || plan.StoredOnly;
    if (request.PieceCount > 0 && cutAsItIs) {
      block = BlockForPieceCount(request, plan, CutStream{{CutPart{request.SourcePath, sourceSize, sourceSize}}});
      plan = PlanCut(request, sourceSize, block);
    }
    detail::FilesToRemove temporary;
    const CutStream cut = MakeCut(request, plan, sourceSize, progress, temporary);
    if (request.PieceCount > 0 && !cutAsItIs) {
      block = BlockForPieceCount(request, plan, cut);
      plan.BeyondClassic = plan.LargeSource || block > MaxBlockSize;
    }

    SplitOutcome outcome;
    if (block > cut.Size() && !request.AllowSmallSet) {
      outcome.Result = SplitFileTooSmall;
      return outcome;
    }
    const ChosenHeader header = ChooseHeader(request, plan, cut, sourceSize, block);
    const std::string sourceName = ExtractFileName(request.SourcePath);
    // Checksums and recovery pieces of an earlier set of this name would
    // not match the new pieces.
    RemoveSetProtection(folder, sourceName);
    CutPieces(cut, header.Bytes, block, static_cast<int32_t>(header.PieceCount), request, header.Summary, folder,
              progress, outcome.Pieces);
    outcome.Header = header.Summary;
    outcome.BlockSize = block;
    outcome.Report = SplitReport(request.SourcePath, request.Compress, !request.Password.Empty(), outcome, ClassicText);
    outcome.StalePieces = StalePiecesAfter(folder, sourceName, static_cast<int32_t>(header.PieceCount));
    return outcome;
  } catch (...) {
    detail::RethrowAsPieceSetError(request.SourcePath);
  }
}

}  // namespace partexa
