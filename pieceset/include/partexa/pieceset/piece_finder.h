// The one lookup of a set's files by name, for every command that looks
// for them (join, test, info, repair, and the files that protect a set).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace partexa {

// `s` with the ASCII capitals made small: how names compare without regard
// to case.
std::string AsciiLower(std::string s);

// Finds a file by one rule: the exact name when that file exists;
// otherwise the one file of the same folder whose name matches without
// regard to (ASCII) case, as sets copied through systems that change case
// arrive (NAME.d02 for NAME.D02). When several files match, which one is
// meant cannot be told: that is refused (PieceSetError, Refused, naming
// them) rather than guessed. A folder is listed once, when a name in it is
// first missed or its numbered files are first asked for; from then on a
// name the listing does not hold is missing (unless the folder could not
// be listed).
class PieceFinder {
 public:
  // The path of the file, or "" when there is none; its size in `size`
  // when asked for (-1 when there is none), from the same look.
  std::string Find(const std::string& path, int64_t* size = nullptr);
  // The files of `folder` (with its trailing '/', or "") whose names are
  // `prefix` followed by 2 to 6 digits, without regard to case, each with
  // its number: NAME.R01 ... for the prefix "NAME.R". Only names written
  // as a set writes them (".R01", ".R100", not ".R001").
  std::vector<std::pair<uint32_t, std::string>> Numbered(const std::string& folder, const std::string& prefix);
  // Whether `folder` (as for Numbered) could be listed: then a name its
  // listing lacks is missing, and Numbered gives every numbered file.
  bool Lists(const std::string& folder);

 private:
  void List(const std::string& folder);
  std::string Lookup(const std::string& path, int64_t& size);

  bool listed_ = false;
  bool readable_ = false;  // the listing could be read (a folder may be searchable only)
  std::string folder_;
  // A name in the folder, with its small-letter form that lookups compare.
  struct Entry {
    std::string lower, name;
  };
  static bool ByLowerName(const Entry& a, const Entry& b) { return a.lower < b.lower; }
  std::vector<Entry> names_;  // the folder's names, by their small-letter form
  std::string lower_;  // the name being looked for, in small letters (kept: no allocation per lookup)
};

}  // namespace partexa
