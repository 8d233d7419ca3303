/*
 * Finds files by name without regard to ASCII case, using a cached listing of one folder at a
 * time. Lookups by path, by numbered suffix and the readability check share that cache, and asking
 * about another folder replaces it. Entries are kept sorted by lowercase name, so a lookup is a
 * binary search. The listing is a snapshot, so sizes and existence are still asked of the disk.
 */
#include "partexa/pieceset/piece_finder.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "partexa/pieceset/messages.h"
#include "partexa/platform/file.h"

namespace partexa {

// Bytes outside A to Z stay as they are, so UTF-8 sequences survive and the locale plays no part.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string PieceFinder::Find(const std::string& path, int64_t* size) {
  int64_t found = -1;
  std::string at = Lookup(path, found);
  if (size) *size = found;
  return at;
}

std::string PieceFinder::Lookup(const std::string& path, int64_t& size) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Keeps the trailing slash, so a listed name can be appended to it directly; empty for a bare
  // file name.
  const std::string_view folder(path.data(), nameStart);
  // Once the folder is listed, a name its listing does not hold in any case
  // is missing without asking the disk again (a set may claim thousands of
  // pieces).
  const bool known = listed_ && readable_ && folder == folder_;
  if (!known) {
    // An exact spelling wins before any listing is made. A folder that cannot be listed comes here
    // on each call.
    if ((size = FileSizeOf(path)) >= 0) return path;
    if (!listed_ || folder != folder_) List(std::string(folder));
  }
  lower_.assign(path, nameStart);
  for (char& c : lower_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto [from, to] = std::equal_range(names_.begin(), names_.end(), Entry{lower_, {}}, ByLowerName);
  if (from == to) return std::string();
  if (known && (size = FileSizeOf(path)) >= 0) return path;
  std::vector<std::string> found;
  for (auto it = from; it != to; ++it) {
    std::string candidate = folder_ + it->name;
    const int64_t s = FileSizeOf(candidate);
    if (s < 0) continue;
    size = s;
    found.push_back(std::move(candidate));
  }
  // Reached only when the exact spelling is absent: asking for Set.001 beside SET.001 and set.001
  // is refused, not guessed.
  if (found.size() > 1) {
    std::string names;
    for (const std::string& f : found) names += (names.empty() ? "" : ", ") + f;
    throw WordedError(PieceSetError::Kind::Refused, path, Wording{&texts::AmbiguousName, {path, names}});
  }
  if (found.empty()) {
    size = -1;
    return std::string();
  }
  return found.front();
}

// Results follow text order, not numeric: 10, 100, 11. Names differing only in case repeat a
// number.
std::vector<std::pair<uint32_t, std::string>> PieceFinder::Numbered(const std::string& folder,
                                                                    const std::string& prefix) {
  if (!listed_ || folder != folder_) List(folder);
  const std::string lower = AsciiLower(prefix);
  std::vector<std::pair<uint32_t, std::string>> out;
  for (auto it = std::lower_bound(names_.begin(), names_.end(), Entry{lower, {}}, ByLowerName); it != names_.end();
       ++it) {
    if (it->lower.compare(0, lower.size(), lower) != 0) break;
    const std::string_view digits = std::string_view(it->lower).substr(lower.size());
    // Accepts 07 and 123 but not 7 or 007; six digits keep n at most 999999.
    if (digits.size() < 2 || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 2 && digits[0] == '0')) {
      continue;
    }
    uint32_t n = 0;
    for (char c : digits) n = n * 10 + static_cast<uint32_t>(c - '0');
    std::string path = folder + it->name;
    if (FileExists(path)) out.emplace_back(n, std::move(path));
  }
  return out;
}

bool PieceFinder::Lists(const std::string& folder) {
  if (!listed_ || folder != folder_) List(folder);
  return readable_;
}

void PieceFinder::List(const std::string& folder) {
  // Set before opening, so a failed open is remembered and not retried for the same folder.
  listed_ = true;
  folder_ = folder;
  names_.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  readable_ = dir != nullptr;
  if (!dir) return;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    // Braces evaluate left to right: the lowercase copy is made before name is moved away.
    names_.push_back(Entry{AsciiLower(name), std::move(name)});
  }
  // Names that differ only in case sit side by side, in the order the
  // folder gave them.
  std::stable_sort(names_.begin(), names_.end(), ByLowerName);
}

}  // namespace partexa
