// A password prompt that gives a fixed answer and counts how often it was asked.
#pragma once

#include <optional>
#include <string>

#include "partexa/pieceset/pieceset.h"

namespace partexa::test_support {

class CountingPrompt : public PasswordPrompt {
 public:
  explicit CountingPrompt(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::optional<std::string> Ask() override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  std::optional<std::string> answer_;
};

}  // namespace partexa::test_support
