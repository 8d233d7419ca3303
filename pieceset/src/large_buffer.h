// Working memory of several MiB for checksums and recovery data: zeroed, and
// in huge pages where the system gives them (from 2 MiB on). Such a buffer is
// touched once from end to end, and touching fresh memory page by page is
// what costs (on some virtual machines more than the work done in it).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace partexa::detail {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    // Below one huge page, ordinary pages: a huge one would be zeroed whole
    // for the few kilobytes of a small set.
    const bool huge = size >= kHuge;
    mapped_ = huge ? (size + kHuge - 1) / kHuge * kHuge + kHuge  // room to align
                   : (size + kPage - 1) / kPage * kPage;
    void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = data_ = static_cast<uint8_t*>(p);
    if (!huge) return;
    data_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base_) + kHuge - 1) & ~uintptr_t{kHuge - 1});
    ::madvise(data_, mapped_ - static_cast<std::size_t>(data_ - base_), MADV_HUGEPAGE);  // a hint only
  }
  ~LargeBuffer() {
    if (base_) ::munmap(base_, mapped_);
  }
  LargeBuffer(LargeBuffer&& o) noexcept { *this = std::move(o); }
  LargeBuffer& operator=(LargeBuffer&& o) noexcept {
    if (this != &o) {
      if (base_) ::munmap(base_, mapped_);
      base_ = std::exchange(o.base_, nullptr);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      mapped_ = std::exchange(o.mapped_, 0);
    }
    return *this;
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kHuge = std::size_t{2} << 20;
  static constexpr std::size_t kPage = 4096;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace partexa::detail
