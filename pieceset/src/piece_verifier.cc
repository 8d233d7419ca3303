// Checking each piece against its recorded SHA-256 as a join reads it.
#include "piece_verifier.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>

#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/platform/worker.h"

namespace partexa::detail {

namespace {

// A read that starts at most this far past what was handed on before
// still follows it (the record between two blocks' payloads); one further
// ahead is a jump.
constexpr int64_t kSmallGap = 256;
// The bytes that may wait for a hashing thread; beyond them the piece is
// read again instead.
constexpr std::size_t kQueueBudget = std::size_t{64} << 20;
// Pieces are read again in steps of this size, between which a stop is seen.
constexpr int64_t kReadStep = int64_t{1} << 20;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct Chunk {
  int64_t offset = 0;  // in the piece's file
  std::vector<uint8_t> bytes;
};

struct Job {
  std::optional<recovery::Digest> expected;  // nullopt: not checked
  std::string path;
  int64_t size = 0;
  // Under the mutex.
  int64_t handed = 0;  // the end of what the reader handed on
  std::deque<Chunk> queue;
  bool posted = false;     // a pool job drains it
  bool finishing = false;  // hash it to its end
  bool done = false;
  bool bad = false;
  std::exception_ptr error;
  // Only the pool job that drains it touches these.
  int64_t cursor = 0;  // hashed up to here
  bool cutShort = false;
  std::optional<recovery::Sha256> sha;
  std::unique_ptr<FileStream> file;
};

}  // namespace

struct PieceVerifier::State {
  std::vector<Job> jobs;
  std::mutex mutex;
  std::condition_variable finished;  // a job is done
  std::size_t queued = 0;            // bytes waiting, under the mutex
  std::vector<std::vector<uint8_t>> spare;  // buffers for reuse, under the mutex
  std::atomic<bool> stop{false};
  std::atomic<int64_t> hashed{0};
  std::atomic<std::size_t> firstBad{kNone};
  std::unique_ptr<WorkerPool> pool;  // null when no piece is checked

  // Hashes bytes [from, to) of the job's piece as it stands on disk now.
  void ReadAndHash(Job& job, int64_t from, int64_t to, std::vector<uint8_t>& buffer) {
    if (!job.file) job.file = std::make_unique<FileStream>(job.path, fmOpenRead | fmShareDenyWrite);
    if (buffer.empty()) buffer.resize(static_cast<std::size_t>(kReadStep));
    job.file->Seek64(from, SeekOrigin::Beginning);
    while (from < to && !stop.load(std::memory_order_relaxed)) {
      const auto want = static_cast<int32_t>(std::min(kReadStep, to - from));
      const int32_t got = job.file->Read(buffer.data(), want);
      if (got <= 0) {
        job.cutShort = true;  // the piece is shorter than it was
        return;
      }
      job.sha->Update(buffer.data(), static_cast<std::size_t>(got));
      hashed.fetch_add(got, std::memory_order_relaxed);
      from += got;
    }
  }

  // Hashes one chunk the reader handed on, and what lies between it and
  // what was hashed before.
  void Hash(Job& job, const Chunk& chunk, std::vector<uint8_t>& buffer) {
    const int64_t end = chunk.offset + static_cast<int64_t>(chunk.bytes.size());
    if (chunk.offset > job.cursor) ReadAndHash(job, job.cursor, chunk.offset, buffer);
    if (job.cutShort || end <= job.cursor) return;
    const int64_t skip = std::max<int64_t>(0, job.cursor - chunk.offset);
    job.sha->Update(chunk.bytes.data() + skip, static_cast<std::size_t>(end - chunk.offset - skip));
    hashed.fetch_add(end - chunk.offset - skip, std::memory_order_relaxed);
    job.cursor = end;
  }

  // Hashes the rest of the piece and compares: true when it matches.
  bool Conclude(Job& job, std::vector<uint8_t>& buffer) {
    if (!job.cutShort && job.cursor < job.size) ReadAndHash(job, job.cursor, job.size, buffer);
    if (job.cutShort || (job.file && job.file->GetSize() != job.size)) return false;
    return job.sha->Final() == *job.expected;
  }

  // Hands job `i` to the pool when it has work and no pool job yet; under
  // the mutex.
  void Post(std::size_t i) {
    Job& job = jobs[i];
    if (job.posted || job.done || (job.queue.empty() && !job.finishing)) return;
    job.posted = true;
    pool->Post([this, i] { Drain(i); });
  }

  // A pool job: hashes what the reader handed on for piece `i` and, once
  // asked to finish, the rest of the piece. One pool job at a time per piece.
  void Drain(std::size_t i) {
    Job& job = jobs[i];
    std::vector<uint8_t> buffer;
    std::unique_lock lock(mutex);
    while (!stop.load()) {
      std::deque<Chunk> chunks;
      chunks.swap(job.queue);
      const bool finishing = job.finishing;
      if (chunks.empty() && !finishing) break;
      lock.unlock();
      bool matches = true;
      std::exception_ptr error;
      try {
        if (!job.sha) job.sha.emplace();
        for (const Chunk& chunk : chunks) {
          if (stop.load(std::memory_order_relaxed)) break;
          Hash(job, chunk, buffer);
        }
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      for (Chunk& chunk : chunks) {
        queued -= chunk.bytes.size();
        spare.push_back(std::move(chunk.bytes));
      }
      // Once asked to finish the reader hands on nothing more: what is left
      // is read from the piece.
      if (!error && finishing && job.queue.empty() && !stop.load()) {
        lock.unlock();
        try {
          matches = Conclude(job, buffer);
        } catch (...) {
          error = std::current_exception();
        }
        lock.lock();
      }
      if (error || (finishing && job.queue.empty())) {
        job.done = true;
        job.error = error;
        job.bad = !error && !matches;
        job.file.reset();
        if (job.bad) {
          std::size_t first = firstBad.load();
          while (i < first && !firstBad.compare_exchange_weak(first, i)) {
          }
        }
        finished.notify_all();
        break;
      }
    }
    job.posted = false;
  }
};

PieceVerifier::PieceVerifier(const LocatedPieceSet& set, std::vector<std::optional<recovery::Digest>> expected,
                             int threads)
    : s_(std::make_unique<State>()) {
  s_->jobs.resize(set.PiecePaths.size());
  unsigned checked = 0;
  for (std::size_t i = 0; i < s_->jobs.size(); ++i) {
    Job& job = s_->jobs[i];
    job.path = set.PiecePaths[i];
    job.size = set.PieceSizes[i];
    // The first piece's header is not read through the reader: it is
    // hashed from the piece before the first bytes handed on.
    job.handed = i == 0 ? set.Header.Length : 0;
    if (i < expected.size() && expected[i]) {
      job.expected = expected[i];
      checkedBytes_ += job.size;
      ++checked;
    }
  }
  if (checked > 0) {
    s_->pool = std::make_unique<WorkerPool>(std::min(static_cast<unsigned>(std::max(threads, 1)), checked));
  }
}

PieceVerifier::~PieceVerifier() {
  s_->stop = true;
  s_->pool.reset();  // drops what has not started, waits for what runs
}

void PieceVerifier::OnPieceRead(std::size_t piece, int64_t fileOffset, const uint8_t* bytes, std::size_t size) {
  // A piece found damaged already: the rest of the set need not be read.
  if (const std::optional<std::size_t> bad = FirstBad()) throw BadPieceFound(*bad);
  if (piece >= s_->jobs.size() || !s_->jobs[piece].expected || size == 0) return;
  Job& job = s_->jobs[piece];
  const int64_t end = fileOffset + static_cast<int64_t>(size);
  std::vector<uint8_t> copy;
  {
    const std::lock_guard lock(s_->mutex);
    if (job.done || job.finishing || end <= job.handed || fileOffset > job.handed + kSmallGap) return;
    job.handed = end;
    // Too much waits already: the hashing thread reads these bytes again.
    if (s_->queued + size > kQueueBudget) return;
    s_->queued += size;
    if (!s_->spare.empty()) {
      copy = std::move(s_->spare.back());
      s_->spare.pop_back();
    }
  }
  copy.assign(bytes, bytes + size);
  const std::lock_guard lock(s_->mutex);
  job.queue.push_back(Chunk{fileOffset, std::move(copy)});
  s_->Post(piece);
}

void PieceVerifier::OnPieceLeft(std::size_t piece) {
  if (piece >= s_->jobs.size() || !s_->jobs[piece].expected) return;
  // A piece the reader went through to its end is finished now, so that a
  // bad one is known while the rest of the set is read. (The walk over a
  // container's block records touches every piece without reading it: such
  // a piece is finished later, once its bytes were handed on.)
  const std::lock_guard lock(s_->mutex);
  Job& job = s_->jobs[piece];
  if (job.done || job.finishing || job.handed + kSmallGap < job.size) return;
  job.finishing = true;
  s_->Post(piece);
}

std::optional<std::size_t> PieceVerifier::FirstBad() const {
  const std::size_t first = s_->firstBad.load();
  if (first == kNone) return std::nullopt;
  return first;
}

std::vector<std::size_t> PieceVerifier::Finish(const CancelToken* cancel, const std::function<void(int64_t)>& hashed) {
  std::unique_lock lock(s_->mutex);
  for (std::size_t i = 0; i < s_->jobs.size(); ++i) {
    s_->jobs[i].finishing = s_->jobs[i].expected.has_value();
    s_->Post(i);
  }
  const auto allDone = [&] {
    return std::all_of(s_->jobs.begin(), s_->jobs.end(), [](const Job& j) { return !j.expected || j.done; });
  };
  while (!s_->finished.wait_for(lock, std::chrono::milliseconds(100), allDone)) {
    lock.unlock();
    if (hashed) hashed(s_->hashed.load());
    CheckCancel(cancel);
    lock.lock();
  }
  lock.unlock();
  if (hashed) hashed(s_->hashed.load());
  std::vector<std::size_t> bad;
  for (std::size_t i = 0; i < s_->jobs.size(); ++i) {
    const Job& job = s_->jobs[i];
    if (job.error) std::rethrow_exception(job.error);
    if (job.bad) bad.push_back(i);
  }
  return bad;
}

}  // namespace partexa::detail
