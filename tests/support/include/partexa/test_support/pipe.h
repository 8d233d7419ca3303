// A pipe that a thread of its own fills with given bytes and then closes
// (or, with `ends` false, holds open without a further byte until it goes):
// what a split of standard input reads.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace partexa::test_support {

class FedPipe {
 public:
  // Writes `content` in steps of `step` bytes; a reader that stops early
  // makes the writer stop (EPIPE, not a signal). Content that the pipe
  // holds (64 KiB) is written at once, before the reader starts: the reads
  // then always give the same steps.
  explicit FedPipe(std::string content, std::size_t step = 65536, bool ends = true)
      : content_(std::move(content)), ends_(ends) {
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    if (content_.size() <= kPipeHolds) {
      if (!content_.empty() && ::write(fds_[1], content_.data(), content_.size()) < 0) content_.clear();
      if (ends_) ::close(fds_[1]);
      return;
    }
    writer_ = std::thread([this, step] {
      for (std::size_t at = 0; at < content_.size();) {
        const ssize_t n = ::write(fds_[1], content_.data() + at, std::min(step, content_.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      if (ends_) ::close(fds_[1]);
    });
  }
  ~FedPipe() {
    ::close(fds_[0]);
    if (writer_.joinable()) writer_.join();
    if (!ends_) ::close(fds_[1]);
  }
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;

  int ReadEnd() const { return fds_[0]; }

 private:
  static constexpr std::size_t kPipeHolds = 65536;
  std::string content_;
  bool ends_;
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

}  // namespace partexa::test_support
