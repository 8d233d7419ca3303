// The sizes both front ends read: the size box's number rule, and the forms
// `split --size` and the window's size box accept, as tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "partexa/pieceset/size_text.h"

namespace partexa {
namespace {

TEST(BlockSizeTextTest, NumberRuleOfTheSizeBox) {
  struct Case {
    const char* text;
    std::optional<int64_t> bytes;
  };
  const std::optional<int64_t> illegal;
  for (const Case& c : {
           Case{"1.38", 1447035}, Case{"0.50", 524288}, Case{"1.00", 1048576}, Case{"2.00", 2097152},
           Case{"3.00", 3145728}, Case{"7", 7340032}, Case{"  +2", 2097152}, Case{"-1", -1048576},
           Case{"1e1", 10485760}, Case{"5E-1", 524288}, Case{".5", 524288}, Case{"1.", 1048576},
           Case{".", 0}, Case{"e5", 0}, Case{"-E+3", 0},
           // Halfway between two whole numbers of bytes: the even one.
           Case{"0.000000476837158203125", 0}, Case{"0.000001430511474609375", 2},
           Case{"1,38", illegal}, Case{"", illegal}, Case{"   ", illegal}, Case{"+", illegal},
           Case{"1.38 ", illegal}, Case{"\t1", illegal}, Case{"1e", illegal}, Case{"1e+", illegal},
           Case{"1.2.3", illegal}, Case{"0x10", illegal}, Case{"abc", illegal}}) {
    EXPECT_EQ(BlockSizeFromMegabytesText(c.text), c.bytes) << '"' << c.text << '"';
  }
  // Far beyond any block size, without overflow.
  for (const char* huge : {"1e400", "99999999999999999999", "1e99999999999"}) {
    const auto v = BlockSizeFromMegabytesText(huge);
    ASSERT_TRUE(v.has_value()) << huge;
    EXPECT_GT(*v, std::numeric_limits<int32_t>::max()) << huge;
  }
  EXPECT_EQ(BlockSizeFromMegabytesText("1e-99999999999"), 0);
}

TEST(SizeTextTest, Table) {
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
      {"1,5G", std::nullopt},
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
    EXPECT_EQ(ParseSizeText(c.text), c.bytes) << '"' << c.text << '"';
  }
}

// Where the user's locale writes a decimal comma, the command line takes it
// as the point; the point itself stays good, and a text with both is none.
TEST(SizeTextTest, DecimalCommaWhenAsked) {
  struct Case {
    const char* text;
    std::optional<int64_t> bytes;
  };
  const SizeTextOptions comma{.DecimalComma = true};
  for (const Case& c : {Case{"1,38", 1447035}, Case{"1.38", 1447035}, Case{"0,5", 524288}, Case{",5", 524288},
                        Case{"1,5G", int64_t{3} << 29}, Case{"1,44MB", 1440000}, Case{"2,5e1", 26214400},
                        Case{"dvd", 4700000000}, Case{"1,5.0", std::nullopt}, Case{"1,,5", std::nullopt},
                        Case{"1.000,5", std::nullopt}, Case{",", 0}}) {
    EXPECT_EQ(ParseSizeText(c.text, comma), c.bytes) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace partexa
