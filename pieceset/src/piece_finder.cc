#include "partexa/pieceset/piece_finder.h"

#include <dirent.h>

#include <memory>

#include "partexa/pieceset/messages.h"
#include "partexa/platform/file.h"

namespace partexa {

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string PieceFinder::Find(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view folder(path.data(), nameStart);
  // Once the folder is listed, a name its listing does not hold in any case
  // is missing without asking the disk again (a set may claim thousands of
  // pieces).
  const bool known = listed_ && readable_ && folder == folder_;
  if (!known) {
    if (FileExists(path)) return path;
    if (!listed_ || folder != folder_) List(std::string(folder));
  }
  lower_.assign(path, nameStart);
  for (char& c : lower_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto it = byLowerName_.find(lower_);
  if (it == byLowerName_.end()) return std::string();
  if (known && FileExists(path)) return path;
  std::vector<std::string> found;
  for (const std::string& name : it->second) {
    std::string candidate = folder_ + name;
    if (FileExists(candidate)) found.push_back(std::move(candidate));
  }
  if (found.size() > 1) {
    std::string names;
    for (const std::string& f : found) names += (names.empty() ? "" : ", ") + f;
    throw WordedError(PieceSetError::Kind::Refused, path, Wording{&texts::AmbiguousName, {path, names}});
  }
  return found.empty() ? std::string() : found.front();
}

std::vector<std::pair<uint32_t, std::string>> PieceFinder::Numbered(const std::string& folder,
                                                                    const std::string& prefix) {
  if (!listed_ || folder != folder_) List(folder);
  const std::string lower = AsciiLower(prefix);
  std::vector<std::pair<uint32_t, std::string>> out;
  for (auto it = byLowerName_.lower_bound(lower); it != byLowerName_.end(); ++it) {
    if (it->first.compare(0, lower.size(), lower) != 0) break;
    const std::string digits = it->first.substr(lower.size());
    if (digits.size() < 2 || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 2 && digits[0] == '0')) {
      continue;
    }
    const auto n = static_cast<uint32_t>(std::stoul(digits));
    for (const std::string& name : it->second)
      if (FileExists(folder + name)) out.emplace_back(n, folder + name);
  }
  return out;
}

void PieceFinder::List(const std::string& folder) {
  listed_ = true;
  folder_ = folder;
  byLowerName_.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  readable_ = dir != nullptr;
  if (!dir) return;
  while (const dirent* e = ::readdir(dir.get())) byLowerName_[AsciiLower(e->d_name)].emplace_back(e->d_name);
}

}  // namespace partexa
