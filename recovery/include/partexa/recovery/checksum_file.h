// The checksum file NAME.sha256: one line per file, in the format that
// `sha256sum -c` reads ("<64 hex digits>  <name>", a name holding a
// backslash, a line break or a carriage return written escaped, the line
// then starting "\").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "partexa/recovery/sha256.h"

namespace partexa::recovery {

struct ChecksumEntry {
  std::string Name;  // a file name in the same folder
  Digest Hash{};
};

std::string FormatChecksumLine(const ChecksumEntry& entry);
// The entries of a checksum file's text; lines that are not entries are
// skipped (a hostile file gives at most what it holds).
std::vector<ChecksumEntry> ParseChecksumText(const std::string& text);

// Reads NAME.sha256; nullopt when it does not exist. Files larger than
// kMaxChecksumFileSize are refused (nullopt).
inline constexpr long kMaxChecksumFileSize = 64L << 20;
std::optional<std::vector<ChecksumEntry>> ReadChecksumFile(const std::string& path);

}  // namespace partexa::recovery
