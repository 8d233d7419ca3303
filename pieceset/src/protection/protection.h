// What the four verbs of a set's protection share inside the library:
// scanning a set's records (scan.cc), checking and rebuilding its pieces
// (repair.cc), protecting it after the split (protect.cc) and while it is
// split (protector.cc). The rules of the layout itself live in
// recovery/layout.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/transaction.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/platform/worker.h"
#include "partexa/recovery/checksum_file.h"
#include "partexa/recovery/codec.h"
#include "partexa/recovery/header.h"
#include "partexa/recovery/layout.h"
#include "partexa/recovery/sha256.h"

namespace partexa::protection {

using Kind = PieceSetError::Kind;
using recovery::Digest;
using recovery::GroupCode;
using recovery::GroupPlan;
using recovery::RecoveryHeader;
using recovery::SetLayout;
using recovery::Sha256;

// Files are read in steps of this size: progress and cancellation are
// looked at between steps.
inline constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// The threads that read and hash: one per core, at most 16.
unsigned HashThreads();
// The same for work that reads `bytes` in all: a thread for each kReadChunk
// at most, and none below one (the waiting thread does the work: a small
// set's pieces are hashed in less time than a thread takes to start).
unsigned HashThreads(uint64_t bytes);

// The set's name stem: the chosen path less its extension.
std::string StemOf(const std::string& chosen);

// Why a piece is bad, in English and to be worded later.
void SetWhy(PieceStatus& p, const Text& text, std::vector<std::string> values = {});
void SetWhy(PieceStatus& p, const Wording& words);
void ClearWhy(PieceStatus& p);
// A note about a file that is not used, in English and to be worded later.
void AddNote(SetStatus& st, const Wording& note);

// Progress over a number of bytes that work on several threads counts
// together; shown, and looked at for a cancellation, by the thread that
// watches the work (a ProgressSink need not be thread-safe).
class Progress {
 public:
  Progress(ProgressSink* sink, const CancelToken* cancel) : sink_(sink), cancel_(cancel) {}
  // Adds to the bytes the work goes through.
  void Expect(uint64_t bytes) { total_ += bytes; }
  // Any thread: `bytes` more are done.
  void Add(uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
  // Any thread: whether the work should stop at its next step (cancelled,
  // or another job failed).
  bool Stopping() const {
    return stop_.load(std::memory_order_relaxed) || (cancel_ && cancel_->Cancelled());
  }
  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  // The watching thread: shows the position; OperationCancelled when the
  // work is cancelled.
  void Watch();
  // Any thread, between steps: OperationCancelled when the work should stop.
  void CheckStop() const {
    if (Stopping()) throw OperationCancelled();
  }

 private:
  ProgressSink* sink_;
  const CancelToken* cancel_;
  uint64_t total_ = 0;
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> stop_{false};
  int shown_ = -1;
};

// Waits for the jobs posted to `pool`, showing progress every 100 ms: a
// cancellation stops them within that (OperationCancelled once they have
// stopped), and the first failure stops the others and is raised. I/O
// failures come out as PieceSetError.
void RunWatched(WorkerPool& pool, Progress& progress);

// Reads [offset, offset + len) of the bytes after `base` into `out`; bytes
// beyond `fileLength` (what counts from `base`) are zero. False when the
// file is shorter than expected.
bool ReadStripe(FileStream& file, int64_t base, uint64_t offset, std::size_t len, uint64_t fileLength, uint8_t* out);

// A file hashed from `base` to its end: the digest of those bytes, their
// count, and (with `seed`, the bytes the file must hold before `base`) the
// digest the whole file has when it starts with `seed`.
struct FileDigests {
  Digest Payload{};
  Digest Whole{};
  int64_t Length = 0;
};
FileDigests HashFile(const std::string& path, int64_t base, const std::vector<uint8_t>* seed, Progress& progress);

// One pass over a group, stripe by stripe: every shard in `reads` is read
// (and hashed where it has hashers), and with `code` the shards it was
// planned for are computed from the first k reads (its sources, in the
// order it takes them) and written to `writes`, hashed too. The reads and
// hashes of a stripe, its computing and its writing are shared out over
// `pool`.
struct StripeRead {
  FileStream* File = nullptr;
  int64_t Base = 0;     // where the shard's bytes start in the file
  uint64_t Length = 0;  // the shard's bytes that count; zeros beyond
  Sha256* Payload = nullptr;
  Sha256* Whole = nullptr;
};
struct StripeWrite {
  FileStream* File = nullptr;  // written after what it already holds
  uint64_t Length = 0;         // the bytes written (the rest of the shard is zeros)
  Sha256* Payload = nullptr;
  Sha256* Whole = nullptr;
};
void RunStripes(const GroupCode* code, uint64_t pieceSize, const std::vector<StripeRead>& reads,
                const std::vector<StripeWrite>& writes, WorkerPool& pool, Progress& progress);

// The plan of a split, refused with its figures when there is none.
GroupPlan PlanOrRefuse(uint32_t dataCount, RecoveryAmount amount, const std::string& path);
// A recovery header for a new set of this layout: a new identity, no
// digests yet.
RecoveryHeader NewSharedHeader(const SetLayout& layout, uint64_t sourceSize);

// The encoded header of recovery piece `n` of the set `shared` describes.
std::vector<uint8_t> RecoveryHeaderBytes(const RecoveryHeader& shared, uint32_t n);
// Writes every header over its placeholder at the start of each recovery
// piece (still open, or sealed: then through a descriptor of its own).
void WriteRecoveryHeaders(const RecoveryHeader& shared, std::vector<std::unique_ptr<AtomicFile>>& pieces);

// The text of a set's checksum file: a line per data piece, then per
// recovery piece.
std::string ChecksumText(const std::vector<std::string>& dataNames, const std::vector<Digest>& dataHashes,
                         const std::vector<std::string>& recoveryNames, const std::vector<Digest>& recoveryHashes);
// Stages NAME.sha256 with `text` in the transaction; gives its path.
std::string StageChecksumFile(SetTransaction& tx, const std::string& text);

// The digest of a whole recovery piece (0-based) when it is known without
// reading the file, else nullopt.
using KnownDigest = std::function<std::optional<Digest>(std::size_t)>;
// Hands the recovery pieces to the transaction, with the checksum file that
// lists them beside the data pieces; `outcome` gets their paths.
void StageProtection(SetTransaction& tx, const std::vector<std::string>& dataNames,
                     const std::vector<Digest>& dataHashes, std::vector<std::unique_ptr<AtomicFile>>& pieces,
                     ProtectOutcome& outcome, const KnownDigest& known, Progress& progress);
// Commits a protection alone: the older set's checksum file and recovery
// pieces go in the same commit, never before.
void CommitProtection(SetTransaction& tx, Progress& progress);

// Writes the checksum file and, with a plan, the recovery pieces of the set
// whose first piece is `firstPiecePath` (protect.cc). A packed set records
// the source's digest `passed` (taken as the source passed), else the one
// read from `sourcePath` (none when it is empty, or not a file). With
// `into`, they are staged there (in its folder) for its owner to commit,
// the data pieces it holds read in place of the files of their names;
// otherwise committed beside the set, the older set's files going with them.
ProtectOutcome Protect(const std::string& firstPiecePath, const std::string& sourcePath,
                       const std::optional<GroupPlan>& plan, ProgressSink* progress, const CancelToken* cancel,
                       SetTransaction* into = nullptr, const std::optional<Digest>& passed = std::nullopt);

}  // namespace partexa::protection
