/*
 * Moves data between plain streams and packed containers. SourceFeed passes a source on while it
 * counts, hashes and reports progress; ContainerPlain gives back a container's plain bytes block
 * by block; PackInto writes a new container from whatever stream it is given. Both readers hold
 * references, so the streams beneath must outlive them. Failures of the container leave here as
 * piece-set errors naming the source.
 */
#include "packing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "partexa/container/base_stream.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/container/plx_stream.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/memory.h"
#include "protection/protection.h"

namespace partexa::detail {

using Kind = PieceSetError::Kind;

SourceFeed::SourceFeed(ByteStream& inner, std::string name, int64_t total, ProgressSink* progress,
                       const CancelToken* cancel)
    : ForwardReader(std::move(name)), inner_(inner), total_(total), progress_(progress), cancel_(cancel) {
  // Shows the starting position before any read: 0 percent, or 100 for an empty source.
  Report();
}

// A second call keeps the running hash. Bytes read before the first call are not in the digest.
void SourceFeed::HashAlong() {
  if (!hash_) hash_ = std::make_unique<recovery::ChunkedSha256>(protection::HashThreads());
}

recovery::Digest SourceFeed::Digest() { return hash_ ? hash_->Final() : recovery::Digest{}; }

void SourceFeed::Report() {
  if (!progress_) return;
  if (total_ < 0) {
    progress_->SetBytes(taken_, -1);
    return;
  }
  const int percent =
      total_ == 0 ? 100
                  : static_cast<int>(std::lround(100.0 * static_cast<double>(taken_) / static_cast<double>(total_)));
  // Reports only a changed percentage. shown_ starts at -1, so even 0 gets through once; 1 byte of
  // 200 is 0.5 and rounds to 1.
  if (percent == shown_) return;
  shown_ = percent;
  progress_->SetPosition(percent);
  progress_->Show();
}

// Repeated calls read no further byte while one is waiting. That byte is neither counted nor
// hashed until ReadSome hands it out.
bool SourceFeed::More() {
  if (prefix_ && prefix_->Position() < prefix_->GetSize()) return true;
  prefix_ = nullptr;
  if (ahead_) return true;
  CheckCancel(cancel_);
  ahead_ = inner_.Read(&aheadByte_, 1) == 1;
  return ahead_;
}

int32_t SourceFeed::ReadSome(uint8_t* buffer, int32_t count) {
  CheckCancel(cancel_);
  if (prefix_) {
    // Returns before the hashing and counting below, as these bytes went through them the first
    // time.
    if (const int32_t again = prefix_->Read(buffer, count); again > 0) return again;
    prefix_ = nullptr;
  }
  int32_t got = 0;
  if (ahead_) {
    buffer[0] = aheadByte_;
    ahead_ = false;
    got = 1;
  }
  // A negative result counts as 0, so a failed read cannot take away the byte read ahead.
  if (got < count) got += std::max(inner_.Read(buffer + got, count - got), 0);
  if (hash_) hash_->Update(buffer, static_cast<std::size_t>(got));
  taken_ += got;
  Report();
  return got;
}

ContainerPlain::ContainerPlain(TPLXStream& container, std::string name)
    : ForwardReader(std::move(name)), container_(container), reader_(std::make_unique<TPLXBlockReader>(container)) {}

ContainerPlain::~ContainerPlain() {
  // The reader must go first: members are destroyed in reverse order, which would free block_
  // before it.
  reader_.reset();
  if (container_.IsProtected()) SecureWipeBuffer(block_);
}

int64_t ContainerPlain::GetSize() { return container_.PlainSize(); }

int32_t ContainerPlain::ReadSome(uint8_t* buffer, int32_t count) {
  // Also true at the start, when both are 0. A block may be handed out over several calls.
  if (at_ == block_.size()) {
    at_ = 0;
    bool got = false;
    try {
      got = reader_->Next(block_);
    } catch (const EPLXStreamError& e) {
      throw PieceSetError(Kind::DamagedData, Name(), Name() + ": " + e.what());
    }
    if (!got) {
      block_.clear();
      // Running out of blocks is the end only once the full plain size was delivered.
      if (Position() < GetSize()) throw PieceSetError(Kind::DamagedData, Name(), Name() + ": a block written is missing");
      return 0;
    }
  }
  const auto n = static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(count), block_.size() - at_));
  std::memcpy(buffer, block_.data() + at_, static_cast<std::size_t>(n));
  at_ += static_cast<std::size_t>(n);
  return n;
}

PackedPart PackInto(ByteStream& out, ByteStream& source, int64_t limit, uint8_t levelIndex,
                    const std::string& password, const std::string& sourceName) {
  if (levelIndex >= kStagingLevelCount) {
    throw PieceSetError(Kind::Refused, sourceName,
                        "invalid compression level index " + std::to_string(levelIndex) + " (0 to " +
                            std::to_string(kStagingLevelCount - 1) + ")");
  }
  const uint8_t level = StagingLevelTable[levelIndex];
  if (level == clNone) {
    throw PieceSetError(Kind::Refused, sourceName, "the level \"none\" stores the data as it is: nothing to pack");
  }
  try {
    TPLXStream container(&out, true, password, level, 0);
    PackedPart part;
    part.Plain = container.AppendFromStream(&source, limit);
    // Equals the container's length only because out was empty at the start.
    part.Stored = out.GetSize();
    return part;
  } catch (const EPLXStreamError& e) {
    ThrowPackingFailure(e, sourceName);
  }
}

// The lambda copies the name and keeps a pointer to a lasting text, so the message can be
// translated after e is gone.
void ThrowPackingFailure(const EPLXStreamError& e, const std::string& sourceName) {
  // A new container holds no damaged data and asks for no password: what
  // fails while packing is the disk, a compressor or the request.
  throw WordedError(e.GetKind() == EPLXStreamError::Kind::Refused ? Kind::Refused : Kind::Io, sourceName,
                    [sourceName, why = LowerFailureText(e)](Translator t) {
                      return FillText(t(texts::PackingFailed), {sourceName, t(*why)});
                    });
}

}  // namespace partexa::detail
