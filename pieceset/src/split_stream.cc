// Cutting a stream (standard input) into a piece set. Its length is learned
// only at its end, and the set must be the one a file of the same bytes
// gives: which header the first piece starts with, how long it is, and
// whether a packed source is one container or segments all depend on that
// length. The rule (docs/format.md, "Sets cut from a stream"): the pieces
// are written as if the stream were to end below the next threshold, and
// what was written is laid out again once it proves larger.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "packing.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/container/plx_stream.h"
#include "partexa/pieceset/passwords.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/worker.h"
#include "split_steps.h"

namespace partexa::detail {

namespace {

// A stream cut as it is is read in steps of this size.
constexpr std::size_t kReadStep = std::size_t{1} << 20;

constexpr int64_t kContainerHead = TPLXContainerHeader::kEncodedLength;

// Reads a stream a step ahead, on a thread of its own, while the caller
// writes the step before: the stream's writer and the disk are kept busy
// together instead of in turn. The feed (its progress and digest included)
// is read on that thread only, one step at a time.
class ReadAhead {
 public:
  // `abandoned` is set once the caller gives up (a write failed): the
  // stream's reader stops at its next read or wait for bytes.
  ReadAhead(SourceFeed& feed, std::atomic<bool>& abandoned) : feed_(feed), abandoned_(abandoned) { Post(); }
  ~ReadAhead() {
    abandoned_ = true;
    reader_.reset();  // waits for the step being read
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next step: kReadStep bytes, fewer only at the stream's end (after
  // which there is no next). Raises the read's failure.
  const std::vector<uint8_t>& Next() {
    reader_->Wait();
    std::swap(ahead_, current_);
    if (current_.size() == kReadStep) Post();
    return current_;
  }

 private:
  void Post() {
    reader_->Post([this] {
      ahead_.resize(kReadStep);
      std::size_t got = 0;
      while (got < ahead_.size() && !abandoned_) {
        const int32_t n = feed_.Read(ahead_.data() + got, static_cast<int32_t>(ahead_.size() - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ahead_.resize(got);
    });
  }

  SourceFeed& feed_;
  std::atomic<bool>& abandoned_;
  std::vector<uint8_t> ahead_, current_;
  std::optional<Worker> reader_{std::in_place};  // last: it stops first
};

// As it is (raw, or level "none"). The pieces start as a classic set's
// (unless the block alone asks for the extended header); once the stream
// reaches the size from which a file gets the extended header, what was
// written is laid out again, once, after the longer header.
SplitOutcome CutStream(const SplitRequest& request, const std::string& folder, const std::string& name,
                       SourceFeed& feed, std::atomic<bool>& abandoned, bool storedAsPacked) {
  SetShape shape;
  shape.Extended = request.BlockSize > MaxBlockSize;
  const int64_t extendedFrom = std::min(CurrentLargeSetLimits().ExtendedFrom, kClassicLimit);
  auto writer = std::make_unique<SetWriter>(folder, name, request.BlockSize, shape.HeaderLength(), request.Cancel);
  {
    ReadAhead stream(feed, abandoned);
    for (;;) {
      const std::vector<uint8_t>& step = stream.Next();
      const auto got = static_cast<int64_t>(step.size());
      if (got > 0) writer->WriteAt(writer->GetSize(), step.data(), got);
      if (!shape.Extended && writer->GetSize() >= extendedFrom) {
        shape.Extended = true;
        RefuseBlockBelow(request, shape.HeaderLength());
        writer = writer->Relaid(shape.HeaderLength());
      }
      if (step.size() < kReadStep) break;
    }
  }
  const int64_t size = writer->GetSize();
  const uint8_t compressed = storedAsPacked && !shape.Extended && !StartsLikeContainer(*writer) ? 1 : 0;
  return FinishSplit(request, *writer, EncodeSetHeader(request, shape, size, size, {}, compressed));
}

// Packed. The stream goes into one container, as a file below the segment
// threshold would; when it reaches that threshold, the container written so
// far is decoded and packed again into segments in a new layout (the header
// grows by the segments' table), after which the stream goes on into
// segments. The layout guesses one segment more than the threshold needs;
// another count lays the pieces out once more at the end.
SplitOutcome PackStream(const SplitRequest& request, const std::string& folder, const std::string& name,
                        SourceFeed& feed) {
  const LargeSetLimits limits = CurrentLargeSetLimits();
  const SecretString password(PasswordBytes(request.Password.Str(), kMaxSplitPasswordLength));
  const std::string& source = request.SourcePath;
  SetShape shape;
  shape.Packed = true;
  shape.Segments = 1;
  shape.Extended = request.BlockSize > MaxBlockSize;
  if (shape.Extended) RefuseBlockBelow(request, shape.HeaderLength());
  auto writer = std::make_unique<SetWriter>(folder, name, request.BlockSize, shape.HeaderLength(), request.Cancel);
  // A file of fewer bytes than this is one container.
  const int64_t single = std::min(limits.ExtendedFrom, kClassicLimit) - 1;
  auto view = std::make_unique<SegmentView>(*writer, kContainerHead);
  const PackedPart first = PackInto(*view, feed, single, request.LevelIndex, password.Str(), source);
  view->Close();
  if (first.Plain < single || !feed.More()) {
    const std::vector<ExtendedSegment> one{{first.Plain, first.Stored}};
    return FinishSplit(request, *writer, EncodeSetHeader(request, shape, first.Plain, writer->GetSize(), one, 1));
  }

  // Segments: the container so far is read back and packed again, then
  // the stream goes on.
  shape.Extended = true;
  const int64_t fewest = (limits.ExtendedFrom + limits.SegmentPlain - 1) / limits.SegmentPlain;
  shape.Segments = static_cast<std::size_t>(fewest + 1);
  if (request.BlockSize <= shape.HeaderLength()) shape.Segments = static_cast<std::size_t>(fewest);
  RefuseBlockBelow(request, shape.HeaderLength());
  auto segmented = std::make_unique<SetWriter>(folder, name, request.BlockSize, shape.HeaderLength(), request.Cancel);
  std::vector<ExtendedSegment> segments;
  auto packSegment = [&] {
    SegmentView part(*segmented, kContainerHead);
    const PackedPart packed = PackInto(part, feed, limits.SegmentPlain, request.LevelIndex, password.Str(), source);
    part.Close();
    segments.push_back(ExtendedSegment{packed.Plain, packed.Stored});
  };
  {
    TPLXStream written(view.get(), false, password.Str(), clNone, 0);
    ContainerPlain again(written, source);
    feed.Prepend(&again);
    while (again.Position() < again.GetSize()) packSegment();
    feed.Prepend(nullptr);
  }
  // The first layout goes once it has been read back.
  view.reset();
  writer.reset();
  while (segments.back().PlainSize == limits.SegmentPlain && feed.More()) packSegment();
  if (segments.size() > ExtendedPieceSetHeader::kMaxSegments) {
    throw PieceSetError(PieceSetError::Kind::Refused, source,
                        source + ": the stream is too long for a set (more than " +
                            std::to_string(ExtendedPieceSetHeader::kMaxSegments) + " segments)");
  }
  if (segments.size() != shape.Segments) {
    shape.Segments = segments.size();
    RefuseBlockBelow(request, shape.HeaderLength());
    segmented = segmented->Relaid(shape.HeaderLength());
  }
  int64_t sourceSize = 0;
  for (const ExtendedSegment& s : segments) sourceSize += s.PlainSize;
  return FinishSplit(request, *segmented,
                     EncodeSetHeader(request, shape, sourceSize, segmented->GetSize(), segments, 1));
}

}  // namespace

SplitOutcome SplitStream(const SplitRequest& request, const std::string& folder, const std::string& name,
                         ProgressSink* progress) {
  const CancelToken* cancel = request.Cancel;
  // A stream read ahead on a thread gives up when its reader is abandoned.
  std::atomic<bool> abandoned{false};
  DescriptorReader in(request.SourceFd, request.SourcePath, [cancel, &abandoned] {
    CheckCancel(cancel);
    if (abandoned) throw OperationCancelled();
  });
  SourceFeed feed(in, request.SourcePath, -1, progress, cancel);
  // Only a set marked packed records its source's digest; a raw stream's
  // pieces are its source. Level "none" learns at the end which it is.
  if (request.DigestSource && request.Compress) feed.HashAlong();
  const bool storedOnly = request.Compress && request.LevelIndex < kStagingLevelCount &&
                          StagingLevelTable[request.LevelIndex] == clNone;
  SplitOutcome outcome = request.Compress && !storedOnly ? PackStream(request, folder, name, feed)
                                                         : CutStream(request, folder, name, feed, abandoned, storedOnly);
  if (request.DigestSource && request.Compress && outcome.Result == SplitOk && outcome.Header.Compressed != 0) {
    outcome.SourceDigest = feed.Digest();
  }
  return outcome;
}

}  // namespace partexa::detail
