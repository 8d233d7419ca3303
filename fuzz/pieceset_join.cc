// Purpose: hostile piece sets. The input is written as the first piece of a
// set (and, when its header asks for more pieces, up to three further pieces
// cut from the input's second half); JoinPieceSet must either refuse with a
// result code or a PieceSetError, or rebuild a file of exactly SourceSize
// bytes. It must never crash, hang or leave a temporary file behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/platform/file.h"

namespace {

class FixedPrompt : public partexa::PasswordPrompt {
 public:
  std::optional<std::string> Ask() override { return std::string("clave"); }
};

// The scratch folder is made once per process and removed at exit (each
// input's pieces are removed after the input), so runs leave nothing
// behind. It is in memory (/dev/shm) where there is such a folder: a join
// flushes what it writes to the disk, and on a disk that took most of each
// input's time.
char folderPath[64];

const std::string& Folder() {
  static const std::string dir = [] {
    struct stat st {};
    const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode);
    std::snprintf(folderPath, sizeof folderPath, "%s/partexa-fuzz-join-XXXXXX", shm ? "/dev/shm" : "/tmp");
    if (::mkdtemp(folderPath) == nullptr) std::abort();
    std::atexit([] { ::rmdir(folderPath); });
    return std::string(folderPath) + "/";
  }();
  return dir;
}

void Put(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

int CountEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = Folder();
  const std::string first = dir + "set.bin.D01";
  Put(first, data, size);
  int32_t count = 0;
  if (size >= 17) std::memcpy(&count, data + 3, 4);  // little-endian hosts only: a fuzz harness
  const size_t half = size / 2;
  int written = 1;
  for (int32_t i = 2; i <= count && i <= 4; ++i, ++written)
    Put(partexa::JoinPiecePath(first, i), data + half, size - half);

  FixedPrompt prompt;
  try {
    partexa::JoinOutcome out = partexa::JoinPieceSet(first, &prompt);
    const std::string rebuilt = partexa::RebuiltFilePath(first);
    if (out.Result == partexa::JoinOk) {
      int64_t sourceSize = 0;
      partexa::ExtendedPieceSetHeader extended;
      if (partexa::ExtendedPieceSetHeader::DecodeFrom(data, size, extended) ==
          partexa::ExtendedPieceSetHeader::Decoded::Ok) {
        sourceSize = extended.SourceSize;
      } else {
        int32_t classic = 0;
        std::memcpy(&classic, data + 7, 4);
        sourceSize = classic;
      }
      if (partexa::FileSizeOf(rebuilt) != sourceSize) std::abort();
    }
    ::unlink(rebuilt.c_str());
  } catch (const partexa::PieceSetError&) {
  }
  if (CountEntries(dir) != written) std::abort();  // nothing left behind
  for (int32_t i = 1; i <= written; ++i) ::unlink(partexa::JoinPiecePath(first, i).c_str());
  return 0;
}
