// Cutting a file into a piece set beside it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "cleanup.h"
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
    if (p.Size < 0) throw PieceSetError(Kind::Io, p.Path, p.Path + ": the packed file vanished while it was made");
  }
  return cut;
}

// A set stored without compression whose data begins like a container
// would be taken for one by the joiner: such data goes into the set as it
// is, marked uncompressed.
bool LooksLikeContainer(const std::string& path, int64_t cutSize) {
  if (cutSize < TPLXContainerHeader::kEncodedLength) return false;
  FileStream cut(path, fmOpenRead | fmShareDenyWrite);
  std::array<uint8_t, kContainerSignature.size()> head{};
  const int32_t got = cut.Read(head.data(), static_cast<int32_t>(head.size()));
  return got == static_cast<int32_t>(head.size()) && head == kContainerSignature;
}

// Pieces kept open until they are flushed; beyond this, the oldest is flushed.
constexpr std::size_t kMaxUnflushed = 64;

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
      if (got != step) {
        throw PieceSetError(Kind::Io, in_->Path(),
                            in_->Path() + ": the file changed while it was being cut (it ended after " +
                                std::to_string(partOffset_ + got) + " of " + std::to_string(cut_.Parts[part_].Size) +
                                " bytes)");
      }
      partOffset_ += got;
      count -= got;
      advanced(got);
    }
  }

 private:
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

// Writes every piece under a temporary name beside the source; the pieces
// take their names only once all of them are complete and on the disk (see
// CommitAll), so an older set of the same names stays whole until then.
// Every piece is listed in `written` with its final path and size.
void CutPieces(const CutStream& cut, const std::vector<uint8_t>& header, int64_t block, int32_t pieceCount,
               const SplitRequest& request, const PieceSetHeader* classic, const std::string& folder,
               ProgressSink* progress, std::vector<PieceFile>& written) {
  const std::string sourceName = ExtractFileName(request.SourcePath);
  const int64_t cutSize = cut.Size();
  CutReader reader(cut);
  int64_t total = 0;
  std::vector<std::unique_ptr<AtomicFile>> pieces;  // removed again unless committed
  pieces.reserve(static_cast<std::size_t>(std::min(pieceCount, int32_t{65536})));
  std::size_t sealed = 0;  // pieces before this one are flushed and closed
  std::vector<uint8_t> observed;  // a piece read back for request.Observer
  for (int32_t i = 1; i <= pieceCount; ++i) {
    CheckCancel(request.Cancel);
    const auto offset = static_cast<int64_t>(i == 1 ? header.size() : 0);
    const int64_t want = std::min<int64_t>(block - offset, cutSize - total);
    const std::string name = PieceName(sourceName, i);
    pieces.push_back(std::make_unique<AtomicFile>(folder + name, sourceName));
    FileStream& piece = pieces.back()->Stream();
    if (offset > 0) piece.WriteBuffer(header.data(), static_cast<int32_t>(offset));
    reader.CopyTo(piece, want, [&](int64_t step) {
      // The disk starts on what was copied at once; waiting for it comes
      // later, for many pieces together.
      ::sync_file_range(piece.Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
      CheckCancel(request.Cancel);
      total += step;
      if (progress && cutSize > 0) progress->SetPosition(static_cast<int>(std::nearbyint(100.0 * static_cast<double>(total) /
                                                                          static_cast<double>(cutSize))));
    });
    if (request.Observer) {
      // The piece was copied by the kernel; its bytes are read back from the
      // temporary file while they are still in the page cache (the source is
      // not read twice).
      const auto size = static_cast<std::size_t>(offset + want);
      if (observed.size() < size) observed.resize(size);
      std::size_t done = 0;
      while (done < size) {
        const ssize_t got = ::pread(piece.Handle(), observed.data() + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          throw PieceSetError(Kind::Io, pieces.back()->TempPath(),
                              pieces.back()->TempPath() + ": the piece just written could not be read back");
        }
        done += static_cast<std::size_t>(got);
      }
      request.Observer->OnPiece(*classic, i, observed.data(), static_cast<int32_t>(size), static_cast<int32_t>(offset));
    }
    if (pieces.size() - sealed > kMaxUnflushed) pieces[sealed++]->Seal();
    written.push_back(PieceFile{folder + name, offset + want});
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

}  // namespace

SplitOutcome SplitFile(const SplitRequest& request, ProgressSink* progress) {
  const int64_t block = request.BlockSize;
  if (block < HeaderSize + 1) {
    throw PieceSetError(Kind::Refused, request.SourcePath,
                        "invalid block size " + std::to_string(block) +
                            " bytes: a block holds the 17-byte header and at least one byte of data, "
                            "so it must be 18 bytes or more");
  }
  detail::RefuseNonRegularFile(request.SourcePath);
  RefuseUnprotectable(request);
  // What runs that died left beside this source, or in the temporary folder.
  SweepBeside(request.SourcePath);
  if (request.Compress) SweepTempFolder();
  try {
    int64_t sourceSize = 0;
    {
      FileStream source(request.SourcePath, fmOpenRead | fmShareDenyWrite);
      sourceSize = source.GetSize();
    }
    std::string folder = ExtractFilePath(request.SourcePath);
    if (!request.OutputFolder.empty()) {
      folder = request.OutputFolder;
      if (folder.back() != '/') folder += '/';
    }
    // The classic record holds sources below 2 GiB and pieces up to 7 MB;
    // beyond, the extended one. A large source is never staged as it is
    // (level "none"): it is cut directly, as a set stored without compression.
    const bool largeSource = sourceSize >= CurrentLargeSetLimits().ExtendedFrom;
    const bool beyondClassic = largeSource || block > MaxBlockSize;
    const bool storedOnly =
        request.Compress && request.LevelIndex < kStagingLevelCount && StagingLevelTable[request.LevelIndex] == clNone;
    const bool stage = request.Compress && !(beyondClassic && storedOnly);
    if (beyondClassic && request.Observer) {
      throw PieceSetError(Kind::Refused, request.SourcePath,
                          "checksums and recovery pieces are not made for a set in the extended format "
                          "(a source of 2 GiB or more, or blocks above 7 MB) yet");
    }

    detail::FilesToRemove temporary;
    CutStream cut;
    if (stage) {
      cut = StageCut(request, sourceSize, largeSource && !storedOnly, progress, temporary);
    } else {
      cut.Parts.push_back(CutPart{request.SourcePath, sourceSize, sourceSize});
    }
    const int64_t cutSize = cut.Size();

    SplitOutcome outcome;
    if (block > cutSize && !request.AllowSmallSet) {
      outcome.Result = SplitFileTooSmall;
      return outcome;
    }

    SetSummary summary;
    const bool extended = beyondClassic || cutSize >= kFormatLimit || cut.Parts.size() > 1;
    std::vector<uint8_t> headerBytes;
    int64_t pieceCount = 0;
    PieceSetHeader classic;  // with !extended
    if (extended && request.Observer) {
      throw PieceSetError(Kind::Refused, request.SourcePath,
                          "checksums and recovery pieces are not made for a set in the extended format "
                          "(a source of 2 GiB or more, or blocks above 7 MB) yet");
    }
    if (!extended) {
      pieceCount = (cutSize + HeaderSize + block - 1) / block;
      classic.PieceCount = static_cast<int32_t>(pieceCount);
      classic.SourceSize = static_cast<int32_t>(sourceSize);
      classic.CutSize = static_cast<int32_t>(cutSize);
      classic.Compressed = request.Compress ? 1 : 0;
      if (storedOnly && LooksLikeContainer(cut.Parts.front().Path, cutSize)) classic.Compressed = 0;
      classic.HasPassword = request.Password.Empty() ? 0 : 1;
      headerBytes.resize(HeaderSize);
      classic.EncodeTo(headerBytes.data());
      summary.Compressed = classic.Compressed;
      summary.HasPassword = classic.HasPassword;
    } else {
      ExtendedPieceSetHeader header;
      header.SourceSize = sourceSize;
      header.CutSize = cutSize;
      header.BlockSize = block;
      // Data stored as it is (level "none" included) is marked unpacked;
      // packed data is listed container by container.
      header.Compressed = stage && !storedOnly;
      header.HasPassword = header.Compressed && !request.Password.Empty();
      if (header.Compressed) {
        for (const CutPart& p : cut.Parts) header.Segments.push_back(ExtendedSegment{p.PlainSize, p.Size});
      }
      const int64_t length = header.EncodedLength();
      if (block <= length) {
        throw PieceSetError(Kind::Refused, request.SourcePath,
                            "invalid block size " + std::to_string(block) + " bytes: a set of this size starts with a " +
                                std::to_string(length) + "-byte header, so its blocks must be " +
                                std::to_string(length + 1) + " bytes or more");
      }
      pieceCount = ExtendedPieceSetHeader::PiecesFor(cutSize, length, block);
      if (pieceCount > std::numeric_limits<int32_t>::max()) {
        throw PieceSetError(Kind::Refused, request.SourcePath,
                            "a block of " + std::to_string(block) + " bytes would cut the file into " +
                                std::to_string(pieceCount) + " pieces; choose a larger block");
      }
      header.PieceCount = static_cast<int32_t>(pieceCount);
      headerBytes = header.Encode();
      summary.Extended = true;
      summary.Compressed = header.Compressed;
      summary.HasPassword = header.HasPassword;
    }

    // Checksums and recovery pieces of an earlier set of this name would
    // not match the new pieces.
    RemoveSetProtection(folder, ExtractFileName(request.SourcePath));
    CutPieces(cut, headerBytes, block, static_cast<int32_t>(pieceCount), request, extended ? nullptr : &classic,
              folder, progress, outcome.Pieces);
    summary.PieceCount = static_cast<int32_t>(pieceCount);
    summary.SourceSize = sourceSize;
    summary.CutSize = cutSize;
    summary.Length = static_cast<int64_t>(headerBytes.size());
    outcome.Header = summary;
    outcome.Report = SplitReport(request.SourcePath, request.Compress, !request.Password.Empty(), outcome, ClassicText);
    outcome.StalePieces =
        StalePiecesAfter(folder, ExtractFileName(request.SourcePath), static_cast<int32_t>(pieceCount));
    return outcome;
  } catch (...) {
    detail::RethrowAsPieceSetError(request.SourcePath);
  }
}

}  // namespace partexa
