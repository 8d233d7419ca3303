// A system library loaded when it is first needed, not when the program
// starts: a program that links a large library pays for mapping and
// relocating it on every run, even on the runs that never call it.
#pragma once

#include <stdexcept>
#include <string>

namespace partexa {

// A library that could not be loaded, or lacks a function: the text names
// the library, the system's reason, and the package to install.
class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A library opened by its soname (searched as the dynamic linker searches),
// kept open for the life of the process.
class SharedLibrary {
 public:
  // `purpose` says what needs the library ("SHA-256 digests"), `package`
  // which package provides it. LibraryError when it cannot be loaded.
  SharedLibrary(std::string soname, std::string purpose, std::string package);
  ~SharedLibrary() = default;  // never closed: functions taken from it may outlive the object
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The function `name`, typed as `F` (a function pointer type);
  // LibraryError when the library lacks it (too old a version).
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Address(name));
  }

  const std::string& Soname() const { return soname_; }

 private:
  void* Address(const char* name) const;
  std::string soname_, purpose_, package_;
  void* handle_ = nullptr;
};

}  // namespace partexa
