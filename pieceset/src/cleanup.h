// Small helpers shared by the splitter and the joiner.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "partexa/pieceset/messages.h"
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

// The failure being handled, from the layers below, as the piece-set
// operations report it. Call it only inside a catch block:
//   PieceSetError   passes unchanged;
//   FileError       Io, naming the file the system refused and its reason
//                   (a WordedError: a front end words the action);
//   StreamError     Io, naming `path` (a read or write that moved too little),
//                   worded by its kind;
// anything else (std::bad_alloc, ...) passes unchanged to the caller, which
// knows best how to say it. Container failures are decided on by their kind
// where the container is used (staging), not here.
[[noreturn]] inline void RethrowAsPieceSetError(const std::string& path) {
  try {
    throw;
  } catch (const FileError& e) {
    throw WordedError(PieceSetError::Kind::Io, e.Path(), FileErrorWords(e));
  } catch (const StreamError& e) {
    throw WordedError(PieceSetError::Kind::Io, path, [path, why = LowerFailureText(e)](Translator t) {
      return (path.empty() ? std::string() : path + ": ") + t(*why);
    });
  }
}

// A folder, device or pipe is not a file to cut or a piece: opening a pipe
// would wait for a writer for ever. A missing file is left to the open,
// which reports the system's reason.
inline void RefuseNonRegularFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw WordedError(PieceSetError::Kind::Refused, path, Wording{&texts::NotRegularFile, {path}});
  }
}

}  // namespace partexa::detail
