#include "partexa/platform/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace partexa {
namespace {

using ::testing::HasSubstr;

std::string FailureOf(void (*attempt)()) {
  try {
    attempt();
  } catch (const LibraryError& e) {
    return e.what();
  }
  return "(no LibraryError)";
}

TEST(SharedLibraryTest, FunctionsOfALoadedLibraryWork) {
  const SharedLibrary libc("libc.so.6", "tests", "libc6");
  const auto length = libc.Function<decltype(&std::strlen)>("strlen");
  EXPECT_EQ(length("seven 7"), 7u);
}

// What a user sees on a machine without the library: its name, the
// loader's reason, what it was needed for and the package to install.
TEST(SharedLibraryTest, AMissingLibraryNamesItselfAndItsPackage) {
  const std::string text = FailureOf([] { SharedLibrary("libpartexa-absent.so.9", "SHA-256 digests", "libabsent9"); });
  EXPECT_THAT(text, HasSubstr("the library libpartexa-absent.so.9 is needed for SHA-256 digests but cannot be loaded"));
  EXPECT_THAT(text, HasSubstr("No such file"));
  EXPECT_THAT(text, HasSubstr("install the package libabsent9"));
}

// A version of the library too old to have a function is caught when the
// function is taken, not at its first call.
TEST(SharedLibraryTest, AMissingFunctionNamesItAndAsksForACurrentPackage) {
  const std::string text = FailureOf([] {
    const SharedLibrary libc("libc.so.6", "tests", "libc6");
    libc.Function<void (*)()>("partexa_no_such_function");
  });
  EXPECT_THAT(text, HasSubstr("the library libc.so.6 is too old for tests ("));
  EXPECT_THAT(text, HasSubstr("install a current version of the package libc6"));
}

}  // namespace
}  // namespace partexa
