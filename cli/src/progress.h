// The progress bar partexa-cli draws on a terminal's standard error.
#pragma once

#include "partexa/pieceset/pieceset.h"

namespace partexa::cli {

// A percentage bar. A packed split runs it twice: packing, then cutting.
class TerminalProgress : public ProgressSink {
 public:
  explicit TerminalProgress(bool packing) : label_(packing ? "packing" : "cutting") {}
  void SetPosition(int percent) override;
  void Show() override;
  void Finish();  // ends the bar's line, when one was drawn

 private:
  const char* label_;
  int shown_ = -1;
  bool drawn_ = false;
};

}  // namespace partexa::cli
