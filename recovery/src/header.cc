/*
 * Turns the header of a recovery piece into bytes and back, and refuses bytes whose fields
 * contradict each other. The encoding is a fixed part with little-endian numbers, then the data
 * digests, the recovery digests and a SHA-256 of all that precedes it. ReadRecoveryHeader reads
 * the fixed part, gets the full length from LengthFromPrefix, reads the rest and passes it to
 * DecodeFrom, which tests signature, version, length, checksum and fields in that order. A refusal
 * returns nullopt, with a text in `why` and a kind in `fault` where the caller supplied them.
 */
#include "partexa/recovery/header.h"

#include <algorithm>
#include <cstring>

#include "partexa/platform/coding.h"
#include "partexa/platform/file.h"
#include "partexa/recovery/layout.h"

namespace partexa::recovery {

namespace {

bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// A fault with its English reason, for both out-parameters.
std::nullopt_t Fault(std::string* why, HeaderFault* fault, HeaderFault kind, const char* reason) {
  if (why) *why = reason;
  if (fault) *fault = kind;
  return std::nullopt;
}

// The versions read and the flags each allows.
bool KnownVersionAndFlags(uint16_t version, uint16_t flags) {
  if (version == kRecoveryVersion1) return flags == 0;
  return version == kRecoveryVersion && (flags & ~kFlagSourceDigest) == 0;
}

// The order of the tests matters: DataCount is known to be at least 1 before 1 is subtracted from
// it, and GroupCount and Group are in range before GroupStart is called with them. On failure the
// text goes to `why`, and the caller sets the fault kind.
bool Check(const RecoveryHeader& h, std::string* why) {
  if (h.DataCount < 1 || h.DataCount > kMaxDataPieces) return Fail(why, "bad data piece count");
  if (h.RecoveryCount < 1 || h.RecoveryCount > kMaxRecoveryPieces) return Fail(why, "bad recovery piece count");
  if (h.Index < 1 || h.Index > h.RecoveryCount) return Fail(why, "bad piece number");
  if (h.PieceSize < 1 || h.PieceSize > kMaxPieceSize) return Fail(why, "bad piece size");
  // Every data piece but the last is PieceSize bytes; the last 1..PieceSize.
  const uint64_t full = uint64_t{h.DataCount - 1} * h.PieceSize;
  // With 3 data pieces of 100 bytes, `full` is 200 and SetBytes must lie in 201..300.
  if (h.SetBytes <= full || h.SetBytes > full + h.PieceSize) return Fail(why, "sizes do not agree");
  if (h.GroupCount < 1 || h.GroupCount > h.DataCount || h.Group >= h.GroupCount) return Fail(why, "bad group");
  const uint32_t first = GroupStart(h.DataCount, h.GroupCount, h.Group);
  const uint32_t end = GroupStart(h.DataCount, h.GroupCount, h.Group + 1);
  // The group's place is stored although it follows from the counts, so the stored values must
  // equal the computed ones.
  if (h.GroupFirst != first || h.GroupData != end - first) return Fail(why, "bad group layout");
  if (h.GroupParity < 1 || h.GroupData + h.GroupParity > static_cast<uint32_t>(kMaxShards) ||
      h.GroupParity > h.RecoveryCount || h.Row >= h.GroupParity) {
    return Fail(why, "bad code parameters");
  }
  // Recovery pieces are numbered group by group, the same count in each.
  if (uint64_t{h.GroupCount} * h.GroupParity != h.RecoveryCount ||
      h.Index - 1 != h.Group * h.GroupParity + h.Row) {
    // With a GroupParity of 3, row 1 of group 2 must have Index 8, since 8 - 1 = 2 * 3 + 1. Index
    // counts from 1, Group and Row from 0.
    return Fail(why, "bad piece numbering");
  }
  if (h.StripeSize < 1) return Fail(why, "bad stripe size");
  // Without the flag, version 2 records no source digest: the field is zero.
  if (h.SourceForm() == SourceDigestForm::None && h.SourceHash != Digest{}) return Fail(why, "bad source digest");
  return true;
}

}  // namespace

// The caller provides EncodedLength() bytes at `out`, and the two digest vectors must hold at
// least DataCount and RecoveryCount entries. The offsets are the file format: LengthFromPrefix and
// DecodeFrom read the same ones, so a change here must be made there too.
void RecoveryHeader::EncodeTo(uint8_t* out) const {
  // Clears bytes that no field fills, so that equal headers encode, and hash, alike.
  std::memset(out, 0, kFixedLength);
  std::copy(kRecoverySignature.begin(), kRecoverySignature.end(), out);
  StoreLE16(out + 8, Version);
  StoreLE16(out + 10, Flags);
  StoreLE32(out + 12, static_cast<uint32_t>(EncodedLength()));
  std::copy(SetId.begin(), SetId.end(), out + 16);
  StoreLE64(out + 32, SourceSize);
  StoreLE64(out + 40, SetBytes);
  StoreLE64(out + 48, PieceSize);
  StoreLE32(out + 56, DataCount);
  StoreLE32(out + 60, RecoveryCount);
  StoreLE32(out + 64, Index);
  StoreLE32(out + 68, Group);
  StoreLE32(out + 72, GroupCount);
  StoreLE32(out + 76, GroupFirst);
  StoreLE32(out + 80, GroupData);
  StoreLE32(out + 84, GroupParity);
  StoreLE32(out + 88, Row);
  StoreLE32(out + 92, StripeSize);
  std::copy(SourceHash.begin(), SourceHash.end(), out + 96);
  uint8_t* p = out + kFixedLength;
  for (uint32_t i = 0; i < DataCount; ++i, p += kDigestLength) std::copy(DataHashes[i].begin(), DataHashes[i].end(), p);
  for (uint32_t i = 0; i < RecoveryCount; ++i, p += kDigestLength) {
    std::copy(RecoveryHashes[i].begin(), RecoveryHashes[i].end(), p);
  }
  // Must come last: the digest covers everything before it, from the signature to the last
  // recovery digest.
  const Digest self = Sha256Of(out, static_cast<std::size_t>(p - out));
  std::copy(self.begin(), self.end(), p);
}

// Gives the whole header's length from its fixed part, or 0 when the signature, version, flags,
// counts or stored length are not acceptable. It does not verify the checksum, which needs all the
// bytes.
std::size_t RecoveryHeader::LengthFromPrefix(const uint8_t* in, std::size_t size) {
  if (size < kFixedLength || !std::equal(kRecoverySignature.begin(), kRecoverySignature.end(), in)) return 0;
  if (!KnownVersionAndFlags(LoadLE16(in + 8), LoadLE16(in + 10))) return 0;
  const uint32_t data = LoadLE32(in + 56), recovery = LoadLE32(in + 60);
  // The counts are still unverified here. Bounding them first also bounds the length, and with it
  // the buffer that ReadRecoveryHeader allocates.
  if (data > kMaxDataPieces || recovery > kMaxRecoveryPieces) return 0;
  const std::size_t length = EncodedLength(data, recovery);
  // The length stored at offset 12 must agree with the one computed from the counts, so damage to
  // just one of them shows before the digests are read.
  return LoadLE32(in + 12) == length ? length : 0;
}

std::optional<RecoveryHeader> RecoveryHeader::DecodeFrom(const uint8_t* in, std::size_t size, std::string* why,
                                                         HeaderFault* fault) {
  if (size < kFixedLength || !std::equal(kRecoverySignature.begin(), kRecoverySignature.end(), in)) {
    return Fault(why, fault, HeaderFault::NoSignature, "not a recovery piece (no signature)");
  }
  if (!KnownVersionAndFlags(LoadLE16(in + 8), LoadLE16(in + 10))) {
    return Fault(why, fault, HeaderFault::OtherVersion, "recovery piece of another format version");
  }
  const std::size_t length = LengthFromPrefix(in, size);
  // `size` must be exactly the header's length, because the checksum is taken from the last bytes
  // of the input.
  if (length == 0 || length != size) return Fault(why, fault, HeaderFault::WrongLength, "damaged header (wrong length)");
  const uint8_t* self = in + size - kDigestLength;
  const Digest actual = Sha256Of(in, size - kDigestLength);
  if (!std::equal(actual.begin(), actual.end(), self)) {
    return Fault(why, fault, HeaderFault::Checksum, "damaged header (checksum mismatch)");
  }
  RecoveryHeader h;
  h.Version = LoadLE16(in + 8);
  h.Flags = LoadLE16(in + 10);
  std::copy(in + 16, in + 32, h.SetId.begin());
  h.SourceSize = LoadLE64(in + 32);
  h.SetBytes = LoadLE64(in + 40);
  h.PieceSize = LoadLE64(in + 48);
  h.DataCount = LoadLE32(in + 56);
  h.RecoveryCount = LoadLE32(in + 60);
  h.Index = LoadLE32(in + 64);
  h.Group = LoadLE32(in + 68);
  h.GroupCount = LoadLE32(in + 72);
  h.GroupFirst = LoadLE32(in + 76);
  h.GroupData = LoadLE32(in + 80);
  h.GroupParity = LoadLE32(in + 84);
  h.Row = LoadLE32(in + 88);
  h.StripeSize = LoadLE32(in + 92);
  std::copy(in + 96, in + 128, h.SourceHash.begin());
  // A matching checksum shows only that the bytes are as written, not that the fields agree. Check
  // has already filled `why`, so just the kind is set here.
  if (!Check(h, why)) {
    if (fault) *fault = HeaderFault::Fields;
    return std::nullopt;
  }
  const uint8_t* p = in + kFixedLength;
  h.DataHashes.resize(h.DataCount);
  for (Digest& d : h.DataHashes) {
    std::copy(p, p + kDigestLength, d.begin());
    p += kDigestLength;
  }
  h.RecoveryHashes.resize(h.RecoveryCount);
  for (Digest& d : h.RecoveryHashes) {
    std::copy(p, p + kDigestLength, d.begin());
    p += kDigestLength;
  }
  return h;
}

std::optional<RecoveryHeader> ReadRecoveryHeader(const std::string& path, std::string* why, HeaderFault* fault) {
  try {
    FileStream in(path, fmOpenRead | fmShareDenyWrite);
    const int64_t fileSize = in.SizeAtOpen();
    uint8_t fixed[RecoveryHeader::kFixedLength];
    // Tested against the file size first, so a file that is merely short is told apart from one
    // that could not be read.
    if (fileSize < static_cast<int64_t>(sizeof fixed) || in.Read(fixed, sizeof fixed) != sizeof fixed) {
      return Fault(why, fault, HeaderFault::TooShort, "too short for a recovery piece");
    }
    const std::size_t length = RecoveryHeader::LengthFromPrefix(fixed, sizeof fixed);
    // LengthFromPrefix returns 0 for several reasons; its tests are repeated in the same order to
    // name the right one.
    if (length == 0) {
      if (!std::equal(kRecoverySignature.begin(), kRecoverySignature.end(), fixed)) {
        return Fault(why, fault, HeaderFault::NoSignature, "not a recovery piece (no signature)");
      }
      if (!KnownVersionAndFlags(LoadLE16(fixed + 8), LoadLE16(fixed + 10))) {
        return Fault(why, fault, HeaderFault::OtherVersion, "recovery piece of another format version");
      }
      return Fault(why, fault, HeaderFault::WrongLength, "damaged header (wrong length)");
    }
    // Compared before the allocation, so a header cut short is refused without a buffer for the
    // missing part. The file may be longer than its header; what follows is not read here.
    if (static_cast<int64_t>(length) > fileSize) {
      return Fault(why, fault, HeaderFault::WrongLength, "damaged header (longer than the file)");
    }
    std::vector<uint8_t> bytes(length);
    std::copy(fixed, fixed + sizeof fixed, bytes.begin());
    const auto rest = static_cast<int32_t>(length - sizeof fixed);
    // The size at opening promised these bytes, so a short read means that the file shrank since.
    if (in.Read(bytes.data() + sizeof fixed, rest) != rest) {
      return Fault(why, fault, HeaderFault::Changed, "the file changed while it was being read");
    }
    return RecoveryHeader::DecodeFrom(bytes.data(), bytes.size(), why, fault);
  } catch (const FileError& e) {
    // `why` is a string and takes a copy, so the text outlives the exception.
    return Fault(why, fault, HeaderFault::Unreadable, e.what());
  }
}

}  // namespace partexa::recovery
