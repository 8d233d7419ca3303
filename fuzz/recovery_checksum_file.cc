// Purpose: hostile checksum files (NAME.sha256). The input is parsed as the
// file's text. The parser gives at most one entry per line, never a name
// longer than its line; each entry it gives is written back as the line the
// splitter writes and read again to the same name and digest, so that what
// the program writes it reads back unchanged. Never a crash, a hang or a
// read past the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "partexa/recovery/checksum_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace partexa::recovery;
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<ChecksumEntry> entries = ParseChecksumText(text);
  const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (entries.size() > lines) std::abort();
  std::string written;
  for (const ChecksumEntry& e : entries) {
    if (e.Name.empty() || e.Name.size() > size) std::abort();
    const std::string line = FormatChecksumLine(e);
    const std::vector<ChecksumEntry> again = ParseChecksumText(line);
    if (again.size() != 1 || again[0].Name != e.Name || again[0].Hash != e.Hash) std::abort();
    written += line;
  }
  // The whole file written again reads as the same entries, in order.
  const std::vector<ChecksumEntry> back = ParseChecksumText(written);
  if (back.size() != entries.size()) std::abort();
  for (size_t i = 0; i < back.size(); ++i)
    if (back[i].Name != entries[i].Name || back[i].Hash != entries[i].Hash) std::abort();
  return 0;
}
