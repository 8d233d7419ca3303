// The recovery piece header: layout, length rule, every prefix rejected,
// every flipped byte caught, and the field checks.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "partexa/platform/coding.h"
#include "partexa/recovery/header.h"

namespace partexa::recovery {
namespace {

// Checks how a recovery piece's header is written, read back and refused, starting from one valid
// sample. Tests that change a field do so before Encode, so the header's own checksum is right and
// the field checks have to refuse it. Tests that change the encoded bytes leave the checksum
// stale, so they show what is caught by it or before it. Besides DecodeFrom, LengthFromPrefix is
// tested, which gives the full length from the start of a header or 0 when it refuses it.
RecoveryHeader Sample() {
  RecoveryHeader h;
  for (uint8_t i = 0; i < 16; ++i) h.SetId[i] = static_cast<uint8_t>(0xA0 + i);
  h.SourceSize = 1000;
  h.PieceSize = 300;
  h.SetBytes = 1017;  // 4 pieces: 300, 300, 300, 117
  // Four data pieces in two groups of two, each group with two recovery pieces: 2 x 2 = 4 in all.
  h.DataCount = 4;
  h.GroupCount = 2;
  h.GroupParity = 2;
  h.RecoveryCount = 4;
  // Counted from 1, while Group, GroupFirst and Row count from 0. Group 1, row 0 comes after group
  // 0's two recovery pieces, so its index is 1 x 2 + 0 + 1 = 3.
  h.Index = 3;
  h.Group = 1;
  h.GroupFirst = 2;
  h.GroupData = 2;
  h.Row = 0;
  h.StripeSize = 65536;
  h.Flags = kFlagSourceDigest;
  h.SourceHash.fill(0x55);
  for (uint32_t i = 0; i < h.DataCount; ++i) h.DataHashes.push_back(Sha256Of(&i, sizeof i));
  // Hashes one byte where the data digests hash four, so the two lists differ and a mix-up would
  // show.
  for (uint32_t i = 0; i < h.RecoveryCount; ++i) h.RecoveryHashes.push_back(Sha256Of(&i, 1));
  return h;
}

std::vector<uint8_t> Encode(const RecoveryHeader& h) {
  // EncodeTo receives no size, so the buffer must already have the full encoded length.
  std::vector<uint8_t> bytes(h.EncodedLength());
  h.EncodeTo(bytes.data());
  return bytes;
}

TEST(RecoveryHeaderTest, RoundTripAndLayout) {
  const RecoveryHeader h = Sample();
  const std::vector<uint8_t> bytes = Encode(h);
  // 128 + 288 = 416 bytes: four data digests, four recovery digests and the header's own checksum.
  ASSERT_EQ(bytes.size(), 128u + 32u * (4 + 4 + 1));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<uint8_t>{'P', 'X', 'R', 'E', 'C', 'O', 'V', 0x1A}));
  EXPECT_EQ(LoadLE16(&bytes[8]), 2);
  EXPECT_EQ(LoadLE16(&bytes[10]), 1);  // the source's digest recorded
  // The header records its own total length, checksum included.
  EXPECT_EQ(LoadLE32(&bytes[12]), bytes.size());
  EXPECT_EQ(bytes[16], 0xA0);
  EXPECT_EQ(LoadLE64(&bytes[32]), 1000u);
  EXPECT_EQ(LoadLE64(&bytes[48]), 300u);
  EXPECT_EQ(LoadLE32(&bytes[64]), 3u);
  EXPECT_EQ(LoadLE32(&bytes[84]), 2u);
  EXPECT_EQ(bytes[96], 0x55);
  // The last 32 bytes: the SHA-256 of all that comes before.
  const Digest self = Sha256Of(bytes.data(), bytes.size() - 32);
  EXPECT_TRUE(std::equal(self.begin(), self.end(), bytes.end() - 32));

  const std::optional<RecoveryHeader> back = RecoveryHeader::DecodeFrom(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->SetId, h.SetId);
  EXPECT_EQ(back->SetBytes, h.SetBytes);
  EXPECT_EQ(back->Index, h.Index);
  EXPECT_EQ(back->GroupFirst, h.GroupFirst);
  EXPECT_EQ(back->StripeSize, h.StripeSize);
  EXPECT_EQ(back->DataHashes, h.DataHashes);
  EXPECT_EQ(back->RecoveryHashes, h.RecoveryHashes);
  EXPECT_EQ(back->SourceHash, h.SourceHash);
  EXPECT_EQ(back->SourceForm(), SourceDigestForm::Chunked);
  // The fixed part is enough to learn the whole length, so a reader can size its buffer before it
  // has the digests.
  EXPECT_EQ(RecoveryHeader::LengthFromPrefix(bytes.data(), RecoveryHeader::kFixedLength), bytes.size());
}

// Version 1 (the whole source's SHA-256, no flags) is still read; version 2
// takes one flag, and without it no source digest.
TEST(RecoveryHeaderTest, VersionsAndTheirFlags) {
  struct Case {
    const char* name;
    uint16_t version, flags;
    bool zeroSource;
    std::optional<SourceDigestForm> form;  // nullopt: refused
    HeaderFault fault;
  };
  const std::vector<Case> cases = {
      {"version 1", 1, 0, false, SourceDigestForm::Whole, HeaderFault::None},
      {"version 1 with a flag", 1, 1, false, std::nullopt, HeaderFault::OtherVersion},
      {"version 2 with the digest", 2, 1, false, SourceDigestForm::Chunked, HeaderFault::None},
      {"version 2 without it", 2, 0, true, SourceDigestForm::None, HeaderFault::None},
      {"version 2 without it but a digest", 2, 0, false, std::nullopt, HeaderFault::Fields},
      {"version 2, an unknown flag", 2, 3, false, std::nullopt, HeaderFault::OtherVersion},
      {"version 3", 3, 0, true, std::nullopt, HeaderFault::OtherVersion},
  };
  for (const Case& c : cases) {
    RecoveryHeader h = Sample();
    h.Version = c.version;
    h.Flags = c.flags;
    // Without the flag, version 2 accepts a header only if the digest field is zero, and Sample
    // fills it.
    if (c.zeroSource) h.SourceHash = Digest{};
    const std::vector<uint8_t> bytes = Encode(h);
    HeaderFault fault = HeaderFault::None;
    std::string why;
    const std::optional<RecoveryHeader> back = RecoveryHeader::DecodeFrom(bytes.data(), bytes.size(), &why, &fault);
    EXPECT_EQ(back.has_value(), c.form.has_value()) << c.name << ": " << why;
    EXPECT_EQ(fault, c.fault) << c.name;
    if (back && c.form) {
      EXPECT_EQ(back->SourceForm(), *c.form) << c.name;
      // Encoding the decoded header again gives the same bytes, so an old version is not silently
      // raised to the new one.
      EXPECT_TRUE(Encode(*back) == bytes) << c.name;
    }
    // An unknown version or flag already stops the prefix check. A fault in the fields is found
    // later by the full decode, so the length is still given for it.
    EXPECT_EQ(RecoveryHeader::LengthFromPrefix(bytes.data(), bytes.size()) != 0,
              c.fault != HeaderFault::OtherVersion)
        << c.name;
  }
}

TEST(RecoveryHeaderTest, EveryPrefixAndLongerInputRejected) {
  std::vector<uint8_t> bytes = Encode(Sample());
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(RecoveryHeader::DecodeFrom(bytes.data(), n)) << n;
  }
  // One byte too many is refused as well: the input must have exactly the encoded length.
  bytes.push_back(0);
  EXPECT_FALSE(RecoveryHeader::DecodeFrom(bytes.data(), bytes.size()));
}

TEST(RecoveryHeaderTest, EveryFlippedByteCaught) {
  const std::vector<uint8_t> good = Encode(Sample());
  // The range includes the last 32 bytes, so damage to the checksum itself is caught too.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0x01;
    EXPECT_FALSE(RecoveryHeader::DecodeFrom(bad.data(), bad.size())) << "byte " << i;
  }
}

// Headers that carry a correct checksum but fields no writer makes.
TEST(RecoveryHeaderTest, FieldsOutOfRangeRejected) {
  // Four pieces of 300 bytes hold 901 to 1200 bytes: 900 would fit in three and 1201 would need
  // five. A parity of 254 with the group's two data pieces makes 256 shards. Some edits break more
  // than one rule, so the test asks for a reason but not for a particular one.
  const std::vector<std::pair<const char*, std::function<void(RecoveryHeader&)>>> cases = {
      {"index 0", [](RecoveryHeader& h) { h.Index = 0; }},
      {"index beyond count", [](RecoveryHeader& h) { h.Index = 5; }},
      {"piece size 0", [](RecoveryHeader& h) { h.PieceSize = 0; }},
      {"set bytes too many", [](RecoveryHeader& h) { h.SetBytes = 1201; }},
      {"set bytes too few", [](RecoveryHeader& h) { h.SetBytes = 900; }},
      {"group beyond count", [](RecoveryHeader& h) { h.Group = 2; }},
      {"more groups than pieces", [](RecoveryHeader& h) { h.GroupCount = 5; }},
      {"group start wrong", [](RecoveryHeader& h) { h.GroupFirst = 1; }},
      {"group size wrong", [](RecoveryHeader& h) { h.GroupData = 3; }},
      {"row beyond parity", [](RecoveryHeader& h) { h.Row = 2; }},
      {"count not groups x parity", [](RecoveryHeader& h) { h.GroupParity = 1; }},
      {"more than 255 shards", [](RecoveryHeader& h) { h.GroupParity = 254; }},
      {"stripe 0", [](RecoveryHeader& h) { h.StripeSize = 0; }},
  };
  for (const auto& [name, edit] : cases) {
    // A fresh sample for each case, so the edits do not add up.
    RecoveryHeader h = Sample();
    edit(h);
    const std::vector<uint8_t> bytes = Encode(h);
    std::string why;
    EXPECT_FALSE(RecoveryHeader::DecodeFrom(bytes.data(), bytes.size(), &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

TEST(RecoveryHeaderTest, OtherVersionAndSignatureNamed) {
  std::vector<uint8_t> bytes = Encode(Sample());
  std::string why;
  // The checksum is now wrong too, yet the message must name the version: it is examined first, so
  // a newer format is not reported as damage.
  bytes[8] = 3;
  EXPECT_FALSE(RecoveryHeader::DecodeFrom(bytes.data(), bytes.size(), &why));
  EXPECT_NE(why.find("version"), std::string::npos);
  // The version is still 3, so naming the signature shows that it is examined before the version.
  bytes[0] = 'Q';
  EXPECT_FALSE(RecoveryHeader::DecodeFrom(bytes.data(), bytes.size(), &why));
  EXPECT_NE(why.find("signature"), std::string::npos);
}

TEST(RecoveryHeaderTest, HugeCountsNeverAllocated) {
  std::vector<uint8_t> bytes = Encode(Sample());
  // 4294967295 digests of 32 bytes would take almost 128 GiB.
  StoreLE32(&bytes[56], 0xFFFFFFFF);  // data pieces
  // The count is refused from the prefix, before a caller could use the length to allocate memory.
  EXPECT_EQ(RecoveryHeader::LengthFromPrefix(bytes.data(), bytes.size()), 0u);
  EXPECT_FALSE(RecoveryHeader::DecodeFrom(bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace partexa::recovery
