// The packing side of staging: a source packed into containers written onto
// any stream (the pieces of a set being written, or a temporary file), and
// what a split reads its source through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/stream.h"
#include "partexa/recovery/sha256.h"

namespace partexa {

class CancelToken;
class EPLXStreamError;
class TPLXBlockReader;
class TPLXStream;

namespace detail {

// What a split reads its source through, a file or a stream: it counts the
// bytes, checks the cancel token at every read, and reports progress, as a
// percentage of `total` (each position shown at once) or, when the total is
// not known (total < 0), as the bytes read. It can take the chunked digest
// of what passes (recovery::ChunkedSha256, its chunks hashed on every
// core). A byte read ahead by More() is given again first.
class SourceFeed : public ForwardReader {
 public:
  SourceFeed(ByteStream& inner, std::string name, int64_t total, ProgressSink* progress, const CancelToken* cancel);

  // The chunked digest of every byte read from now on (Digest(), once).
  void HashAlong();
  recovery::Digest Digest();

  // Whether another byte follows: reads one ahead.
  bool More();
  // `prefix` (a stream of known size, read from where it stands) is given
  // before anything else, without being counted or hashed again: bytes that
  // passed once and are read back.
  void Prepend(ByteStream* prefix) { prefix_ = prefix; }
  // The source's bytes read so far (a prefix read again not counted).
  int64_t Taken() const { return taken_; }

  int64_t GetSize() override { return total_; }

 protected:
  int32_t ReadSome(uint8_t* buffer, int32_t count) override;

 private:
  void Report();

  ByteStream& inner_;
  ByteStream* prefix_ = nullptr;
  int64_t total_;
  ProgressSink* progress_;
  const CancelToken* cancel_;
  std::unique_ptr<recovery::ChunkedSha256> hash_;
  int64_t taken_ = 0;
  int shown_ = -1;
  bool ahead_ = false;
  uint8_t aheadByte_ = 0;
};

// The plain bytes of a container, block after block, decoded ahead on its
// workers (TPLXBlockReader): what was packed, to be packed again. A block
// that does not decode is damage (PieceSetError naming `name`).
class ContainerPlain : public ForwardReader {
 public:
  ContainerPlain(TPLXStream& container, std::string name);
  ~ContainerPlain() override;

  int64_t GetSize() override;  // the container's plain size

 protected:
  int32_t ReadSome(uint8_t* buffer, int32_t count) override;

 private:
  TPLXStream& container_;
  std::unique_ptr<TPLXBlockReader> reader_;
  std::vector<uint8_t> block_;
  std::size_t at_ = 0;
};

// One container written by PackInto: the plain bytes it holds and its length.
struct PackedPart {
  int64_t Plain = 0;
  int64_t Stored = 0;
};

// Packs what `source` gives from where it stands, until it ends or `limit`
// bytes are taken, into a new container at StagingLevelTable[levelIndex]
// (protected when `password`, code page 1252 bytes, is not empty) that
// fills `out` from its start (an empty stream: a file, or a SegmentView of
// a set being written). The bytes are those of a container file made from
// the same source. Failures of the container are worded as
// packing failures of `sourceName` (PieceSetError).
PackedPart PackInto(ByteStream& out, ByteStream& source, int64_t limit, uint8_t levelIndex,
                    const std::string& password, const std::string& sourceName);

// A failure of the container while packing `sourceName`, as the piece-set
// operations report it.
[[noreturn]] void ThrowPackingFailure(const EPLXStreamError& e, const std::string& sourceName);

}  // namespace detail
}  // namespace partexa
