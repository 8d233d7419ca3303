// Whether a join may replace its target: the rule both front ends ask.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/replace.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

class Answer : public ReplaceQuestion {
 public:
  explicit Answer(bool yes) : yes_(yes) {}
  bool AskReplace(const std::string& target) override {
    asked.push_back(target);
    return yes_;
  }
  std::vector<std::string> asked;

 private:
  bool yes_;
};

TEST(ReplaceDecisionTest, Table) {
  struct Case {
    const char* name;
    const char* setup;  // t: the target exists; 3: piece 3 lost; r: a recovery piece is there; j: not a set
    bool force;
    const char* question;  // "yes", "no" or "none" (no one to ask)
    ReplaceDecision decision;
    bool asked;
  };
  const Case cases[] = {
      {"nothing to replace", "", false, "yes", ReplaceDecision::Join, false},
      {"forced", "t", true, "none", ReplaceDecision::Replace, false},
      {"the user says yes", "t", false, "yes", ReplaceDecision::Replace, true},
      {"the user says no", "t", false, "no", ReplaceDecision::Declined, true},
      {"no one to ask", "t", false, "none", ReplaceDecision::Refused, false},
      // The join will refuse: no question, its own answer follows.
      {"a piece missing", "t3", false, "yes", ReplaceDecision::Join, false},
      {"not a piece set", "tj", false, "yes", ReplaceDecision::Join, false},
      // The join may rebuild the missing piece first: worth the question.
      {"a piece missing, recovery pieces there", "t3r", false, "no", ReplaceDecision::Declined, true},
  };
  for (const Case& c : cases) {
    test_support::ScratchDir dir("replace");
    const std::string setup = c.setup;
    dir.Put("f", std::string(1000, 'x'));
    SplitRequest split;
    split.SourcePath = dir.Path("f");
    split.BlockSize = 300;
    ASSERT_EQ(SplitFile(split, nullptr).Result, SplitOk) << c.name;
    if (setup.find('t') == std::string::npos) {
      ASSERT_EQ(::unlink(dir.Path("f").c_str()), 0);
    }
    if (setup.find('3') != std::string::npos) {
      ASSERT_EQ(::unlink(dir.Path("f.D03").c_str()), 0);
    }
    if (setup.find('r') != std::string::npos) dir.Put("f.R01", "parity");
    if (setup.find('j') != std::string::npos) dir.Put("f.D01", "not a piece set at all");

    Answer answer(std::string(c.question) == "yes");
    ReplaceQuestion* question = std::string(c.question) == "none" ? nullptr : &answer;
    EXPECT_EQ(DecideReplace(dir.Path("f.D01"), dir.Path("f"), c.force, question), c.decision) << c.name;
    EXPECT_EQ(answer.asked, c.asked ? std::vector<std::string>{dir.Path("f")} : std::vector<std::string>{})
        << c.name;
  }
}

}  // namespace
}  // namespace partexa
