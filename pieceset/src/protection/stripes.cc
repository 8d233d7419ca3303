// The reading and hashing the four verbs share: files hashed whole on a
// pool of threads, groups worked through stripe by stripe, and the progress
// and cancellation of both.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "../cleanup.h"
#include "../large_buffer.h"
#include "protection.h"

namespace partexa::protection {

namespace {

// A job of the pool that stops quietly once the work is stopping: a
// cancellation is raised by the thread that watches, a failure by the job
// that failed (which stops the others).
template <typename F>
void Guarded(Progress& progress, const F& job) {
  if (progress.Stopping()) return;
  try {
    job();
  } catch (...) {
    progress.Stop();
    throw;
  }
}

}  // namespace

unsigned HashThreads() { return WorkerPool::CoreCount(16); }

unsigned HashThreads(uint64_t bytes) {
  return bytes < kReadChunk ? 0 : static_cast<unsigned>(std::min<uint64_t>(HashThreads(), bytes / kReadChunk));
}

std::string StemOf(const std::string& chosen) {
  std::string first = JoinPiecePath(chosen, 1);
  first.resize(first.size() - 4);
  return first;
}

void SetWhy(PieceStatus& p, const Text& text, std::vector<std::string> values) {
  SetWhy(p, Wording{&text, std::move(values)});
}

void SetWhy(PieceStatus& p, const Wording& words) {
  p.WhyWords = words;
  p.Why = words.text ? words.In(EnglishText) : std::string();
}

void ClearWhy(PieceStatus& p) {
  p.Why.clear();
  p.WhyWords = Wording{};
}

void AddNote(SetStatus& st, const Wording& note) {
  st.NoteWords.push_back(note);
  st.Notes.push_back(note.In(EnglishText));
}

void Progress::Watch() {
  if (sink_) {
    const uint64_t total = std::max<uint64_t>(total_, 1);
    const int percent = static_cast<int>(std::min<uint64_t>(100, done_.load(std::memory_order_relaxed) * 100 / total));
    if (percent != shown_) {
      shown_ = percent;
      sink_->SetPosition(percent);
    }
  }
  if (cancel_) {
    try {
      cancel_->Check();
    } catch (const OperationCancelled&) {
      Stop();
      throw;
    }
  }
}

void RunWatched(WorkerPool& pool, Progress& progress) {
  try {
    while (!pool.WaitFor(std::chrono::milliseconds(100))) {
      try {
        progress.Watch();
      } catch (const OperationCancelled&) {
        // The jobs stop at their next step; what they failed with is moot.
        try {
          pool.Wait();
        } catch (...) {
        }
        throw;
      }
    }
    progress.Watch();
  } catch (const OperationCancelled&) {
    throw;
  } catch (...) {
    detail::RethrowAsPieceSetError(std::string());
  }
}

bool ReadStripe(FileStream& file, int64_t base, uint64_t offset, std::size_t len, uint64_t fileLength, uint8_t* out) {
  const uint64_t valid = offset >= fileLength ? 0 : std::min<uint64_t>(len, fileLength - offset);
  if (valid > 0) {
    file.Seek64(base + static_cast<int64_t>(offset), SeekOrigin::Beginning);
    std::size_t done = 0;
    while (done < valid) {
      const int32_t got = file.Read(out + done, static_cast<int32_t>(valid - done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
  }
  std::memset(out + valid, 0, len - valid);
  return true;
}

FileDigests HashFile(const std::string& path, int64_t base, const std::vector<uint8_t>* seed, Progress& progress) {
  FileDigests d;
  FileStream in(path, fmOpenRead | fmShareDenyWrite);
  ::posix_fadvise(in.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (base != 0) in.Seek64(base, SeekOrigin::Beginning);
  // Sized to the file: a small set's pieces need no megabyte for each of
  // them, and nothing is zeroed that is read over. At least 64 KiB, so that
  // a file that grows meanwhile is still read in large steps.
  constexpr int64_t kMinReadChunk = int64_t{64} << 10;
  const auto bufferSize = static_cast<std::size_t>(
      std::clamp<int64_t>(in.SizeAtOpen() - base + 1, kMinReadChunk, static_cast<int64_t>(kReadChunk)));
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(bufferSize);
  Sha256 payload;
  std::optional<Sha256> whole;  // only with a seed: else the payload's digest is the file's
  if (seed) {
    whole.emplace();
    whole->Update(seed->data(), seed->size());
  }
  for (;;) {
    if (progress.Stopping()) return d;
    const int32_t got = in.Read(buffer.get(), static_cast<int32_t>(bufferSize));
    if (got <= 0) break;
    payload.Update(buffer.get(), static_cast<std::size_t>(got));
    if (whole) whole->Update(buffer.get(), static_cast<std::size_t>(got));
    d.Length += got;
    progress.Add(static_cast<uint64_t>(got));
    if (static_cast<std::size_t>(got) < bufferSize) break;  // Read fills the buffer unless the file ends
  }
  d.Payload = payload.Final();
  d.Whole = whole ? whole->Final() : d.Payload;
  return d;
}

void RunStripes(const GroupCode* code, uint64_t pieceSize, const std::vector<StripeRead>& reads,
                const std::vector<StripeWrite>& writes, WorkerPool& pool, Progress& progress) {
  const std::size_t stripe = recovery::StripeFor(reads.size() + writes.size(), pieceSize);
  detail::LargeBuffer in(stripe * reads.size()), out(stripe * writes.size());
  std::vector<const uint8_t*> inPtr;
  std::vector<uint8_t*> outPtr;
  for (std::size_t i = 0; i < reads.size(); ++i) inPtr.push_back(in.data() + stripe * i);
  for (std::size_t i = 0; i < writes.size(); ++i) outPtr.push_back(out.data() + stripe * i);
  const std::size_t threads = pool.Size();
  const std::size_t sources = code ? static_cast<std::size_t>(code->DataCount()) : 0;
  const bool compute = code && !writes.empty();

  for (uint64_t offset = 0; offset < pieceSize; offset += stripe) {
    progress.Watch();
    const auto len = static_cast<std::size_t>(std::min<uint64_t>(stripe, pieceSize - offset));
    // Every shard of the stripe read (and hashed), the shards shared out.
    for (std::size_t t = 0; t < std::min(threads, reads.size()); ++t) {
      pool.Post([&, t] {
        Guarded(progress, [&] {
          for (std::size_t i = t; i < reads.size() && !progress.Stopping(); i += threads) {
            const StripeRead& r = reads[i];
            auto* at = in.data() + stripe * i;
            if (!ReadStripe(*r.File, r.Base, offset, len, r.Length, at)) {
              throw WordedError(Kind::DamagedData, r.File->Path(),
                                Wording{&texts::PieceChangedWhileRead, {r.File->Path()}});
            }
            if (offset < r.Length) {
              const auto keep = static_cast<std::size_t>(std::min<uint64_t>(len, r.Length - offset));
              if (r.Payload) r.Payload->Update(at, keep);
              if (r.Whole) r.Whole->Update(at, keep);
            }
            progress.Add(len);
          }
        });
      });
    }
    pool.Wait();
    progress.Watch();
    if (compute) {
      // The code worked out in slices of the stripe, one per thread.
      const std::size_t slices = std::clamp<std::size_t>(len / (std::size_t{64} << 10), 1, threads);
      const std::size_t slice = (len / slices + 63) & ~std::size_t{63};
      for (std::size_t from = 0; from < len; from += slice) {
        pool.Post([&, from] {
          const std::size_t n = std::min(slice, len - from);
          std::vector<const uint8_t*> src(sources);
          std::vector<uint8_t*> dst(writes.size());
          for (std::size_t i = 0; i < sources; ++i) src[i] = inPtr[i] + from;
          for (std::size_t i = 0; i < writes.size(); ++i) dst[i] = outPtr[i] + from;
          code->Decode(n, src.data(), dst.data());
        });
      }
      pool.Wait();
    }
    // Each shard computed written (and hashed) on a thread of its own.
    for (std::size_t w = 0; w < writes.size(); ++w) {
      const StripeWrite& write = writes[w];
      if (offset >= write.Length) continue;
      const auto keep = static_cast<std::size_t>(std::min<uint64_t>(len, write.Length - offset));
      pool.Post([&, w, keep] {
        Guarded(progress, [&] {
          const StripeWrite& wr = writes[w];
          if (wr.Payload) wr.Payload->Update(outPtr[w], keep);
          if (wr.Whole) wr.Whole->Update(outPtr[w], keep);
          wr.File->WriteBuffer(outPtr[w], static_cast<int32_t>(keep));
          progress.Add(keep);
        });
      });
    }
    pool.Wait();
  }
  progress.Watch();
}

}  // namespace partexa::protection
