/*
 * Writes and reads checksum lists in the line format of sha256sum: 64 hex digits, a space, a space
 * or '*', then the name. A leading backslash marks a line whose name holds escapes, and the parser
 * undoes exactly the three that the formatter writes. Malformed lines are skipped, so one bad line
 * does not lose the others.
 */
#include "partexa/recovery/checksum_file.h"

#include "partexa/platform/file.h"

namespace partexa::recovery {

std::string FormatChecksumLine(const ChecksumEntry& entry) {
  std::string name;
  bool escaped = false;
  for (char c : entry.Name) {
    if (c == '\\') {
      name += "\\\\";
      escaped = true;
    } else if (c == '\n') {
      name += "\\n";
      escaped = true;
    } else if (c == '\r') {
      // Written raw, a CR at the end of a name would read as a CR LF line end.
      name += "\\r";
      escaped = true;
    } else {
      name += c;
    }
  }
  std::string line;
  // 68 is what a line needs besides the name: 64 hex digits, two spaces, the line feed and the
  // possible leading backslash.
  line.reserve(name.size() + 68);
  if (escaped) line += '\\';
  line += ToHex(entry.Hash);
  line += "  ";
  line += name;
  line += '\n';
  return line;
}

std::vector<ChecksumEntry> ParseChecksumText(const std::string& text) {
  std::vector<ChecksumEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Accepts CR LF line ends. It must come before unescaping, so that a name's own CR, still
    // written as \r, is kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool escaped = false;
    if (!line.empty() && line.front() == '\\') {
      escaped = true;
      line.erase(0, 1);
    }
    // The 66 bytes before the name must exist before positions 64 and 65 are read. A line of
    // exactly 66 passes here and is dropped below for its empty name.
    if (line.size() < 66 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) continue;
    const std::optional<Digest> hash = DigestFromHex(std::string_view(line).substr(0, 64));
    if (!hash) continue;
    std::string name;
    bool bad = false;
    for (std::size_t i = 66; i < line.size(); ++i) {
      if (escaped && line[i] == '\\') {
        if (i + 1 >= line.size()) {
          bad = true;
          break;
        }
        const char next = line[++i];
        if (next == '\\') {
          name += '\\';
        } else if (next == 'n') {
          name += '\n';
        } else if (next == 'r') {
          name += '\r';
        } else {
          bad = true;
          break;
        }
      } else {
        name += line[i];
      }
    }
    if (!bad && !name.empty()) entries.push_back(ChecksumEntry{name, *hash});
  }
  return entries;
}

std::optional<std::vector<ChecksumEntry>> ReadChecksumFile(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  try {
    FileStream in(path, fmOpenRead | fmShareDenyWrite);
    const int64_t size = in.SizeAtOpen();
    if (size > kMaxChecksumFileSize) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    // The cast to int32_t relies on the size limit tested above. After a short read the text is
    // cut to the bytes received, so no zero padding is parsed.
    const int32_t got = in.Read(text.data(), static_cast<int32_t>(size));
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return ParseChecksumText(text);
  } catch (const FileError&) {
    return std::nullopt;
  }
}

}  // namespace partexa::recovery
