// Numbered sets made by other tools: finding the parts by their names,
// reading their checksum file, and gluing them into the file they came from.
#include "partexa/pieceset/foreign_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "cleanup.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/messages.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/platform/sweep.h"
#include "partexa/recovery/sha256.h"
#include "set_steps.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;
using Style = ForeignNumbering::Style;

// Suffixes longer than these are no part's: their values would not fit.
constexpr std::size_t kMaxDigits = 18;
// Twelve letters stay below 26^12, about 9.5 x 10^16, and eighteen digits below 10^18. ValueOf
// therefore needs no overflow check on a suffix that StyleOf has let through.
constexpr std::size_t kMaxLetters = 12;
// The narrowest suffix taken: one letter or digit (x.1, lib.a) is too
// common an extension to be read as a part.
constexpr std::size_t kMinWidth = 2;

// False for an empty text, so an empty suffix never passes as digits or letters.
bool AllOf(std::string_view s, char lo, char hi) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [lo, hi](char c) { return c >= lo && c <= hi; });
}

// Lower-case letters or digits, not a mixture: "001" is Digits, "aa" is Letters, while "a1" and
// "AA" are neither.
std::optional<Style> StyleOf(std::string_view suffix) {
  if (suffix.size() < kMinWidth) return std::nullopt;
  if (suffix.size() <= kMaxDigits && AllOf(suffix, '0', '9')) return Style::Digits;
  if (suffix.size() <= kMaxLetters && AllOf(suffix, 'a', 'z')) return Style::Letters;
  return std::nullopt;
}

// Reads `s` as a number in `base`, where `zero` is the character worth 0: "ba" in base 26 is 1 *
// 26 + 0 = 26. The characters are not checked here, so callers pass a suffix that StyleOf has
// accepted.
int64_t ValueOf(std::string_view s, int64_t base, char zero) {
  int64_t v = 0;
  for (char c : s) v = v * base + (c - zero);
  return v;
}

// Saturating at the largest int64_t: values that large are no part's.
constexpr int64_t kNoPart = std::numeric_limits<int64_t>::max();

// The division is tested before the multiplication, so the product cannot overflow. Once kNoPart
// is reached it stays there, and an `n` of 0 gives 1.
int64_t Power(int64_t base, int n) {
  int64_t p = 1;
  while (n-- > 0) p = p > kNoPart / base ? kNoPart : p * base;
  return p;
}

// The inverse of ValueOf, padded on the left to `width`: 27 in base 26 with width 2 is "bb". A
// value that needs more characters is not cut, so 1000 with width 3 gives "1000".
std::string Digits(int64_t v, int64_t base, char zero, int width) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>(zero + v % base));
    v /= base;
  } while (v > 0);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), zero);
  return s;
}

// A numbering that grows wider once its last letter (digit) leads: level 0
// is `width` characters not led by the last one; level j is j last ones and
// then width + j characters not led by it. Gives the first value of level j.
int64_t LevelStart(int64_t base, int width, int j) {
  // For letters of width 2, level 0 holds 25 * 26 = 650 values ("aa" to "yz"), so level 1 starts
  // at 650 with "zaaa". Level 1 holds 25 * 676 = 16,900 more, so level 2 starts at 17,550. For
  // digits of width 2 the starts are 90 and 990.
  int64_t start = 0;
  for (int t = 0; t < j && start < kNoPart; ++t) {
    const int64_t level = Power(base, width - 1 + t);
    // Dividing the room that is left avoids overflow in the product and in the sum. A level from
    // Power that is already saturated ends here as kNoPart too.
    start = level > (kNoPart - start) / (base - 1) ? kNoPart : start + (base - 1) * level;
  }
  return start;
}

// The value of a widened suffix (level 1 and up), or -1.
int64_t WidenedValue(std::string_view s, int64_t base, char zero, int width) {
  const char last = static_cast<char>(zero + base - 1);
  const auto len = static_cast<int>(s.size());
  // Each level adds two characters, one leading last letter and one more counting place, so a
  // widened suffix is longer than `width` by an even number. With width 2, lengths 4, 6 and 8 are
  // possible and 3 or 5 are not.
  if (len < width + 2 || (len - width) % 2 != 0) return -1;
  const int j = (len - width) / 2;
  for (int t = 0; t < j; ++t)
    if (s[static_cast<std::size_t>(t)] != last) return -1;
  // The counting part may not begin with the last letter, as that belongs to the next level. With
  // width 2, "zzaa" is refused, since level 2 is written with six characters ("zzaaaa").
  if (s[static_cast<std::size_t>(j)] == last) return -1;
  // With width 2, "9005" has j = 1, so its value is 90 + 5 = 95.
  return LevelStart(base, width, j) + ValueOf(s.substr(static_cast<std::size_t>(j)), base, zero);
}

// Splits a path into the stem (less the last '.' of the file name) and the
// suffix after it.
bool SplitSuffix(const std::string& path, std::string& stem, std::string& suffix) {
  const std::size_t nameStart = ExtractFilePath(path).size();
  const std::size_t dot = path.find_last_of('.');
  // A dot in the folder's part of the path is no suffix, and neither is the leading dot of a
  // hidden file, which would leave an empty stem name. A name ending in '.' gets through with an
  // empty suffix, which StyleOf then refuses.
  if (dot == std::string::npos || dot < nameStart || dot == nameStart) return false;
  stem = path.substr(0, dot);
  suffix = path.substr(dot + 1);
  return true;
}

// The suffixes of the files in `folder` named `stemName` "." and a suffix
// of `style`.
std::vector<std::string> ListSuffixes(const std::string& folder, const std::string& stemName, Style style) {
  std::vector<std::string> found;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  // A folder that cannot be opened gives an empty list, which the caller sees as no set at all.
  if (!dir) return found;
  const std::string lead = stemName + ".";
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name(e->d_name);
    if (name.size() <= lead.size() || name.compare(0, lead.size(), lead) != 0) continue;
    const std::string_view suffix = name.substr(lead.size());
    if (StyleOf(suffix) == style) found.emplace_back(suffix);
  }
  // NumberingOf looks suffixes up by binary search, so the list must be sorted.
  std::sort(found.begin(), found.end());
  return found;
}

// The numberings whose first part is among `suffixes` and that count
// `chosen`, widest first.
std::optional<ForeignNumbering> NumberingOf(const std::string& chosen, Style style,
                                            const std::vector<std::string>& suffixes) {
  const auto present = [&suffixes](const std::string& s) {
    return std::binary_search(suffixes.begin(), suffixes.end(), s);
  };
  // Suffixes may grow along a set but do not shrink, so the first part is no wider than the chosen
  // one. For "9000" beside "00" to "89", widths 4 and 3 find no first part, and width 2 finds "00"
  // and counts "9000" as index 90.
  for (auto width = static_cast<int>(chosen.size()); width >= static_cast<int>(kMinWidth); --width) {
    ForeignNumbering n;
    n.style = style;
    n.width = width;
    const auto w = static_cast<std::size_t>(width);
    if (style == Style::Letters) {
      if (!present(std::string(w, 'a'))) continue;
    } else if (present(std::string(w, '0'))) {
      // A part numbered zero is tried before one numbered one: when both "000" and "001" exist,
      // "001" is the second part.
      n.start = 0;
    } else if (present(std::string(w - 1, '0') + "1")) {
      n.start = 1;
    } else {
      continue;
    }
    // A first part of this width is not enough, as the chosen suffix must belong to its count.
    // "0100" beside "001" is no part of that numbering, because a counter that outgrew three
    // digits has no leading zero.
    if (n.IndexOf(chosen) >= 0) return n;
  }
  return std::nullopt;
}

// The checksum files looked for beside a set, in this order.
struct ChecksumKind {
  const char* extension;
  ForeignChecksums::Method method;
};
constexpr ChecksumKind kChecksumKinds[] = {
    {".sha256", ForeignChecksums::Method::Sha256}, {".sha256sum", ForeignChecksums::Method::Sha256},
    {".md5", ForeignChecksums::Method::Md5},       {".md5sum", ForeignChecksums::Method::Md5},
    {".sfv", ForeignChecksums::Method::Crc32},
};
// The checksum file is read into memory in one go. This bound (16 MiB) limits that memory and
// keeps the size within the int32_t that Read takes.
constexpr int64_t kMaxChecksumFile = int64_t{16} << 20;

// Two hex digits for each byte of the checksum. ParseLine uses the length both to recognise a
// checksum and to find the column where the name starts.
std::size_t HexLength(ForeignChecksums::Method m) {
  switch (m) {
    case ForeignChecksums::Method::Sha256:
      return 64;
    case ForeignChecksums::Method::Md5:
      return 32;
    case ForeignChecksums::Method::Crc32:
      return 8;
  }
  return 0;
}

// Gives the checksum in lower case, the form Checksum::Hex writes, so that the two can be compared
// as plain strings. A wrong length or a foreign character gives std::nullopt.
std::optional<std::string> Hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return std::nullopt;
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return lower;
}

// One line of a checksum file: the file it names and its checksum, in the
// forms the usual tools write: "HEX  NAME" or "HEX *NAME" (a leading '\'
// marking a name with escapes), "SHA256 (NAME) = HEX", and for .sfv
// "NAME HEX" (';' starts a comment).
std::optional<std::pair<std::string, std::string>> ParseLine(std::string line, ForeignChecksums::Method method) {
  // Lines are cut at '\n', so a file with CRLF line ends leaves a '\r' that would spoil the
  // checksum or the name.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::size_t hexLength = HexLength(method);
  if (method == ForeignChecksums::Method::Crc32) {
    if (line.empty() || line[0] == ';') return std::nullopt;
    // The last blank separates name and checksum, so the name may hold spaces: "my file.001
    // 1A2B3C4D" names "my file.001".
    const std::size_t space = line.find_last_of(" \t");
    if (space == std::string::npos || space == 0) return std::nullopt;
    const std::optional<std::string> hex = Hex(std::string_view(line).substr(space + 1), hexLength);
    // Drops the whole run of blanks before the checksum. If nothing but blanks stands there, the
    // search gives npos, and npos + 1 wraps to 0, which leaves an empty name that the next line
    // refuses.
    std::string name = line.substr(0, line.find_last_not_of(" \t", space) + 1);
    if (!hex || name.empty()) return std::nullopt;
    return std::make_pair(std::move(name), *hex);
  }
  const std::size_t open = line.find(" (");
  const std::size_t close = line.rfind(") = ");
  // Taking the first " (" and the last ") = " lets the name hold parentheses itself, as in "SHA256
  // (a (1).001) = HEX".
  if (open != std::string::npos && close != std::string::npos && close > open) {
    const std::optional<std::string> hex = Hex(std::string_view(line).substr(close + 4), hexLength);
    // When no checksum follows, the line is not given up: a name in the "HEX  NAME" form may
    // contain the same marks, so that form is tried next.
    if (hex) return std::make_pair(line.substr(open + 2, close - open - 2), *hex);
  }
  const bool escaped = !line.empty() && line[0] == '\\';
  const std::string_view body = std::string_view(line).substr(escaped ? 1 : 0);
  // The length is tested first, which keeps the two column reads inside the text.
  if (body.size() < hexLength + 2 || body[hexLength] != ' ' || (body[hexLength + 1] != ' ' && body[hexLength + 1] != '*')) {
    return std::nullopt;
  }
  const std::optional<std::string> hex = Hex(body.substr(0, hexLength), hexLength);
  if (!hex) return std::nullopt;
  std::string name;
  for (std::size_t i = hexLength + 2; i < body.size(); ++i) {
    // Escapes count only on a line marked with the leading '\'. There "\\n" written as a backslash
    // and an 'n' is a line feed, a doubled backslash is one, and another escape refuses the line.
    // Without the mark a backslash is an ordinary character of the name.
    if (escaped && body[i] == '\\' && i + 1 < body.size()) {
      const char next = body[++i];
      if (next == 'n') {
        name += '\n';
      } else if (next == '\\') {
        name += '\\';
      } else {
        return std::nullopt;
      }
    } else {
      name += body[i];
    }
  }
  if (name.empty()) return std::nullopt;
  return std::make_pair(std::move(name), *hex);
}

// The first checksum file beside the set that names its file or a part.
std::optional<ForeignChecksums> FindChecksums(const ForeignSet& set) {
  const std::string name = ExtractFileName(set.Stem);
  std::map<std::string, std::size_t> partIndex;
  // Parts are keyed by bare file name, so an entry in the checksum file matches when it gives the
  // name without a folder.
  for (std::size_t i = 0; i < set.Parts.size(); ++i) partIndex[ExtractFileName(set.Parts[i].Path)] = i;
  for (const ChecksumKind& kind : kChecksumKinds) {
    const std::string path = set.Stem + kind.extension;
    const int64_t size = FileSizeOf(path);
    // An absent, empty or oversized checksum file is passed over and the next kind is tried.
    if (size <= 0 || size > kMaxChecksumFile) continue;
    std::string text(static_cast<std::size_t>(size), '\0');
    try {
      FileStream in(path, fmOpenRead | fmShareDenyWrite);
      // The file may have shrunk since its size was taken, so the text is cut to the bytes that
      // were read.
      text.resize(static_cast<std::size_t>(std::max(0, in.Read(text.data(), static_cast<int32_t>(size)))));
    } catch (const FileError&) {
      continue;
    }
    ForeignChecksums sums;
    sums.Path = path;
    sums.method = kind.method;
    std::size_t start = 0;
    while (start < text.size()) {
      // The last line may lack its '\n'. The search then gives npos, the minimum turns that into
      // the end of the text, and `start` passes the end, which stops the loop.
      const std::size_t end = std::min(text.find('\n', start), text.size());
      if (auto entry = ParseLine(text.substr(start, end - start), kind.method)) {
        if (entry->first == name) {
          sums.Whole = entry->second;
        } else if (const auto it = partIndex.find(entry->first); it != partIndex.end()) {
          sums.Parts.emplace_back(it->second, entry->second);
        }
      }
      start = end + 1;
    }
    // A checksum file that names neither the whole file nor a part does not end the search: a .md5
    // that does name them is still found after such a .sha256.
    if (!sums.Whole.empty() || !sums.Parts.empty()) return sums;
  }
  return std::nullopt;
}

// One checksum worked out as bytes pass, by the method of the file.
class Checksum {
 public:
  // Creates just the engine its method needs. With neither pointer set, the object works as a
  // CRC-32.
  explicit Checksum(ForeignChecksums::Method method) : method_(method) {
    if (method == ForeignChecksums::Method::Sha256) sha256_ = std::make_unique<recovery::Sha256>();
    if (method == ForeignChecksums::Method::Md5) md5_ = std::make_unique<recovery::Md5>();
  }
  void Update(const uint8_t* bytes, std::size_t size) {
    if (sha256_) sha256_->Update(bytes, size);
    if (md5_) md5_->Update(bytes, size);
    // The CRC-32 of .sfv files is the container's, started from all ones
    // and complemented at the end.
    for (std::size_t done = 0; method_ == ForeignChecksums::Method::Crc32 && done < size;) {
      // Crc32Update takes its length as an int32_t, so a larger buffer is passed in steps of at
      // most 2^30 bytes.
      const auto step = static_cast<int32_t>(std::min<std::size_t>(size - done, std::size_t{1} << 30));
      crc_ = Crc32Update(crc_, bytes + done, step);
      done += static_cast<std::size_t>(step);
    }
  }
  // Closes the running digest, so it is called once, after the last Update.
  std::string Hex() {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    const auto add = [&s](const uint8_t* d, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        s += kDigits[d[i] >> 4];
        s += kDigits[d[i] & 15];
      }
    };
    if (sha256_) {
      const recovery::Digest d = sha256_->Final();
      add(d.data(), d.size());
    } else if (md5_) {
      const auto d = md5_->Final();
      add(d.data(), d.size());
    } else {
      const uint32_t crc = ~crc_;
      // The highest byte goes first, so the hex reads as the number is written: 0x1A2B3C4D becomes
      // "1a2b3c4d".
      const uint8_t be[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                             static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
      add(be, 4);
    }
    return s;
  }

 private:
  ForeignChecksums::Method method_;
  std::unique_ptr<recovery::Sha256> sha256_;
  std::unique_ptr<recovery::Md5> md5_;
  uint32_t crc_ = 0xFFFFFFFFu;
};

constexpr std::size_t kReadStep = std::size_t{4} << 20;

}  // namespace

// The position of a suffix in the set, from 0, or -1 when this numbering does not count it.
// SuffixOf goes the other way.
int64_t ForeignNumbering::IndexOf(std::string_view suffix) const {
  if (StyleOf(suffix) != style) return -1;
  const auto len = static_cast<int>(suffix.size());
  if (style == Style::Letters) {
    if (len == width) return ValueOf(suffix, 26, 'a');
    return WidenedValue(suffix, 26, 'a', width);
  }
  int64_t value = -1;
  if (len == width) {
    value = ValueOf(suffix, 10, '0');
  } else if (width == 2 && (value = WidenedValue(suffix, 10, '0', width)) >= 0) {
    // GNU split -d: 89 is followed by 9000.
  } else if (len > width && suffix[0] != '0') {
    // A leading zero is refused here, since "0100" would otherwise claim the same part as "100".
    value = ValueOf(suffix, 10, '0');  // a counter that outgrew its width: 999, 1000
  }
  // Covers both refusals: a value still at -1, and a value below the start, such as "000" in a set
  // that counts from "001".
  return value >= start ? value - start : -1;
}

std::string ForeignNumbering::SuffixOf(int64_t index) const {
  const int64_t base = style == Style::Letters ? 26 : 10;
  const char zero = style == Style::Letters ? 'a' : '0';
  const int64_t value = index + start;
  const bool grows = style == Style::Letters || width == 2;
  // Values that fit the plain width are ambiguous in a numbering that can grow. With digits of
  // width 2, index 95 counted from 0 is "95" in a set not seen to widen, but "9005" in one where a
  // longer suffix was found.
  if (!grows || value < LevelStart(base, width, 1) || (!widened && value < Power(base, width))) {
    return Digits(value, base, zero, width);
  }
  int j = 1;
  while (value >= LevelStart(base, width, j + 1) && LevelStart(base, width, j + 1) < kNoPart) ++j;
  return std::string(static_cast<std::size_t>(j), static_cast<char>(zero + base - 1)) +
         Digits(value - LevelStart(base, width, j), base, zero, width + j);
}

const char* MethodName(ForeignChecksums::Method method) {
  switch (method) {
    case ForeignChecksums::Method::Sha256:
      return "SHA-256";
    case ForeignChecksums::Method::Md5:
      return "MD5";
    case ForeignChecksums::Method::Crc32:
      return "CRC-32";
  }
  return "";
}

// Adds up the parts that were found; missing ones contribute nothing.
int64_t ForeignSet::Size() const {
  int64_t total = 0;
  for (const PieceFile& p : Parts) total += p.Size;
  return total;
}

// `set` is emptied first and filled for FirstPart alone, and `first` is written for LaterPart
// alone. Two files that claim the same part throw PieceSetError, so callers that merely ask must
// be ready to catch it.
ForeignName FindForeignSet(const std::string& path, ForeignSet& set, std::string* first, bool checksums) {
  set = ForeignSet{};
  std::string stem, chosen;
  if (!SplitSuffix(path, stem, chosen)) return ForeignName::None;
  const std::optional<Style> style = StyleOf(chosen);
  if (!style) return ForeignName::None;
  const std::string folder = ExtractFilePath(path);
  const std::vector<std::string> suffixes = ListSuffixes(folder, ExtractFileName(stem), *style);
  std::optional<ForeignNumbering> numbering = NumberingOf(chosen, *style, suffixes);
  if (!numbering) return ForeignName::None;

  // Every part found, by its index; two files may not claim one part.
  std::map<int64_t, std::string> byIndex;
  for (const std::string& suffix : suffixes) {
    const int64_t index = numbering->IndexOf(suffix);
    if (index < 0) continue;
    // SuffixOf depends on this flag, so it has to be settled over all suffixes before a name is
    // made from an index below.
    if (static_cast<int>(suffix.size()) > numbering->width) numbering->widened = true;
    // With width 2, "90" and "9000" both have the value 90. Such a set is refused, because nothing
    // in the names tells which of the two files to glue.
    const auto [it, added] = byIndex.emplace(index, suffix);
    if (!added) {
      const std::string a = stem + "." + it->second, b = stem + "." + suffix;
      throw WordedError(Kind::Refused, b,
                        Wording{&texts::ForeignPartClaimedTwice, {a, b, std::to_string(index + 1)}});
    }
  }
  if (byIndex.size() < 2) return ForeignName::None;  // a set has two parts at least
  if (numbering->IndexOf(chosen) != 0) {
    if (first) *first = stem + "." + numbering->SuffixOf(0);
    return ForeignName::LaterPart;
  }
  set.numbering = *numbering;
  set.Stem = stem;
  // The parts found in order; the numbers between them are counted as
  // missing without going through them one by one (a hostile name may
  // claim part 10^17), and the first few are named.
  const auto missing = [&](int64_t from, int64_t to) {
    // The names stop at kMaxNamedMissing while the count below takes in the whole gap at once, so
    // the cost does not grow with its width.
    for (int64_t i = from; i < to && set.Missing.size() < ForeignSet::kMaxNamedMissing; ++i) {
      set.Missing.push_back(stem + "." + numbering->SuffixOf(i));
    }
    set.MissingCount += to - from;
  };
  int64_t next = 0;
  for (const auto& [index, suffix] : byIndex) {
    // With parts 0, 1 and 4 found, arriving at 4 reports the gap from 2 up to 4, which is two
    // parts.
    missing(next, index);
    next = index + 1;
    const std::string part = stem + "." + suffix;
    const int64_t size = FileSizeOf(part);  // a folder or a device of that name is none
    if (size < 0) {
      missing(index, index + 1);
      continue;
    }
    set.Parts.push_back(PieceFile{part, size});
  }
  // Checksum entries refer to positions in Parts. With nothing missing, those positions are the
  // part numbers, from 0.
  if (checksums && set.MissingCount == 0) set.Checksums = FindChecksums(set);
  return ForeignName::FirstPart;
}

// A set in which two files claim one part counts as no first part here, instead of throwing.
bool IsForeignFirstPart(const std::string& path) {
  ForeignSet set;
  try {
    return FindForeignSet(path, set, nullptr, false) == ForeignName::FirstPart;
  } catch (const PieceSetError&) {
    return false;
  }
}

std::string ForeignRebuiltPath(const ForeignSet& set, const std::string& outputFolder) {
  if (outputFolder.empty()) return set.Stem;
  const std::string name = ExtractFileName(set.Stem);
  return outputFolder.back() == '/' ? outputFolder + name : outputFolder + "/" + name;
}

// Reads the parts in order, checks lengths and known checksums, and writes the bytes to `out`, or
// just checks when it is null. A part is written before its checksum is known, so after an
// exception `out` may hold bad bytes and the caller must discard it or have checked beforehand.
ForeignCheck ReadForeignSet(const ForeignSet& set, ByteStream* out, const CancelToken* cancel,
                            ProgressSink* progress) {
  const std::optional<ForeignChecksums>& sums = set.Checksums;
  std::unique_ptr<Checksum> whole;
  std::map<std::size_t, std::string> partSums;
  if (sums) {
    if (!sums->Whole.empty()) whole = std::make_unique<Checksum>(sums->method);
    // When the checksum file names a part twice, its last entry counts.
    for (const auto& [index, hex] : sums->Parts) partSums[index] = hex;
  }
  auto* file = dynamic_cast<FileStream*>(out);
  // Bytes have to pass through memory when something is to be hashed, or when `out` is not a file.
  // Otherwise they go from file to file through CopyFileRange, and the buffer stays empty.
  const bool readBytes = whole || !partSums.empty() || !file;
  // As large as the largest part, at most one step: a set of small parts
  // needs no megabytes zeroed for each read.
  int64_t largest = 0;
  for (const PieceFile& part : set.Parts) largest = std::max(largest, part.Size);
  // The lower bound of 1 keeps the buffer usable when the parts are empty. A read asks for no more
  // than the rest of its part and no more than kReadStep, so it always fits.
  std::vector<uint8_t> buffer(readBytes ? static_cast<std::size_t>(std::clamp<int64_t>(largest, 1, kReadStep)) : 0);
  const int64_t total = set.Size();
  ForeignCheck check;
  if (progress) progress->SetBytes(0, total);
  for (std::size_t i = 0; i < set.Parts.size(); ++i) {
    const PieceFile& part = set.Parts[i];
    std::unique_ptr<Checksum> own;
    if (partSums.count(i) != 0) own = std::make_unique<Checksum>(sums->method);
    int64_t got = 0;
    try {
      detail::RefuseNonRegularFile(part.Path);
      FileStream in(part.Path, fmOpenRead | fmShareDenyWrite);
      ::posix_fadvise(in.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
      while (got < part.Size) {
        CheckCancel(cancel);
        int64_t step = 0;
        if (!readBytes) {
          // Copying in steps of 64 MiB lets a cancel and the progress through between them.
          step = CopyFileRange(in, got, *file, std::min<int64_t>(part.Size - got, int64_t{64} << 20));
        } else {
          step = in.Read(buffer.data(), static_cast<int32_t>(std::min<int64_t>(part.Size - got, kReadStep)));
          if (step > 0) {
            const auto n = static_cast<std::size_t>(step);
            if (whole) whole->Update(buffer.data(), n);
            if (own) own->Update(buffer.data(), n);
            if (out) out->WriteBuffer(buffer.data(), static_cast<int32_t>(step));
          }
        }
        // An early end leaves `got` short of the part's size, which is reported after the loop.
        if (step <= 0) break;
        got += step;
        if (progress) progress->SetBytes(check.Bytes + got, total);
      }
      // A part that has grown since it was listed would otherwise pass, as the loop stops at the
      // old size. Setting -1 sends it to the same error as one that shrank.
      if (in.GetSize() != part.Size) got = -1;
    } catch (...) {
      detail::RethrowAsPieceSetError(part.Path);
    }
    if (got != part.Size) {
      throw WordedError(Kind::DamagedData, part.Path, Wording{&texts::ForeignPartChanged, {part.Path}});
    }
    if (own && own->Hex() != partSums[i]) {
      throw WordedError(Kind::DamagedData, part.Path,
                        Wording{&texts::ForeignPartMismatch, {part.Path, MethodName(sums->method), sums->Path}});
    }
    check.Bytes += got;
  }
  // A mismatch of the whole cannot be traced to one part, so the error carries the first part's
  // path.
  if (whole && whole->Hex() != sums->Whole) {
    const std::string& firstPart = set.Parts.front().Path;
    throw WordedError(Kind::DamagedData, firstPart,
                      Wording{&texts::ForeignWholeMismatch,
                              {firstPart, MethodName(sums->method), ExtractFileName(set.Stem), sums->Path}});
  }
  // True when a checksum file was found and every entry taken from it matched. Parts it does not
  // name were checked by length alone.
  check.Verified = sums.has_value();
  return check;
}

// Lines are separated by '\r'. When 10 parts are missing and 3 are named, the last line speaks of
// the other 7.
std::string MissingPartsReport(const ForeignSet& set, Translator translate) {
  std::string report = translate(texts::MissingHeading);
  for (const std::string& part : set.Missing) report += "\r  " + part;
  const auto named = static_cast<int64_t>(set.Missing.size());
  if (set.MissingCount > named) {
    report += "\r  " + Wording{&texts::AndMore, {std::to_string(set.MissingCount - named)}}.In(translate);
  }
  return report;
}

// A path that is no first part, and a set with gaps, come back as a result. Changed parts, wrong
// checksums and failed writes are thrown as PieceSetError.
JoinOutcome JoinForeignSet(const JoinRequest& request, const CancelToken* cancel, ProgressSink* progress) {
  JoinOutcome outcome;
  ForeignSet set;
  if (FindForeignSet(request.FirstPiecePath, set) != ForeignName::FirstPart) {
    outcome.Result = JoinNotPieceSet;
    return outcome;
  }
  // Settled before an output is opened, so an incomplete set writes nothing.
  if (set.MissingCount > 0) {
    outcome.Result = JoinPieceMissing;
    outcome.Report = MissingPartsReport(set, request.Words);
    return outcome;
  }
  ForeignCheck check;
  std::string rebuilt;
  if (request.Output != nullptr) {
    // A stream cannot take a byte back: the parts are checked against their
    // checksums before the first byte goes out.
    if (set.Checksums) ReadForeignSet(set, nullptr, cancel, progress);
    // With checksums this is a second reading, so the progress runs through the total twice. The
    // checks are repeated, which also catches a part that changed in between.
    check = ReadForeignSet(set, request.Output, cancel, progress);
  } else {
    rebuilt = ForeignRebuiltPath(set, request.OutputFolder);
    detail::RefuseExistingTarget(rebuilt, request);
    SweepBeside(rebuilt);
    try {
      // The bytes go under a temporary name that is removed unless committed. This is why
      // ReadForeignSet may write parts here before their checksums have been compared.
      AtomicFile out(rebuilt);
      check = ReadForeignSet(set, &out.Stream(), cancel, progress);
      CheckCancel(cancel);  // the last moment: after this the file is in place
      detail::CommitRebuilt(out, request);
    } catch (...) {
      // Errors about a part are PieceSetErrors already and keep its path. A stream failure from
      // creating or committing the output gets the target's path.
      detail::RethrowAsPieceSetError(rebuilt);
    }
  }
  outcome.Foreign = true;
  outcome.Pieces = set.Parts;
  outcome.Header.PieceCount = static_cast<int32_t>(
      std::min<std::size_t>(set.Parts.size(), static_cast<std::size_t>(std::numeric_limits<int32_t>::max())));
  outcome.Header.SourceSize = outcome.Header.CutSize = check.Bytes;
  outcome.Header.Length = 0;
  // A streamed join writes no file of this name; the path then says what the output would be
  // called beside the parts.
  outcome.RebuiltPath = request.Output != nullptr ? ForeignRebuiltPath(set, std::string()) : rebuilt;
  outcome.Streamed = request.Output != nullptr;
  if (check.Verified) {
    outcome.ChecksumPath = set.Checksums->Path;
    outcome.ChecksumMethod = MethodName(set.Checksums->method);
  }
  // Comes last because the report is made from the outcome, whose fields must be filled in by
  // then.
  outcome.Report = JoinReport(outcome, request.Words);
  return outcome;
}

}  // namespace partexa
