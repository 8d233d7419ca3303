#include "partexa/platform/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "partexa/platform/atomic_file.h"
#include "partexa/platform/file.h"

namespace partexa {

namespace {

constexpr std::size_t kRandomLength = 10;  // as CreateUniqueFile makes them

// Splits "STEM-PID-RANDOM.tmp" into its stem and process id.
bool ParseTempName(const std::string& name, std::string& stem, long& pid) {
  static const std::string kSuffix = ".tmp";
  if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  const std::string base = name.substr(0, name.size() - kSuffix.size());
  const auto r = base.rfind('-');
  if (r == std::string::npos || base.size() - r - 1 != kRandomLength || r == 0) return false;
  for (std::size_t i = r + 1; i < base.size(); ++i) {
    const char c = base[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  const auto p = base.rfind('-', r - 1);
  if (p == std::string::npos || p == 0 || r - p - 1 == 0 || r - p - 1 > 9) return false;
  pid = 0;
  for (std::size_t i = p + 1; i < r; ++i) {
    if (base[i] < '0' || base[i] > '9') return false;
    pid = pid * 10 + (base[i] - '0');
  }
  stem = base.substr(0, p);
  return pid > 0;
}

bool ProcessGone(long pid) {
  if (pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int Sweep(const std::string& folder, const std::string& stem) noexcept {
  int removed = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    try {
      if (IsDeadRunLeftover(folder, name, stem) && ::unlink((folder + name).c_str()) == 0) ++removed;
    } catch (...) {
      // A name that cannot be examined is left for a later run.
    }
  }
  return removed;
}

}  // namespace

bool IsDeadRunLeftover(const std::string& folder, const std::string& name, const std::string& stem) {
  std::string found;
  long pid = 0;
  if (!ParseTempName(name, found, pid) || (!stem.empty() && found != stem)) return false;
  const std::string path = folder + name;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (!ProcessGone(pid)) return false;
  // A file still in use by a process we cannot see (another pid namespace)
  // is locked by it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return unlocked;
}

int SweepTempFolder() noexcept {
  try {
    return Sweep(TempFolder(), std::string());
  } catch (...) {
    return 0;
  }
}

int SweepBeside(const std::string& path) noexcept {
  try {
    return Sweep(ExtractFilePath(path), BesideStem(ExtractFileName(path)));
  } catch (...) {
    return 0;
  }
}

}  // namespace partexa
