// Packing a source into a temporary container before it is cut, and
// unpacking the glued data of a compressed set.
#include "partexa/pieceset/staging.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cleanup.h"
#include "partexa/pieceset/messages.h"
#include "partexa/container/file_stream.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/sweep.h"
#include "packing.h"
#include "set_steps.h"

namespace partexa {

const std::array<uint8_t, kStagingLevelCount> StagingLevelTable = {
    clNone,      clZlibFast,    clZlibNormal, clZlibMax,   clBzip2Fast,
    clBzip2Normal, clBzip2Max, clPpmFast,    clPpmNormal, clPpmMax,
    clZstdFast,  clZstdNormal,  clZstdMax,
};

uint8_t StagingLevelIndex(uint8_t levelCode) {
  const auto* it = std::find(StagingLevelTable.begin(), StagingLevelTable.end(), levelCode);
  return static_cast<uint8_t>(it - StagingLevelTable.begin());
}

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

// The index of the piece that holds byte `offset` of a set's glued data.
std::size_t PieceHolding(const LocatedPieceSet& set, int64_t offset) {
  int64_t start = 0;
  for (std::size_t i = 0; i < set.PiecePaths.size(); ++i) {
    const int64_t data = set.PieceSizes[i] - (i == 0 ? set.Header.Length : 0);
    if (offset < start + data) return i;
    start += data;
  }
  return set.PiecePaths.size() - 1;
}

// "block 3 of 9 (in x.D04 to x.D05)", and the first of those pieces.
Wording BlockName(int32_t index, int32_t count, const LocatedPieceSet* set, int64_t from, int64_t to,
                  std::string& firstPiece) {
  Wording w{&texts::BlockOf, {std::to_string(index + 1), std::to_string(count)}};
  if (set && !set->PiecePaths.empty()) {
    const std::size_t a = PieceHolding(*set, from), b = PieceHolding(*set, std::max(from, to - 1));
    firstPiece = set->PiecePaths[a];
    w.text = &texts::BlockInPiece;
    w.values.push_back(ExtractFileName(firstPiece));
    if (b != a) {
      w.text = &texts::BlockInPieces;
      w.values.push_back(ExtractFileName(set->PiecePaths[b]));
    }
  }
  return w;
}

// Copies the glued file as it is: the set's data is plain bytes.
void CopyPlain(const std::string& joinedPath, ByteStream* out, const CancelToken* cancel) {
  if (!out) return;
  FileStream in(joinedPath, fmOpenRead | fmShareDenyWrite);
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    CheckCancel(cancel);
    const int32_t got = in.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (got <= 0) break;
    out->WriteBuffer(buffer.data(), got);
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

}  // namespace

void TObjProc::StagingProgressHandler(TPLXBaseStream* /*sender*/, double percent) {
  if (!Sink) return;
  Sink->SetPosition(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
  Sink->Show();
}

std::string StageSource(const std::string& sourcePath, uint8_t levelIndex, const std::string& password,
                        ProgressSink* sink, const CancelToken* cancel) {
  if (levelIndex >= kStagingLevelCount) {
    throw PieceSetError(Kind::Refused, sourcePath,
                        "invalid compression level index " + std::to_string(levelIndex) + " (0 to " +
                            std::to_string(kStagingLevelCount - 1) + ")");
  }
  const uint8_t level = StagingLevelTable[levelIndex];
  if (!password.empty() && level == clNone) {
    throw PieceSetError(Kind::Refused, sourcePath,
                        "a password needs a compressing level: data stored without compression cannot be protected");
  }
  detail::FilesToRemove cleanup;
  std::string path;
  try {
    UniqueFile staging = CreateTempFile("stage");
    path = staging.path;
    cleanup.Add(path);
    staging.fd.Reset();
    TObjProc context(sink);
    TPLXFileStream container(path, fmCreate, password, level, 0);
    // The container reports progress at every step of its copy: a
    // cancellation stops it there.
    container.OnProgress = [&context, cancel](TPLXBaseStream* sender, double percent) {
      CheckCancel(cancel);
      context.StagingProgressHandler(sender, percent);
    };
    container.LoadFromFile(sourcePath);
    CheckCancel(cancel);
    container.Close();
  } catch (const EPLXStreamError& e) {
    detail::ThrowPackingFailure(e, sourcePath);
  } catch (...) {
    detail::RethrowAsPieceSetError(sourcePath);
  }
  if (sink) sink->SetPosition(0);
  cleanup.Dismiss();
  return path;
}

namespace {

// What the first bytes of a glued file say, read before anything is opened
// with a password.
struct GluedProbe {
  TPLXContainerInfo info;
  bool readable = true;  // false: the header or block table cannot be a container's
  int64_t size = 0;      // of the glued file
};

GluedProbe ProbeGlued(const std::string& joinedPath) {
  GluedProbe probe;
  FileStream joined(joinedPath, fmOpenRead | fmShareDenyWrite);
  probe.size = joined.GetSize();
  try {
    probe.info = ReadContainerInfo(joined);
  } catch (const EPLXStreamError&) {
    probe.readable = false;
  }
  return probe;
}

// Whether the glued data is plain bytes to copy as they are (true), a
// container to open (false), or damage (PieceSetError).
bool IsPlainData(const GluedProbe& probe, bool mayBePlain, const UnstageExpectations& expect,
                 const std::string& named) {
  if (expect.Protected && (!probe.readable || !probe.info.isContainer || !probe.info.header.IsEncrypted())) {
    DamagedAs(named, probe.readable ? texts::ProtectedNotEncrypted : texts::ContainerTableDamaged);
  }
  if (!probe.readable) {
    if (mayBePlain) return true;
    DamagedAs(named, texts::ContainerTableDamaged);
  }
  if (!probe.info.isContainer) {
    if (!mayBePlain) DamagedAs(named, texts::NotAContainer);
    return true;
  }
  return false;
}

// Opens a container that a password concerns (one was given, or the header
// asks for one). Null when the password check failed and nothing shows
// damage: a wrong password, or a damaged check block and a damaged first
// block (the two cannot be told apart, the check block is random).
std::unique_ptr<TPLXFileStream> OpenWithPassword(const std::string& joinedPath, const std::string& password,
                                                 const TPLXContainerInfo& info, const UnstageExpectations& expect,
                                                 const std::string& named) {
  try {
    return std::make_unique<TPLXFileStream>(joinedPath, fmOpenRead | fmShareDenyWrite, password, clNone, 0);
  } catch (const EPLXStreamError& e) {
    // Only a refused password is the password's fault: a file that
    // cannot be opened or memory that runs out is reported as such.
    if (!e.IsPasswordFailure()) throw;
    if (password.empty() && !expect.Protected) {
      DamagedAs(named, expect.Pieces ? texts::UnexpectedProtection : texts::NoPasswordGiven);
    }
  }
  // A header whose other fields are shown to be wrong, or a first block
  // the password opens, is damage, not a wrong password.
  std::string headerFault = ChainFault(info, expect.SourceSize);
  if (headerFault.empty() && !info.header.LevelKnown()) {
    headerFault = "unknown packing method " + std::to_string(info.header.level);
  }
  if (headerFault.empty()) {
    FileStream joined(joinedPath, fmOpenRead | fmShareDenyWrite);
    headerFault = TPLXStream::PasswordCheckDamage(joined, info, password);
  }
  if (!headerFault.empty()) DamagedAs(named, texts::ContainerHeaderDamaged, {headerFault});
  return nullptr;
}

// Decodes every block in order onto `out` (null: checks only), naming the
// block and its piece when one is cut short or damaged.
void DecodeBlocks(TPLXFileStream& container, const GluedProbe& probe, const UnstageExpectations& expect,
                  const std::string& named, bool wipe, ByteStream* out) {
  const TPLXContainerInfo& info = probe.info;
  const auto count = static_cast<int32_t>(info.records.size());
  std::vector<uint8_t> plain;
  // A protected container's plain bytes are wiped whether it decodes to its
  // end or stops at a damaged block.
  const WipeOnExit wipePlain(plain, wipe);
  // Blocks are decoded ahead on worker threads and come back in order.
  TPLXBlockReader reader(*container.Inner());
  if (expect.Progress) expect.Progress->SetPosition(0);
  for (int32_t i = 0; i < count; ++i) {
    CheckCancel(expect.Cancel);
    const TPLXBlockRecord& record = info.records[static_cast<std::size_t>(i)];
    const int32_t want = record.plainSize;
    const int64_t from = info.offsets[static_cast<std::size_t>(i)];
    const int64_t to = from + TPLXBlockRecord::kEncodedLength + record.storedSize;
    std::string piece;
    const Wording name = BlockName(i, count, expect.Pieces, expect.DataOffset + from, expect.DataOffset + to, piece);
    if (to > probe.size) {
      Damaged(piece.empty() ? named : piece, texts::BlockEndsInside, name);
    }
    int32_t got = 0;
    try {
      if (reader.Next(plain)) got = static_cast<int32_t>(std::min<std::size_t>(plain.size(), want));
    } catch (const EPLXStreamError& e) {
      if (e.GetKind() != EPLXStreamError::Kind::DamagedData) throw;
      Damaged(piece.empty() ? named : piece, texts::BlockDamaged, name);
    }
    if (got != want) {
      Damaged(piece.empty() ? named : piece, texts::BlockDataMissing, name);
    }
    if (out) out->WriteBuffer(plain.data(), got);
    if (expect.Progress) expect.Progress->SetPosition(static_cast<int>(int64_t{100} * (i + 1) / count));
  }
}

// A container failure that is not a block's, as the piece-set operations
// report it: by its kind, in words of the kind (the container's own text
// names its classes).
[[noreturn]] void ThrowUnpackFailure(const EPLXStreamError& e, const std::string& joinedPath,
                                     const std::string& named) {
  const Text* why = LowerFailureText(e);
  const auto words = [path = e.GetKind() == EPLXStreamError::Kind::DamagedData ? named : joinedPath,
                      why](Translator t) { return path + ": " + FillText(t(texts::CannotUnpack), {t(*why)}); };
  switch (e.GetKind()) {
    case EPLXStreamError::Kind::Io:
      throw WordedError(Kind::Io, joinedPath, words);
    case EPLXStreamError::Kind::Refused:
      throw WordedError(Kind::Refused, joinedPath, words);
    default:
      throw WordedError(Kind::DamagedData, named, words);
  }
}

}  // namespace

UnstageOutcome UnstageContainer(const std::string& joinedPath, const std::string& password, ByteStream* out,
                                const UnstageExpectations& expect) {
  const std::string named = expect.Pieces ? expect.Pieces->PiecePaths.front() : joinedPath;
  try {
    const GluedProbe probe = ProbeGlued(joinedPath);
    // Data of exactly the source's size that is no sound container: a
    // set stored without compression, given back as it is.
    const bool mayBePlain =
        !expect.Protected && password.empty() && (!expect.SourceSize || probe.size == *expect.SourceSize);
    if (IsPlainData(probe, mayBePlain, expect, named)) {
      CopyPlain(joinedPath, out, expect.Cancel);
      return UnstageOutcome::Done;
    }
    std::unique_ptr<TPLXFileStream> container;
    if (!password.empty() || probe.info.header.IsEncrypted()) {
      container = OpenWithPassword(joinedPath, password, probe.info, expect, named);
      if (!container) return UnstageOutcome::OpenFailed;
    }
    if (const std::string fault = ChainFault(probe.info, expect.SourceSize); !fault.empty()) {
      if (mayBePlain && !probe.info.header.IsEncrypted()) {
        CopyPlain(joinedPath, out, expect.Cancel);
        return UnstageOutcome::Done;
      }
      Damaged(named, fault);
    }
    if (!container) {
      container = std::make_unique<TPLXFileStream>(joinedPath, fmOpenRead | fmShareDenyWrite, password, clNone, 0);
    }
    DecodeBlocks(*container, probe, expect, named, !password.empty(), out);
    return UnstageOutcome::Done;
  } catch (const EPLXStreamError& e) {
    ThrowUnpackFailure(e, joinedPath, named);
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

namespace {

// Glues part of a set into a new temporary file with `glue` and unpacks it
// through the container onto `out`. The temporary file is removed whatever
// the outcome.
template <typename Glue>
UnstageOutcome UnstageGlued(Glue glue, const std::string& password, ByteStream* out,
                            const UnstageExpectations& expect) {
  UniqueFile temp = CreateTempFile("join");
  detail::FilesToRemove cleanup;
  cleanup.Add(temp.path);
  {
    FileStream joined(std::move(temp.fd), temp.path, true);
    glue(joined);
    joined.Close();
  }
  return UnstageContainer(temp.path, password, out, expect);
}

// A compressed set: its one container, or (a large packed set) one
// container after the other, each glued and unpacked with every check of a
// single one.
UnstageOutcome UnpackSet(const LocatedPieceSet& set, const std::string& password, ByteStream* out,
                         const CancelToken* cancel, ProgressSink* progress) {
  SweepTempFolder();
  UnstageExpectations expect;
  expect.Protected = set.Header.HasPassword != 0;
  expect.Pieces = &set;
  expect.Cancel = cancel;
  if (set.Header.Segments.empty()) {
    expect.SourceSize = set.Header.SourceSize;
    expect.Progress = progress;
    return UnstageGlued([&](FileStream& joined) { GluePieces(set, &joined, cancel, progress); },
                        password, out, expect);
  }
  CheckPieceSizes(set);
  int64_t offset = 0;
  const std::size_t count = set.Header.Segments.size();
  for (std::size_t k = 0; k < count; ++k) {
    CheckCancel(cancel);
    const ExtendedSegment& segment = set.Header.Segments[k];
    expect.SourceSize = segment.PlainSize;
    expect.DataOffset = offset;
    const UnstageOutcome outcome = UnstageGlued(
        [&](FileStream& joined) { GlueSetData(set, offset, segment.StoredSize, &joined); }, password, out, expect);
    if (outcome == UnstageOutcome::OpenFailed) {
      if (k == 0) return UnstageOutcome::OpenFailed;
      const std::string& first = set.PiecePaths.front();
      throw PieceSetError(Kind::DamagedData, first,
                          first + ": segment " + std::to_string(k + 1) + " of " + std::to_string(count) +
                              " does not open with the password that opened segment 1: the set is damaged");
    }
    offset += segment.StoredSize;
  }
  return UnstageOutcome::Done;
}

}  // namespace

UnstageOutcome detail::RebuildSetData(const LocatedPieceSet& set, const std::string& password, ByteStream* out,
                                      const CancelToken* cancel, ProgressSink* progress) {
  if (set.Header.Compressed == 0) {
    GluePieces(set, out, cancel, progress);
    return UnstageOutcome::Done;
  }
  return UnpackSet(set, password, out, cancel, progress);
}

}  // namespace partexa
