// Block sizes as people write them (size_text.h).
#include "partexa/pieceset/size_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "partexa/pieceset/pieceset.h"

namespace partexa {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = Lower(c);
  return s;
}

struct Named {
  const char* name;
  int64_t bytes;
};

constexpr std::array<SizePreset, 4> kPresets = {{
    {"fat32", (int64_t{1} << 32) - 1},  // the largest file FAT32 holds
    {"cd", int64_t{700} << 20},
    {"dvd", int64_t{4700000000}},
    {"diskette", DisketteBlockSize},
}};

constexpr std::array<Named, 12> kSuffixes = {{
    {"k", int64_t{1} << 10}, {"m", int64_t{1} << 20}, {"g", int64_t{1} << 30}, {"t", int64_t{1} << 40},
    {"kib", int64_t{1} << 10}, {"mib", int64_t{1} << 20}, {"gib", int64_t{1} << 30}, {"tib", int64_t{1} << 40},
    {"kb", 1000}, {"mb", 1000000}, {"gb", 1000000000}, {"tb", 1000000000000},
}};

// "12", "12.5", ".5": digits with at most one '.', at least one digit.
std::optional<int64_t> Scaled(std::string_view number, int64_t unit) {
  std::string whole, fraction;
  bool dot = false;
  for (char c : number) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (IsDigit(c)) {
      (dot ? fraction : whole) += c;
    } else {
      return std::nullopt;
    }
  }
  if (whole.empty() && fraction.empty()) return std::nullopt;
  const std::size_t firstDigit = whole.find_first_not_of('0');
  whole = firstDigit == std::string::npos ? std::string() : whole.substr(firstDigit);
  if (whole.size() > 18 || fraction.size() > 18) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : whole) value = value * 10 + static_cast<unsigned>(c - '0');
  value *= static_cast<unsigned __int128>(unit);
  if (!fraction.empty()) {
    unsigned __int128 numerator = 0, denominator = 1;
    for (char c : fraction) {
      numerator = numerator * 10 + static_cast<unsigned>(c - '0');
      denominator *= 10;
    }
    // To the nearest byte, a tie upwards.
    value += (numerator * static_cast<unsigned __int128>(unit) * 2 + denominator) / (2 * denominator);
  }
  if (value > static_cast<unsigned __int128>(kLargestSizeText)) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

std::optional<int64_t> BlockSizeFromMegabytesText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t numberStart = i;
  std::string intDigits, fracDigits, expDigits;
  bool expNegative = false;
  while (i < text.size() && IsDigit(text[i])) intDigits += text[i++];
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) fracDigits += text[i++];
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    while (i < text.size() && IsDigit(text[i])) expDigits += text[i++];
    if (expDigits.empty()) return std::nullopt;
  }
  if (i == numberStart || i != text.size()) return std::nullopt;

  // "." and a text that starts with the exponent have no digits: the number 0.
  if ((intDigits + fracDigits).find_first_not_of('0') == std::string::npos) return 0;
  std::string canonical = (intDigits.empty() ? "0" : intDigits) + "." + (fracDigits.empty() ? "0" : fracDigits);
  if (!expDigits.empty()) {
    // Exponents beyond any double: saturate the digits instead of overflowing.
    const std::size_t firstSignificant = expDigits.find_first_not_of('0');
    const std::string_view exp = firstSignificant == std::string::npos
                                     ? std::string_view("0")
                                     : std::string_view(expDigits).substr(firstSignificant);
    canonical += std::string("e") + (expNegative ? "-" : "") + std::string(exp.size() > 6 ? "999999" : exp);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double is 0; too large is beyond every range check.
    if (expNegative) return 0;
    return negative ? -kMax : kMax;
  }
  if (ec != std::errc() || end != canonical.data() + canonical.size()) return std::nullopt;
  const double bytes = std::nearbyint(value * 1048576.0);  // ties to even
  if (!(bytes < 9.2e18)) return negative ? -kMax : kMax;
  const auto whole = static_cast<int64_t>(bytes);
  return negative ? -whole : whole;
}

std::span<const SizePreset> SizePresets() { return kPresets; }

std::optional<int64_t> ParseSizeText(std::string_view text, SizeTextOptions options) {
  std::string lower = Lowered(text);
  for (const SizePreset& p : kPresets)
    if (lower == p.Name) return p.Bytes;
  // A decimal comma is read as the point it stands for; a text with both
  // is no number by either rule.
  if (options.DecimalComma) {
    for (char& c : lower)
      if (c == ',') c = '.';
  }

  // The longest suffix that ends the text, after a number.
  const Named* suffix = nullptr;
  for (const Named& s : kSuffixes) {
    const std::string_view name(s.name);
    if (lower.size() > name.size() && lower.compare(lower.size() - name.size(), name.size(), name) == 0 &&
        (!suffix || name.size() > std::string_view(suffix->name).size())) {
      suffix = &s;
    }
  }
  if (suffix) return Scaled(std::string_view(lower).substr(0, lower.size() - std::string_view(suffix->name).size()),
                            suffix->bytes);

  // A bare number: megabytes, as the window's size box reads them.
  const std::optional<int64_t> bytes = BlockSizeFromMegabytesText(lower);
  if (!bytes || *bytes > kLargestSizeText) return std::nullopt;
  return bytes;
}

}  // namespace partexa
