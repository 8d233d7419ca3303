// Cancelling long work: a flag the front end sets (from a signal handler or
// another thread) and the work checks at every block or copy step.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace partexa {

// Raised by a check of a cancelled token. What was being made is removed as
// the exception passes (the operations hold their files in RAII owners).
class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled() : std::runtime_error("cancelled") {}
};

class CancelToken {
 public:
  // Async-signal-safe: a lock-free atomic store.
  void Cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool Cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
  // OperationCancelled when cancelled.
  void Check() const {
    if (checksLeft_.load(std::memory_order_relaxed) >= 0 && checksLeft_.fetch_sub(1) == 0) {
      cancelled_.store(true, std::memory_order_relaxed);
    }
    if (Cancelled()) throw OperationCancelled();
  }
  // For tests: the token cancels itself at its (k+1)-th check (k = 0: the first).
  void CancelAtCheck(int64_t k) { checksLeft_.store(k); }
  // Checks made since CancelAtCheck (for tests that count the steps of a run).
  int64_t ChecksLeft() const { return checksLeft_.load(); }

 private:
  mutable std::atomic<bool> cancelled_{false};
  mutable std::atomic<int64_t> checksLeft_{-1};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

// Checks a token that may be null.
inline void CheckCancel(const CancelToken* token) {
  if (token) token->Check();
}

}  // namespace partexa
