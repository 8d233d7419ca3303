#include "progress.h"

#include <cstdio>
#include <string>

#include "i18n.h"

namespace partexa::cli {

TerminalProgress::TerminalProgress(std::vector<std::string> labels, int64_t bytes)
    : labels_(std::move(labels)), bytes_(bytes) {
  if (labels_.empty()) labels_.push_back("working");
  for (std::string& label : labels_) label = Translate(label.c_str());  // the user's language
}

void TerminalProgress::SetPosition(int percent) {
  if (percent == shown_) return;
  if (percent < shown_) {  // this pass is over: the bar starts again
    Finish();
    if (pass_ + 1 < labels_.size()) ++pass_;
    start_ = std::chrono::steady_clock::now();
  }
  shown_ = percent;
  Show();
}

std::string TerminalProgress::RateAndTimeLeft(int64_t bytes, int percent, double seconds) {
  if (bytes <= 0 || percent <= 0 || seconds < 0.5) return std::string();
  const double done = static_cast<double>(bytes) * percent / 100.0;
  char text[64];
  const double rate = done / seconds / 1048576.0;
  if (percent >= 100) {
    std::snprintf(text, sizeof text, " %6.1f MB/s", rate);
  } else {
    const auto left = static_cast<long>(seconds * (100 - percent) / percent + 0.5);
    std::snprintf(text, sizeof text, Translate(" %6.1f MB/s, %ld:%02ld left"), rate, left / 60, left % 60);
  }
  return text;
}

void TerminalProgress::Show() {
  constexpr int kWidth = 40;
  const int p = shown_ < 0 ? 0 : shown_ > 100 ? 100 : shown_;
  const int filled = p * kWidth / 100;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The trailing blanks wipe a longer tail drawn before.
  std::fprintf(stderr, "\r%s [%s%s] %3d%%%s   ", labels_[pass_].c_str(),
               std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), p,
               RateAndTimeLeft(bytes_, p, seconds).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalProgress::Finish() {
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

}  // namespace partexa::cli
