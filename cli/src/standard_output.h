// Standard output as the stream `join --stdout` writes the rebuilt file to.
#pragma once

#include <cstdint>
#include <memory>

#include "partexa/platform/stream.h"

namespace partexa::cli {

class StandardOutput {
 public:
  // Takes a descriptor of its own on standard output: a file stream when it
  // is a regular file (the kernel then copies a raw set's pieces into it),
  // otherwise (a pipe, a device) a stream of plain writes. Write failures
  // are FileError naming "standard output" in the user's language.
  StandardOutput();
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  ByteStream& Stream() { return *stream_; }
  // The bytes written to it so far.
  int64_t Written() const;

 private:
  class Pipe;
  std::unique_ptr<ByteStream> stream_;
  int fd_ = -1;             // of a regular file, not owned (the stream's)
  int64_t start_ = 0;       // where that file stood when taken
  bool appending_ = false;  // opened to append: it grows at its end
  const Pipe* pipe_ = nullptr;
};

// True when standard output is a terminal: the rebuilt file is not written
// there.
bool StandardOutputIsTerminal();

}  // namespace partexa::cli
