// Protecting a set while it is split: the recovery data of each group made
// from the bytes as they pass, each piece hashed on a core of its own once
// it is written, a packed set's source hashed in chunks beside the cut, and
// the headers written as soon as all of that is known.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "../cleanup.h"
#include "../large_buffer.h"
#include "protection.h"

namespace partexa {

namespace protection {

namespace {

// Recovery pieces made while splitting are written and hashed in steps of
// this size, and the disk set to work on them every kWriteSync bytes.
constexpr std::size_t kWriteStep = std::size_t{256} << 10;
constexpr std::size_t kWriteSync = std::size_t{8} << 20;

// Waits for `w` (a Worker, a pool, ...), keeping its failure in `failure`
// when none is kept yet, so that every thread is waited for before one is
// raised.
template <typename W>
void Await(W& w, std::exception_ptr& failure) {
  try {
    w.Wait();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
}

// Runs an action once, when the last of the things it waits for is known.
class Latch {
 public:
  Latch(int count, std::function<void()> action) : left_(count), action_(std::move(action)) {}
  void CountDown() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (left_ == 0 || --left_ > 0) return;
    }
    action_();
  }

 private:
  std::mutex mutex_;
  int left_;
  std::function<void()> action_;
};

// Each piece's digest, made behind the writer: a piece whose file the split
// names is read back from it (still in the page cache) on a thread of the
// pool, following the writer as its bytes are written, so that the pieces
// are hashed side by side and each digest is known soon after its piece
// ends; one without a file is hashed from its bytes as they pass.
class PieceDigests {
 public:
  PieceDigests(uint32_t count, const CancelToken& stop, std::function<void()> allKnown)
      : digests_(count), stop_(stop), allKnown_(std::move(allKnown)), pool_(HashThreads()) {}
  ~PieceDigests() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  void File(int32_t index, const std::string& path) {
    // A bounded number of pieces is followed at a time: a writer faster
    // than the hashing waits for it (and for the files it holds open).
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return following_.size() < 2 * pool_.Size() || stopping_ || stop_.Cancelled(); });
      if (stopping_) return;  // a digest failed: Wait raises it
      following_[index] = Followed{};
    }
    auto file = std::make_shared<FileStream>(path, fmOpenRead | fmShareDenyWrite);
    pool_.Post([this, index, file] {
      try {
        Follow(index, *file);
      } catch (...) {
        // Raised by Wait; the writer is not held up meanwhile.
        {
          std::lock_guard<std::mutex> lock(mutex_);
          following_.erase(index);
          stopping_ = true;
        }
        changed_.notify_all();
        throw;
      }
    });
  }
  void Bytes(int32_t index, const uint8_t* bytes, std::size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = following_.find(index);
      if (it != following_.end()) {
        it->second.written += size;
        changed_.notify_all();
        return;
      }
    }
    passing_.Update(bytes, size);
  }
  void End(int32_t index) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = following_.find(index);
      if (it != following_.end()) {
        it->second.ended = true;
        changed_.notify_all();
        return;
      }
    }
    digests_[static_cast<std::size_t>(index - 1)] = passing_.Final();
    Known();
  }
  // Waits for every digest; raises the first failure.
  void Wait() { pool_.Wait(); }
  const std::vector<Digest>& All() const { return digests_; }

 private:
  struct Followed {
    uint64_t written = 0;  // bytes of the piece written so far
    bool ended = false;
  };

  // Reads piece `index` from `file` as far as it is written, until it ends.
  void Follow(int32_t index, FileStream& file) {
    std::vector<uint8_t> buffer(kReadChunk);
    Sha256 h;
    uint64_t read = 0;
    for (;;) {
      uint64_t written = 0;
      bool ended = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
          const Followed& f = following_.at(index);
          return f.written > read || f.ended || stopping_ || stop_.Cancelled();
        });
        if (stopping_ || stop_.Cancelled()) return;
        written = following_.at(index).written;
        ended = following_.at(index).ended;
      }
      while (read < written) {
        const auto want = static_cast<int32_t>(std::min<uint64_t>(buffer.size(), written - read));
        const int32_t got = file.Read(buffer.data(), want);
        if (got != want) throw WordedError(Kind::Io, file.Path(), Wording{&texts::PieceChangedWhileRead, {file.Path()}});
        h.Update(buffer.data(), static_cast<std::size_t>(got));
        read += static_cast<uint64_t>(got);
      }
      if (ended && read == written) break;
    }
    digests_[static_cast<std::size_t>(index - 1)] = h.Final();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      following_.erase(index);
    }
    changed_.notify_all();
    Known();
  }
  void Known() {
    if (known_.fetch_add(1) + 1 == digests_.size() && allKnown_) allKnown_();
  }

  std::vector<Digest> digests_;
  const CancelToken& stop_;
  std::function<void()> allKnown_;
  Sha256 passing_;  // the observer's thread only
  std::atomic<std::size_t> known_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int32_t, Followed> following_;
  bool stopping_ = false;
  WorkerPool pool_;  // last: stopped before what its jobs use
};

// The recovery data of one group at a time, made as the group's data pieces
// pass: the rows of the code in memory, written and hashed after a
// placeholder for the header (each row on one of a few threads) as the
// group's last piece completes them.
class GroupParity {
 public:
  GroupParity(const RecoveryHeader& shared, std::string folder, std::string name)
      : shared_(shared), layout_(shared), folder_(std::move(folder)), name_(std::move(name)) {
    payloadHash_.resize(layout_.Parity());
    recoveryHashes_.resize(layout_.RecoveryCount());
    const std::size_t rows =
        std::min<std::size_t>(layout_.Parity(), std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    for (std::size_t w = 0; w < rows; ++w) rowWork_.push_back(std::make_unique<Worker>());
    Start(0);
  }
  ~GroupParity() {
    rowWork_.clear();  // their jobs use what follows
  }
  GroupParity(const GroupParity&) = delete;
  GroupParity& operator=(const GroupParity&) = delete;

  uint32_t Group() const { return group_; }
  uint32_t GroupEnd() const { return groupEnd_; }  // one past its last data piece (1-based: its last piece's number)
  bool LastGroup() const { return group_ + 1 == layout_.GroupCount(); }

  // Adds `size` bytes of data piece `index`, at `offset` in the piece.
  void Add(int32_t index, uint64_t offset, const uint8_t* bytes, std::size_t size) {
    for (uint32_t r = 0; r < layout_.Parity(); ++r) at_[r] = rows_[r] + offset;
    code_->EncodeUpdate(size, static_cast<int>(static_cast<uint32_t>(index - 1) - groupFirst_), bytes, at_.data());
  }
  // The recovery data before `upTo` is complete (the group's last data
  // piece has passed it): the row threads write and hash it.
  void Emit(uint64_t upTo) {
    if (upTo <= emitted_) return;
    const uint64_t from = emitted_;
    emitted_ = upTo;
    for (std::size_t w = 0; w < rowWork_.size(); ++w) {
      rowWork_[w]->Post([this, w, from, upTo] {
        for (std::size_t r = w; r < layout_.Parity(); r += rowWork_.size()) WriteRow(r, from, upTo);
      });
    }
  }
  // The group's last data piece has ended: its recovery pieces are complete
  // and hashed. Those of earlier groups are flushed and closed now (a set
  // may have thousands); those of the last group stay open, and are
  // flushed on a thread of their own beside the rest.
  void End() {
    Ready();
    Emit(layout_.PieceSize());
    for (auto& w : rowWork_) w->Wait();
    for (uint32_t r = 0; r < layout_.Parity(); ++r) recoveryHashes_[group_ * layout_.Parity() + r] = payloadHash_[r].Final();
    if (!LastGroup()) {
      for (std::size_t r = groupPieces_; r < pieces_.size(); ++r) pieces_[r]->Seal();
      Start(group_ + 1);
      return;
    }
    for (std::size_t r = groupPieces_; r < pieces_.size(); ++r) {
      flusher_.Post([fd = pieces_[r]->Stream().Handle(), path = pieces_[r]->Target()] {
        if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) throw FileError(path, errno, "cannot flush to disk");
      });
    }
  }
  // Every header over its placeholder, now that every digest is known; the
  // last group's recovery pieces are hashed whole from memory (their rows
  // shared by the row threads).
  void WriteHeaders(const std::vector<Digest>& dataHashes, const std::optional<Digest>& source) {
    shared_.DataHashes = dataHashes;
    shared_.RecoveryHashes = recoveryHashes_;
    if (source) {
      shared_.Flags |= recovery::kFlagSourceDigest;
      shared_.SourceHash = *source;
    }
    wholeHashes_.assign(layout_.Parity(), Digest{});
    auto hashRows = [this](std::size_t w) {
      for (std::size_t r = w; r < layout_.Parity(); r += rowWork_.size()) {
        const std::vector<uint8_t> head =
            RecoveryHeaderBytes(shared_, static_cast<uint32_t>(group_ * layout_.Parity() + r + 1));
        Sha256 whole;
        whole.Update(head.data(), head.size());
        whole.Update(rows_[r], layout_.PieceSize());
        wholeHashes_[r] = whole.Final();
      }
    };
    for (std::size_t w = 1; w < rowWork_.size(); ++w) rowWork_[w]->Post([hashRows, w] { hashRows(w); });
    hashRows(0);
    for (std::size_t w = 1; w < rowWork_.size(); ++w) rowWork_[w]->Wait();
    WriteRecoveryHeaders(shared_, pieces_);
    headersWritten_ = true;
  }
  bool HeadersWritten() const { return headersWritten_; }
  // Waits for the row threads and the flushes; raises their first failure.
  void Wait() {
    std::exception_ptr failure;
    for (auto& w : rowWork_) Await(*w, failure);
    Await(flusher_, failure);
    if (failure) std::rethrow_exception(failure);
  }
  // The whole digest of recovery piece `n` (0-based) when it is known from
  // memory (the last group's).
  std::optional<Digest> KnownWhole(std::size_t n) const {
    if (n / layout_.Parity() != group_) return std::nullopt;
    return wholeHashes_[n % layout_.Parity()];
  }
  std::vector<std::unique_ptr<AtomicFile>>& Pieces() { return pieces_; }

 private:
  void Ready() {
    if (prefault_.joinable()) prefault_.join();
  }
  // Starts group `g`: its recovery data zeroed, and its recovery pieces
  // made under temporary names, each with a placeholder where its header
  // goes once every digest is known.
  void Start(uint32_t g) {
    group_ = g;
    groupFirst_ = layout_.GroupFirst(g);
    groupEnd_ = groupFirst_ + layout_.GroupData(g);
    const uint32_t m = layout_.Parity();
    const uint64_t size = layout_.PieceSize();
    code_ = std::make_unique<GroupCode>(static_cast<int>(layout_.GroupData(g)), static_cast<int>(m));
    if (memory_.size() == 0) {
      memory_ = detail::LargeBuffer(static_cast<std::size_t>(m * size));
      // Fresh memory costs the system most when it is first touched: the
      // pages are made ready on a thread of their own, in the order the
      // first data piece reaches them. Making a page ready never changes
      // what it holds, so the encoder need not wait: a page it reaches first
      // it faults in itself.
      prefault_ = std::jthread([p = memory_.data(), m, size] {
        constexpr uint64_t kStep = uint64_t{4} << 20;
        const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        for (uint64_t at = 0; at < size; at += kStep) {
          for (uint32_t r = 0; r < m; ++r) {
            const auto from = reinterpret_cast<uintptr_t>(p + r * size + at) & ~uintptr_t{page - 1};
            const auto to = reinterpret_cast<uintptr_t>(p + r * size + std::min(size, at + kStep));
            if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) return;
          }
        }
      });
    } else {
      Ready();
      std::memset(memory_.data(), 0, memory_.size());
    }
    rows_.clear();
    for (uint32_t r = 0; r < m; ++r) rows_.push_back(memory_.data() + r * size);
    at_.resize(m);
    groupPieces_ = pieces_.size();
    emitted_ = 0;
    const std::vector<uint8_t> placeholder(shared_.EncodedLength(), 0);
    for (uint32_t r = 0; r < m; ++r) {
      const uint32_t n = group_ * m + r + 1;
      pieces_.push_back(std::make_unique<AtomicFile>(folder_ + name_ + recovery::RecoverySuffix(n), name_));
      pieces_.back()->Stream().WriteBuffer(placeholder.data(), static_cast<int32_t>(placeholder.size()));
    }
  }

  void WriteRow(std::size_t r, uint64_t from, uint64_t upTo) {
    FileStream& out = pieces_[groupPieces_ + r]->Stream();
    for (uint64_t at = from; at < upTo;) {
      const auto len = static_cast<std::size_t>(std::min<uint64_t>(kWriteStep, upTo - at));
      out.WriteBuffer(rows_[r] + at, static_cast<int32_t>(len));
      payloadHash_[r].Update(rows_[r] + at, len);
      // The disk starts on the new bytes every kWriteSync bytes.
      if ((at + len) / kWriteSync != at / kWriteSync || at + len == layout_.PieceSize()) {
        ::sync_file_range(out.Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
      }
      at += len;
    }
  }

  RecoveryHeader shared_;
  const SetLayout layout_;
  const std::string folder_, name_;
  std::unique_ptr<GroupCode> code_;
  uint32_t group_ = 0, groupFirst_ = 0, groupEnd_ = 0;
  detail::LargeBuffer memory_;
  std::vector<uint8_t*> rows_, at_;
  std::vector<std::unique_ptr<AtomicFile>> pieces_;
  std::size_t groupPieces_ = 0;  // the current group's pieces start here
  uint64_t emitted_ = 0;
  std::vector<Sha256> payloadHash_;
  std::vector<Digest> recoveryHashes_;
  std::vector<Digest> wholeHashes_;  // the last group's, whole
  bool headersWritten_ = false;
  std::jthread prefault_;  // the recovery data's memory made ready beside the first piece
  Worker flusher_;         // the last group's payloads flushed as soon as they are complete
  std::vector<std::unique_ptr<Worker>> rowWork_;  // row r on rowWork_[r % size]
};

}  // namespace

}  // namespace protection

using namespace protection;

struct SetProtector::State {
  std::string sourcePath;
  RecoveryAmount amount;
  std::string folder, name;

  // The set as it passes.
  bool started = false;
  SetSummary set;
  int32_t next = 1;     // the piece expected next
  bool inOrder = true;  // every piece seen, in order
  uint64_t pieceSize = 0;
  uint64_t pieceOffset = 0;  // bytes of the current piece seen
  std::optional<GroupPlan> plan;

  // Cancelled when the protector goes: its threads stop at their next step.
  CancelToken stop;
  // A packed set's source, hashed in chunks beside the cut.
  std::optional<Digest> source;
  // The headers are written once the payloads, the pieces' digests and the
  // source's are known, beside the flush and commit of the data pieces.
  std::unique_ptr<Latch> latch;
  std::optional<GroupParity> parity;
  std::optional<PieceDigests> digests;
  std::optional<Worker> tail;        // writes the headers
  std::optional<Worker> sourceWork;  // last: stopped first

  ~State() {
    stop.Cancel();
    sourceWork.reset();
    digests.reset();
  }
};

SetProtector::SetProtector(std::string sourcePath, RecoveryAmount amount, const std::string& pieceFolder)
    : s_(std::make_unique<State>()) {
  s_->sourcePath = std::move(sourcePath);
  s_->amount = amount;
  s_->folder = ExtractFilePath(s_->sourcePath);
  if (!pieceFolder.empty()) s_->folder = pieceFolder.back() == '/' ? pieceFolder : pieceFolder + "/";
  s_->name = ExtractFileName(s_->sourcePath);
}

SetProtector::~SetProtector() = default;

void SetProtector::OnSet(const SetSummary& set, int64_t blockSize) {
  State& s = *s_;
  s.started = true;
  s.set = set;
  s.pieceSize = static_cast<uint64_t>(std::min<int64_t>(blockSize, set.CutSize + set.Length));
  const auto d = static_cast<uint32_t>(std::max(set.PieceCount, 1));
  const bool withRecovery = s.amount.kind != RecoveryAmount::Kind::None;
  if (withRecovery) {
    // Refused before the pieces are cut.
    if (d > recovery::kMaxDataPieces) {
      throw WordedError(Kind::Refused, s.sourcePath,
                        Wording{&texts::RecoverySplitTooLarge,
                                {std::to_string(recovery::kMaxDataPieces), std::to_string(d)}});
    }
    if (s.pieceSize > recovery::kMaxPieceSize) {
      throw WordedError(Kind::Refused, s.sourcePath,
                        Wording{&texts::RecoveryPieceTooLarge, {std::to_string(recovery::kMaxPieceSize)}});
    }
    s.plan = PlanOrRefuse(d, s.amount, s.sourcePath);
  }
  const bool inlineParity = s.plan && s.plan->Parity * s.pieceSize <= kInlineParityBudget;
  // A packed set's source is hashed when it is a file (not a pipe).
  const bool packedSource = set.Compressed != 0 && FileExists(s.sourcePath);
  if (inlineParity) {
    const uint64_t setBytes = static_cast<uint64_t>(set.CutSize + set.Length);
    RecoveryHeader shared =
        NewSharedHeader(SetLayout(d, s.pieceSize, setBytes, *s.plan), static_cast<uint64_t>(set.SourceSize));
    s.parity.emplace(shared, s.folder, s.name);
    s.tail.emplace();
    // Fired by the last of them to be known, on its thread: the headers
    // are made on a thread of their own, from copies of the digests.
    s.latch = std::make_unique<Latch>(packedSource ? 3 : 2, [&s] {
      s.tail->Post([&s, data = s.digests->All(), source = s.source] { s.parity->WriteHeaders(data, source); });
    });
  }
  s.digests.emplace(d, s.stop, [&s] {
    if (s.latch) s.latch->CountDown();
  });
  if (packedSource) {
    s.sourceWork.emplace();
    s.sourceWork->Post([&s] {
      s.source = recovery::ChunkedSha256OfFile(s.sourcePath, HashThreads(), &s.stop);
      if (s.latch) s.latch->CountDown();
    });
  }
}

void SetProtector::OnPieceFile(int32_t index, const std::string& path) {
  State& s = *s_;
  if (s.inOrder && index == s.next) s.digests->File(index, path);
}

void SetProtector::OnPieceBytes(int32_t index, const uint8_t* bytes, std::size_t size, bool /*header*/) {
  State& s = *s_;
  if (!s.inOrder || index != s.next || s.pieceOffset + size > s.pieceSize) {
    s.inOrder = false;
    return;
  }
  s.digests->Bytes(index, bytes, size);
  if (s.parity) s.parity->Add(index, s.pieceOffset, bytes, size);
  s.pieceOffset += size;
  // The group's last piece completes its recovery data as it passes.
  if (s.parity && static_cast<uint32_t>(index) == s.parity->GroupEnd()) s.parity->Emit(s.pieceOffset);
}

void SetProtector::OnPieceEnd(int32_t index) {
  State& s = *s_;
  if (!s.inOrder || index != s.next) {
    s.inOrder = false;
    return;
  }
  s.digests->End(index);
  s.pieceOffset = 0;
  ++s.next;
  if (s.parity && static_cast<uint32_t>(index) == s.parity->GroupEnd()) {
    const bool last = s.parity->LastGroup();
    s.parity->End();
    if (last) s.latch->CountDown();
  }
}

ProtectOutcome SetProtector::Finish(const std::string& firstPiecePath, ProgressSink* progress,
                                    const CancelToken* cancel, SetTransaction* into) {
  State& s = *s_;
  std::exception_ptr failure;
  // The source's digest and the pieces' first: their jobs may post the
  // headers' making.
  if (s.sourceWork) Await(*s.sourceWork, failure);
  if (s.digests) Await(*s.digests, failure);
  if (s.tail) Await(*s.tail, failure);
  if (s.parity) Await(*s.parity, failure);
  // A split that did not show the pieces as it wrote them (a packed one,
  // whose piece count is known only once it is packed): planned from the
  // pieces on the disk.
  if (!s.started) return ProtectPieceSet(firstPiecePath, s.sourcePath, s.amount, progress, cancel, into);
  const bool seenAll = s.inOrder && s.next - 1 == s.set.PieceCount && s.set.PieceCount >= 1;
  if (!seenAll || (s.plan && !s.parity)) {
    // The pieces did not all pass in order, or the recovery data would not
    // fit in memory: made from the pieces on the disk.
    return Protect(firstPiecePath, s.sourcePath, s.plan, progress, cancel, into);
  }
  try {
    if (failure) std::rethrow_exception(failure);
    ProtectOutcome outcome;
    std::vector<std::unique_ptr<AtomicFile>> none;
    std::vector<std::unique_ptr<AtomicFile>>& pieces = s.parity ? s.parity->Pieces() : none;
    if (s.parity) {
      if (!s.parity->HeadersWritten()) s.parity->WriteHeaders(s.digests->All(), s.source);
      outcome.GroupCount = s.plan->Groups;
      outcome.ParityPerGroup = s.plan->Parity;
      outcome.DataPerGroup = s.plan->Largest;
    }
    std::vector<std::string> names;
    for (int32_t i = 1; i <= s.set.PieceCount; ++i) names.push_back(PieceName(s.name, i));
    const KnownDigest inMemory = [&s](std::size_t n) -> std::optional<Digest> {
      return s.parity ? s.parity->KnownWhole(n) : std::nullopt;
    };
    Progress watched(progress, cancel);
    std::optional<SetTransaction> own;
    if (!into) own.emplace(s.folder, s.name);
    SetTransaction& tx = into ? *into : *own;
    StageProtection(tx, names, s.digests->All(), pieces, outcome, inMemory, watched);
    if (own) CommitProtection(tx, watched);
    return outcome;
  } catch (const OperationCancelled&) {
    throw;
  } catch (...) {
    detail::RethrowAsPieceSetError(firstPiecePath);
  }
}

}  // namespace partexa
