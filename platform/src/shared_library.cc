#include "partexa/platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace partexa {

namespace {

std::string LastLoaderError() {
  const char* reason = ::dlerror();
  return reason ? reason : "unknown reason";
}

}  // namespace

SharedLibrary::SharedLibrary(std::string soname, std::string purpose, std::string package)
    : soname_(std::move(soname)), purpose_(std::move(purpose)), package_(std::move(package)) {
  // Bound at once, so that a missing function shows here and not in the
  // middle of the work; local, so that its names serve only this program.
  handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    throw LibraryError("the library " + soname_ + " is needed for " + purpose_ + " but cannot be loaded (" +
                       LastLoaderError() + "): install the package " + package_);
  }
}

void* SharedLibrary::Address(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) {
    // The loader's reason names the function; our words do not.
    throw LibraryError("the library " + soname_ + " is too old for " + purpose_ + " (" + LastLoaderError() +
                       "): install a current version of the package " + package_);
  }
  return address;
}

}  // namespace partexa
