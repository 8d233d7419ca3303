// Lowers the limits from which a split makes a set with the extended header
// and with segments, for one scope: large sets made from small files.
#pragma once

#include <cstdint>

#include "partexa/pieceset/set_header.h"

namespace partexa::test_support {

class ScopedLimits {
 public:
  ScopedLimits(int64_t extendedFrom, int64_t segmentPlain) : saved_(CurrentLargeSetLimits()) {
    CurrentLargeSetLimits() = LargeSetLimits{extendedFrom, segmentPlain};
  }
  ~ScopedLimits() { CurrentLargeSetLimits() = saved_; }
  ScopedLimits(const ScopedLimits&) = delete;
  ScopedLimits& operator=(const ScopedLimits&) = delete;

 private:
  LargeSetLimits saved_;
};

}  // namespace partexa::test_support
