/*
 * Shows the progress of work as one terminal line per pass, redrawn in place. SetPosition and
 * SetBytes take the reports, let NextPassIfBack begin a new pass when the numbers go back, store
 * them and call Show, which limits how often Draw runs. Draw gathers the fields into a State, and
 * Line lays that out for the width without touching the object. percent_ and done_ are -1 until a
 * pass has its first report. Finish must run before they are reset, since it draws the last line
 * from them.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli_texts.h"
#include "i18n.h"

namespace partexa::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Redraws come at most this often; the first and the last are always drawn.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// The bar's width, brackets included: below the least, it is left out.
constexpr int kLeastBar = 12;
constexpr int kWidestBar = 52;

// The columns a text takes: one per character (the labels and units are
// Latin letters, digits and signs).
int Columns(const std::string& s) {
  // Counts the bytes that do not continue a UTF-8 character (10xxxxxx), so a two-byte "é" takes
  // one column.
  return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first `columns` characters of `s`.
std::string Cut(const std::string& s, int columns) {
  std::size_t i = 0;
  for (int n = 0; i < s.size(); ++i) {
    // Stops only at the first byte of a character, so a multi-byte one is never cut in half.
    if ((s[i] & 0xC0) != 0x80 && n++ == columns) break;
  }
  return s.substr(0, i);
}

// Sizes as the rest of the program writes them: 1 MB is 1,048,576 bytes.
constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};

int UnitOf(int64_t bytes) {
  int unit = 0;
  // Stops at 4, the last index of kUnits: 5000 TB stays in TB.
  for (double v = static_cast<double>(bytes); v >= 1024.0 && unit < 4; v /= 1024.0) ++unit;
  return unit;
}

// The unit comes from the caller so that two sizes can be written in the same one.
std::string Number(int64_t bytes, int unit) {
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(bytes));
  } else {
    double v = static_cast<double>(bytes);
    for (int i = 0; i < unit; ++i) v /= 1024.0;
    std::snprintf(text, sizeof text, "%.1f", v);
  }
  return text;
}

std::string Size(int64_t bytes) {
  const int unit = UnitOf(bytes);
  return Number(bytes, unit) + " " + kUnits[unit];
}

std::string ClockText(double seconds) {
  // Rounds to the nearest second before splitting, so 59.5 becomes "1:00" and not "0:60"; 3725
  // gives "1:02:05".
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

std::string Joined(std::initializer_list<std::string> parts, const char* separator) {
  std::string line;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!line.empty()) line += separator;
    line += p;
  }
  return line;
}

std::string Bar(int percent, int width) {
  const int inside = width - 2;
  // Width 52 leaves 50 inside, so 50 percent fills 25. `percent` must be 0 to 100 and `width` at
  // least 2, or a negative count would become a huge size_t.
  const int filled = percent * inside / 100;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(inside - filled), ' ') +
         "]";
}

// The terminal's width; 80 when it cannot be told.
int TerminalColumns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

TerminalProgress::TerminalProgress(std::vector<std::string> labels, std::vector<int64_t> bytes)
    : labels_(std::move(labels)), hints_(std::move(bytes)) {
  // Draw indexes both lists without a check, so neither may stay empty.
  if (labels_.empty()) labels_.push_back("working");
  if (hints_.empty()) hints_.push_back(0);
  for (std::string& label : labels_) label = Translate(label.c_str());  // the user's language
}

ProgressSink* TerminalProgress::Sink() { return ::isatty(STDERR_FILENO) ? this : nullptr; }

void TerminalProgress::NextPassIfBack(bool back) {
  if (!back) return;
  // Ends the old line first, while the label, start time and counts are still those of its pass.
  Finish();
  // Passes beyond the last label keep that label.
  if (pass_ + 1 < labels_.size()) ++pass_;
  start_ = Clock::now();
  percent_ = -1;
  done_ = -1;
  total_ = 0;
}

void TerminalProgress::SetPosition(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == percent_ && done_ < 0) return;
  // Compared before percent_ is overwritten; the initial -1 can never count as going back.
  NextPassIfBack(percent < percent_);
  percent_ = percent;
  Show();
}

void TerminalProgress::SetBytes(int64_t done, int64_t total) {
  // A changed total also begins a pass: 10 of 100 followed by 20 of 200 does, though the count
  // grew.
  NextPassIfBack(done_ >= 0 && (done < done_ || total != total_));
  done_ = std::max<int64_t>(done, 0);
  total_ = total;
  percent_ = total > 0 ? static_cast<int>(std::min<int64_t>(100, static_cast<int64_t>(
                                                                      static_cast<double>(done_) * 100.0 /
                                                                      static_cast<double>(total))))
                       : 0;
  Show();
}

void TerminalProgress::Show() {
  // A skipped redraw loses nothing: the report is already stored for the next draw or for Finish.
  if (drawn_ && Clock::now() - drawnAt_ < kRedrawEvery) return;
  Draw(false);
}

void TerminalProgress::Finish() {
  if (drawn_) Draw(true);
  // Makes a second Finish, such as the destructor's, do nothing, and lets the next pass draw at
  // once.
  drawn_ = false;
}

void TerminalProgress::Draw(bool last) {
  State s;
  s.Label = labels_[pass_];
  if (done_ >= 0) {
    s.Done = done_;
    s.Total = total_;
  } else if (const int64_t hint = hints_[std::min(pass_, hints_.size() - 1)]; hint > 0) {
    s.Total = hint;
    // Estimates the bytes from the percentage: a hint of 200 MB at 25 percent shows 50 MB.
    s.Done = static_cast<int64_t>(static_cast<double>(hint) * std::max(percent_, 0) / 100.0);
  }
  s.Percent = std::max(percent_, 0);
  s.Seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  s.Last = last;
  // Back to the line's start, the line, and the rest of the old one cleared.
  std::fprintf(stderr, "\r%s\x1b[K%s", Line(s, TerminalColumns()).c_str(), last ? "\n" : "");
  std::fflush(stderr);
  drawn_ = true;
  drawnAt_ = Clock::now();
}

std::string TerminalProgress::Line(const State& s, int columns) {
  const int room = std::max(columns - 1, 1);
  const bool known = s.Total > 0;
  const bool unknown = s.Total < 0;
  const int percent = known ? static_cast<int>(std::min<int64_t>(
                                  100, static_cast<int64_t>(static_cast<double>(s.Done) * 100.0 /
                                                            static_cast<double>(s.Total))))
                            : s.Percent;
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", percent);

  // The bytes, long and short.
  std::string bytesLong, bytesShort;
  if (known) {
    const int unit = UnitOf(s.Total);
    bytesLong = FillText(Translate(msg::kProgressOf), {Size(s.Done), Size(s.Total)});
    // Both numbers use the total's unit: 512 MB of 2 GB becomes "0.5/2.0 GB".
    bytesShort = Number(s.Done, unit) + "/" + Number(s.Total, unit) + " " + kUnits[unit];
  } else if (unknown) {
    bytesLong = bytesShort = Size(s.Done);
  }
  // The speed, once it means something.
  std::string speed;
  double rate = 0;
  // A mean over less than half a second says little. The last line accepts a shorter time, but not
  // zero, which would be divided by.
  if ((known || unknown) && s.Done > 0 && (s.Seconds >= 0.5 || (s.Last && s.Seconds > 0))) {
    rate = static_cast<double>(s.Done) / s.Seconds;
    speed = Size(static_cast<int64_t>(rate)) + "/s";
  }
  // The time left, or for the last line the time taken.
  std::string timeLong, timeShort;
  if (s.Last) {
    timeShort = ClockText(s.Seconds);
    timeLong = FillText(Translate(msg::kProgressTook), {timeShort});
  } else if (!unknown && percent > 0 && percent < 100 && s.Seconds >= 0.5) {
    // With a rate, 30 MB left at 10 MB/s gives 3 seconds; without one, 8 seconds spent on 40
    // percent gives 8 * 60 / 40 = 12.
    const double left = known && rate > 0 ? static_cast<double>(s.Total - s.Done) / rate
                                          : s.Seconds * (100 - percent) / percent;
    timeShort = ClockText(left);
    timeLong = FillText(Translate(msg::kProgressLeft), {timeShort});
  }

  if (unknown) {
    for (const std::string& line : {Joined({s.Label, bytesLong, speed}, "  "), Joined({s.Label, bytesShort}, " ")}) {
      if (Columns(line) <= room) return line;
    }
    return Cut(Joined({s.Label, bytesShort}, " "), room);
  }
  const std::string plain = Joined({s.Label, pct, bytesLong, speed, timeLong}, "  ");
  // The bar keeps its width from line to line: room is kept for the
  // widest speed and time, whether shown yet or not.
  std::string slowest = FillText(Translate(msg::kProgressTook), {"00:00"});
  if (const std::string left = FillText(Translate(msg::kProgressLeft), {"00:00"}); Columns(left) > Columns(slowest)) {
    slowest = left;
  }
  const std::string fullest = known ? FillText(Translate(msg::kProgressOf), {Size(s.Total), Size(s.Total)}) : bytesLong;
  const std::string widest = Joined({s.Label, "100%", fullest, "1023.9 MB/s", slowest}, "  ");
  // The 2 is the extra separator the bar brings. With 120 columns and a widest text of 60, 119 -
  // 60 - 2 = 57 is capped at 52. Counting `plain` too keeps a time longer than "00:00" from
  // overrunning the line.
  const int barWidth = std::min(kWidestBar, room - std::max(Columns(plain), Columns(widest)) - 2);
  if (barWidth >= kLeastBar) {
    return Joined({s.Label, Bar(percent, barWidth), pct, bytesLong, speed, timeLong}, "  ");
  }
  // Tried from widest to narrowest: first the wide gaps and words go, then the speed, then the
  // bytes. Cut is the last resort.
  for (const std::string& line : {plain, Joined({s.Label, pct, bytesShort, speed, timeShort}, " "),
                                  Joined({s.Label, pct, bytesShort, timeShort}, " "),
                                  Joined({s.Label, pct, timeShort}, " ")}) {
    if (Columns(line) <= room) return line;
  }
  return Cut(Joined({s.Label, pct}, " "), room);
}

}  // namespace partexa::cli
