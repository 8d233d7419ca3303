/*
 * Presents a chain of separately packed, optionally encrypted blocks as one seekable stream of
 * plain bytes. Loading decodes the header and walks the chain into a table of records and offsets;
 * reads and writes find their blocks through that table. Data that holds no container is passed
 * straight through to the storage. Operations reload the table first when the storage is marked
 * modified, and a failed write sets that mark. Bulk copies may pack or unpack on worker threads,
 * but the data stream itself is read and written by the calling thread.
 */
#include "partexa/container/plx_stream.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>

#include "chain.h"
#include "pipeline.h"
#include "glue.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "partexa/container/threads.h"

namespace partexa {

using container_detail::kHeaderLength;
using container_detail::kRecordLength;

namespace {

// Held as int64_t so that comparisons and std::min against it are done in 64 bits, before a result
// is narrowed to the 32-bit positions and sizes of the format.
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// getrandom may return fewer bytes than asked, or be interrupted by a signal, so the loop goes on
// until n bytes are filled. Any other error throws, so no caller carries on with a partly filled
// buffer.
void FillRandom(uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw FileError("", errno, "cannot draw random bytes from the system");
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
}

}  // namespace

// --- TPLXHeadersArray --------------------------------------------------------

TPLXHeadersArray::TPLXHeadersArray() { SetCount(0); }

TPLXHeadersArray::~TPLXHeadersArray() { SetCount(0); }

// Sets how many entries are in use and sizes both vectors together, so that index i means the same
// block in each. Capacity grows to the larger of n and the old capacity plus a step, and the step
// doubles up to maxStep_, so a run of Add calls can share one resize. Zero or less frees
// everything.
void TPLXHeadersArray::SetCount(int32_t n) {
  if (n <= 0) {
    records_.clear();
    offsets_.clear();
    records_.shrink_to_fit();
    offsets_.shrink_to_fit();
    capacity_ = 0;
    count_ = 0;
    return;
  }
  if (n > capacity_) {
    growStep_ = std::min(growStep_ * 2, maxStep_);
    int64_t grown = int64_t{capacity_} + growStep_;
    capacity_ = grown > n ? static_cast<int32_t>(grown) : n;
    records_.resize(static_cast<size_t>(capacity_));
    offsets_.resize(static_cast<size_t>(capacity_));
  } else if (n < count_) {
    // A small drop keeps the storage. Entries from n up to capacity_ then still hold old values,
    // which is why they are reset when they come back into use.
    if (capacity_ - n > shrinkStep_) {
      shrinkStep_ = std::min(shrinkStep_ * 2, maxStep_);
      records_.resize(static_cast<size_t>(n));
      offsets_.resize(static_cast<size_t>(n));
      records_.shrink_to_fit();
      offsets_.shrink_to_fit();
      capacity_ = n;
    }
  }
  // Entries coming back into use start empty.
  for (int32_t i = count_; i < n; ++i) {
    records_[static_cast<size_t>(i)] = TPLXBlockRecord{};
    offsets_[static_cast<size_t>(i)] = 0;
  }
  count_ = n;
}

void TPLXHeadersArray::Add(const TPLXBlockRecord& record, uint32_t offset) {
  SetCount(count_ + 1);
  records_[static_cast<size_t>(count_ - 1)] = record;
  offsets_[static_cast<size_t>(count_ - 1)] = offset;
}

// --- TPLXStream: construction and layout ---------------------------------------

TPLXStream::TPLXStream(ByteStream* dataStream, bool createNew, const std::string& password, uint8_t level,
                       int32_t reservedSize) {
  SetCopyBufferSize(kDefaultCopyBufferSize);
  SetProgressMuted(false);
  if (dataStream == nullptr) throw EPLXStreamError("TPLXStream.Create - data stream = nil.", EPLXStreamError::Kind::Refused);
  data_ = dataStream;
  storage_ = std::make_unique<TPLXBaseStream>(dataStream);
  compressionLevel_ = level;
  headers_ = std::make_unique<TPLXHeadersArray>();
  // The password must be in place before CreateHeader and LoadHeaders run: the first encrypts the
  // check block with it, the second tests it.
  SetPassword(password);
  if (createNew) {
    if (level != clNone) {
      CreateHeader(reservedSize);
    } else {
      // Level clNone has no header at all. The emptied stream is too short for one, so LoadHeaders
      // below settles on plain mode.
      storage_->SetSize(0);
    }
  }
  storage_->SetPosition(0);
  plainSize_ = 0;
  LoadHeaders();
  position_ = 0;
  SetProgressMuted(false);
  // The parallel copies need a copy buffer of exactly one block. For plain data UpdateStatistics
  // has already put the default copy buffer size in blockSize.
  SetCopyBufferSize(header_.blockSize);
}

TPLXStream::~TPLXStream() {
  // The working buffers of a protected container hold plain bytes.
  if (!header_.IsEncrypted()) return;
  SecureWipeBuffer(blockBuffer_);
  SecureWipeBuffer(loadedBuffer_);
  SecureWipeBuffer(payloadBuffer_);
  for (std::vector<uint8_t>& payload : writePayloads_) SecureWipeBuffer(payload);
}

void TPLXStream::CreateHeader(int32_t reservedSize) {
  // The header, the reserved area and at least one record must end within the 32-bit offsets that
  // the chain uses. The sum is made in 64 bits, so a huge reservedSize cannot wrap round and pass.
  if (reservedSize < 0 || int64_t{kHeaderLength} + reservedSize + kRecordLength > kMaxInt32)
    throw EPLXStreamError("TPLXStream.Create - invalid reserved size.", EPLXStreamError::Kind::Refused);
  header_ = TPLXContainerHeader{};
  header_.SetSignature(compressionLevel_);
  header_.blockSize = BlockSizeForLevel(compressionLevel_);
  header_.blockCount = 0;
  header_.reservedSize = reservedSize;
  if (!password_.empty()) {
    header_.encrypted = 1;
    FillRandom(header_.checkBlock.data(), header_.checkBlock.size());
    // The CRC is taken before the random bytes are encrypted. LoadHeaders decrypts the block with
    // the password it was given and compares CRCs, so the password itself is not needed in the
    // header.
    header_.checkCrc = Crc32Update(0, header_.checkBlock.data(), kCheckBlockLength);
    Encrypt(header_.checkBlock.data(), header_.checkBlock.size());
  }
  header_.level = compressionLevel_;
  header_.reserved1 = 0;
  header_.reserved2 = 0;
  storage_->SetSize(0);
  storage_->SetPosition(0);
  uint8_t raw[kHeaderLength];
  header_.EncodeTo(raw);
  if (storage_->Write(raw, kHeaderLength) != kHeaderLength)
    throw EPLXStreamError(
        "TPLXStream.Create - error writing to data stream. May be data stream in read only mode.",
        EPLXStreamError::Kind::Io);
  // The reserved area is left to its owner, but it exists: zero bytes up to
  // the first record, so that a reader finds the area inside the file.
  if (reservedSize > 0) storage_->SetSize(kHeaderLength + reservedSize);
}

// Leaves the storage position just behind the header, so a caller that goes on writing elsewhere
// has to seek first, as KeepLengthOffPlainSize does.
void TPLXStream::SaveHeader() {
  uint8_t raw[kHeaderLength];
  header_.EncodeTo(raw);
  storage_->Seek(0, SeekOrigin::Beginning);
  storage_->WriteBuffer(raw, kHeaderLength);
}

// A FileStream can say whether it was opened for writing; any other kind of stream is taken to be
// writable.
bool TPLXStream::DataStreamWritable() const {
  if (auto* file = dynamic_cast<FileStream*>(data_)) return file->Writable();
  return true;
}

// Rebuilds the header, the block table and the sizes from the data stream, and puts the storage
// position back afterwards. The checks run in a fixed order: length, header, kind, password,
// header fields, chain. Data too short for a header, or whose header describes no container, turns
// the object into a plain stream; a later check that fails throws.
void TPLXStream::LoadHeaders() {
  using namespace container_detail;
  storage_->SetModified(false);
  int64_t saved = storage_->Position();
  compressedSize_ = 0;
  storage_->Seek(0, SeekOrigin::Beginning);
  int64_t dataSize = storage_->GetSize();

  auto becomePlain = [&] {
    compressionLevel_ = clNone;
    headers_->SetCount(0);
    plainSize_ = static_cast<int32_t>(std::min(dataSize, kMaxInt32));
    storage_->SetPosition(saved);
    UpdateStatistics();
  };
  if (dataSize < kHeaderLength) return becomePlain();
  uint8_t raw[kHeaderLength];
  if (ReadFully(*storage_, raw, kHeaderLength) != kHeaderLength) return becomePlain();
  header_.DecodeFrom(raw);
  // A classic level-0 header names no method: the whole stream is plain data.
  if (!header_.DescribesContainer()) return becomePlain();
  // A modern container of another version, or at a level this version does
  // not know, is refused before its password is looked at.
  ValidateKind(header_);

  if (header_.IsEncrypted()) {
    if (password_.empty()) throw EPLXStreamError("TPLXStream.LoadHeaders - no password specified.", EPLXStreamError::Kind::NoPassword);
    // A copy is decrypted, so header_ keeps the check block in its encrypted form. SaveHeader
    // writes that field back as it stands, and a decrypted one would make the next password check
    // fail.
    std::array<uint8_t, kCheckBlockLength> check = header_.checkBlock;
    Decrypt(check.data(), check.size());
    uint32_t crc = Crc32Update(0, check.data(), kCheckBlockLength);
    SecureWipe(check.data(), check.size());
    if (crc != header_.checkCrc) throw EPLXStreamError("TPLXStream.LoadHeaders - invalid password.", EPLXStreamError::Kind::WrongPassword);
  }
  ValidateHeader(header_, dataSize);

  headers_->SetCount(0);
  compressionLevel_ = header_.level;
  plainSize_ = 0;
  ChainWalk w = WalkChain(*storage_, header_, dataSize);
  for (size_t i = 0; i < w.records.size(); ++i) headers_->Add(w.records[i], w.offsets[i]);
  plainSize_ = static_cast<int32_t>(w.plainSize);
  if (w.cutShort || w.badLink) {
    header_.blockCount = headers_->Count();
    // A chain cut short is repaired in the data stream too, unless that
    // stream cannot be written; a bad link is only noted in memory.
    if (w.cutShort && DataStreamWritable()) {
      storage_->SetSize(static_cast<int32_t>(w.cutAt));
      SaveHeader();
      // The repair was this object's own write, so the mark is cleared to keep it from setting off
      // another reload.
      storage_->SetModified(false);
    }
  }
  storage_->SetPosition(saved);
  UpdateStatistics();
}

void TPLXStream::UpdateStatistics() {
  if (IsPlain()) {
    compressedSize_ = plainSize_;
    compressionRate_ = 0.0;
    header_.blockSize = kDefaultCopyBufferSize;
    return;
  }
  // Counts the header and the payloads, but not the block records or the reserved area. With 1000
  // plain bytes and 250 stored, the rate is (1 - 0.25) * 100 = 75; it goes negative when packing
  // made the data larger. Empty content gets 0, which also avoids dividing by zero.
  int64_t stored = kHeaderLength;
  for (int32_t i = 0; i < headers_->Count(); ++i) stored += headers_->Record(i).storedSize;
  if (plainSize_ > 0) {
    compressedSize_ = static_cast<int32_t>(std::min(stored, kMaxInt32));
    compressionRate_ =
        static_cast<double>((1.0L - static_cast<long double>(stored) / static_cast<long double>(plainSize_)) * 100.0L);
  } else {
    compressedSize_ = plainSize_;
    compressionRate_ = 0.0;
  }
}

// CommitWrite, Truncate and AppendPackedBlock set the mark when their writes fail, so the next
// operation that calls this takes its layout from what really reached the data stream.
void TPLXStream::ReloadIfModified() {
  if (storage_->Modified()) LoadHeaders();
}

// --- Blocks --------------------------------------------------------------------

void TPLXStream::Encrypt(uint8_t* data, size_t n) { container_glue::EncryptInPlace(password_, data, n); }

void TPLXStream::Decrypt(uint8_t* data, size_t n) { container_glue::DecryptInPlace(password_, data, n); }

// Takes all it needs as arguments and touches no member, which lets pipeline workers run it for
// several blocks at once. The CRC covers the plain bytes, so DecodePayload can check the whole way
// back. It sets the sizes and the CRC in the record but leaves nextOffset to the caller, which
// knows where the block will be placed.
void TPLXStream::PackBlock(const uint8_t* data, int32_t n, uint8_t level, const std::string* password,
                           TPLXBlockRecord& record, std::vector<uint8_t>& payload) {
  payload.clear();
  record.plainSize = n;
  record.plainCrc = Crc32Update(0, data, n);
  int32_t stored = 0;
  if (!CompressBuffer(data, n, level, payload, stored)) {
    payload.clear();
    throw EPLXStreamError("TPLXStream.PrepareBufferForWriting - compression error in PrepareBuffer.",
                          EPLXStreamError::Kind::Io);
  }
  record.storedSize = stored;
  if (password != nullptr) container_glue::EncryptInPlace(*password, payload.data(), payload.size());
}

void TPLXStream::PrepareBufferForWriting(const uint8_t* data, int32_t n, TPLXBlockRecord& record,
                                         std::vector<uint8_t>& payload) {
  PackBlock(data, n, CodingLevel(), header_.IsEncrypted() ? &password_ : nullptr, record, payload);
}

uint8_t TPLXStream::CodingLevel() const { return CodingLevelOf(header_); }

uint8_t TPLXStream::CodingLevelOf(const TPLXContainerHeader& h) {
  // No row of the method table has this code: every block fails to pack
  // and to decode.
  constexpr uint8_t kNoMethod = 0xFF;
  return h.LevelKnown() ? h.level : kNoMethod;
}

// Reads the stored bytes of block i as they lie, still packed and possibly encrypted. Sizes of
// zero or less, a payload that runs past the end of the data stream, and a short read all give
// false instead of an exception, so the caller decides how serious that is. It moves the storage
// position.
bool TPLXStream::ReadPayload(int32_t i, std::vector<uint8_t>& payload) {
  payload.clear();
  const TPLXBlockRecord& rec = headers_->Record(i);
  if (rec.storedSize <= 0 || rec.plainSize <= 0) return false;
  int64_t at = int64_t{headers_->Offset(i)} + kRecordLength;
  // Never allocate for a payload the data stream cannot hold.
  if (at + rec.storedSize > storage_->GetSize() || at > kMaxInt32) return false;
  payload.resize(static_cast<size_t>(rec.storedSize));
  storage_->Seek(static_cast<int32_t>(at), SeekOrigin::Beginning);
  return container_detail::ReadFully(*storage_, payload.data(), rec.storedSize) == rec.storedSize;
}

// Decrypts, unpacks and checks one payload. Decryption happens inside payload itself, so the same
// buffer cannot be decoded a second time without being read again. Like PackBlock it uses no
// member, so workers can run it side by side on their own slots.
bool TPLXStream::DecodePayload(const TPLXBlockRecord& rec, std::vector<uint8_t>& payload, uint8_t level,
                               const std::string* password, bool ignoreErrors, std::vector<uint8_t>& plain) {
  plain.clear();
  if (password != nullptr) container_glue::DecryptInPlace(*password, payload.data(), payload.size());
  int32_t produced = rec.plainSize;
  bool ok = DecompressBuffer(payload.data(), rec.storedSize, plain, ignoreErrors, level, produced);
  if (!ok) {
    if (!ignoreErrors) {
      plain.clear();
      throw EPLXStreamError("TPLXStream.LoadBlock - decompression error.");
    }
    // What could be decoded, then zeros up to the block's size.
    plain.resize(static_cast<size_t>(rec.plainSize), 0);
    return true;
  }
  // ignoreErrors covers a failure that DecompressBuffer reports, handled above. A block that
  // unpacks without complaint but has the wrong size or CRC throws either way.
  if (produced != rec.plainSize || plain.size() != static_cast<size_t>(rec.plainSize)) {
    plain.clear();
    throw EPLXStreamError("TPLXStream.LoadBlock - decompression error, invalid size.");
  }
  if (Crc32Update(0, plain.data(), rec.plainSize) != rec.plainCrc) {
    plain.clear();
    throw EPLXStreamError("TPLXStream.LoadBlock - decompression crc error.");
  }
  return true;
}

// Gives false when the payload cannot be read and throws when it can be read but not decoded. Each
// call overwrites payloadBuffer_.
bool TPLXStream::LoadBlock(int32_t i, std::vector<uint8_t>& plain) {
  plain.clear();
  if (!ReadPayload(i, payloadBuffer_)) return false;
  return DecodePayload(headers_->Record(i), payloadBuffer_, CodingLevel(),
                       header_.IsEncrypted() ? &password_ : nullptr, IgnoreErrors(), plain);
}

// Turns an unreadable block into an exception. A caller about to pack the block again would
// otherwise replace content it could not read with zeros or nothing.
void TPLXStream::LoadBlockForRewrite(int32_t i, std::vector<uint8_t>& plain, const char* operation) {
  if (!LoadBlock(i, plain))
    throw EPLXStreamError(std::string(operation) + " - block cannot be read from the data stream.");
}

// --- Stream operations -------------------------------------------------------------

int32_t TPLXStream::Seek(int32_t offset, SeekOrigin origin) {
  ReloadIfModified();
  if (IsPlain()) return storage_->Seek(offset, origin);
  int64_t p = position_;
  switch (origin) {
    case SeekOrigin::Beginning:
      p = offset;
      break;
    case SeekOrigin::Current:
      p += offset;
      break;
    case SeekOrigin::End:
      p = int64_t{offset} + plainSize_;
      break;
  }
  // A target before the start becomes 0, while one past the end is kept. Reading there gives 0
  // bytes, and writing first fills the gap with zeros. The sum is made in 64 bits and capped
  // before it is narrowed.
  if (p <= 0) p = 0;
  position_ = static_cast<int32_t>(std::min(p, kMaxInt32));
  return position_;
}

// Unpacks each block the range touches into loadedBuffer_ and copies the part that overlaps. With
// 100-byte blocks and 1000 bytes of content, reading 200 bytes from position 250 takes 50 from
// block 2, 100 from block 3 and 50 from block 4. An unreadable payload ends the read with the
// count so far, whereas a decoding error throws.
int32_t TPLXStream::Read(void* buffer, int32_t count) {
  ReloadIfModified();
  DoProgress(0);
  if (IsPlain()) {
    int32_t n = storage_->Read(buffer, count);
    DoProgress(100);
    return n;
  }
  if (position_ > plainSize_) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const int32_t bs = header_.blockSize;
  int32_t done = 0;
  if (position_ < plainSize_ && count > 0) {
    int32_t b = position_ / bs;
    double step = 100.0 / (headers_->Count() - b);
    double progress = 0;
    std::vector<uint8_t>& block = loadedBuffer_;
    while (position_ < plainSize_ && done < count) {
      DoProgress(progress);
      if (!LoadBlock(b, block)) return done;
      int32_t offset = position_ % bs;
      int32_t n = std::min({bs - offset, plainSize_ - position_, count - done});
      // The decoded block may hold fewer bytes than the layout expects at this place, so the copy
      // is also limited to what it really holds. If nothing is left at this offset, the read ends
      // short.
      n = std::min<int64_t>(n, static_cast<int64_t>(block.size()) - offset);
      if (n <= 0) return done;
      std::memcpy(out + done, block.data() + offset, static_cast<size_t>(n));
      done += n;
      if (done < count) ++b;
      position_ += n;
      progress += step;
    }
  }
  DoProgress(100);
  return done;
}

// Works in two phases: PlanWrite packs the affected blocks in memory, then CommitWrite changes the
// table and the data stream. The result is either count or 0 for container data; there is no
// partial write, and failures in either phase throw.
int32_t TPLXStream::Write(const void* buffer, int32_t count) {
  ReloadIfModified();
  DoProgress(0);
  if (IsPlain()) {
    int32_t n = storage_->Write(buffer, count);
    storage_->SetModified(false);
    DoProgress(100);
    return n;
  }
  if (count <= 0) return 0;
  if (position_ > plainSize_ && !FillGapBeforePosition()) return 0;
  const int64_t start = position_;
  const int64_t end = start + count;
  // Positions are 32-bit, so a write that would end past 2147483647 is turned down whole instead
  // of being shortened.
  if (end > kMaxInt32) return 0;
  // Every new record and payload is built before anything is written, so
  // that a block that cannot be loaded or packed leaves the container
  // untouched.
  const WritePlan plan = PlanWrite(static_cast<const uint8_t*>(buffer), start, end);
  CommitWrite(plan);
  if (writePayloads_.size() > 1) writePayloads_.resize(1);  // a write that moved many blocks keeps no copies
  UpdateStatistics();
  DoProgress(100);
  storage_->SetModified(false);
  return count;
}

// Extends the content with zeros up to the current position. With 300 bytes of content and
// position 500, SetSize adds 200. The position is saved first because SetSize moves it. SetSize in
// turn calls Write, but with the position at the end of the content, so that inner Write does not
// come back here.
bool TPLXStream::FillGapBeforePosition() {
  const int32_t p = position_;
  Seek(0, SeekOrigin::Beginning);
  SetSize(p);
  Seek(p, SeekOrigin::Beginning);
  return position_ == p;
}

// Builds the records and payloads from the first touched block on, and reads the data stream
// without writing to it. With 100-byte blocks and 250 bytes of content, writing 60 bytes at 150
// gives first = 1, last = 209 / 100 = 2, newCount = 3 and newPlain = 250. Blocks after last are
// included once something moves, since CommitWrite would overwrite their old place.
TPLXStream::WritePlan TPLXStream::PlanWrite(const uint8_t* in, int64_t start, int64_t end) {
  WritePlan plan;
  const int32_t bs = header_.blockSize;
  plan.first = static_cast<int32_t>(start / bs);
  plan.newCount = std::max(headers_->Count(), static_cast<int32_t>((end - 1) / bs) + 1);
  plan.newPlain = std::max<int64_t>(plainSize_, end);
  plan.end = end;
  const int32_t first = plan.first;
  const int32_t last = static_cast<int32_t>((end - 1) / bs);
  const int32_t lastExisting = headers_->Count() - 1;
  // Once a block grows (or the write runs past the old end) every block
  // after it moves, and is rewritten at its new place.
  bool moving = last > lastExisting;
  std::vector<std::vector<uint8_t>>& payloads = writePayloads_;
  const double step = 100.0 / (plan.newCount - first);
  std::vector<uint8_t>& block = blockBuffer_;
  int64_t q = start;
  for (int32_t i = first; i <= plan.newCount - 1 && (moving || i <= last); ++i) {
    DoProgress(plan.progress);
    const bool isLast = i == plan.newCount - 1;
    // The last block holds the remainder, or a full block if there is none. With 100-byte blocks,
    // a newPlain of 250 gives 50 here and 300 gives 100, not 0.
    const int32_t plainHere = isLast && plan.newPlain % bs != 0 ? static_cast<int32_t>(plan.newPlain % bs) : bs;
    // The block's content: what it held, with the written bytes over it
    // (a short last block takes no more room than it holds).
    block.resize(static_cast<size_t>(plainHere));
    std::fill(block.begin(), block.end(), 0);
    if (i <= lastExisting) {
      LoadBlockForRewrite(i, loadedBuffer_, "TPLXStream.Write");
      std::memcpy(block.data(), loadedBuffer_.data(), std::min(loadedBuffer_.size(), block.size()));
    }
    if (i <= last) {
      // For the write of 60 bytes at 150 with 100-byte blocks, block 1 gets offset 50 and n = 100
      // - 50 = 50. q is then 200, so block 2 gets offset 0 and n = 209 % 100 - 0 + 1 = 10.
      int32_t offset = static_cast<int32_t>(q % bs);
      int32_t n = i == last ? static_cast<int32_t>((end - 1) % bs) - offset + 1 : bs - offset;
      std::memcpy(block.data() + offset, in + (q - start), static_cast<size_t>(n));
    }
    // Packed, and placed right after the block before it.
    TPLXBlockRecord rec = i <= lastExisting ? headers_->Record(i) : TPLXBlockRecord{};
    int32_t old = rec.storedSize;
    // Payload k belongs to plan.records[k]. The buffers are kept between writes, so writePayloads_
    // can have more entries than the plan; plan.records.size() is the count that holds.
    const size_t k = plan.records.size();
    if (payloads.size() <= k) payloads.emplace_back();
    PrepareBufferForWriting(block.data(), plainHere, rec, payloads[k]);
    // Block 0 starts after the header and the reserved area. Any other block starts where its
    // predecessor links to, and that link comes from the plan once the predecessor is in it,
    // because the table still holds the old value.
    int64_t offset = int64_t{kHeaderLength} + header_.reservedSize;
    if (i > first) {
      offset = plan.records.back().nextOffset;
    } else if (i > 0) {
      offset = headers_->Record(i - 1).nextOffset;
    }
    int64_t next = offset + kRecordLength + rec.storedSize;
    // A payload that is no larger than before keeps its old link, so the blocks behind it stay
    // where they are and a small gap may remain. If an 80-byte payload packs to 70, nothing moves;
    // if it packs to 90, this block and all later ones get new links and are written again.
    if (rec.storedSize > old) moving = true;
    if (isLast || moving) {
      if (next > kMaxInt32) throw EPLXStreamError("TPLXStream.Write - data stream too large.", EPLXStreamError::Kind::Refused);
      rec.nextOffset = static_cast<int32_t>(next);
    }
    plan.records.push_back(rec);
    plan.offsets.push_back(offset);
    q = int64_t{i + 1} * bs;
    plan.progress += step;
  }
  return plan;
}

// Puts the plan into effect, first in memory and then in the data stream. The header goes out
// after the blocks, so a raised block count is written once the new blocks are there.
void TPLXStream::CommitWrite(const WritePlan& plan) {
  // Blocks follow one another: the first one written must start inside the
  // data stream (a chain damaged before it would otherwise leave a hole).
  if (plan.offsets.front() > storage_->GetSize())
    throw EPLXStreamError("TPLXStream.Write - the data stream ends before the block.");

  headers_->SetCount(plan.newCount);
  for (size_t k = 0; k < plan.records.size(); ++k) {
    int32_t i = plan.first + static_cast<int32_t>(k);
    headers_->Record(i) = plan.records[k];
    headers_->SetOffset(i, static_cast<uint32_t>(plan.offsets[k]));
  }
  plainSize_ = static_cast<int32_t>(plan.newPlain);
  position_ = static_cast<int32_t>(plan.end);
  header_.blockCount = headers_->Count();
  try {
    uint8_t raw[kRecordLength];
    for (size_t k = 0; k < plan.records.size(); ++k) {
      DoProgress(plan.progress);
      storage_->Seek(static_cast<int32_t>(plan.offsets[k]), SeekOrigin::Beginning);
      plan.records[k].EncodeTo(raw);
      storage_->WriteBuffer(raw, kRecordLength);
      storage_->WriteBuffer(writePayloads_[k].data(), static_cast<int32_t>(writePayloads_[k].size()));
    }
    SaveHeader();
    KeepLengthOffPlainSize();
  } catch (...) {
    // The data stream no longer matches memory: read it again next time.
    storage_->SetModified(true);
    throw;
  }
}

// The data stream is left alone when the size is already right. Growing goes through Write, while
// shrinking goes through Truncate.
void TPLXStream::SetSize(int32_t newSize) {
  ReloadIfModified();
  if (IsPlain()) {
    storage_->SetSize(newSize);
    storage_->SetModified(false);
    return;
  }
  if (newSize < 0)
    throw EPLXStreamError("TPLXStream.SetSize - invalid size. NewSize = " + std::to_string(newSize),
                          EPLXStreamError::Kind::Refused);
  if (newSize == plainSize_) return;
  if (newSize > plainSize_) {
    ExtendWithZeros(newSize);
  } else {
    Truncate(newSize);
  }
  storage_->SetModified(false);
}

void TPLXStream::ExtendWithZeros(int32_t newSize) {
  const int32_t bs = header_.blockSize;
  const int32_t ext = newSize - plainSize_;
  Seek(0, SeekOrigin::End);
  // Zeros go in block-sized writes ending on block boundaries: the same
  // layout as one write, without a buffer as large as the extension.
  std::vector<uint8_t> zeros(static_cast<size_t>(std::min(ext, bs)), 0);
  int64_t written = 0;
  const bool wasMuted = ProgressMuted();
  // Each inner Write would report its own 0 and 100 percent, so progress is muted here and the
  // earlier setting is put back on both the normal and the throwing way out.
  SetProgressMuted(true);
  try {
    while (written < ext) {
      // The first chunk completes a partly filled last block. With 100-byte blocks, growing from
      // 250 to 420 writes 50, 100 and 20. No chunk is larger than the zeros buffer, which holds
      // the smaller of the extension and one block.
      int32_t chunk = static_cast<int32_t>(std::min<int64_t>(ext - written, bs - position_ % bs));
      int32_t r = Write(zeros.data(), chunk);
      if (r != chunk) break;
      written += r;
    }
  } catch (...) {
    SetProgressMuted(wasMuted);
    throw;
  }
  SetProgressMuted(wasMuted);
  if (written != ext)
    throw EPLXStreamError("TPLXStream.SetSize - error extending file. NewSize = " + std::to_string(newSize) +
                              ", extSize = " + std::to_string(ext),
                          EPLXStreamError::Kind::Io);
}

void TPLXStream::Truncate(int32_t newSize) {
  const int32_t bs = header_.blockSize;
  // With 100-byte blocks, a newSize of 250 gives index 2, rem 50 and three blocks. A newSize of
  // 200 gives index 2 and rem 0, so two whole blocks stay and nothing needs packing again.
  const int32_t index = newSize / bs;
  const int32_t rem = newSize % bs;
  const int32_t newCount = index + (rem > 0 ? 1 : 0);
  // A block cut in the middle is packed again with what is left of it,
  // before anything changes.
  TPLXBlockRecord rec;
  std::vector<uint8_t> payload;
  if (rem > 0) {
    std::vector<uint8_t> plain;
    LoadBlockForRewrite(index, plain, "TPLXStream.SetSize");
    rec = headers_->Record(index);
    PrepareBufferForWriting(plain.data(), rem, rec, payload);
  }
  header_.blockCount = newCount;
  headers_->SetCount(newCount);
  plainSize_ = newSize;
  if (position_ > plainSize_) position_ = plainSize_;
  try {
    SaveHeader();
    if (rem > 0) {
      // Cuts the data stream where the shortened block began, so that its new record and payload
      // are written at the end in the same place. The offset is still in the table, because
      // newCount includes this block when rem is above 0.
      storage_->SetSize(static_cast<int32_t>(headers_->Offset(index)));
      int32_t at = storage_->Seek(0, SeekOrigin::End);
      rec.nextOffset = at + rec.storedSize + kRecordLength;
      headers_->Record(index) = rec;
      headers_->SetOffset(index, static_cast<uint32_t>(at));
      uint8_t raw[kRecordLength];
      rec.EncodeTo(raw);
      storage_->WriteBuffer(raw, kRecordLength);
      storage_->WriteBuffer(payload.data(), static_cast<int32_t>(payload.size()));
    }
    KeepLengthOffPlainSize();
  } catch (...) {
    storage_->SetModified(true);
    throw;
  }
  UpdateStatistics();
}

int TPLXStream::EffectiveThreads() const { return ResolveThreadCount(threads_, compressionLevel_); }

// A result of 1 sends the callers down their single-thread path. There are no more workers than
// blocks: 8 threads with 3 blocks give 3.
int TPLXStream::WorkersFor(int64_t blocks) const {
  if (IsPlain() || blocks <= 1) return 1;
  return static_cast<int>(std::min<int64_t>(EffectiveThreads(), blocks));
}

// Checks that each block but the last is full and that the sizes add up to the content. With
// 100-byte blocks, sizes 100, 100, 40 pass and 100, 40, 100 do not. SaveToStream relies on this to
// write whole blocks in the same chunks as the copy through Read.
bool TPLXStream::BlocksAreRegular() const {
  const int32_t bs = header_.blockSize;
  if (bs <= 0 || CopyBufferSize() != bs) return false;
  const int32_t n = headers_->Count();
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = headers_->Record(i).plainSize;
    if (p <= 0 || p > bs || (i + 1 < n && p != bs)) return false;
    total += p;
  }
  return total == plainSize_;
}

// Adds a finished block behind the last one, whatever position_ says. The content must already end
// on a block boundary, because Read finds a block by dividing the position by the block size;
// LoadFromStream empties the content first and AppendFromStream checks for it. The link is worked
// out here, since the block's place is known only once the blocks before it are in the table.
void TPLXStream::AppendPackedBlock(TPLXBlockRecord rec, const std::vector<uint8_t>& payload) {
  ReloadIfModified();
  const int32_t i = headers_->Count();
  const int64_t end = int64_t{plainSize_} + rec.plainSize;
  if (end > kMaxInt32) throw StreamWriteError();
  const int64_t offset = i == 0 ? int64_t{kHeaderLength} + header_.reservedSize
                                : int64_t{headers_->Record(i - 1).nextOffset};
  const int64_t next = offset + kRecordLength + rec.storedSize;
  if (next > kMaxInt32) throw EPLXStreamError("TPLXStream.Write - data stream too large.");
  rec.nextOffset = static_cast<int32_t>(next);
  if (offset > storage_->GetSize())
    throw EPLXStreamError("TPLXStream.Write - the data stream ends before the block.");

  headers_->Add(rec, static_cast<uint32_t>(offset));
  plainSize_ = static_cast<int32_t>(end);
  position_ = static_cast<int32_t>(end);
  header_.blockCount = headers_->Count();
  try {
    uint8_t raw[kRecordLength];
    storage_->Seek(static_cast<int32_t>(offset), SeekOrigin::Beginning);
    rec.EncodeTo(raw);
    storage_->WriteBuffer(raw, kRecordLength);
    storage_->WriteBuffer(payload.data(), static_cast<int32_t>(payload.size()));
    SaveHeader();
    KeepLengthOffPlainSize();
  } catch (...) {
    storage_->SetModified(true);
    throw;
  }
  UpdateStatistics();
  storage_->SetModified(false);
}

// Adds one zero byte when a modern container would be exactly as long as its plain content, so the
// two lengths differ. The byte lies behind the chain, and later blocks are placed by nextOffset
// instead of the stream length, so it does not shift them.
void TPLXStream::KeepLengthOffPlainSize() {
  if (!header_.IsModern()) return;
  const int64_t size = storage_->GetSize();
  // (A container of 2 GiB less one byte is never written: segments hold 1 GiB.)
  if (size != plainSize_ || size >= kMaxInt32) return;
  const uint8_t zero = 0;
  storage_->Seek(0, SeekOrigin::End);
  storage_->WriteBuffer(&zero, 1);
}

// The pipelined copies keep the outward behaviour of the base class's: the
// same chunks, positions and progress events, and the same bytes written.

void TPLXStream::PackInOrder(int workers, const std::function<bool(std::vector<uint8_t>&)>& next,
                             const std::function<void(int64_t)>& appended) {
  // Workers get a copy of the level and a pointer to password_, and reach nothing else in this
  // object. The password must therefore stay unchanged until the pipeline has joined its threads,
  // which its destructor does even when an exception leaves this method.
  const uint8_t level = CodingLevel();
  const std::string* password = header_.IsEncrypted() ? &password_ : nullptr;
  container_detail::BlockPipeline pipeline(
      workers,
      [level, password](container_detail::BlockSlot& s) {
        PackBlock(s.input.data(), static_cast<int32_t>(s.input.size()), level, password, s.record, s.output);
      },
      password != nullptr);
  // Taking the oldest slot puts the blocks into the container in source order, whichever worker
  // finishes first. A failure raised by a worker surfaces here, on the calling thread, after the
  // blocks before it have been appended.
  auto commit = [&] {
    container_detail::BlockSlot& s = pipeline.Oldest();
    if (s.error) std::rethrow_exception(s.error);
    AppendPackedBlock(s.record, s.output);
    const int64_t at = s.sourcePosition;
    pipeline.Release();
    appended(at);
  };
  const int64_t start = plainSize_;
  for (int32_t index = 0;; ++index) {
    // A full ring must give up its oldest block before the next can be read, which limits the
    // blocks held in memory to twice the number of workers.
    if (pipeline.Full()) commit();
    container_detail::BlockSlot& s = pipeline.Free();
    s.index = index;
    // When the source has nothing more, the slot from Free() was not submitted, so it needs no
    // Release.
    if (!next(s.input)) break;
    // Where the source stands after this block, for progress. Starting from empty content with
    // 100-byte blocks, a 40-byte block with index 2 gives 0 + 200 + 40 = 240.
    s.sourcePosition = start + int64_t{index} * header_.blockSize + static_cast<int64_t>(s.input.size());
    pipeline.Submit();
  }
  while (!pipeline.Empty()) commit();
}

void TPLXStream::LoadFromStream(ByteStream* source) {
  ReloadIfModified();
  const int32_t bs = header_.blockSize;
  // Rounds up to whole blocks: 250 bytes in 100-byte blocks make (250 + 99) / 100 = 3. A null
  // source or an unusable block size goes to the base class.
  const int workers = source == nullptr || bs <= 0 ? 1 : WorkersFor((source->GetSize() + bs - 1) / bs);
  if (workers <= 1 || CopyBufferSize() != bs) {
    TPLXBaseCompressedStream::LoadFromStream(source);
    return;
  }
  SetModified(true);
  const int64_t ownPos = Position();
  const int64_t sourcePos = source->Position();
  source->SetPosition(0);
  // Emptying the content makes the first appended block number 0 and meets AppendPackedBlock's
  // need for a block boundary.
  SetSize(0);
  SetPosition(0);
  SetProgressMuted(false);
  DoProgress(0);
  const int64_t sourceSize = source->GetSize();
  PackInOrder(
      workers,
      [&](std::vector<uint8_t>& input) {
        const int64_t pos = source->Position();
        if (pos >= sourceSize) return false;
        input.resize(static_cast<size_t>(std::min<int64_t>(bs, sourceSize - pos)));
        source->ReadBuffer(input.data(), static_cast<int32_t>(input.size()));
        return true;
      },
      [&](int64_t at) {
        DoProgress(static_cast<double>(static_cast<long double>(at) / static_cast<long double>(sourceSize) * 100.0L));
      });
  SetPosition(ownPos);
  source->SetPosition(sourcePos);
  DoProgress(100);
  SetModified(true);
}

// Appends at most limit bytes behind the content and returns how many were taken. It works by
// calling Read until nothing comes back and does not ask the source for its size, so sources that
// deliver short pieces still fill whole blocks.
int64_t TPLXStream::AppendFromStream(ByteStream* source, int64_t limit) {
  ReloadIfModified();
  if (source == nullptr) throw StreamReadError();
  const int32_t bs = header_.blockSize;
  // A partly filled last block would have to be unpacked and packed again, so it is refused. With
  // 100-byte blocks, content of 300 bytes or none is accepted and 250 is not.
  if (IsPlain() || bs <= 0 || plainSize_ % bs != 0)
    throw EPLXStreamError("TPLXStream.AppendFromStream - the content does not end on a block boundary.",
                          EPLXStreamError::Kind::Refused);
  // Keeps the total within 32-bit positions and treats a negative limit as 0.
  limit = std::clamp<int64_t>(limit, 0, kMaxInt32 - plainSize_);
  int64_t taken = 0;
  bool ended = false;
  // Each block is filled in full unless the source ends inside it: the
  // blocks fall where LoadFromStream puts them.
  auto next = [&](std::vector<uint8_t>& input) {
    if (ended || taken >= limit) return false;
    input.resize(static_cast<size_t>(std::min<int64_t>(bs, limit - taken)));
    size_t got = 0;
    while (got < input.size()) {
      const int32_t n = source->Read(input.data() + got, static_cast<int32_t>(input.size() - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < input.size()) {
      // Remembered so that the source is not asked again after it has run out. If it ran out
      // before giving a single byte, got is 0 and no empty block is added.
      ended = true;
      // What a protected container packs is secret until it is encrypted.
      if (header_.IsEncrypted()) SecureWipe(input.data() + got, input.size() - got);
      input.resize(got);
    }
    taken += static_cast<int64_t>(got);
    return got > 0;
  };
  // No more workers than the limit leaves blocks for (a file's range is
  // exactly its blocks; a stream of unknown length may fill them all).
  const int workers = WorkersFor((limit + bs - 1) / bs);
  if (workers > 1) {
    PackInOrder(workers, next, [](int64_t) {});
  } else {
    std::vector<uint8_t> input, payload;
    const WipeOnExit wipeInput(input, header_.IsEncrypted());
    while (next(input)) {
      TPLXBlockRecord record;
      PrepareBufferForWriting(input.data(), static_cast<int32_t>(input.size()), record, payload);
      AppendPackedBlock(record, payload);
    }
  }
  // Leaves the position at the end of the content even when nothing was appended and no
  // AppendPackedBlock call has set it.
  position_ = plainSize_;
  return taken;
}

void TPLXStream::SaveToStream(ByteStream* dest, bool ignoreErrors) {
  ReloadIfModified();
  // The block reader is worth using when there is more than one worker, and it matches the base
  // class's output chunks when the blocks are regular; other cases take the base class's copy.
  if (IsPlain() || dest == nullptr || WorkersFor(headers_->Count()) <= 1 || !BlocksAreRegular()) {
    TPLXBaseCompressedStream::SaveToStream(dest, ignoreErrors);
    return;
  }
  SaveFramed(dest, [&] {
    const int64_t total = plainSize_;
    int64_t copied = 0;
    TPLXBlockReader reader(*this, ignoreErrors);
    std::vector<uint8_t> plain;
    const WipeOnExit wipePlain(plain, header_.IsEncrypted());
    while (copied < total) {
      // The expected size is looked up before Next moves on to the following block. An unreadable
      // or wrongly sized block stops the copy with an error, as writing it would shift all that
      // follows.
      const int32_t want = headers_->Record(reader.NextIndex()).plainSize;
      if (!reader.Next(plain) || plain.size() != static_cast<size_t>(want)) throw StreamReadError();
      dest->WriteBuffer(plain.data(), want);
      copied += want;
      // Moves the position along as reading through Read would have done, so that it matches the
      // progress reported next.
      position_ = static_cast<int32_t>(copied);
      DoProgress(static_cast<double>(static_cast<long double>(copied) / static_cast<long double>(total) * 100.0L));
    }
  });
}

// --- TPLXBlockReader ---------------------------------------------------------------

TPLXBlockReader::TPLXBlockReader(TPLXStream& stream, bool ignoreErrors)
    : stream_(stream), ignoreErrors_(ignoreErrors) {
  stream_.ReloadIfModified();
  const int workers = stream_.WorkersFor(stream_.headers_->Count());
  // Without a pipeline, Next decodes each block on the calling thread, using the stream's own
  // payload buffer.
  if (workers <= 1) return;
  const TPLXContainerHeader& h = stream_.header_;
  const uint8_t level = stream_.CodingLevel();
  const std::string* password = h.IsEncrypted() ? &stream_.password_ : nullptr;
  pipeline_ = std::make_unique<container_detail::BlockPipeline>(
      workers,
      [level, password, ignoreErrors](container_detail::BlockSlot& s) {
        // A payload that could not be read has nothing to decode. The slot still goes through the
        // ring, so Next reports the failure in its proper turn.
        if (!s.loaded) return;
        TPLXStream::DecodePayload(s.record, s.input, level, password, ignoreErrors, s.output);
      },
      password != nullptr);
}

// Defined here because destroying the unique_ptr needs BlockPipeline to be a complete type.
TPLXBlockReader::~TPLXBlockReader() = default;

// Delivers the blocks in order, one per call. False means either that the blocks have run out or
// that this block's payload could not be read. In the second case, and when decoding throws, next_
// has already moved on, so a caller may continue with the block after it.
bool TPLXBlockReader::Next(std::vector<uint8_t>& plain) {
  const int32_t count = stream_.headers_->Count();
  if (next_ >= count) {
    plain.clear();
    return false;
  }
  if (!pipeline_) {
    plain.clear();
    if (!stream_.ReadPayload(next_, stream_.payloadBuffer_)) {
      ++next_;
      return false;
    }
    const TPLXBlockRecord& rec = stream_.headers_->Record(next_++);
    return TPLXStream::DecodePayload(rec, stream_.payloadBuffer_, stream_.CodingLevel(),
                                     stream_.header_.IsEncrypted() ? &stream_.password_ : nullptr, ignoreErrors_,
                                     plain);
  }
  // Keep the ring full: payloads are read here, in block order.
  while (!pipeline_->Full() && submitted_ < count) {
    container_detail::BlockSlot& s = pipeline_->Free();
    s.index = submitted_;
    // The worker gets its own copy of the record and so does not reach into the stream's table
    // while the calling thread uses it.
    s.record = stream_.headers_->Record(submitted_);
    // Blocks are read ahead of need. An exception is kept in the slot so that it comes out when
    // this block's turn arrives, after the good blocks before it; Submit then marks the slot done
    // without giving it to a worker.
    try {
      s.loaded = stream_.ReadPayload(submitted_, s.input);
    } catch (...) {
      s.error = std::current_exception();
    }
    pipeline_->Submit();
    ++submitted_;
  }
  container_detail::BlockSlot& s = pipeline_->Oldest();
  ++next_;
  if (s.error) {
    // Release clears the slot's error, so the exception is copied out first.
    std::exception_ptr error = s.error;
    pipeline_->Release();
    std::rethrow_exception(error);
  }
  const bool loaded = s.loaded;
  if (loaded) {
    // Swapping hands over the decoded bytes without a copy and leaves the caller's old buffer in
    // the slot, where its memory is used again. The old content does no harm there, since
    // DecodePayload clears its output before filling it.
    plain.swap(s.output);
  } else {
    plain.clear();
  }
  pipeline_->Release();
  return loaded;
}

void TPLXStream::SaveToFile(const std::string& fileName) {
  ReloadIfModified();
  TPLXBaseCompressedStream::SaveToFile(fileName);
}

void TPLXStream::LoadFromFile(const std::string& fileName) {
  ReloadIfModified();
  TPLXBaseCompressedStream::LoadFromFile(fileName);
}

int32_t TPLXStream::GetCompressedSize() {
  ReloadIfModified();
  // The real length of the data stream, with records, reserved area and any gaps, unlike
  // compressedSize_, which UpdateStatistics adds up from the header and payload sizes.
  return static_cast<int32_t>(std::min(storage_->GetSize(), kMaxInt32));
}

double TPLXStream::GetCompressionRate() {
  ReloadIfModified();
  UpdateStatistics();
  return compressionRate_;
}

void TPLXStream::SetCompressionLevel(uint8_t level) {
  if (level != compressionLevel_)
    throw EPLXStreamError(
        "TPLXStream.SetCompressionLevel - the level of an open container cannot be changed.",
        EPLXStreamError::Kind::Refused);
}

bool TPLXStream::IsProtected() {
  ReloadIfModified();
  // The level is tested too, because LoadHeaders may have decoded bytes into header_ before it
  // decided that the data is plain, and the encryption flag could then be left over from them.
  return compressionLevel_ != clNone && header_.IsEncrypted();
}

TPLXBaseStream* TPLXStream::GetDataStream() { return storage_.get(); }

// Looks for a sign that a failed password check comes from damage to the header and not from the
// password. It tests the header fields first, then tries the password on the first block. The
// result describes the damage found, or is empty when nothing can be shown.
std::string TPLXStream::PasswordCheckDamage(ByteStream& data, const TPLXContainerInfo& info,
                                            const std::string& password) {
  const TPLXContainerHeader& h = info.header;
  if (!h.IsModern() && h.version != kClassicVersionField) return "its version field is not 3.53";
  if (h.reserved1 != 0 || h.reserved2 != 0) return "a reserved byte is not 0";
  if (h.encrypted != 1) return "its encryption flag is " + std::to_string(h.encrypted) + ", not 1";
  if (password.empty() || info.records.empty() || info.offsets.empty()) return {};

  const TPLXBlockRecord& record = info.records.front();
  const int64_t at = int64_t{info.offsets.front()} + kRecordLength;
  // Never allocate for a payload the data stream cannot hold.
  if (record.storedSize <= 0 || at + record.storedSize > data.GetSize() || at > kMaxInt32) return {};
  std::vector<uint8_t> payload(static_cast<size_t>(record.storedSize));
  std::vector<uint8_t> plain;
  const int64_t saved = data.Position();
  data.Seek(static_cast<int32_t>(at), SeekOrigin::Beginning);
  const bool read = container_detail::ReadFully(data, payload.data(), record.storedSize) == record.storedSize;
  // Put back before decoding, so the caller's position is kept even if the decoding below throws.
  data.SetPosition(saved);
  bool opens = false;
  if (read) {
    try {
      // Errors are not ignored here: the block has to unpack to its recorded size and CRC before
      // it counts as proof that the password is right.
      opens = DecodePayload(record, payload, CodingLevelOf(h), &password, false, plain);
    } catch (const EPLXStreamError& e) {
      // DamagedData just means that the password did not open the block, and leaves opens false.
      // Any other kind is a different problem and goes on to the caller, once the decrypted
      // payload has been wiped.
      if (e.GetKind() != EPLXStreamError::Kind::DamagedData) {
        SecureWipe(payload);
        throw;
      }
    }
  }
  SecureWipe(payload);
  SecureWipe(plain);
  if (!opens) return {};
  return "in the password check block or its CRC: the password given is right, it opens the first block";
}

}  // namespace partexa
