// The progress bar partexa-cli draws on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"

namespace partexa::cli {

// A percentage bar with the rate and the time left. Work that makes several
// passes (packing, then cutting) starts each pass at a lower percentage:
// the bar then ends its line and goes on under the next label.
class TerminalProgress : public ProgressSink {
 public:
  // A split: packing (when packed), then cutting.
  explicit TerminalProgress(bool packing, int64_t bytes = 0)
      : TerminalProgress(packing ? std::vector<std::string>{"packing", "cutting"}
                                 : std::vector<std::string>{"cutting"},
                         bytes) {}
  // `labels` name the passes in order; `bytes` is what one pass goes
  // through (0: no rate or time shown).
  TerminalProgress(std::vector<std::string> labels, int64_t bytes);
  ~TerminalProgress() override { Finish(); }
  void SetPosition(int percent) override;
  void Show() override;
  void Finish();  // ends the bar's line, when one was drawn

  // " 12.3 MB/s, 0:42 left" for `percent` done after `seconds`; empty when
  // too early to tell.
  static std::string RateAndTimeLeft(int64_t bytes, int percent, double seconds);

 private:
  std::vector<std::string> labels_;
  std::size_t pass_ = 0;
  int64_t bytes_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int shown_ = -1;
  bool drawn_ = false;
};

}  // namespace partexa::cli
