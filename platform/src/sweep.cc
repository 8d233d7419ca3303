#include "partexa/platform/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

#include "partexa/platform/atomic_file.h"
#include "partexa/platform/commit.h"
#include "partexa/platform/file.h"
#include "temp_names.h"

namespace partexa {

namespace {

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

// When process `pid` started, in seconds since the boot, from /proc.
std::optional<double> StartedSinceBoot(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string stat(buffer, static_cast<std::size_t>(n));
  // "PID (NAME) STATE ..." with a name that may hold blanks and parentheses:
  // the start time is the 20th field after the name's closing parenthesis.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (end == field.c_str() || *end != '\0' || perSecond <= 0) return std::nullopt;
  return static_cast<double>(ticks) / static_cast<double>(perSecond);
}

// No process has the id, or the one that has it is not the owner of a file
// of ours last changed at `changedAt`.
bool OwnerGone(long pid, double changedAt) {
  if (pid == static_cast<long>(::getpid())) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) {
    // ESRCH: no such process. EPERM: another user's, which never made a
    // file that belongs to us.
    return errno == ESRCH || errno == EPERM;
  }
  return detail::StartedAfter(pid, changedAt, kReusedIdMargin);
}

int Sweep(const std::string& folder, const std::string& stem) noexcept {
  int removed = 0;
  // The temporary files of a commit that is under way, or that a dead run
  // left unfinished, are the new and the old files of its change: none goes
  // while its journal is there.
  struct stat journal{};
  if (!stem.empty() && ::lstat((folder + stem + ".commit").c_str(), &journal) == 0) return 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    try {
      if (IsDeadRunLeftover(folder, name, stem) && DeleteFile(folder + name)) ++removed;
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
  if (!detail::ParseTempName(name, found, pid) || (!stem.empty() && found != stem)) return false;
  const std::string path = folder + name;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (!OwnerGone(pid, Seconds(st.st_ctim))) return false;
  // A file still in use by a process we cannot see (another pid namespace)
  // is locked by it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return unlocked;
}

namespace detail {

bool StartedAfter(long pid, double changedAt, double marginSeconds) {
  const std::optional<double> started = StartedSinceBoot(pid);
  timespec real{}, boot{};
  if (!started || ::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return false;
  // The change on the boot clock (negative: before this boot).
  const double changedSinceBoot = changedAt - Seconds(real) + Seconds(boot);
  return *started > changedSinceBoot + marginSeconds;
}

}  // namespace detail

int SweepTempFolder() noexcept {
  try {
    return Sweep(TempFolder(), std::string());
  } catch (...) {
    return 0;
  }
}

int SweepBeside(const std::string& path) noexcept {
  try {
    const std::string folder = ExtractFilePath(path);
    FinishLeftCommit(folder, ExtractFileName(path));
    return Sweep(folder, BesideStem(ExtractFileName(path)));
  } catch (...) {
    return 0;
  }
}

}  // namespace partexa
