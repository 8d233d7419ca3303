// The extended piece-set header and the joiner's view of either record.
#include "partexa/pieceset/set_header.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "partexa/platform/coding.h"
#include "partexa/platform/file.h"

namespace partexa {

namespace {

// Sizes stay below 2^62, far from the 64-bit limit, so that no sum of them
// overflows.
constexpr uint64_t kSizeLimit = uint64_t{1} << 62;

// Both EncodeTo and DecodeFrom run this over the bytes before the stored checksum, so the two must
// keep covering the same range. The inner call with a null buffer gives zlib's starting value.
uint32_t HeaderCrc(const uint8_t* data, std::size_t length) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, length));
}

// Lets a check report and leave in one statement. `value` carries the detail for a message: the
// version found, or the 1-based number of a bad segment.
ExtendedPieceSetHeader::Decoded Fail(HeaderProblem* problem, HeaderFault fault, uint64_t value = 0) {
  if (problem) *problem = HeaderProblem{fault, value};
  return ExtendedPieceSetHeader::Decoded::Damaged;
}

// Short is kept apart from Damaged because ReadSetHeader takes it as the sign that more of the
// record may follow in the file.
ExtendedPieceSetHeader::Decoded CutShort(HeaderProblem* problem) {
  if (problem) *problem = HeaderProblem{HeaderFault::CutShort, 0};
  return ExtendedPieceSetHeader::Decoded::Short;
}

}  // namespace

// One instance serves the whole process, so a change made through the reference is seen by later
// callers.
LargeSetLimits& CurrentLargeSetLimits() {
  static LargeSetLimits limits;
  return limits;
}

void ExtendedSegment::EncodeTo(uint8_t out[kEncodedLength]) const {
  StoreLE64(out, static_cast<uint64_t>(PlainSize));
  StoreLE64(out + 8, static_cast<uint64_t>(StoredSize));
}

// The sizes are taken as they lie. One with its top bit set turns negative here, and the header's
// DecodeFrom refuses it as below 1.
ExtendedSegment ExtendedSegment::DecodeFrom(const uint8_t in[kEncodedLength]) {
  ExtendedSegment s;
  s.PlainSize = static_cast<int64_t>(LoadLE64(in));
  s.StoredSize = static_cast<int64_t>(LoadLE64(in + 8));
  return s;
}

// `out` must have room for EncodedLength() bytes. The checksum is stored last because it covers
// everything before it, segment table included.
void ExtendedPieceSetHeader::EncodeTo(uint8_t* out) const {
  std::memcpy(out, kSignature.data(), kSignature.size());
  StoreLE16(out + 8, Version);
  StoreLE16(out + 10, static_cast<uint16_t>((Compressed ? kFlagPacked : 0) | (HasPassword ? kFlagPassword : 0)));
  StoreLE32(out + 12, static_cast<uint32_t>(Segments.size()));
  StoreLE32(out + 16, static_cast<uint32_t>(PieceCount));
  // Reserved: DecodeFrom refuses a record in which these four bytes are not zero.
  StoreLE32(out + 20, 0);
  StoreLE64(out + 24, static_cast<uint64_t>(SourceSize));
  StoreLE64(out + 32, static_cast<uint64_t>(CutSize));
  StoreLE64(out + 40, static_cast<uint64_t>(BlockSize));
  uint8_t* p = out + kFixedLength;
  for (const ExtendedSegment& s : Segments) {
    s.EncodeTo(p);
    p += ExtendedSegment::kEncodedLength;
  }
  StoreLE32(p, HeaderCrc(out, static_cast<std::size_t>(p - out)));
}

std::vector<uint8_t> ExtendedPieceSetHeader::Encode() const {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(EncodedLength()));
  EncodeTo(bytes.data());
  return bytes;
}

bool ExtendedPieceSetHeader::HasSignature(const uint8_t* in, std::size_t available) {
  return available >= kSignature.size() && std::memcmp(in, kSignature.data(), kSignature.size()) == 0;
}

// Checks run from the outside in: signature, length, checksum, then the fields and how they agree.
// `out` is reset first and filled along the way, so after a failure it may hold part of a record;
// use it only after Ok.
ExtendedPieceSetHeader::Decoded ExtendedPieceSetHeader::DecodeFrom(const uint8_t* in, std::size_t available,
                                                                   ExtendedPieceSetHeader& out, HeaderProblem* problem) {
  out = ExtendedPieceSetHeader{};
  if (problem) *problem = HeaderProblem{};
  if (available < kSignature.size()) {
    // A prefix of the signature may still be a cut-short record.
    const bool prefix = available > 0 && std::memcmp(in, kSignature.data(), available) == 0;
    return prefix ? CutShort(problem) : Decoded::NotExtended;
  }
  if (!HasSignature(in, available)) return Decoded::NotExtended;
  if (available < static_cast<std::size_t>(kFixedLength)) return CutShort(problem);
  const uint32_t segments = LoadLE32(in + 12);
  // The count has to be used before the checksum can vouch for it, since it decides where the
  // checksum lies. Bounding it first keeps a damaged count from asking for an enormous record.
  if (segments > kMaxSegments) return Fail(problem, HeaderFault::SegmentCount);
  const auto length = static_cast<std::size_t>(EncodedLengthFor(segments));
  if (available < length) return CutShort(problem);
  if (LoadLE32(in + length - kCrcLength) != HeaderCrc(in, length - kCrcLength)) {
    return Fail(problem, HeaderFault::Checksum);
  }
  const uint16_t version = LoadLE16(in + 8);
  if (version != kVersion) return Fail(problem, HeaderFault::Version, version);
  const uint16_t flags = LoadLE16(in + 10);
  if ((flags & ~(kFlagPacked | kFlagPassword)) != 0 || LoadLE32(in + 20) != 0) {
    return Fail(problem, HeaderFault::Reserved);
  }
  const uint32_t pieces = LoadLE32(in + 16);
  const uint64_t source = LoadLE64(in + 24), cut = LoadLE64(in + 32), block = LoadLE64(in + 40);
  // Compared while still unsigned, so a value that would turn negative in the casts below, such as
  // 2^64 - 1, is refused here too.
  if (source >= kSizeLimit || cut >= kSizeLimit || block >= kSizeLimit) {
    return Fail(problem, HeaderFault::SizeRange);
  }
  out.Version = version;
  out.Compressed = (flags & kFlagPacked) != 0;
  out.HasPassword = (flags & kFlagPassword) != 0;
  out.SourceSize = static_cast<int64_t>(source);
  out.CutSize = static_cast<int64_t>(cut);
  out.BlockSize = static_cast<int64_t>(block);
  const auto headerLength = static_cast<int64_t>(length);
  // The first block has to hold the header and at least one byte more. This comes before
  // PiecesFor, which therefore gets a positive cut size and a block larger than the header.
  if (out.CutSize < 1 || out.BlockSize <= headerLength) {
    return Fail(problem, HeaderFault::ImpossibleSizes);
  }
  // The stored count must equal the one worked out from the sizes. The upper bound keeps the cast
  // to int32_t below from changing the value.
  if (pieces < 1 || pieces > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      static_cast<int64_t>(pieces) != PiecesFor(out.CutSize, headerLength, out.BlockSize)) {
    return Fail(problem, HeaderFault::PieceCount);
  }
  out.PieceCount = static_cast<int32_t>(pieces);
  // Segments are present exactly when the set is compressed, a password needs compression, and
  // without compression the data is cut as it is: a source of 1000 bytes must have a cut size of
  // 1000.
  if (out.Compressed != (segments > 0) || (out.HasPassword && !out.Compressed) ||
      (!out.Compressed && out.CutSize != out.SourceSize)) {
    return Fail(problem, HeaderFault::Flags);
  }
  // The sums cannot overflow: there are fewer than 2^32 segments, each adding less than 2^31.
  int64_t plain = 0, stored = 0;
  out.Segments.reserve(segments);
  for (uint32_t i = 0; i < segments; ++i) {
    const ExtendedSegment s =
        ExtendedSegment::DecodeFrom(in + kFixedLength + static_cast<std::size_t>(i) * ExtendedSegment::kEncodedLength);
    // A segment is one container, whose sizes are signed 32-bit.
    if (s.PlainSize < 1 || s.PlainSize > std::numeric_limits<int32_t>::max() || s.StoredSize < 1 ||
        s.StoredSize > std::numeric_limits<int32_t>::max()) {
      return Fail(problem, HeaderFault::SegmentSizes, i + 1);
    }
    plain += s.PlainSize;
    stored += s.StoredSize;
    out.Segments.push_back(s);
  }
  // Segments of 100 bytes stored as 40 and 50 stored as 20 need a source size of 150 and a cut
  // size of 60.
  if (out.Compressed && (plain != out.SourceSize || stored != out.CutSize)) {
    return Fail(problem, HeaderFault::SegmentSums);
  }
  return Decoded::Ok;
}

// Extended, the version, the block size and the segments keep their defaults, as the classic
// record supplies none of them here.
SetHeader SetHeader::FromClassic(const PieceSetHeader& h) {
  SetHeader s;
  s.PieceCount = h.PieceCount;
  s.SourceSize = h.SourceSize;
  s.CutSize = h.CutSize;
  s.Compressed = h.Compressed;
  s.HasPassword = h.HasPassword;
  s.Length = HeaderSize;
  return s;
}

SetHeader SetHeader::FromExtended(const ExtendedPieceSetHeader& h) {
  SetHeader s;
  s.Extended = true;
  s.Version = h.Version;
  s.PieceCount = h.PieceCount;
  s.SourceSize = h.SourceSize;
  s.CutSize = h.CutSize;
  s.Compressed = h.Compressed ? 1 : 0;
  s.HasPassword = h.HasPassword ? 1 : 0;
  // Grows with the segment table. SetReader skips this many bytes of the first piece to reach the
  // data.
  s.Length = h.EncodedLength();
  s.BlockSize = h.BlockSize;
  s.Segments = h.Segments;
  return s;
}

// Tries the classic record first, then the extended one, on the same leading bytes. `header` is
// filled only on Ok; otherwise `problem` tells why.
SetHeaderRead ReadSetHeader(FileStream& firstPiece, int64_t fileSize, SetHeader& header, HeaderProblem& problem) {
  header = SetHeader{};
  problem = HeaderProblem{};
  uint8_t fixed[ExtendedPieceSetHeader::kFixedLength] = {};
  const auto wanted = static_cast<int32_t>(std::min<int64_t>(fileSize, ExtendedPieceSetHeader::kFixedLength));
  firstPiece.Seek64(0, SeekOrigin::Beginning);
  firstPiece.ReadBuffer(fixed, wanted);
  const auto have = static_cast<std::size_t>(wanted);
  if (have < ExtendedPieceSetHeader::kSignature.size()) {
    problem.Fault = HeaderFault::TooShort;
    return SetHeaderRead::NotPieceSet;
  }

  if (have >= static_cast<std::size_t>(HeaderSize)) {
    const PieceSetHeader classic = PieceSetHeader::DecodeFrom(fixed);
    if (classic.SignatureValid()) {
      // A matching classic signature settles the matter: with no pieces the file is turned down
      // without trying the extended record.
      if (classic.PieceCount < 1) {
        problem.Fault = HeaderFault::NoPieces;
        return SetHeaderRead::NotPieceSet;
      }
      header = SetHeader::FromClassic(classic);
      return SetHeaderRead::Ok;
    }
  }
  ExtendedPieceSetHeader extended;
  auto decoded = ExtendedPieceSetHeader::DecodeFrom(fixed, have, extended, &problem);
  // With fewer bytes than the fixed part the file itself has ended, so there is nothing more to
  // read.
  if (decoded == ExtendedPieceSetHeader::Decoded::Short && have == ExtendedPieceSetHeader::kFixedLength) {
    // The segment table follows: read the whole record (bounded by the
    // largest segment count the record allows).
    const int64_t length = ExtendedPieceSetHeader::EncodedLengthFor(LoadLE32(fixed + 12));
    // A record longer than the file stays Short and is reported below as Damaged, with the
    // CutShort fault.
    if (length <= fileSize) {
      std::vector<uint8_t> whole(static_cast<std::size_t>(length));
      std::memcpy(whole.data(), fixed, have);
      // Continues where the first read stopped, without a seek, so nothing may move the stream in
      // between.
      firstPiece.ReadBuffer(whole.data() + have, static_cast<int32_t>(length - static_cast<int64_t>(have)));
      decoded = ExtendedPieceSetHeader::DecodeFrom(whole.data(), whole.size(), extended, &problem);
    }
  }
  switch (decoded) {
    case ExtendedPieceSetHeader::Decoded::NotExtended:
      // Shorter than the classic record, or neither signature.
      problem.Fault = have < static_cast<std::size_t>(HeaderSize) ? HeaderFault::TooShort : HeaderFault::NoSignature;
      return SetHeaderRead::NotPieceSet;
    case ExtendedPieceSetHeader::Decoded::Short:
    case ExtendedPieceSetHeader::Decoded::Damaged:
      return SetHeaderRead::Damaged;
    case ExtendedPieceSetHeader::Decoded::Ok:
      break;
  }
  header = SetHeader::FromExtended(extended);
  return SetHeaderRead::Ok;
}

}  // namespace partexa
