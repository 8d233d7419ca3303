/*
 * Offers standard output as a ByteStream and tells how many bytes went into it. A regular file
 * gets a FileStream and is measured by how far its offset or end has moved; anything else gets a
 * Pipe, which keeps its own count.
 */
#include "standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "i18n.h"
#include "partexa/platform/file.h"

namespace partexa::cli {

namespace {

std::string OutputName() { return Translate("standard output"); }

}  // namespace

// A pipe or a device: every byte goes out through write(2), in order.
class StandardOutput::Pipe : public ByteStream {
 public:
  explicit Pipe(UniqueFd fd) : fd_(std::move(fd)) {}
  void SetSize(int32_t /*newSize*/) override { Refuse(); }
  int32_t Read(void* /*buffer*/, int32_t /*count*/) override { Refuse(); }
  int32_t Write(const void* buffer, int32_t count) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
      // A write may take only part of the data; the loop then sends the rest from `done`.
      const ssize_t n = ::write(fd_.Get(), p + done, static_cast<std::size_t>(count - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError(OutputName(), errno, "write failed");
      }
      done += static_cast<int32_t>(n);
      written_ += n;
    }
    return done;
  }
  int32_t Seek(int32_t offset, SeekOrigin origin) override { return static_cast<int32_t>(Seek64(offset, origin)); }
  int64_t Seek64(int64_t offset, SeekOrigin origin) override {
    // Asking for the current position is the one seek a pipe can answer, from its count.
    if (offset == 0 && origin == SeekOrigin::Current) return written_;
    Refuse();
  }
  int64_t Written() const { return written_; }

 private:
  [[noreturn]] static void Refuse() { throw FileError(OutputName(), ESPIPE, "seek failed"); }
  UniqueFd fd_;
  int64_t written_ = 0;
};

StandardOutput::StandardOutput() {
  // A duplicate numbered 3 or higher, so closing the stream leaves descriptor 1 open.
  UniqueFd fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!fd) throw FileError(OutputName(), errno, "cannot open");
  struct stat st{};
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
    fd_ = fd.Get();
    appending_ = (::fcntl(fd_, F_GETFL) & O_APPEND) != 0;
    // Appended data lands at the end whatever the offset, so the size is the starting point there.
    start_ = appending_ ? st.st_size : ::lseek(fd_, 0, SEEK_CUR);
    stream_ = std::make_unique<FileStream>(std::move(fd), OutputName(), true);
    return;
  }
  auto pipe = std::make_unique<Pipe>(std::move(fd));
  // Kept for Written; the object belongs to `stream_` after the move.
  pipe_ = pipe.get();
  stream_ = std::move(pipe);
}

StandardOutput::~StandardOutput() = default;

int64_t StandardOutput::Written() const {
  if (pipe_ != nullptr) return pipe_->Written();
  struct stat st{};
  // Started at 100 and now at 350 gives 250. A failed call yields no more than `start_`, hence 0.
  const int64_t now = appending_ ? (::fstat(fd_, &st) == 0 ? st.st_size : start_) : ::lseek(fd_, 0, SEEK_CUR);
  return now > start_ ? now - start_ : 0;
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

}  // namespace partexa::cli
