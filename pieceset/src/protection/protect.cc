// Protecting a set after it is split: the checksum file and the recovery
// pieces made from the pieces on the disk, read and hashed on every core;
// and what every writer of them shares: the headers, the checksum file and
// the commit.
#include <algorithm>

#include "../cleanup.h"
#include "../set_steps.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/piece_finder.h"
#include "partexa/pieceset/transaction.h"
#include "protection.h"

namespace partexa {

namespace protection {

namespace {

// A set about to be protected, as found on the disk.
struct ProtectedSet {
  LocatedPieceSet set;
  std::string folder, name;
  std::vector<std::string> names;  // the data pieces' names in the set
  uint32_t d = 0;
  uint64_t setBytes = 0;
  uint64_t pieceSize = 0;
  bool packed = false;
};

// The set whose first piece is `firstPiecePath`; the pieces `staged` holds
// for it (a split's, not yet given their names) are read instead of the
// files of those names.
ProtectedSet FindProtectedSet(const std::string& firstPiecePath, const SetTransaction* staged) {
  ProtectedSet p;
  p.folder = ExtractFilePath(firstPiecePath);
  p.name = ExtractFileName(StemOf(firstPiecePath));
  auto standIn = [&](int32_t number) {
    const AtomicFile* file = staged ? staged->Staged(PieceName(p.name, number)) : nullptr;
    return file ? file->TempPath() : std::string();
  };
  if (detail::LocatePieceSetWith(firstPiecePath, standIn, p.set) != JoinOk) {
    throw WordedError(Kind::Io, firstPiecePath, Wording{&texts::PiecesWrittenNotFound, {firstPiecePath}});
  }
  for (std::size_t i = 0; i < p.set.PiecePaths.size(); ++i) {
    const auto number = static_cast<int32_t>(i + 1);
    p.names.push_back(standIn(number).empty() ? ExtractFileName(p.set.PiecePaths[i]) : PieceName(p.name, number));
  }
  p.d = static_cast<uint32_t>(p.set.PiecePaths.size());
  for (int64_t size : p.set.PieceSizes) p.setBytes += static_cast<uint64_t>(size);
  p.pieceSize = static_cast<uint64_t>(p.set.PieceSizes.front());
  p.packed = p.set.Header.Compressed != 0;
  return p;
}

// Group `g`'s recovery pieces, made stripe by stripe from its data pieces
// under temporary names (after a placeholder for the header); the data
// pieces and the payloads are hashed on the way.
void EncodeGroup(const ProtectedSet& p, const std::string& folder, const SetLayout& layout, uint32_t g,
                 std::size_t headerLength, std::vector<std::unique_ptr<AtomicFile>>& pieces,
                 std::vector<Sha256>& dataHash, std::vector<Sha256>& payloadHash, WorkerPool& pool,
                 Progress& progress) {
  const uint32_t first = layout.GroupFirst(g);
  const uint32_t k = layout.GroupData(g);
  const uint32_t m = layout.Parity();
  GroupCode code(static_cast<int>(k), static_cast<int>(m));
  std::vector<bool> good(k + m, false);
  std::vector<int> wanted;
  for (uint32_t j = 0; j < k; ++j) good[j] = true;
  for (uint32_t r = 0; r < m; ++r) wanted.push_back(static_cast<int>(k + r));
  code.PlanDecode(good, wanted);

  std::vector<std::unique_ptr<FileStream>> in;
  std::vector<StripeRead> reads;
  for (uint32_t j = 0; j < k; ++j) {
    in.push_back(std::make_unique<FileStream>(p.set.PiecePaths[first + j], fmOpenRead | fmShareDenyWrite));
    reads.push_back(StripeRead{in.back().get(), 0, static_cast<uint64_t>(p.set.PieceSizes[first + j]),
                               &dataHash[first + j], nullptr});
  }
  const std::vector<uint8_t> placeholder(headerLength, 0);
  std::vector<StripeWrite> writes;
  for (uint32_t r = 0; r < m; ++r) {
    const uint32_t n = g * m + r + 1;
    pieces.push_back(std::make_unique<AtomicFile>(folder + p.name + recovery::RecoverySuffix(n), p.name));
    pieces.back()->Stream().WriteBuffer(placeholder.data(), static_cast<int32_t>(placeholder.size()));
    writes.push_back(StripeWrite{&pieces.back()->Stream(), p.pieceSize, &payloadHash[n - 1], nullptr});
  }
  RunStripes(&code, p.pieceSize, reads, writes, pool, progress);
  // A set may have thousands: each group's are flushed and closed at once.
  for (uint32_t r = 0; r < m; ++r) pieces[pieces.size() - m + r]->Seal();
}

}  // namespace

GroupPlan PlanOrRefuse(uint32_t dataCount, RecoveryAmount amount, const std::string& path) {
  const std::optional<GroupPlan> plan = recovery::PlanGroups(dataCount, amount);
  if (!plan) throw WordedError(Kind::Refused, path, Wording{&texts::TooManyRecoveryPieces, {}});
  if (!plan->WithinLimits()) {
    throw WordedError(Kind::Refused, path,
                      Wording{&texts::TooManyRecoveryPiecesInAll,
                              {std::to_string(plan->Parity), std::to_string(plan->Groups),
                               std::to_string(plan->RecoveryCount()), std::to_string(recovery::kMaxRecoveryPieces)}});
  }
  return *plan;
}

RecoveryHeader NewSharedHeader(const SetLayout& layout, uint64_t sourceSize) {
  RecoveryHeader h;
  h.SetId = recovery::NewSetId();
  h.SourceSize = sourceSize;
  h.SetBytes = layout.SetBytes();
  h.PieceSize = layout.PieceSize();
  h.DataCount = layout.DataCount();
  h.RecoveryCount = layout.RecoveryCount();
  h.GroupCount = layout.GroupCount();
  h.GroupParity = layout.Parity();
  h.DataHashes.resize(h.DataCount);
  h.RecoveryHashes.resize(h.RecoveryCount);
  return h;
}

std::vector<uint8_t> RecoveryHeaderBytes(const RecoveryHeader& shared, uint32_t n) {
  const RecoveryHeader own = recovery::RecoveryPieceHeader(shared, n);
  std::vector<uint8_t> bytes(own.EncodedLength());
  own.EncodeTo(bytes.data());
  return bytes;
}

void WriteRecoveryHeaders(const RecoveryHeader& shared, std::vector<std::unique_ptr<AtomicFile>>& pieces) {
  for (uint32_t n = 1; n <= shared.RecoveryCount; ++n) {
    const std::vector<uint8_t> bytes = RecoveryHeaderBytes(shared, n);
    FileStream& open = pieces[n - 1]->Stream();
    if (open.Handle() >= 0) {
      // Still open: flushed when it is committed.
      open.Seek64(0, SeekOrigin::Beginning);
      open.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      continue;
    }
    // The payload is sealed: the header goes over its placeholder through a
    // descriptor of its own.
    FileStream s(pieces[n - 1]->TempPath(), fmOpenReadWrite);
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.Flush();
    s.Close();
  }
}

std::string ChecksumText(const std::vector<std::string>& dataNames, const std::vector<Digest>& dataHashes,
                         const std::vector<std::string>& recoveryNames, const std::vector<Digest>& recoveryHashes) {
  std::string text;
  for (std::size_t i = 0; i < dataNames.size(); ++i) text += recovery::FormatChecksumLine({dataNames[i], dataHashes[i]});
  for (std::size_t i = 0; i < recoveryNames.size(); ++i) {
    text += recovery::FormatChecksumLine({recoveryNames[i], recoveryHashes[i]});
  }
  return text;
}

std::string StageChecksumFile(SetTransaction& tx, const std::string& text) {
  AtomicFile& sums = tx.Stage(tx.Name() + ".sha256");
  sums.Stream().WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  return sums.Target();
}

void StageProtection(SetTransaction& tx, const std::vector<std::string>& dataNames,
                     const std::vector<Digest>& dataHashes, std::vector<std::unique_ptr<AtomicFile>>& pieces,
                     ProtectOutcome& outcome, const KnownDigest& known, Progress& progress) {
  // Each recovery piece's whole file, for its line: from memory where it is
  // known, else read back (hashed on every core).
  std::vector<Digest> whole(pieces.size());
  {
    std::vector<std::size_t> unknown;
    uint64_t bytes = 0;
    for (std::size_t n = 0; n < pieces.size(); ++n) {
      if (std::optional<Digest> d = known ? known(n) : std::nullopt) {
        whole[n] = *d;
        continue;
      }
      unknown.push_back(n);
      bytes += static_cast<uint64_t>(std::max<int64_t>(FileSizeOf(pieces[n]->TempPath()), 0));
    }
    progress.Expect(bytes);
    WorkerPool pool(HashThreads(bytes));
    for (std::size_t n : unknown)
      pool.Post([&, n] { whole[n] = HashFile(pieces[n]->TempPath(), 0, nullptr, progress).Payload; });
    RunWatched(pool, progress);
  }
  std::vector<std::string> recoveryNames;
  for (auto& piece : pieces) recoveryNames.push_back(ExtractFileName(piece->Target()));
  // The checksum file takes its name with the recovery pieces, flushed with
  // them.
  outcome.ChecksumPath = StageChecksumFile(tx, ChecksumText(dataNames, dataHashes, recoveryNames, whole));
  for (auto& piece : pieces) {
    outcome.RecoveryPaths.push_back(piece->Target());
    tx.Add(std::move(piece));
  }
  pieces.clear();
}

void CommitProtection(SetTransaction& tx, Progress& progress) {
  // The older set's files go with the commit, never before: a protection
  // that fails leaves them as they were.
  tx.RemoveOlderProtection();
  progress.Watch();  // the last moment: after this the files are in place
  tx.Commit();
}

ProtectOutcome Protect(const std::string& firstPiecePath, const std::string& sourcePath,
                       const std::optional<GroupPlan>& plan, ProgressSink* sink, const CancelToken* cancel,
                       SetTransaction* into, const std::optional<Digest>& passed) {
  const ProtectedSet p = FindProtectedSet(firstPiecePath, into);
  if (plan && p.d > recovery::kMaxDataPieces) {
    throw WordedError(Kind::Refused, firstPiecePath,
                      Wording{&texts::RecoverySetTooLarge,
                              {std::to_string(recovery::kMaxDataPieces), std::to_string(p.d)}});
  }
  if (plan && p.pieceSize > recovery::kMaxPieceSize) {
    throw WordedError(Kind::Refused, firstPiecePath,
                      Wording{&texts::RecoveryPieceTooLarge, {std::to_string(recovery::kMaxPieceSize)}});
  }
  std::optional<SetTransaction> own;
  if (!into) own.emplace(p.folder, p.name);
  SetTransaction& tx = into ? *into : *own;

  ProtectOutcome outcome;
  Progress progress(sink, cancel);
  const std::vector<std::string>& names = p.names;
  try {
    const uint64_t recoveryBytes = plan ? uint64_t{plan->RecoveryCount()} * p.pieceSize : 0;
    WorkerPool pool(HashThreads(p.setBytes + recoveryBytes));
    std::vector<Digest> dataHashes(p.d);
    std::vector<std::unique_ptr<AtomicFile>> pieces;
    if (!plan) {
      progress.Expect(p.setBytes);
      for (uint32_t i = 0; i < p.d; ++i) {
        pool.Post([&, i] { dataHashes[i] = HashFile(p.set.PiecePaths[i], 0, nullptr, progress).Payload; });
      }
      RunWatched(pool, progress);
    } else {
      // A packed set's source is hashed in chunks beside the striped pass,
      // unless its digest was taken as it passed; a raw set's pieces are its
      // source.
      std::optional<Digest> source = p.packed ? passed : std::nullopt;
      CancelToken sideStop;
      std::optional<Worker> side;
      struct StopSide {
        CancelToken& token;
        ~StopSide() { token.Cancel(); }  // before `side` waits for its job
      } stopSide{sideStop};
      if (p.packed && !source && FileExists(sourcePath)) {
        side.emplace();
        side->Post([&] {
          if (cancel && cancel->Cancelled()) sideStop.Cancel();
          source = recovery::ChunkedSha256OfFile(sourcePath, HashThreads(), &sideStop);
        });
      }
      const SetLayout layout(p.d, p.pieceSize, p.setBytes, *plan);
      RecoveryHeader h = NewSharedHeader(layout, static_cast<uint64_t>(p.set.Header.SourceSize));
      outcome.GroupCount = plan->Groups;
      outcome.ParityPerGroup = plan->Parity;
      outcome.DataPerGroup = plan->Largest;
      progress.Expect(p.setBytes + uint64_t{h.RecoveryCount} * p.pieceSize);
      std::vector<Sha256> dataHash(p.d), payloadHash(h.RecoveryCount);
      for (uint32_t g = 0; g < plan->Groups; ++g) {
        EncodeGroup(p, tx.Folder(), layout, g, h.EncodedLength(), pieces, dataHash, payloadHash, pool, progress);
      }
      for (uint32_t i = 0; i < p.d; ++i) h.DataHashes[i] = dataHashes[i] = dataHash[i].Final();
      for (uint32_t n = 0; n < h.RecoveryCount; ++n) h.RecoveryHashes[n] = payloadHash[n].Final();
      if (side) side->Wait();
      if (source) {
        h.Flags |= recovery::kFlagSourceDigest;
        h.SourceHash = *source;
      }
      WriteRecoveryHeaders(h, pieces);
    }
    StageProtection(tx, names, dataHashes, pieces, outcome, nullptr, progress);
    if (own) CommitProtection(tx, progress);
  } catch (const OperationCancelled&) {
    throw;
  } catch (...) {
    detail::RethrowAsPieceSetError(firstPiecePath);
  }
  return outcome;
}

}  // namespace protection

using namespace protection;

namespace {

// The plan of groups for the set whose first piece is `firstPiecePath` (its
// pieces staged in `staged`, when they are there).
GroupPlan PlanFor(const std::string& firstPiecePath, RecoveryAmount amount, const SetTransaction* staged) {
  const uint32_t d = FindProtectedSet(firstPiecePath, staged).d;
  if (d > recovery::kMaxDataPieces) return GroupPlan{};  // refused by Protect with the set's size
  return PlanOrRefuse(d, amount, firstPiecePath);
}

}  // namespace

ProtectOutcome ProtectPieceSet(const std::string& firstPiecePath, const std::string& sourcePath,
                               RecoveryAmount amount, ProgressSink* progress, const CancelToken* cancel,
                               SetTransaction* into) {
  std::optional<GroupPlan> plan;
  if (amount.kind != RecoveryAmount::Kind::None) plan = PlanFor(firstPiecePath, amount, into);
  return Protect(firstPiecePath, sourcePath, plan, progress, cancel, into);
}

ProtectOutcome ProtectPieceSet(const std::string& firstPiecePath, const std::optional<recovery::Digest>& passedDigest,
                               RecoveryAmount amount, ProgressSink* progress, const CancelToken* cancel,
                               SetTransaction* into) {
  std::optional<GroupPlan> plan;
  if (amount.kind != RecoveryAmount::Kind::None) plan = PlanFor(firstPiecePath, amount, into);
  return Protect(firstPiecePath, std::string(), plan, progress, cancel, into, passedDigest);
}

}  // namespace partexa
