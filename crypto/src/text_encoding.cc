// The text forms of ProcessString: hexadecimal, MIME Base64, UU and XX.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "partexa/crypto/protection.h"

namespace partexa::crypto {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kXX[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// A multiple of four, so the line length meets it exactly after 19 groups, which carry 57 bytes.
constexpr size_t kMimeLine = 76;  // characters per Base64 line
// A multiple of three, so only the last line can need padding. A full line is a length character
// ('M' in UU, 'h' in XX) and 60 characters of data.
constexpr size_t kUULine = 45;    // bytes per UU/XX line

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reverse look-up: the 6-bit value of each character, or -1.
std::array<int8_t, 256> Reverse(const char* alphabet) {
  std::array<int8_t, 256> r;
  r.fill(-1);
  // The cast keeps the index in 0 to 255 where char is signed; the look-ups by character need it
  // for the same reason.
  for (int i = 0; i < 64; ++i) r[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return r;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string EncodeHex(std::string_view in, const char* digits) {
  std::string out;
  out.reserve(in.size() * 2);
  for (unsigned char c : in) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Joins digits in pairs, with high at -1 while no first digit is waiting. Either letter case is
// accepted, and white space may stand anywhere, even between the two digits of a byte.
std::string DecodeHex(std::string_view in) {
  std::string out;
  int high = -1;
  for (char c : in) {
    if (IsSpace(c)) continue;
    const int v = HexValue(c);
    if (v < 0) throw EProtection("Invalid hexadecimal text.");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  // A first digit still waiting means an odd number of digits.
  if (high >= 0) throw EProtection("Invalid hexadecimal text.");
  return out;
}

// Three bytes (zero-padded) into four 6-bit values.
void Split3(const unsigned char* b, size_t n, int v[4]) {
  // b[1] and b[2] are touched only if n says they exist, so the last group never reads past the
  // input. The single byte 0x4D gives the values 19, 16, 0, 0.
  const uint32_t w = (uint32_t{b[0]} << 16) | (uint32_t{n > 1 ? b[1] : 0u} << 8) | (n > 2 ? b[2] : 0u);
  v[0] = (w >> 18) & 63;
  v[1] = (w >> 12) & 63;
  v[2] = (w >> 6) & 63;
  v[3] = w & 63;
}

std::string EncodeMime64(std::string_view in) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t lineLength = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    int v[4];
    Split3(p + i, n, v);
    // Tested before a group is written, so a break appears only when more text follows: 57 bytes
    // give one line without a break, and the 58th starts a second.
    if (lineLength == kMimeLine) {
      out += "\r\n";
      lineLength = 0;
    }
    out.push_back(kBase64[v[0]]);
    out.push_back(kBase64[v[1]]);
    // One byte fills two characters and two bytes fill three; '=' takes the remaining places. 0x4D
    // becomes "TQ==".
    out.push_back(n > 1 ? kBase64[v[2]] : '=');
    out.push_back(n > 2 ? kBase64[v[3]] : '=');
    lineLength += 4;
  }
  return out;
}

std::string DecodeMime64(std::string_view in) {
  static const auto rev = Reverse(kBase64);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t digits = 0;
  size_t padding = 0;
  for (char c : in) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = rev[static_cast<uint8_t>(c)];
    if (v < 0 || padding > 0) throw EProtection("Invalid Base64 text.");
    ++digits;
    // Old bits may drop off the top of acc, since only the lowest `bits` of them are still wanted.
    // For "TQ" acc is 19 * 64 + 16 = 1232 with 12 bits, and 1232 >> 4 returns 0x4D.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // A single digit left over carries 6 bits, too few for a byte. Padding may be missing
  // altogether, but if present it must complete the group: "TQ" and "TQ==" pass, "TQ=" does not.
  if (digits % 4 == 1 || padding > 2 || (padding > 0 && (digits + padding) % 4 != 0)) {
    throw EProtection("Invalid Base64 text.");
  }
  return out;
}

// UU and XX share one layout: per line a length character, then groups of
// four characters for three bytes. UU writes value v as ' ' + v (0 as '`').
char UUChar(int v) { return v == 0 ? '`' : static_cast<char>(' ' + v); }

// Writes the data lines alone, with no header and no closing line; empty input gives empty text.
// The length character counts real bytes, which lets the decoder drop the zero padding of the last
// group.
std::string EncodeLines(std::string_view in, bool xx) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  auto ch = [xx](int v) { return xx ? kXX[v] : UUChar(v); };
  for (size_t start = 0; start < in.size(); start += kUULine) {
    const size_t lineBytes = std::min(kUULine, in.size() - start);
    out.push_back(ch(static_cast<int>(lineBytes)));
    for (size_t i = 0; i < lineBytes; i += 3) {
      int v[4];
      Split3(p + start + i, std::min<size_t>(3, lineBytes - i), v);
      for (int k = 0; k < 4; ++k) out.push_back(ch(v[k]));
    }
    out.push_back('\n');
  }
  return out;
}

std::string DecodeLines(std::string_view in, bool xx) {
  static const auto revXX = Reverse(kXX);
  auto value = [xx](char c) -> int {
    if (xx) return revXX[static_cast<uint8_t>(c)];
    if (c < ' ' || c > '`') return -1;
    // '`' is 64 above the space, and the mask folds it to 0, so both characters read as zero.
    return (c - ' ') & 63;
  };
  const char* bad = xx ? "Invalid XX text." : "Invalid UU text.";
  std::string out;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t end = in.find('\n', pos);
    if (end == std::string_view::npos) end = in.size();
    std::string_view line = in.substr(pos, end - pos);
    // May land one past the end when the last line has no line break; the loop condition then ends
    // the loop.
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    const int n = value(line[0]);
    if (n < 0 || n > static_cast<int>(kUULine)) throw EProtection(bad);
    // Whatever follows a line of length zero is not read.
    if (n == 0) break;  // the closing line
    const size_t groups = (static_cast<size_t>(n) + 2) / 3;
    // Checked before the groups are indexed, so the look-ups below stay inside the line.
    // Characters beyond the needed groups are ignored.
    if (line.size() < 1 + groups * 4) throw EProtection(bad);
    int remaining = n;
    for (size_t g = 0; g < groups; ++g) {
      int v[4];
      for (int k = 0; k < 4; ++k) {
        v[k] = value(line[1 + g * 4 + k]);
        if (v[k] < 0) throw EProtection(bad);
      }
      const uint32_t w = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
      // remaining stops the output inside the last group: a line of length 1 holds four characters
      // but yields one byte.
      for (int k = 0; k < 3 && remaining > 0; ++k, --remaining) {
        out.push_back(static_cast<char>((w >> (16 - 8 * k)) & 0xFF));
      }
    }
  }
  return out;
}

}  // namespace

std::string EncodeText(std::string_view bytes, TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Copy: return std::string(bytes);
    case TTextEncoding::HexUpper: return EncodeHex(bytes, kHexUpper);
    case TTextEncoding::HexLower: return EncodeHex(bytes, kHexLower);
    case TTextEncoding::Mime64: return EncodeMime64(bytes);
    case TTextEncoding::UU: return EncodeLines(bytes, false);
    case TTextEncoding::XX: return EncodeLines(bytes, true);
  }
  // Reached only by a value outside the enumeration, since each named encoding returns above.
  throw EProtection("Unknown text encoding.");
}

std::string DecodeText(std::string_view text, TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Copy: return std::string(text);
    // One decoder serves both forms because HexValue takes either case.
    case TTextEncoding::HexUpper:
    case TTextEncoding::HexLower: return DecodeHex(text);
    case TTextEncoding::Mime64: return DecodeMime64(text);
    case TTextEncoding::UU: return DecodeLines(text, false);
    case TTextEncoding::XX: return DecodeLines(text, true);
  }
  throw EProtection("Unknown text encoding.");
}

}  // namespace partexa::crypto
