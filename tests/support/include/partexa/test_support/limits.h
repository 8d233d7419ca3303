// The sizes at which a split turns to the extended header and to segments,
// lowered for one test so that large sets can be made of small files.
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
