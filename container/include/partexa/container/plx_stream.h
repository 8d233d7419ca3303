// The block stream engine: a random-access stream whose content lives,
// block-compressed and optionally encrypted, in another stream laid out as a
// container. A data stream that is not a container is passed straight through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "partexa/container/base_stream.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"

namespace partexa {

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

  int32_t PlainSize() const { return plainSize_; }
  int32_t PositionInPlain() const { return position_; }
  const TPLXContainerHeader& Header() const { return header_; }
  const TPLXHeadersArray& Headers() const { return *headers_; }

 private:
  bool IsPlain() const { return compressionLevel_ == clNone; }
  void ReloadIfModified();
  void CreateHeader(int32_t reservedSize);
  void SaveHeader();
  void PrepareBufferForWriting(const uint8_t* data, int32_t n, TPLXBlockRecord& record,
                               std::vector<uint8_t>& payload);
  // The plain bytes of block i; false when its payload cannot be read in full.
  bool LoadBlock(int32_t i, std::vector<uint8_t>& plain);
  void LoadBlockForRewrite(int32_t i, std::vector<uint8_t>& plain, const char* operation);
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
};

}  // namespace partexa
