// Purpose: hostile damage to a protected set, checked and repaired. A small
// set (seven data pieces, two recovery pieces, its checksum file) is made
// once in a memory-backed folder; each input is a list of edits to its
// files (bytes overwritten, flipped, cut off or added, a file deleted, a
// recovery header's own digest made right again so that the field checks
// behind it are reached), applied to a fresh copy of the set. Then
// CheckSetIntegrity or RepairPieceSet runs on it (the first byte's high
// bit chooses): either may refuse, but never crash, hang or read out of
// bounds, and never leave a file the set did not have. Every piece the repair says it rebuilt must match its recorded
// digest, which here means:
// - a data piece is byte for byte the one the split wrote (the recovery
//   pieces pin it; the edits cannot forge a digest to match other bytes);
// - so is a recovery piece while another recovery piece is left as the
//   split wrote it (the set's identity and digests are then known);
// - and any rebuilt file matches its line in the checksum file as that
//   file stands after the repair, as `sha256sum -c` would check it;
// - a checksum file written again lists every piece as it then stands.
//
// Each edit: [file] [operation] [offset, 2 bytes little-endian] then, for
// an overwrite, [count] and that many bytes; for a flip, [mask]. The file
// byte picks one of the set's files in name order (D01..D07, R01, R02,
// sha256); offsets are taken modulo the file's size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/recovery/checksum_file.h"
#include "partexa/recovery/header.h"
#include "partexa/recovery/sha256.h"
#include "scratch_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSourceSize = 2600;
constexpr int64_t kBlock = 400;
constexpr int kRecovery = 2;

std::string folder;                        // with a trailing '/'
std::map<std::string, Bytes> pristine;     // every file of the set, by name
std::vector<std::string> names;            // the same names, in order
std::vector<std::string> paths;            // their paths, in the same order
std::vector<const Bytes*> own;             // their bytes, in the same order

Bytes Get(const std::string& path) {
  Bytes bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  uint8_t chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  ::close(fd);
  return bytes;
}

void Put(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// What a file on the disk looked like when this harness last wrote it.
struct Written {
  bool pristine = false;  // it held the set's own bytes
  struct stat st {};
};
std::vector<Written> written;  // by the file's place in `names`

bool Unchanged(size_t file) {
  const Written& w = written[file];
  struct stat now {};
  // The library replaces a file by renaming another over it: a new inode.
  return w.pristine && ::stat(paths[file].c_str(), &now) == 0 && now.st_ino == w.st.st_ino &&
         now.st_size == w.st.st_size && now.st_mtim.tv_sec == w.st.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == w.st.st_mtim.tv_nsec;
}

// Puts the file as the input wants it (nullptr: deleted); a file that still
// holds the set's own bytes is left alone.
void Restore(size_t file, const Bytes* wanted) {
  const std::string& path = paths[file];
  Written& w = written[file];
  if (wanted == nullptr) {
    ::unlink(path.c_str());
    w.pristine = false;
    return;
  }
  const bool pristineWanted = wanted == own[file] || *wanted == *own[file];
  if (pristineWanted && Unchanged(file)) return;
  Put(path, *wanted);
  w.pristine = pristineWanted && ::stat(path.c_str(), &w.st) == 0;
}

std::vector<std::string> Listing() {
  std::vector<std::string> found;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) found.emplace_back(e->d_name);
    ::closedir(d);
  }
  return found;
}


bool IsRecoveryPiece(const std::string& name) { return name.find(".R") != std::string::npos; }

// Its own digest made right again over the header's current bytes.
void Resign(Bytes& file) {
  using partexa::recovery::RecoveryHeader;
  if (file.size() < RecoveryHeader::kFixedLength) return;
  const size_t length = RecoveryHeader::LengthFromPrefix(file.data(), file.size());
  if (length < RecoveryHeader::kFixedLength + RecoveryHeader::kDigestLength || length > file.size()) return;
  const size_t at = length - RecoveryHeader::kDigestLength;
  const partexa::recovery::Digest d = partexa::recovery::Sha256Of(file.data(), at);
  std::memcpy(file.data() + at, d.data(), d.size());
}


// The set, made once per process in /dev/shm (or /tmp), in a folder named
// by the process: removed at exit, and by a later run when a crash left it.
void MakeSet() {
  folder = partexa::fuzz::ScratchFolder("partexa-fuzz-repair-");

  // Text with random runs: some bytes repeat, some do not.
  std::mt19937 rng(0x5e7);
  Bytes source(kSourceSize);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = (i / 64) % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("piece set "[i % 10]);
  const std::string sourcePath = folder + "set.bin";
  Put(sourcePath, source);
  partexa::SplitRequest split;
  split.SourcePath = sourcePath;
  split.BlockSize = kBlock;
  if (partexa::SplitFile(split, nullptr).Result != partexa::SplitOk) std::abort();
  partexa::ProtectPieceSet(folder + "set.bin.D01", sourcePath,
                           partexa::RecoveryAmount{partexa::RecoveryAmount::Kind::Count, kRecovery}, nullptr);
  ::unlink(sourcePath.c_str());  // as the receiver of the set has it
  for (const std::string& f : Listing()) pristine[f] = Get(folder + f);
  for (const auto& [name, bytes] : pristine) {
    names.push_back(name);
    paths.push_back(folder + name);
    own.push_back(&bytes);
  }
  if (names.size() != 7 + kRecovery + 1) std::abort();
  written.resize(names.size());

  // The set's identity is random, and which of two identities a repair
  // follows may depend on it: a fixed one gives an input the same path in
  // every run. The recovery headers and the checksum file follow it.
  constexpr size_t kSetIdAt = 16, kSetIdLength = 16;  // docs/format.md
  for (auto& [name, bytes] : pristine) {
    if (!IsRecoveryPiece(name)) continue;
    std::memset(bytes.data() + kSetIdAt, 0x5A, kSetIdLength);
    Resign(bytes);
    Put(folder + name, bytes);
  }
  Bytes& sums = pristine["set.bin.sha256"];
  std::string text;
  for (partexa::recovery::ChecksumEntry e : partexa::recovery::ParseChecksumText(std::string(sums.begin(), sums.end()))) {
    if (IsRecoveryPiece(e.Name)) e.Hash = partexa::recovery::Sha256Of(pristine[e.Name].data(), pristine[e.Name].size());
    text += partexa::recovery::FormatChecksumLine(e);
  }
  sums.assign(text.begin(), text.end());
  Put(folder + "set.bin.sha256", sums);
  if (!partexa::CheckSetIntegrity(folder + "set.bin.D01", nullptr).AllGood()) std::abort();
}


// A file of the set as the input's edits leave it.
struct Edit {
  bool touched = false;       // else it stays as the split wrote it
  std::optional<Bytes> bytes;  // nullopt: deleted
};

// The files as the input's edits leave them, in the order of `names`.
std::vector<Edit> Edited(const uint8_t* data, size_t size) {
  std::vector<Edit> files(names.size());
  size_t i = 0;
  while (i + 4 <= size) {
    const size_t file = data[i] % names.size();
    const uint8_t op = data[i + 1] % 5;
    const size_t offset = data[i + 2] | static_cast<size_t>(data[i + 3]) << 8;
    i += 4;
    Edit& e = files[file];
    if (!e.touched) {
      e.touched = true;
      e.bytes = *own[file];
    }
    if (!e.bytes) continue;
    Bytes& f = *e.bytes;
    switch (op) {
      case 0: {  // overwrite, extending the file when it runs past the end
        if (i >= size) return files;
        const size_t at = offset % (f.size() + 1);
        const size_t n = std::min<size_t>(data[i], size - i - 1);
        ++i;
        if (f.size() < at + n) f.resize(at + n);
        std::memcpy(f.data() + at, data + i, n);
        i += n;
        break;
      }
      case 1:  // cut off
        f.resize(offset % (f.size() + 1));
        break;
      case 2:  // deleted
        e.bytes.reset();
        break;
      case 3:  // bits flipped
        if (i >= size) return files;
        if (!f.empty()) f[offset % f.size()] ^= data[i] == 0 ? 1 : data[i];
        ++i;
        break;
      default:
        Resign(f);
        break;
    }
  }
  return files;
}

// The rules of the file comment, for the files the repair rebuilt.
void CheckRebuilt(const std::vector<std::string>& rebuilt, const std::vector<Edit>& edited) {
  bool identityKnown = false;
  for (size_t file = 0; file < names.size(); ++file)
    if (IsRecoveryPiece(names[file]) && !edited[file].touched) identityKnown = true;
  const auto listed = partexa::recovery::ReadChecksumFile(folder + "set.bin.sha256");
  for (const std::string& path : rebuilt) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    auto it = pristine.find(name);
    if (it == pristine.end()) std::abort();  // not a file of the set
    const Bytes now = Get(folder + name);
    if (name == "set.bin.sha256") {
      // A checksum file written again lists every piece as it now stands.
      const auto sums = partexa::recovery::ReadChecksumFile(folder + name);
      if (!sums) std::abort();
      for (const partexa::recovery::ChecksumEntry& e : *sums) {
        const Bytes piece = Get(folder + e.Name);
        if (e.Hash != partexa::recovery::Sha256Of(piece.data(), piece.size())) std::abort();
      }
      continue;
    }
    if (!IsRecoveryPiece(name) && now != it->second) std::abort();
    if (IsRecoveryPiece(name) && identityKnown && now != it->second) std::abort();
    if (!listed) continue;
    for (const partexa::recovery::ChecksumEntry& e : *listed)
      if (e.Name == name && e.Hash != partexa::recovery::Sha256Of(now.data(), now.size())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (folder.empty()) MakeSet();
  if (size > 4096) return 0;
  const std::vector<Edit> edited = Edited(data, size);
  for (size_t file = 0; file < names.size(); ++file) {
    const Edit& e = edited[file];
    Restore(file, !e.touched ? own[file] : e.bytes ? &*e.bytes : nullptr);
  }
  const std::string first = folder + "set.bin.D01";
  // The check and the repair read the files afresh and share nothing: one
  // of them runs for each input, as the first byte's high bit says (the
  // file that byte picks is the same either way).
  if (size > 0 && (data[0] & 0x80) != 0) {
    try {
      partexa::CheckSetIntegrity(first, nullptr);
    } catch (const partexa::PieceSetError&) {
    }
  } else {
    try {
      const partexa::RepairOutcome out = partexa::RepairPieceSet(first, nullptr);
      if (!out.Rebuilt.empty()) CheckRebuilt(out.Rebuilt, edited);
    } catch (const partexa::PieceSetError&) {
    }
  }
  for (const std::string& f : Listing())
    if (pristine.count(f) == 0) std::abort();  // a file the set never had
  return 0;
}
