// The forms `split --size` accepts, as a table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "size_option.h"

namespace partexa::cli {
namespace {

TEST(SizeOptionTest, Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> bytes;
  };
  const Case cases[] = {
      // A bare number is megabytes by the window's rule.
      {"1.38", 1447035},
      {"7", 7340032},
      {"0.5", 524288},
      {"1e0", 1048576},
      {"4096", int64_t{4096} << 20},
      {"-5", -5242880},  // refused by the split itself (below 18 bytes)
      // Binary suffixes, as split -b reads them, in any case.
      {"100M", 104857600},
      {"100m", 104857600},
      {"512K", 524288},
      {"2G", int64_t{2} << 30},
      {"1.5G", int64_t{3} << 29},
      {"1T", int64_t{1} << 40},
      {"3MiB", 3145728},
      {"18k", 18432},
      // Decimal suffixes.
      {"25MB", 25000000},
      {"2GB", 2000000000},
      {"1.44mb", 1440000},
      {"700KB", 700000},
      {".5KB", 500},
      // Presets.
      {"fat32", 4294967295},
      {"FAT32", 4294967295},
      {"cd", 734003200},
      {"dvd", 4700000000},
      {"diskette", 1447035},
      // Not sizes.
      {"", std::nullopt},
      {"1,38", std::nullopt},
      {"M", std::nullopt},
      {"10X", std::nullopt},
      {"10 M", std::nullopt},
      {"-1G", std::nullopt},
      {"1.2.3M", std::nullopt},
      {"1e3M", std::nullopt},
      {"floppy", std::nullopt},
      {"5000000T", std::nullopt},              // beyond 2^62
      {"99999999999999999999K", std::nullopt},  // beyond any size
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSizeOption(c.text), c.bytes) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace partexa::cli
