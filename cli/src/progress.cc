#include "progress.h"

#include <cstdio>
#include <string>

namespace partexa::cli {

void TerminalProgress::SetPosition(int percent) {
  if (percent == shown_) return;
  if (percent < shown_) {  // packing is over: the bar starts again
    Finish();
    label_ = "cutting";
  }
  shown_ = percent;
  Show();
}

void TerminalProgress::Show() {
  constexpr int kWidth = 40;
  const int p = shown_ < 0 ? 0 : shown_ > 100 ? 100 : shown_;
  const int filled = p * kWidth / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_, std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), p);
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalProgress::Finish() {
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

}  // namespace partexa::cli
