// A progress sink that cancels the work once it is under way (at 2 %) and
// notes when: a test then measures how soon the cancellation takes effect.
#pragma once

#include <chrono>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/cancel.h"

namespace partexa::test_support {

class CancelUnderWay : public ProgressSink {
 public:
  explicit CancelUnderWay(CancelToken& token) : token_(token) {}
  void SetPosition(int percent) override {
    if (percent >= 2 && !token_.Cancelled()) {
      at_ = std::chrono::steady_clock::now();
      token_.Cancel();
    }
  }
  void Show() override {}
  // When the work was cancelled.
  std::chrono::steady_clock::time_point At() const { return at_; }

 private:
  CancelToken& token_;
  std::chrono::steady_clock::time_point at_;
};

}  // namespace partexa::test_support
