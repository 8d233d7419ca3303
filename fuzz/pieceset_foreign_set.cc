// Purpose: the names and the checksum file of a numbered set made by
// another tool, as FindForeignSet reads them from a folder. The input names
// a stem and the suffixes of the files beside it (NAME.aa, NAME.001,
// NAME.9000, NAME.zaaa, NAME.100000000000000000, anything else), and gives
// a checksum file: its extension and either its text as it stands or, with
// a '+' before the extension, one byte a line that picks the form in which
// the harness writes the true checksum of each part and of the whole file.
// Never a crash, a hang or a read out of bounds, and:
// - a suffix read as part i of a numbering is named back as part i, and
//   the name given to part i reads back as part i unless it is longer than
//   a name that read as i (a name too long to be any part's);
// - a first part's set lists the files found in the order of their
//   numbers, from part 0, counts every number between them as missing and
//   names the first few of those, by names that read back as those parts;
// - a later part leads to a first part that is one;
// - a checksum file gives lower-case hex of its method's length, for parts
//   the set has;
// - every line written in a form the usual tools write (`HEX  NAME`,
//   `HEX *NAME`, escaped with a leading '\' when the name holds '\' or a
//   line break, and `TAG (NAME) = HEX` for a name that needs no escapes;
//   `NAME HEX` for .sfv, after a comment or not, for a name that does not
//   end in a space or a tab; either case of hex, CRLF or
//   LF) is read back to that part or the whole file, and the parts then
//   read as checked.
// Names never hold a carriage return (a line's end in these files); the
// forms are not written for names that a form cannot hold. The tagged form
// with escapes (`\SHA256 (a\\b) = HEX`) is left out: it is not read yet.
//
// The input: STEM '/' SUFFIX '/' SUFFIX ... NUL EXTENSION NUL TEXT. The
// first suffix is the file chosen. Each part holds its own suffix as bytes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "partexa/pieceset/foreign_set.h"
#include "partexa/platform/file.h"
#include "partexa/recovery/sha256.h"
#include "scratch_folder.h"

namespace {

using partexa::ForeignChecksums;
using partexa::ForeignNumbering;
using partexa::ForeignSet;
using Method = ForeignChecksums::Method;

constexpr std::size_t kMaxFiles = 24;
constexpr std::size_t kMaxName = 64;

std::string folder;  // with a trailing '/'

void Put(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// What a file holds (every part holds the suffix the input gave it, which
// need not be the suffix the set's stem leaves: "f..01" is part "01" of
// "f." and holds ".01").
std::string Contents(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    std::fclose(f);
  }
  return bytes;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

// The first rule of the file comment, for one suffix and every numbering
// that might read it.
void CheckNumberings(const std::string& suffix) {
  for (const auto style : {ForeignNumbering::Style::Digits, ForeignNumbering::Style::Letters}) {
    for (int width = 2; width <= static_cast<int>(std::min<std::size_t>(suffix.size(), 18)); ++width) {
      for (int start = 0; start <= 1; ++start) {
        for (const bool widened : {false, true}) {
          ForeignNumbering n;
          n.style = style;
          n.width = width;
          n.start = style == ForeignNumbering::Style::Digits ? start : 0;
          n.widened = widened;
          const int64_t i = n.IndexOf(suffix);
          if (i < 0) continue;
          const std::string name = n.SuffixOf(i);
          const int64_t again = n.IndexOf(name);
          Check(again == i || (again == -1 && name.size() > suffix.size()));
        }
      }
    }
  }
}

std::string SuffixIn(const ForeignSet& set, const std::string& path) {
  const std::string lead = set.Stem + ".";
  Check(path.compare(0, lead.size(), lead) == 0);
  return path.substr(lead.size());
}

// The second rule: a first part's set.
void CheckFirstPart(const ForeignSet& set, const std::string& chosen) {
  Check(!set.Parts.empty() && set.Parts.front().Path == chosen);
  int64_t last = -1;
  std::set<int64_t> found;
  for (const partexa::PieceFile& p : set.Parts) {
    const int64_t i = set.numbering.IndexOf(SuffixIn(set, p.Path));
    Check(i > last && (last >= 0 || i == 0));
    Check(p.Size == partexa::FileSizeOf(p.Path));
    found.insert(i);
    last = i;
  }
  Check(set.MissingCount == last + 1 - static_cast<int64_t>(set.Parts.size()));
  Check(static_cast<int64_t>(set.Missing.size()) == std::min<int64_t>(set.MissingCount, ForeignSet::kMaxNamedMissing));
  int64_t previous = -1;
  for (const std::string& m : set.Missing) {
    const int64_t i = set.numbering.IndexOf(SuffixIn(set, m));
    Check(i > previous && i < last && found.count(i) == 0);
    previous = i;
  }
  if (!set.Checksums) return;
  const ForeignChecksums& sums = *set.Checksums;
  const std::size_t hexLength = sums.method == Method::Sha256 ? 64 : sums.method == Method::Md5 ? 32 : 8;
  const auto lowerHex = [hexLength](const std::string& s) {
    return s.size() == hexLength &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  Check(sums.Whole.empty() || lowerHex(sums.Whole));
  for (const auto& [index, hex] : sums.Parts) Check(index < set.Parts.size() && lowerHex(hex));
}

std::string Hex(const uint8_t* d, std::size_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::string ChecksumOf(Method method, const std::string& bytes, bool upper) {
  if (method == Method::Sha256) {
    const partexa::recovery::Digest d = partexa::recovery::Sha256Of(bytes.data(), bytes.size());
    return Hex(d.data(), d.size(), upper);
  }
  if (method == Method::Md5) {
    partexa::recovery::Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    const auto d = md5.Final();
    return Hex(d.data(), d.size(), upper);
  }
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  const uint8_t be[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                         static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  return Hex(be, 4, upper);
}

// A line naming `name` in the form `pick` chooses, or "" when the form
// cannot hold the name.
std::string Line(Method method, const std::string& name, const std::string& bytes, uint8_t pick) {
  const bool upper = pick & 0x10;
  const std::string end = pick & 0x20 ? "\r\n" : "\n";
  const std::string hex = ChecksumOf(method, bytes, upper);
  if (method == Method::Crc32) {
    // Spaces between the name and the checksum are the separator (tools
    // align the column): a name that ends in one cannot be told from it.
    if (name.find('\n') != std::string::npos || name[0] == ';' || name.back() == ' ' || name.back() == '\t') {
      return std::string();
    }
    return (pick & 0x40 ? "; written elsewhere" + end : std::string()) + name + " " + hex + end;
  }
  std::string escaped;
  const bool escapes = name.find_first_of("\\\n") != std::string::npos;
  for (char c : name) escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
  const std::string lead = escapes ? "\\" : "";
  // The tagged form with escapes is not read yet: such a line is not
  // written.
  switch (escapes ? pick % 2 : pick % 3) {
    case 0:
      return lead + hex + "  " + escaped + end;
    case 1:
      return lead + hex + " *" + escaped + end;
    default:
      return lead + (method == Method::Sha256 ? "SHA256" : "MD5") + " (" + escaped + ") = " + hex + end;
  }
}

// The last rule: the true checksums written in the forms the input picks,
// then read back.
void CheckForms(const ForeignSet& found, const std::string& chosen, const std::string& extension,
                std::string_view picks, std::vector<std::string>& written) {
  static const std::map<std::string, Method> kMethods = {{"sha256", Method::Sha256}, {"sha256sum", Method::Sha256},
                                                         {"md5", Method::Md5},       {"md5sum", Method::Md5},
                                                         {"sfv", Method::Crc32}};
  const auto it = kMethods.find(extension);
  if (it == kMethods.end()) return;
  const Method method = it->second;
  // Not over a file of the folder, nor a name that would join the set.
  const std::string sumsPath = found.Stem + "." + extension;
  if (std::find(written.begin(), written.end(), sumsPath) != written.end() || found.numbering.IndexOf(extension) >= 0) {
    return;
  }
  const auto pick = [&](std::size_t i) { return i < picks.size() ? static_cast<uint8_t>(picks[i]) : uint8_t{0}; };
  std::string text, whole;
  for (std::size_t i = 0; i < found.Parts.size(); ++i) {
    const std::string bytes = Contents(found.Parts[i].Path);
    whole += bytes;
    const std::string line = Line(method, partexa::ExtractFileName(found.Parts[i].Path), bytes, pick(i));
    if (line.empty()) return;
    text += line;
  }
  const bool named = pick(found.Parts.size()) & 1;
  if (named) {
    const std::string line = Line(method, partexa::ExtractFileName(found.Stem), whole, pick(found.Parts.size()));
    if (line.empty()) return;
    text += line;
  }
  Put(sumsPath, text);
  written.push_back(sumsPath);
  ForeignSet set;
  Check(partexa::FindForeignSet(chosen, set) == partexa::ForeignName::FirstPart);
  Check(set.Parts.size() == found.Parts.size() && set.Checksums);
  const ForeignChecksums& sums = *set.Checksums;
  Check(sums.Path == sumsPath && sums.method == method);
  Check(sums.Whole == (named ? ChecksumOf(method, whole, false) : std::string()));
  std::map<std::size_t, std::string> parts(sums.Parts.begin(), sums.Parts.end());
  Check(parts.size() == set.Parts.size() && sums.Parts.size() == set.Parts.size());
  for (std::size_t i = 0; i < set.Parts.size(); ++i) {
    Check(parts[i] == ChecksumOf(method, Contents(set.Parts[i].Path), false));
  }
  const partexa::ForeignCheck read = partexa::ReadForeignSet(set, nullptr, nullptr, nullptr);
  Check(read.Verified && read.Bytes == static_cast<int64_t>(whole.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (folder.empty()) folder = partexa::fuzz::ScratchFolder("partexa-fuzz-foreign-");
  if (size > 8192) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t namesEnd = std::min(input.find('\0'), input.size());
  const std::string_view names = input.substr(0, namesEnd);
  const std::string_view rest = input.substr(std::min(namesEnd + 1, input.size()));
  const std::size_t extensionEnd = std::min(rest.find('\0'), rest.size());
  std::string_view extension = rest.substr(0, extensionEnd);
  const std::string_view text = rest.substr(std::min(extensionEnd + 1, rest.size()));
  const bool forms = !extension.empty() && extension[0] == '+';
  if (forms) extension.remove_prefix(1);

  // The stem and the suffixes: each a name a folder can hold.
  std::vector<std::string> fields;
  for (std::size_t at = 0; at <= names.size();) {
    const std::size_t slash = std::min(names.find('/', at), names.size());
    fields.emplace_back(names.substr(at, slash - at));
    at = slash + 1;
  }
  const std::string stem = fields.front();
  if (stem.empty() || stem == "." || stem == ".." || stem.size() > kMaxName ||
      stem.find('\r') != std::string::npos || extension.size() > 16 ||
      extension.find('/') != std::string_view::npos) {
    return 0;
  }
  std::vector<std::string> suffixes;
  for (std::size_t i = 1; i < fields.size() && suffixes.size() < kMaxFiles; ++i) {
    const std::string& s = fields[i];
    if (s.empty() || s.size() > kMaxName || s.find('\r') != std::string::npos) continue;
    if (std::find(suffixes.begin(), suffixes.end(), s) == suffixes.end()) suffixes.push_back(s);
  }
  if (suffixes.empty()) return 0;

  std::vector<std::string> written;
  for (const std::string& s : suffixes) {
    CheckNumberings(s);
    written.push_back(folder + stem + "." + s);
    Put(written.back(), s);
  }
  if (!extension.empty() && !forms) {
    written.push_back(folder + stem + "." + std::string(extension));
    Put(written.back(), text);
  }

  const std::string chosen = written.front();
  try {
    ForeignSet set;
    std::string first;
    switch (partexa::FindForeignSet(chosen, set, &first, !forms)) {
      case partexa::ForeignName::None:
        break;
      case partexa::ForeignName::LaterPart: {
        ForeignSet from;
        Check(!first.empty() && partexa::FindForeignSet(first, from) == partexa::ForeignName::FirstPart);
        break;
      }
      case partexa::ForeignName::FirstPart:
        CheckFirstPart(set, chosen);
        if (!forms) {
          try {
            partexa::ReadForeignSet(set, nullptr, nullptr, nullptr);
          } catch (const partexa::PieceSetError& e) {
            Check(e.GetKind() == partexa::PieceSetError::Kind::DamagedData);
          }
        } else if (set.MissingCount == 0) {
          CheckForms(set, chosen, std::string(extension), text, written);
        }
        break;
    }
  } catch (const partexa::PieceSetError& e) {
    Check(e.GetKind() == partexa::PieceSetError::Kind::Refused);  // two files claim one part
  }
  for (const std::string& path : written) ::unlink(path.c_str());
  return 0;
}
