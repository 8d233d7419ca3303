// The progress line's layout: what it shows in each state, within the
// width it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "progress.h"

namespace partexa::cli {
namespace {

std::size_t Columns(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool Has(const std::string& line, const char* part) { return line.find(part) != std::string::npos; }

TEST(ProgressLineTest, ShowsPhaseBytesSpeedAndTimeWithinTheWidth) {
  using State = TerminalProgress::State;
  constexpr int64_t kMB = 1048576;
  struct Case {
    const char* what;
    State state;
    // What every width shows, and what 80 columns and more show besides.
    std::vector<const char*> always, wide;
    std::vector<const char*> never;
  };
  const std::vector<Case> cases = {
      {"half way", State{"cutting", 12 * kMB, 24 * kMB, 0, 3.0, false}, {"cutting", " 50%", "0:03"},
       {"[", "12.0 MB of 24.0 MB", "4.0 MB/s", "0:03 left"}, {" in "}},
      {"the total unknown", State{"cutting", 5 * kMB, -1, 0, 2.0, false}, {"cutting", "5.0 MB"}, {"2.5 MB/s"},
       {"%", "left", "["}},
      {"a percentage only", State{"packing", 0, 0, 40, 2.0, false}, {"packing", " 40%", "0:03"}, {"0:03 left"},
       {"MB"}},
      {"the last line", State{"joining", 24 * kMB, 24 * kMB, 0, 6.0, true}, {"joining", "100%", "0:06"},
       {"24.0 MB of 24.0 MB", "4.0 MB/s", "in 0:06"}, {"left"}},
      {"too early for a speed", State{"reading", kMB / 2, 24 * kMB, 0, 0.1, false}, {"reading", "  2%"}, {},
       {"/s", "left"}},
      {"a long label", State{"desempaquetando", 3 * kMB, 1024 * kMB, 0, 1.0, false}, {"desempaquetando", "  0%"},
       {"3.0 MB of 1.0 GB", "3.0 MB/s"}, {}},
  };
  for (const Case& c : cases) {
    for (const int columns : {40, 80, 200}) {
      const std::string line = TerminalProgress::Line(c.state, columns);
      EXPECT_LT(Columns(line), static_cast<std::size_t>(columns)) << c.what << ": " << line;
      for (const char* part : c.always) EXPECT_TRUE(Has(line, part)) << c.what << " at " << columns << ": " << line;
      if (columns >= 80) {
        for (const char* part : c.wide) EXPECT_TRUE(Has(line, part)) << c.what << " at " << columns << ": " << line;
      }
      for (const char* part : c.never) EXPECT_FALSE(Has(line, part)) << c.what << " at " << columns << ": " << line;
    }
  }
  // The bar keeps its width as the numbers grow, and fills.
  const std::string start = TerminalProgress::Line(State{"cutting", 0, 24 * kMB, 0, 0, false}, 80);
  const std::string end = TerminalProgress::Line(State{"cutting", 24 * kMB, 24 * kMB, 0, 6.0, true}, 80);
  EXPECT_EQ(start.find(']') - start.find('['), end.find(']') - end.find('[')) << start << "\n" << end;
  EXPECT_EQ(end.find(' ', end.find('[')), end.find(']') + 1) << end;
  // A terminal narrower than any field still gets no more than it holds.
  EXPECT_LE(Columns(TerminalProgress::Line(cases[0].state, 8)), 7u);
}

}  // namespace
}  // namespace partexa::cli
