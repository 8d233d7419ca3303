// Unpacking a packed set: its container (or, for a large set, one container
// after the other) read straight from the pieces, each block decoded and
// checked onto the rebuilt file. Nothing is glued into a temporary file.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cleanup.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/container/plx_stream.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "set_reader.h"
#include "set_steps.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;

[[noreturn]] void Damaged(const std::string& path, const std::string& what) {
  throw PieceSetError(Kind::DamagedData, path, (path.empty() ? std::string() : path + ": ") + what);
}

// The same, worded in a front end's language: `text` with its values.
[[noreturn]] void DamagedAs(const std::string& path, const Text& text, std::vector<std::string> values = {}) {
  throw WordedError(Kind::DamagedData, path, [path, words = Wording{&text, std::move(values)}](Translator t) {
    return (path.empty() ? std::string() : path + ": ") + words.In(t);
  });
}

// The same, worded in a front end's language: `text` filled with `name`
// (a block's, worded too) and `detail` (the container's own text).
[[noreturn]] void Damaged(const std::string& path, const Text& text, const Wording& name,
                          const std::string& detail = std::string()) {
  throw WordedError(Kind::DamagedData, path, [path, pattern = &text, name, detail](Translator t) {
    return (path.empty() ? std::string() : path + ": ") + FillText(t(*pattern), {name.In(t), detail});
  });
}

// What one container is read with: where it lies in the set, what it must
// hold, and where its progress goes.
struct UnpackContext {
  std::optional<int64_t> sourceSize;  // the plain bytes it must hold
  bool isProtected = false;           // the set says it has a password
  const detail::SetReader* pieces = nullptr;  // to name the pieces of a block; may be null
  int64_t dataOffset = 0;                     // where the container starts in the set's data
  const CancelToken* cancel = nullptr;
  std::function<void(int64_t)> consumed;  // bytes of the container dealt with so far; may be empty
  std::string named;                      // the file a fault of the whole container names
  int64_t* blocks = nullptr;              // counts the blocks decoded and checked; may be null
};

// "block 3 of 9 (in x.D04 to x.D05)", and the first of those pieces.
Wording BlockName(int32_t index, int32_t count, const UnpackContext& c, int64_t from, int64_t to,
                  std::string& firstPiece) {
  Wording w{&texts::BlockOf, {std::to_string(index + 1), std::to_string(count)}};
  if (c.pieces != nullptr && !c.pieces->Set().PiecePaths.empty()) {
    const std::vector<std::string>& paths = c.pieces->Set().PiecePaths;
    from += c.dataOffset;
    to += c.dataOffset;
    const std::size_t a = c.pieces->PieceHolding(from), b = c.pieces->PieceHolding(std::max(from, to - 1));
    firstPiece = paths[a];
    w.text = &texts::BlockInPiece;
    w.values.push_back(ExtractFileName(firstPiece));
    if (b != a) {
      w.text = &texts::BlockInPieces;
      w.values.push_back(ExtractFileName(paths[b]));
    }
  }
  return w;
}

// The first bytes of a container seen as the whole data stream: enough for
// every check that needs the header alone. Reads past them give nothing, so
// a container opened on it finds its chain cut short at the first record;
// what it would write to mend that is dropped.
class HeaderView : public ByteStream {
 public:
  HeaderView(const uint8_t* head, int32_t length, int64_t size) : head_(head), length_(length), size_(size) {}
  int64_t GetSize() override { return size_; }
  void SetSize(int32_t /*newSize*/) override {}
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || pos_ >= length_) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, length_ - pos_));
    std::memcpy(buffer, head_ + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
  }
  int32_t Write(const void* /*buffer*/, int32_t count) override { return count; }
  int32_t Seek(int32_t offset, SeekOrigin origin) override {
    return static_cast<int32_t>(std::min<int64_t>(Seek64(offset, origin), INT32_MAX));
  }
  int64_t Seek64(int64_t offset, SeekOrigin origin) override {
    const int64_t base = origin == SeekOrigin::Beginning ? 0 : origin == SeekOrigin::Current ? pos_ : size_;
    pos_ = std::clamp<int64_t>(base + offset, 0, size_);
    return pos_;
  }

 private:
  const uint8_t* head_;
  int64_t length_;
  int64_t size_;
  int64_t pos_ = 0;
};

// Whether `password` opens the container whose header `view` holds: the
// container's own check of its check block, on the header alone.
bool PasswordOpens(HeaderView& view, const std::string& password) {
  try {
    TPLXStream probe(&view, false, password, clNone, 0);
    return true;
  } catch (const EPLXStreamError& e) {
    // Anything else the header shows is reported when the data is read.
    if (e.IsPasswordFailure()) return false;
    return true;
  }
}

// Why the block table of a container cannot be the one a splitter wrote,
// or empty when it can. ReadContainerInfo has already refused a header or
// record that cannot be valid (block size, record sizes, full blocks before
// the last): what is left is a chain that ends early and a plain size that
// differs from the set's.
std::string ChainFault(const TPLXContainerInfo& info, std::optional<int64_t> sourceSize) {
  const TPLXContainerHeader& h = info.header;
  const auto count = static_cast<int32_t>(info.records.size());
  if (info.chainShort) {
    return "the container's chain of blocks ends after " + std::to_string(count) + " of " +
           std::to_string(h.blockCount) + " blocks: data is missing";
  }
  if (sourceSize && info.plainSize != *sourceSize) {
    return "the container holds " + std::to_string(info.plainSize) + " bytes, the set's header says the file had " +
           std::to_string(*sourceSize);
  }
  return std::string();
}

// The same from the header alone: every block but the last holds
// blockSize bytes, so a container of the set's size has exactly so many.
std::string BlockCountFault(const TPLXContainerHeader& h, std::optional<int64_t> sourceSize) {
  if (!sourceSize || h.blockSize <= 0) return std::string();
  const int64_t blocks = (*sourceSize + h.blockSize - 1) / h.blockSize;
  if (blocks == h.blockCount) return std::string();
  return "it counts " + std::to_string(h.blockCount) + " blocks; the file of " + std::to_string(*sourceSize) +
         " bytes the set's header gives has " + std::to_string(blocks) + " blocks of " + std::to_string(h.blockSize);
}

// The container's first block record, when it lies in the first piece the
// container starts in, and the container as far as that piece shows it:
// its header, and the first block when its payload lies there too (nothing
// beyond that piece is read to tell a wrong password from a damaged check).
struct FirstBlock {
  std::optional<TPLXBlockRecord> record;
  TPLXContainerInfo info;
};
FirstBlock ReadFirstBlock(ByteStream& data, const TPLXContainerInfo& header, const UnpackContext& c) {
  FirstBlock first;
  first.info = header;
  first.info.records.clear();
  first.info.offsets.clear();
  int64_t limit = data.GetSize();
  if (c.pieces != nullptr) {
    const std::size_t piece = c.pieces->PieceHolding(c.dataOffset);
    limit = std::min(limit, c.pieces->DataStart(piece + 1) - c.dataOffset);
  }
  const int64_t at = int64_t{TPLXContainerHeader::kEncodedLength} + header.header.reservedSize;
  if (header.header.reservedSize < 0 || at + TPLXBlockRecord::kEncodedLength > limit) return first;
  uint8_t raw[TPLXBlockRecord::kEncodedLength];
  data.SetPosition(at);
  data.ReadBuffer(raw, TPLXBlockRecord::kEncodedLength);
  TPLXBlockRecord record;
  record.DecodeFrom(raw);
  first.record = record;
  if (record.storedSize <= 0 || at + TPLXBlockRecord::kEncodedLength + record.storedSize > limit) return first;
  first.info.records.push_back(record);
  first.info.offsets.push_back(static_cast<uint32_t>(at));
  return first;
}

// After a failed password check: damage when the header shows it (a field
// shown to be wrong, or a first block the password opens), otherwise a
// wrong password (or a damaged check block and a damaged first block: the
// two cannot be told apart, the check block is random). `chain` is the
// walked chain when there is one.
void DiagnosePasswordFailure(ByteStream& data, const std::string& password, const TPLXContainerInfo& header,
                             const std::optional<TPLXContainerInfo>& chain, const UnpackContext& c) {
  if (password.empty() && !c.isProtected) {
    DamagedAs(c.named, c.pieces != nullptr ? texts::UnexpectedProtection : texts::NoPasswordGiven);
  }
  const TPLXContainerHeader& h = header.header;
  std::string fault = chain ? ChainFault(*chain, c.sourceSize) : BlockCountFault(h, c.sourceSize);
  if (fault.empty() && !h.LevelKnown()) fault = "unknown packing method " + std::to_string(h.level);
  // Every writer leaves no reserved area.
  if (fault.empty() && h.reservedSize != 0) fault = "its reserved size is " + std::to_string(h.reservedSize) + ", not 0";
  const FirstBlock first = ReadFirstBlock(data, header, c);
  if (fault.empty() && first.record && c.sourceSize && *c.sourceSize > 0) {
    // The first block holds a whole block, or the whole file when smaller.
    const int64_t plain = std::min<int64_t>(h.blockSize, *c.sourceSize);
    if (first.record->plainSize != plain) {
      fault = "its first block record says " + std::to_string(first.record->plainSize) + " bytes, not " +
              std::to_string(plain);
    }
  }
  if (fault.empty()) fault = TPLXStream::PasswordCheckDamage(data, first.info, password);
  if (!fault.empty()) DamagedAs(c.named, texts::ContainerHeaderDamaged, {fault});
}

// Copies the data as it is: it is plain bytes.
void CopyPlain(ByteStream& data, ByteStream* out, const UnpackContext& c) {
  if (auto* slice = dynamic_cast<detail::SetSliceStream*>(&data)) {
    slice->CopyAllTo(out);
    return;
  }
  data.SetPosition(0);
  std::vector<uint8_t> buffer(std::size_t{1} << 20);
  int64_t done = 0;
  for (;;) {
    CheckCancel(c.cancel);
    const int32_t got = data.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (got <= 0) break;
    if (out != nullptr) out->WriteBuffer(buffer.data(), got);
    done += got;
    if (c.consumed) c.consumed(done);
  }
}

// Decodes every block in order onto `out` (null: checks only), naming the
// block and its piece when one is cut short or damaged.
void DecodeBlocks(TPLXStream& container, const TPLXContainerInfo& info, int64_t size, const UnpackContext& c,
                  bool wipe, ByteStream* out) {
  const auto count = static_cast<int32_t>(info.records.size());
  std::vector<uint8_t> plain;
  // A protected container's plain bytes are wiped whether it decodes to its
  // end or stops at a damaged block.
  const WipeOnExit wipePlain(plain, wipe);
  // Blocks are decoded ahead on worker threads and come back in order.
  TPLXBlockReader reader(container);
  for (int32_t i = 0; i < count; ++i) {
    CheckCancel(c.cancel);
    const TPLXBlockRecord& record = info.records[static_cast<std::size_t>(i)];
    const int32_t want = record.plainSize;
    const int64_t from = info.offsets[static_cast<std::size_t>(i)];
    const int64_t to = from + TPLXBlockRecord::kEncodedLength + record.storedSize;
    std::string piece;
    const Wording name = BlockName(i, count, c, from, to, piece);
    if (to > size) {
      Damaged(piece.empty() ? c.named : piece, texts::BlockEndsInside, name);
    }
    int32_t got = 0;
    try {
      if (reader.Next(plain)) got = static_cast<int32_t>(std::min<std::size_t>(plain.size(), want));
    } catch (const EPLXStreamError& e) {
      if (e.GetKind() != EPLXStreamError::Kind::DamagedData) throw;
      Damaged(piece.empty() ? c.named : piece, texts::BlockDamaged, name);
    }
    if (got != want) {
      Damaged(piece.empty() ? c.named : piece, texts::BlockDataMissing, name);
    }
    if (out) out->WriteBuffer(plain.data(), got);
    if (c.blocks) ++*c.blocks;
    if (c.consumed) c.consumed(to);
  }
}

// A container failure that is not a block's, as the piece-set operations
// report it: by its kind, in words of the kind (the container's own text
// names its classes).
[[noreturn]] void ThrowUnpackFailure(const EPLXStreamError& e, const std::string& dataName,
                                     const std::string& named) {
  const Text* why = LowerFailureText(e);
  const auto words = [path = e.GetKind() == EPLXStreamError::Kind::DamagedData ? named : dataName,
                      why](Translator t) { return path + ": " + FillText(t(texts::CannotUnpack), {t(*why)}); };
  switch (e.GetKind()) {
    case EPLXStreamError::Kind::Io:
      throw WordedError(Kind::Io, dataName, words);
    case EPLXStreamError::Kind::Refused:
      throw WordedError(Kind::Refused, dataName, words);
    default:
      throw WordedError(Kind::DamagedData, named, words);
  }
}

// Writes the plain content of the container in `data` onto `out` (null:
// decodes and checks only), or copies `data` as it is when it is plain
// data. A password is checked on the container's header before anything
// after it is read.
UnstageOutcome UnpackStream(ByteStream& data, const std::string& password, ByteStream* out, const UnpackContext& c) {
  auto plain = [&] {
    CopyPlain(data, out, c);
    return UnstageOutcome::Done;
  };
  const int64_t size = data.GetSize();
  // Data of exactly the source's size that is no sound container: a set
  // stored without compression, given back as it is.
  const bool mayBePlain = !c.isProtected && password.empty() && (!c.sourceSize || size == *c.sourceSize);
  uint8_t head[TPLXContainerHeader::kEncodedLength] = {};
  int32_t have = 0;
  if (size >= TPLXContainerHeader::kEncodedLength) {
    data.SetPosition(0);
    data.ReadBuffer(head, TPLXContainerHeader::kEncodedLength);
    have = TPLXContainerHeader::kEncodedLength;
  }
  HeaderView view(head, have, size);
  TPLXContainerInfo header;
  bool readable = true;
  try {
    header = ReadContainerInfo(view);
  } catch (const EPLXStreamError&) {
    readable = false;
  }
  const bool encrypted = readable && header.isContainer && header.header.IsEncrypted();
  if (c.isProtected && !encrypted) {
    DamagedAs(c.named, readable ? texts::ProtectedNotEncrypted : texts::ContainerTableDamaged);
  }
  if (!readable) {
    if (mayBePlain) return plain();
    DamagedAs(c.named, texts::ContainerTableDamaged);
  }
  if (!header.isContainer) {
    if (!mayBePlain) DamagedAs(c.named, texts::NotAContainer);
    return plain();
  }

  // Without a password to check, the chain is read first: data that only
  // looks like a container is given back as it is.
  std::optional<TPLXContainerInfo> chain;
  auto walk = [&] {
    try {
      chain = ReadContainerInfo(data);
    } catch (const EPLXStreamError&) {
      if (mayBePlain) return false;
      DamagedAs(c.named, texts::ContainerTableDamaged);
    }
    return true;
  };
  if (password.empty() && !c.isProtected && !walk()) return plain();
  if (!password.empty() || encrypted) {
    if (!PasswordOpens(view, password)) {
      DiagnosePasswordFailure(data, password, header, chain, c);
      return UnstageOutcome::OpenFailed;
    }
  }
  if (!chain && !walk()) return plain();
  if (const std::string fault = ChainFault(*chain, c.sourceSize); !fault.empty()) {
    if (mayBePlain && !encrypted) return plain();
    Damaged(c.named, fault);
  }
  TPLXStream container(&data, false, password, clNone, 0);
  DecodeBlocks(container, *chain, size, c, !password.empty(), out);
  return UnstageOutcome::Done;
}

// Progress over a whole set's data, in bytes.
class DataProgress {
 public:
  DataProgress(ProgressSink* sink, int64_t total) : sink_(sink), total_(total) {
    if (sink_) sink_->SetBytes(0, total_);
  }
  void At(int64_t done) {
    if (sink_) sink_->SetBytes(std::clamp<int64_t>(done, 0, total_), total_);
  }

 private:
  ProgressSink* sink_;
  int64_t total_;
};

// A compressed set: its one container, or (a large packed set) one
// container after the other, each with every check of a single one.
UnstageOutcome UnpackSet(const LocatedPieceSet& set, const std::string& password, ByteStream* out,
                         const CancelToken* cancel, ProgressSink* progress, detail::PieceReadObserver* observer,
                         int64_t* blocks) {
  CheckPieceSizes(set);
  detail::SetReader reader(set);
  reader.SetCancel(cancel);
  reader.SetObserver(observer);
  DataProgress meter(progress, set.Header.CutSize);
  UnpackContext c;
  c.isProtected = set.Header.HasPassword != 0;
  c.pieces = &reader;
  c.cancel = cancel;
  c.named = set.PiecePaths.front();
  c.blocks = blocks;
  reader.SetCopyProgress([&](int64_t at) { meter.At(at); });
  if (set.Header.Segments.empty()) {
    c.sourceSize = set.Header.SourceSize;
    c.consumed = [&](int64_t done) { meter.At(done); };
    detail::SetSliceStream data(reader, 0, set.Header.CutSize);
    const UnstageOutcome outcome = UnpackStream(data, password, out, c);
    if (outcome == UnstageOutcome::Done) reader.Close();
    return outcome;
  }
  const std::size_t count = set.Header.Segments.size();
  int64_t offset = 0;
  for (std::size_t k = 0; k < count; ++k) {
    CheckCancel(cancel);
    const ExtendedSegment& segment = set.Header.Segments[k];
    const int64_t start = offset;
    c.sourceSize = segment.PlainSize;
    c.dataOffset = start;
    c.consumed = [&](int64_t done) { meter.At(start + done); };
    detail::SetSliceStream data(reader, start, segment.StoredSize);
    const UnstageOutcome outcome = UnpackStream(data, password, out, c);
    if (outcome == UnstageOutcome::OpenFailed) {
      if (k == 0) return UnstageOutcome::OpenFailed;
      const std::string& first = set.PiecePaths.front();
      throw PieceSetError(Kind::DamagedData, first,
                          first + ": segment " + std::to_string(k + 1) + " of " + std::to_string(count) +
                              " does not open with the password that opened segment 1: the set is damaged");
    }
    offset = start + segment.StoredSize;
  }
  reader.Close();
  return UnstageOutcome::Done;
}

}  // namespace

UnstageOutcome UnstageContainer(const std::string& joinedPath, const std::string& password, ByteStream* out,
                                const UnstageExpectations& expect) {
  std::optional<detail::SetReader> pieces;  // only to name the pieces of a block
  if (expect.Pieces) pieces.emplace(*expect.Pieces);
  UnpackContext c;
  c.sourceSize = expect.SourceSize;
  c.isProtected = expect.Protected;
  c.pieces = pieces ? &*pieces : nullptr;
  c.dataOffset = expect.DataOffset;
  c.cancel = expect.Cancel;
  c.named = expect.Pieces ? expect.Pieces->PiecePaths.front() : joinedPath;
  std::optional<DataProgress> meter;
  if (expect.Progress) {
    meter.emplace(expect.Progress, FileSizeOf(joinedPath));
    c.consumed = [&](int64_t done) { meter->At(done); };
  }
  try {
    FileStream joined(joinedPath, fmOpenRead | fmShareDenyWrite);
    return UnpackStream(joined, password, out, c);
  } catch (const EPLXStreamError& e) {
    ThrowUnpackFailure(e, joinedPath, c.named);
  } catch (...) {
    detail::RethrowAsPieceSetError(joinedPath);
  }
}

UnstageOutcome UnstageContainer(const std::string& joinedPath, const std::string& password,
                                const std::string& rebuiltPath) {
  try {
    AtomicFile out(rebuiltPath);
    const UnstageOutcome outcome = UnstageContainer(joinedPath, password, &out.Stream());
    if (outcome != UnstageOutcome::Done) return outcome;
    out.Finish();
    return outcome;
  } catch (...) {
    detail::RethrowAsPieceSetError(rebuiltPath);
  }
}

UnstageOutcome detail::RebuildSetData(const LocatedPieceSet& set, const std::string& password, ByteStream* out,
                                      const CancelToken* cancel, ProgressSink* progress,
                                      PieceReadObserver* observer, int64_t* blocks) {
  const std::string& first = set.PiecePaths.front();
  if (set.Header.Compressed == 0) {
    CheckPieceSizes(set);  // names a piece of the wrong size before anything is copied
    try {
      CopySetData(set, out, cancel, progress, observer);
    } catch (...) {
      RethrowAsPieceSetError(first);
    }
    return UnstageOutcome::Done;
  }
  try {
    return UnpackSet(set, password, out, cancel, progress, observer, blocks);
  } catch (const EPLXStreamError& e) {
    ThrowUnpackFailure(e, first, first);
  } catch (...) {
    detail::RethrowAsPieceSetError(first);
  }
}

}  // namespace partexa
