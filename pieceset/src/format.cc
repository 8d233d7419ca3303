// The header record, piece names, the megabyte format and the number rule of
// the block-size box.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/coding.h"
#include "partexa/platform/file.h"

namespace partexa {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void PieceSetHeader::EncodeTo(uint8_t out[kEncodedLength]) const {
  out[0] = Signature[0];
  out[1] = Signature[1];
  out[2] = Signature[2];
  StoreLE32s(out + 3, PieceCount);
  StoreLE32s(out + 7, SourceSize);
  StoreLE32s(out + 11, CutSize);
  out[15] = Compressed;
  out[16] = HasPassword;
}

PieceSetHeader PieceSetHeader::DecodeFrom(const uint8_t in[kEncodedLength]) {
  PieceSetHeader h;
  h.Signature = {in[0], in[1], in[2]};
  h.PieceCount = LoadLE32s(in + 3);
  h.SourceSize = LoadLE32s(in + 7);
  h.CutSize = LoadLE32s(in + 11);
  h.Compressed = in[15];
  h.HasPassword = in[16];
  return h;
}

std::string PieceSuffix(int32_t index) {
  return (index >= 1 && index <= 9 ? ".D0" : ".D") + std::to_string(index);
}

std::string PieceName(const std::string& sourceFileName, int32_t index) {
  return sourceFileName + PieceSuffix(index);
}

std::string JoinPiecePath(const std::string& chosenPath, int32_t index) {
  // The extension is looked for in the file name only, never in a folder.
  const std::size_t nameStart = ExtractFilePath(chosenPath).size();
  const std::size_t dot = chosenPath.find_last_of('.');
  const std::string stem =
      dot == std::string::npos || dot < nameStart ? chosenPath : chosenPath.substr(0, dot);
  return stem + PieceSuffix(index);
}

std::string RebuiltFilePath(const std::string& chosenPath) {
  return chosenPath.size() <= 4 ? std::string() : chosenPath.substr(0, chosenPath.size() - 4);
}

PieceCountFit BlockForPieces(int64_t cutSize, int64_t headerLength, int64_t pieces) {
  const int64_t total = cutSize + headerLength;  // at least the header: never 0
  const auto count = [total](int64_t block) { return (total - 1) / block + 1; };
  PieceCountFit fit;
  if (pieces < 1) return fit;
  // The smallest block that makes no more than `pieces`; a smaller one makes more.
  fit.Block = std::max(headerLength + 1, (total - 1) / pieces + 1);
  fit.Exact = count(fit.Block) == pieces;
  if (!fit.Exact) {
    fit.Fewer = count(fit.Block);
    fit.More = fit.Block - 1 > headerLength ? count(fit.Block - 1) : 0;
  }
  return fit;
}

std::string FormatMegabytes(int64_t bytes) {
  // Hundredths of a megabyte, an exact tie rounded away from zero, in whole
  // numbers so that no floating-point rounding of ties is involved.
  constexpr int64_t kMB = 1048576;
  const bool negative = bytes < 0;
  const unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(bytes + 1)) + 1 : static_cast<unsigned __int128>(bytes);
  const auto hundredths = static_cast<uint64_t>((magnitude * 200 + kMB) / (2 * kMB));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", negative && hundredths != 0 ? "-" : "",
                static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
  std::string text(buf);
  if (text.size() < 7) text.insert(0, 7 - text.size(), ' ');
  return text;
}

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

}  // namespace partexa
