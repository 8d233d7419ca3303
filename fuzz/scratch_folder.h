// The scratch folder of a fuzz target that works on files: named by the
// process in /dev/shm (or /tmp, where there is no /dev/shm), emptied and
// removed at exit, and removed by a later run when a crash left it.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace partexa::fuzz {

// Removes the files of `dir` (no subfolders), then the folder.
inline void RemoveFolder(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ::unlink((dir + "/" + e->d_name).c_str());
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

// Makes the folder PREFIX<pid> once per process and gives its path with a
// trailing '/'. Folders of the same prefix whose process is gone are
// removed first.
inline const std::string& ScratchFolder(const char* prefix) {
  static std::string folder;
  if (!folder.empty()) return folder;
  const std::size_t prefixLength = std::strlen(prefix);
  struct stat st {};
  const std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm/" : "/tmp/";
  if (DIR* d = ::opendir(base.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::strncmp(e->d_name, prefix, prefixLength) != 0) continue;
      const long pid = std::strtol(e->d_name + prefixLength, nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) RemoveFolder(base + e->d_name);
    }
    ::closedir(d);
  }
  const std::string dir = base + prefix + std::to_string(::getpid());
  RemoveFolder(dir);
  if (::mkdir(dir.c_str(), 0700) != 0) std::abort();
  folder = dir + "/";
  std::atexit([] { RemoveFolder(folder.substr(0, folder.size() - 1)); });
  return folder;
}

}  // namespace partexa::fuzz
