// The block stream engine: a random-access stream whose content lives,
// block-compressed and optionally encrypted, in another stream laid out as a
// container. A data stream that is not a container is passed straight through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "partexa/container/base_stream.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"

namespace partexa {

namespace container_detail {
class BlockPipeline;
}

// One entry per block: its record and the offset of the record.
class TPLXHeadersArray {
 public:
  TPLXHeadersArray();
  ~TPLXHeadersArray();
  TPLXHeadersArray(const TPLXHeadersArray&) = delete;
  TPLXHeadersArray& operator=(const TPLXHeadersArray&) = delete;

  void SetCount(int32_t n);
  void Add(const TPLXBlockRecord& record, uint32_t offset);

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  TPLXBlockRecord& Record(int32_t i) { return records_[static_cast<size_t>(i)]; }
  const TPLXBlockRecord& Record(int32_t i) const { return records_[static_cast<size_t>(i)]; }
  uint32_t Offset(int32_t i) const { return offsets_[static_cast<size_t>(i)]; }
  void SetOffset(int32_t i, uint32_t offset) { offsets_[static_cast<size_t>(i)] = offset; }

 private:
  int32_t growStep_ = 100;
  int32_t shrinkStep_ = 100;
  int32_t maxStep_ = 10000;
  int32_t capacity_ = 0;
  std::vector<TPLXBlockRecord> records_;
  std::vector<uint32_t> offsets_;
  int32_t count_ = 0;
};

class TPLXBlockReader;

class TPLXStream : public TPLXBaseCompressedStream {
 public:
  // Opens the container in `dataStream` (not owned), or with `createNew`
  // starts a new, empty one at `level` (at clNone: an empty plain stream).
  // An existing container keeps its own level; a stream that is not a
  // container is plain data whatever level was asked for.
  TPLXStream(ByteStream* dataStream, bool createNew, const std::string& password, uint8_t level,
             int32_t reservedSize);
  ~TPLXStream() override;

  void SetSize(int32_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, SeekOrigin origin) override;

  void SaveToStream(ByteStream* dest, bool ignoreErrors = false) override;
  void LoadFromStream(ByteStream* source) override;
  void SaveToFile(const std::string& fileName) override;
  void LoadFromFile(const std::string& fileName) override;
  // Packs what `source` gives from where it stands, until a read gives
  // nothing or `limit` bytes are taken, after the content (empty, or whole
  // blocks): the blocks LoadFromStream makes of the same bytes, on the same
  // workers. For a source whose length is not known (a pipe). Gives the
  // bytes taken; reports no progress (the source knows what it gave).
  int64_t AppendFromStream(ByteStream* source, int64_t limit);

  // The size of the data stream.
  int32_t GetCompressedSize() override;
  double GetCompressionRate() override;
  // Refused: a container keeps the level its header names. Throws unless
  // `level` is the current one.
  void SetCompressionLevel(uint8_t level) override;
  bool IsProtected() override;
  // The wrapper around the data stream; writing through it makes the engine
  // reload the headers before its next operation.
  TPLXBaseStream* GetDataStream() override;

  // Reads the layout again from the data stream.
  void LoadHeaders();
  // Recomputes CompressedSize and CompressionRate.
  void UpdateStatistics();

  // Worker threads for whole-content copies (LoadFromStream, SaveToStream)
  // and block readers: 0 takes ResolveThreadCount's choice, 1 is the
  // one-thread path. The bytes written are the same at every count.
  void SetThreads(int threads) { threads_ = threads < 0 ? 0 : threads; }
  // The count a copy would use now. A copy never starts more workers than
  // it has blocks, and copies a single block on the calling thread.
  int EffectiveThreads() const;

  // After a failed password check of the container that `info` describes
  // (read from `data`): why its header is damaged rather than the password
  // wrong, or empty when nothing shows it. A field written as a fixed value
  // (the version, the reserved bytes, the encryption flag) that holds
  // another; or a first block that `password` (code page 1252 bytes)
  // decrypts and decodes to its size and CRC: the password is then right
  // and the check block or its CRC is what is damaged. Under a wrong
  // password the payload decrypts to noise that no decoder takes to the
  // block's CRC. The position of `data` is kept.
  static std::string PasswordCheckDamage(ByteStream& data, const TPLXContainerInfo& info,
                                         const std::string& password);

  int32_t PlainSize() const { return plainSize_; }
  const TPLXContainerHeader& Header() const { return header_; }
  const TPLXHeadersArray& Headers() const { return *headers_; }

 private:
  friend class TPLXBlockReader;

  bool IsPlain() const { return compressionLevel_ == clNone; }
  // The workers of a copy of `blocks` blocks: EffectiveThreads(), but no
  // more than the blocks, and 1 (no thread started) for one block or none.
  int WorkersFor(int64_t blocks) const;
  // The level blocks are packed and decoded at: the header's, unless it is
  // no level of this kind of container (then no method: every block fails).
  uint8_t CodingLevel() const;
  static uint8_t CodingLevelOf(const TPLXContainerHeader& h);
  // A modern container is never exactly as long as the plain data it holds
  // (a reader of the classic format would take it for plain data, which a
  // set stored at level "none" holds): when it would be, one zero byte goes
  // after the last block.
  void KeepLengthOffPlainSize();
  void ReloadIfModified();
  void CreateHeader(int32_t reservedSize);
  void SaveHeader();
  void PrepareBufferForWriting(const uint8_t* data, int32_t n, TPLXBlockRecord& record,
                               std::vector<uint8_t>& payload);
  // The plain bytes of block i; false when its payload cannot be read in full.
  bool LoadBlock(int32_t i, std::vector<uint8_t>& plain);
  // The two halves of LoadBlock: reading the payload (false as above), and
  // decoding it, which touches no member and runs on any thread.
  bool ReadPayload(int32_t i, std::vector<uint8_t>& payload);
  static bool DecodePayload(const TPLXBlockRecord& rec, std::vector<uint8_t>& payload, uint8_t level,
                            const std::string* password, bool ignoreErrors, std::vector<uint8_t>& plain);
  // PrepareBufferForWriting without members, for any thread.
  static void PackBlock(const uint8_t* data, int32_t n, uint8_t level, const std::string* password,
                        TPLXBlockRecord& record, std::vector<uint8_t>& payload);
  // Puts a packed block after the last one, exactly as Write does for a
  // write of record.plainSize bytes that starts a new block at the end.
  void AppendPackedBlock(TPLXBlockRecord record, const std::vector<uint8_t>& payload);
  // Packs the blocks that `next` fills (false: no more) on `workers`
  // threads and appends them in order, calling `appended` with the plain
  // size reached after each.
  void PackInOrder(int workers, const std::function<bool(std::vector<uint8_t>&)>& next,
                   const std::function<void(int64_t)>& appended);
  // Whether the content is whole blocks of blockSize (the last one shorter),
  // which the pipelined copies rely on.
  bool BlocksAreRegular() const;
  void LoadBlockForRewrite(int32_t i, std::vector<uint8_t>& plain, const char* operation);

  // The steps of Write. A write past the end first fills the gap with
  // zeros (false when that failed). Then every block the write touches,
  // and every block that moves because one before it grew, is packed again
  // (PlanWrite: the records, their offsets, the payloads in
  // writePayloads_), before anything is written (CommitWrite).
  struct WritePlan {
    int32_t first = 0;     // the first block rewritten
    int32_t newCount = 0;  // blocks once written
    int64_t newPlain = 0;  // plain size once written
    int64_t end = 0;       // position once written
    std::vector<TPLXBlockRecord> records;  // blocks first, first + 1, ...
    std::vector<int64_t> offsets;
    double progress = 0;  // where progress stands once planned
  };
  bool FillGapBeforePosition();
  // The two ways of SetSize: zeros written at the end, or the blocks past
  // the new end dropped and the one it cuts packed again.
  void ExtendWithZeros(int32_t newSize);
  void Truncate(int32_t newSize);
  WritePlan PlanWrite(const uint8_t* in, int64_t start, int64_t end);
  void CommitWrite(const WritePlan& plan);
  void Encrypt(uint8_t* data, size_t n);
  void Decrypt(uint8_t* data, size_t n);
  bool DataStreamWritable() const;

  std::unique_ptr<TPLXBaseStream> storage_;
  std::unique_ptr<TPLXHeadersArray> headers_;
  ByteStream* data_ = nullptr;
  int32_t plainSize_ = 0;
  int32_t position_ = 0;
  TPLXContainerHeader header_;
  // Working buffers kept between calls, so that a block-by-block copy does
  // not allocate fresh memory for every block.
  std::vector<uint8_t> blockBuffer_;
  std::vector<uint8_t> loadedBuffer_;
  std::vector<uint8_t> payloadBuffer_;
  std::vector<std::vector<uint8_t>> writePayloads_;
  int threads_ = 0;
};

// Gives the plain bytes of a container's blocks one after another, decoded
// up to 2 x N blocks ahead on N worker threads (N from the stream's
// EffectiveThreads(), at most the block count; at 1 every block is decoded
// when it is asked for).
// The stream must not be used otherwise while a reader lives.
class TPLXBlockReader {
 public:
  explicit TPLXBlockReader(TPLXStream& stream, bool ignoreErrors = false);
  // Stops the workers: a block being decoded is finished first.
  ~TPLXBlockReader();
  TPLXBlockReader(const TPLXBlockReader&) = delete;
  TPLXBlockReader& operator=(const TPLXBlockReader&) = delete;

  // The next block's plain bytes into `plain` (its old buffer is reused).
  // False when that block's payload cannot be read in full from the data
  // stream; a damaged block raises the EPLXStreamError that Read raises for
  // it, and a failure reading the data stream is raised at its block.
  bool Next(std::vector<uint8_t>& plain);
  int32_t NextIndex() const { return next_; }

 private:
  TPLXStream& stream_;
  bool ignoreErrors_;
  int32_t next_ = 0;
  int32_t submitted_ = 0;
  std::unique_ptr<container_detail::BlockPipeline> pipeline_;
};

}  // namespace partexa
