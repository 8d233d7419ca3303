// The progress line partexa-cli draws on a terminal's standard error:
//
//   cutting  [##########          ]  50%  12.3 MB of 24.6 MB  5.1 MB/s  0:03 left
//
// fitted to the terminal's width, read again at every redraw (so a window
// that is resized is followed), redrawn in place with the rest of the line
// cleared, and ended by a last line that tells the whole pass: how far it
// got, the bytes, the mean speed and the time it took. What does not fit is
// left out, the bar first, then the words around the numbers; the line
// never wraps. When the total is not known (data from a pipe), the line
// shows the phase, the bytes and the speed. Nothing is drawn when standard
// error is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"

namespace partexa::cli {

class TerminalProgress : public ProgressSink {
 public:
  // A split: packing (when packed), then cutting.
  explicit TerminalProgress(bool packing, int64_t bytes = 0)
      : TerminalProgress(packing ? std::vector<std::string>{"packing", "cutting"}
                                 : std::vector<std::string>{"cutting"},
                         {bytes}) {}
  // `labels` name the passes in order (English, shown in the user's
  // language). `bytes` gives, pass by pass, what a pass goes through when
  // the work reports a percentage only (0: no bytes or speed shown for it;
  // the last one serves the passes after it). Work that goes back to a
  // lower position (or to fewer bytes) starts the next pass: the line of
  // the pass before is ended first.
  TerminalProgress(std::vector<std::string> labels, std::vector<int64_t> bytes);
  ~TerminalProgress() override { Finish(); }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void SetPosition(int percent) override;
  void SetBytes(int64_t done, int64_t total) override;
  void Show() override;
  // Ends the pass's line with its last state, when one was drawn.
  void Finish();
  // This sink when standard error is a terminal, otherwise null.
  ProgressSink* Sink();

  // What one line shows.
  struct State {
    std::string Label;   // in the user's language
    int64_t Done = 0;    // bytes; with Total 0, unknown
    int64_t Total = 0;   // -1: not known
    int Percent = 0;     // when no bytes are known
    double Seconds = 0;  // since the pass began
    bool Last = false;   // the pass's last line: time taken instead of time left
  };
  // The line for `state` in at most `columns` - 1 columns (the last column
  // is left free: writing into it makes some terminals wrap).
  static std::string Line(const State& state, int columns);

 private:
  void NextPassIfBack(bool back);
  void Draw(bool last);

  std::vector<std::string> labels_;
  std::size_t pass_ = 0;
  std::vector<int64_t> hints_;  // bytes of a pass that reports a percentage
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawnAt_{};
  int percent_ = -1;
  int64_t done_ = -1, total_ = 0;
  bool drawn_ = false;
};

}  // namespace partexa::cli
