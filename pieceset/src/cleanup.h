// Small helpers shared by the splitter and the joiner.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/file.h"

namespace partexa::detail {

// Deletes the files it holds when it goes out of scope, unless dismissed:
// what a failed operation wrote is removed again.
class FilesToRemove {
 public:
  FilesToRemove() = default;
  FilesToRemove(const FilesToRemove&) = delete;
  FilesToRemove& operator=(const FilesToRemove&) = delete;
  ~FilesToRemove() {
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) DeleteFile(*it);
  }
  void Add(std::string path) { paths_.push_back(std::move(path)); }
  void Dismiss() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

// An I/O failure of the platform layer as the piece-set operations report it.
[[noreturn]] inline void ThrowIo(const FileError& e) {
  throw PieceSetError(PieceSetError::Kind::Io, e.Path(), e.what());
}

}  // namespace partexa::detail
