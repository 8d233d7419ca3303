/*
 * Checks the PPM coder through its public calls: exact bytes of small streams, refusal of bad
 * headers and arguments, the edges of input and output areas, round trips, and recorded digests.
 * Small helpers wrap the calls in byte vectors and turn a result of zero or less into an empty
 * vector, so the tests compare whole vectors. Larger data comes either from system files, which
 * differ between machines and so serve only relative checks, or from integer generators that give
 * the same bytes everywhere and feed the digests. RoundTrip runs both directions on one coder and
 * reads its restart count after each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "partexa/ppm/coder.h"
#include "partexa/ppm/ppm.h"

namespace partexa::ppm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Leaves room for data that grows: 256 bytes get 256 + 12 + 50 = 318, enough for the 311 that 256
// distinct values take. The constant 50 carries short inputs, where length / 20 is zero.
size_t CompressCapacity(size_t length) { return length + length / 20 + 50; }

Bytes Compress(const Bytes& in, int megabytes, int order) {
  Bytes out(CompressCapacity(in.size()));
  const int32_t n = PpmCompress(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                static_cast<int32_t>(out.size()), megabytes, order);
  // A failed call gives an empty vector. That cannot be mistaken for a packed empty input, which
  // still takes 9 bytes.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Decodes into an area of `capacity` bytes; returns the call's result.
int32_t DecompressInto(const Bytes& stream, Bytes& out, size_t capacity) {
  out.assign(capacity, 0);
  const int32_t n = PpmDecompress(stream.data(), static_cast<int32_t>(stream.size()), out.data(),
                                  static_cast<int32_t>(out.size()));
  // Zero or less leaves the vector empty, so callers that must tell results apart look at the
  // returned number, not at the size.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return n;
}

// A few megabytes of real files found on every build machine: C headers or
// large programs, sorted by path and concatenated.
Bytes Corpus(const std::string& folder, const std::string& extension, uintmax_t minSize,
             size_t want) {
  std::vector<std::filesystem::path> files;
  // With an error code the iterator's constructor does not throw on a missing folder but gives an
  // empty range. The corpus is then empty, and the size check in the round trip test reports it.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, ec)) {
    // is_regular_file follows links, so links need their own test; otherwise a program with
    // several linked names would enter the corpus more than once.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    // An empty extension accepts every name, which is how programs without a suffix are picked.
    if (!extension.empty() && entry.path().extension() != extension) continue;
    if (entry.file_size(ec) < minSize) continue;
    files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting gives the same corpus on each run over the same files.
  std::sort(files.begin(), files.end());
  Bytes data;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    data.insert(data.end(), std::istreambuf_iterator<char>(in), {});
    if (data.size() >= want) break;
  }
  // The loop stops only after a whole file has been added, so the data can overshoot and is cut to
  // exactly the wanted size.
  if (data.size() > want) data.resize(want);
  return data;
}

const Bytes& TextCorpus() {
  // Built on first use and kept for the whole run, so the folder is walked once and other tests
  // can hold references or pointers to it. The limit 2 << 20 is 2097152 bytes.
  static const Bytes text = Corpus("/usr/include", ".h", 0, 2 << 20);
  return text;
}

const Bytes& BinaryCorpus() {
  // The 100 KiB minimum skips small scripts and tools, so fewer and larger programs fill the 2
  // MiB.
  static const Bytes bin = Corpus("/usr/bin", "", 100 * 1024, 2 << 20);
  return bin;
}

// ---- Known streams --------------------------------------------------------

TEST(PpmVectors, EmptyInputAtFastLevel) {
  EXPECT_EQ(Compress({}, 10, 2), (Bytes{0x91, 0x60, 0x00, 0x00, 0xFF, 0x28, 0x2C, 0x1B, 0x00}));
}

TEST(PpmVectors, ShortWordsAtFastLevel) {
  EXPECT_EQ(Compress(FromString("abracadabra"), 10, 2),
            (Bytes{0x91, 0x60, 0x00, 0x00, 0x79, 0x98, 0x02, 0xB5, 0x18, 0x3F, 0xA9, 0xE0, 0x66,
                   0xC4, 0x70, 0x00}));
  EXPECT_EQ(Compress(Bytes{0x61}, 10, 2),
            (Bytes{0x91, 0x60, 0x00, 0x00, 0x7A, 0x1A, 0x21, 0x6D, 0x00, 0x00}));
}

// One setting with the first two header bytes it must produce. The low half of header0 is order -
// 1; the high half of header0 and the low half of header1 are megabytes - 1. For 25 MB and order
// 5: 0x84 gives order 4 + 1, and 0x8 with 0x1 above it gives 0x18 = 24, plus 1.
struct Level {
  int megabytes;
  int order;
  uint8_t header0;
  uint8_t header1;
};
constexpr Level kLevels[] = {{10, 2, 0x91, 0x60}, {25, 5, 0x84, 0x61}, {100, 13, 0x3C, 0x66}};

TEST(PpmVectors, EveryByteValueOnceGives311BytesAtEachLevel) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (const Level& level : kLevels) {
    SCOPED_TRACE(level.order);
    const Bytes stream = Compress(all, level.megabytes, level.order);
    // Four header bytes and 307 bytes of code: no value occurs twice, so nothing can be predicted
    // and the stream outgrows its input.
    ASSERT_EQ(stream.size(), 311u);
    EXPECT_EQ(stream[0], level.header0);
    EXPECT_EQ(stream[1], level.header1);
    EXPECT_EQ(stream[2], 0);
    EXPECT_EQ(stream[3], 0);
    Bytes back;
    // The area is exactly as large as the data, which also shows that the end mark needs no room
    // in the output.
    EXPECT_EQ(DecompressInto(stream, back, all.size()), 256);
    EXPECT_EQ(back, all);
  }
}

TEST(PpmVectors, ThousandEqualBytesGive12Bytes) {
  const Bytes run(1000, 'a');
  const Bytes stream = Compress(run, 10, 2);
  EXPECT_EQ(stream.size(), 12u);
  Bytes back;
  EXPECT_EQ(DecompressInto(stream, back, run.size()), 1000);
  EXPECT_EQ(back, run);
}

TEST(PpmVectors, LeadingZerosRideTheInitialChain) {
  // The contexts built for a zero history predict zeros from the start.
  const Bytes zeros(1000, 0);
  // The bound is the size that a run of 1000 'a' takes in the test above, so zeros must do
  // strictly better than another repeated byte.
  EXPECT_LT(Compress(zeros, 10, 2).size(), 12u);
  EXPECT_LT(Compress(zeros, 100, 13).size(), 12u);
}

TEST(PpmDecode, StreamCutShortReadsAsAllOnes) {
  const Bytes stream = Compress(FromString("hello world"), 10, 2);
  // Keeps the longest prefix below, 8 bytes, a real cut and not the whole stream.
  ASSERT_GT(stream.size(), 8u);
  const struct {
    size_t keep;
    int32_t decoded;
  } cases[] = {{4, 0}, {6, 0}, {8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(c.keep));
    Bytes back;
    EXPECT_EQ(DecompressInto(cut, back, 11), c.decoded);
    if (c.decoded == 1) {
      EXPECT_EQ(back[0], 'h');
    }
  }
}

TEST(PpmDecode, RejectsBadHeaders) {
  const Bytes good = Compress(FromString("hello world"), 10, 2);
  Bytes out(64);
  auto decode = [&](Bytes stream) {
    return PpmDecompress(stream.data(), static_cast<int32_t>(stream.size()), out.data(),
                         static_cast<int32_t>(out.size()));
  };
  // The untouched stream must decode first, or the zeros expected below would prove nothing about
  // the changed byte.
  ASSERT_EQ(decode(good), 11);
  const struct {
    const char* what;
    int index;
    uint8_t value;
  } cases[] = {
      {"variant 5", 1, 0x50}, {"variant 7", 1, 0x70}, {"third byte", 2, 0x01},
      {"fourth byte", 3, 0x80}, {"order 1", 0, 0x90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so exactly one header byte is wrong. For "order 1" the
    // value 0x90 keeps the arena half of 0x91 and clears only the order half.
    Bytes bad = good;
    bad[c.index] = c.value;
    EXPECT_EQ(decode(bad), 0);
  }
  // Lengths 0 to 3 are shorter than the header. For length 0 the vector's data pointer may be
  // null.
  for (size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))), 0);
  }
}

TEST(PpmCompressArgs, RejectsParametersOutsideTheHeader) {
  const Bytes in = FromString("hello world");
  Bytes out(CompressCapacity(in.size()));
  const int32_t len = static_cast<int32_t>(in.size());
  const int32_t cap = static_cast<int32_t>(out.size());
  // The header holds order - 1 in four bits and megabytes - 1 in eight. Order 17 would need 16 and
  // 257 MB would need 256, one more than each field can hold; order 1 and 0 MB lie below the
  // lowest accepted values.
  EXPECT_EQ(PpmCompress(in.data(), len, out.data(), cap, 10, 1), 0);
  EXPECT_EQ(PpmCompress(in.data(), len, out.data(), cap, 10, 17), 0);
  EXPECT_EQ(PpmCompress(in.data(), len, out.data(), cap, 0, 2), 0);
  EXPECT_EQ(PpmCompress(in.data(), len, out.data(), cap, 257, 2), 0);
  EXPECT_EQ(PpmCompress(in.data(), -1, out.data(), cap, 10, 2), 0);
  // The header fields round-trip at their extremes.
  for (int mb : {1, 256}) {
    for (int order : {2, 16}) {
      const int32_t n = PpmCompress(in.data(), len, out.data(), cap, mb, order);
      ASSERT_GT(n, 4);
      EXPECT_EQ(out[0] & 15, order - 1);
      // Joins the two halves of the arena size; the mask drops the variant, which the shift moves
      // above bit 7. For 256 MB the bytes give 15 | 0x6F0 = 0x6FF, and the mask leaves 255.
      EXPECT_EQ(((out[0] >> 4) | (out[1] << 4)) & 255, mb - 1);
      Bytes stream(out.begin(), out.begin() + n), back;
      EXPECT_EQ(DecompressInto(stream, back, in.size()), len);
      EXPECT_EQ(back, in);
    }
  }
}

// ---- Bounds ---------------------------------------------------------------

TEST(PpmBounds, CompressionNeverWritesPastItsArea) {
  const Bytes in = FromString("abracadabra abracadabra");
  const Bytes full = Compress(in, 10, 2);
  ASSERT_GT(full.size(), 4u);
  // Starts at the bare header size and ends one byte above the full size, so the exact fit and
  // both its neighbours are tried.
  for (size_t cap = 4; cap <= full.size() + 1; ++cap) {
    SCOPED_TRACE(cap);
    // The coder is told only `cap`; the 16 bytes behind it are guards whose pattern must survive.
    Bytes out(cap + 16, 0xEE);
    const int32_t n = PpmCompress(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                  static_cast<int32_t>(cap), 10, 2);
    // The result is all or nothing: one byte too few gives 0, not a shortened length.
    EXPECT_EQ(n, cap >= full.size() ? static_cast<int32_t>(full.size()) : 0);
    for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
}

TEST(PpmBounds, RandomBytesFitTheStandardArea) {
  uint32_t x = 12345;
  Bytes in(256 << 10);
  for (auto& b : in) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte, since the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(x >> 24);
  }
  for (const Level& level : kLevels) {
    const Bytes stream = Compress(in, level.megabytes, level.order);
    // A non-empty stream means the data fitted: 262144 input bytes are allowed 262144 + 13107 + 50
    // = 275301.
    ASSERT_FALSE(stream.empty());
    Bytes back;
    EXPECT_EQ(DecompressInto(stream, back, in.size()), static_cast<int32_t>(in.size()));
    EXPECT_EQ(back, in);
  }
}

TEST(PpmBounds, DecompressionRefusesMoreThanItsArea) {
  const Bytes in = FromString("hello world");
  const Bytes stream = Compress(in, 10, 2);
  // All three areas are smaller than the 11 decoded bytes; 10 is the closest miss. The call must
  // give 0 there, not the part that fitted.
  for (size_t cap : {size_t{0}, size_t{1}, size_t{10}}) {
    SCOPED_TRACE(cap);
    Bytes out(cap + 8, 0xEE);
    EXPECT_EQ(PpmDecompress(stream.data(), static_cast<int32_t>(stream.size()), out.data(),
                            static_cast<int32_t>(cap)),
              0);
    for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  }
  Bytes back;
  EXPECT_EQ(DecompressInto(stream, back, 100), 11);  // a larger area is fine
}

TEST(PpmBounds, EndlessStreamStopsAtTheArea) {
  // Zero code bytes keep choosing the most likely symbol and never code the
  // end mark: the decoder must give up once the area is full.
  for (uint8_t order0 : {uint8_t{0x91}, uint8_t{0x9F}}) {
    Bytes stream = {order0, 0x60, 0x00, 0x00};
    stream.resize(4 + 4096, 0x00);
    Bytes out(100 + 8, 0xEE);
    EXPECT_EQ(PpmDecompress(stream.data(), static_cast<int32_t>(stream.size()), out.data(), 100),
              0);
    for (size_t i = 100; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  }
}

TEST(PpmBounds, NeverReadsPastTheInput) {
  // The stream sits at the very end of its own heap block, so ASan reports
  // any read beyond it.
  const Bytes& text = TextCorpus();
  const Bytes full =
      Compress(Bytes(text.begin(), text.begin() + std::min<size_t>(text.size(), 20000)), 10, 5);
  // Cuts after the header, in the middle and one byte before the end, then the whole stream.
  for (size_t keep : {size_t{4}, full.size() / 2, full.size() - 1, full.size()}) {
    // An array of exactly `keep` bytes; a vector could own spare capacity behind its last element
    // and hide a read there.
    auto exact = std::make_unique<uint8_t[]>(keep);
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep), exact.get());
    Bytes out(30000);
    // The result is left unchecked because the cut streams may end anywhere; only the reads matter
    // here.
    PpmDecompress(exact.get(), static_cast<int32_t>(keep), out.data(),
                  static_cast<int32_t>(out.size()));
  }
}

// ---- Round trips on real data ----------------------------------------------

struct RoundTripResult {
  Bytes stream;
  uint32_t compressRestarts;
  uint32_t decompressRestarts;
  bool same;
};

// Packs and unpacks with one coder object, so the second call also has to cope with the state left
// by the first.
RoundTripResult RoundTrip(const Bytes& in, int megabytes, int order) {
  PpmCoder coder;
  RoundTripResult r;
  r.stream.resize(CompressCapacity(in.size()));
  const int32_t n = coder.Compress(in.data(), static_cast<int32_t>(in.size()), r.stream.data(),
                                   static_cast<int32_t>(r.stream.size()), megabytes, order);
  r.stream.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // Must be read before Decompress runs on the same coder. The tests expect equal counts for both
  // directions, which holds only if each call counts afresh.
  r.compressRestarts = coder.Restarts();
  Bytes back(in.size());
  const int32_t m = coder.Decompress(r.stream.data(), static_cast<int32_t>(r.stream.size()),
                                     back.data(), static_cast<int32_t>(back.size()));
  r.decompressRestarts = coder.Restarts();
  // Both checks are needed: `back` starts as zeros at full size and is not trimmed, so a decode
  // that stopped early in front of trailing zeros would still compare equal.
  r.same = m == static_cast<int32_t>(in.size()) && back == in;
  return r;
}

class PpmRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(PpmRoundTrip, TextAndProgramsAtEveryOrder) {
  const int order = GetParam();
  for (const Bytes* corpus : {&TextCorpus(), &BinaryCorpus()}) {
    ASSERT_GT(corpus->size(), 100000u) << "corpus files missing";
    // At most 1 MiB of each corpus, since this body runs once for every order.
    const Bytes in(corpus->begin(), corpus->begin() + std::min<size_t>(corpus->size(), 1 << 20));
    const RoundTripResult r = RoundTrip(in, 25, order);
    ASSERT_FALSE(r.stream.empty());
    EXPECT_LT(r.stream.size(), in.size());
    EXPECT_TRUE(r.same);
  }
}

// The end of Range is exclusive, so the orders are 2 to 16, the same limits that the argument test
// checks.
INSTANTIATE_TEST_SUITE_P(Orders, PpmRoundTrip, ::testing::Range(2, 17));

TEST(PpmRestart, SmallArenasRestartAtTheSameSymbol) {
  const struct {
    const Bytes* corpus;
    int megabytes;
    int order;
  } cases[] = {
      {&TextCorpus(), 1, 5}, {&TextCorpus(), 1, 16}, {&TextCorpus(), 2, 8},
      {&BinaryCorpus(), 1, 2}, {&BinaryCorpus(), 1, 13}, {&BinaryCorpus(), 2, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.megabytes << " MB, order " << c.order);
    const RoundTripResult r = RoundTrip(*c.corpus, c.megabytes, c.order);
    // At least two restarts show that the model also recovers after having been restarted once.
    EXPECT_GE(r.compressRestarts, 2u);
    // The decoder rebuilds the model from the symbols it decodes, so it has to run out of memory
    // and restart as often as the encoder did.
    EXPECT_EQ(r.decompressRestarts, r.compressRestarts);
    EXPECT_TRUE(r.same);
  }
}

// ---- Pinned streams ----------------------------------------------------------
//
// Streams of deterministic data, recorded from this coder. The data is large
// enough to halve contexts, hit after masked escapes, exhaust small arenas and
// restart; any change to these digests changes the stored format.

// Pseudo-text: words from a small vocabulary in a skewed order, with
// punctuation and line breaks, then a stretch of little-endian records.
Bytes SyntheticData(size_t size) {
  static const char* const kWords[] = {
      "the",    "of",     "and",     "stream", "model",   "context", "symbol", "range",
      "coder",  "arena",  "unit",    "escape", "state",   "order",   "block",  "file",
      "piece",  "return", "static",  "const",  "uint32_t", "if",     "else",   "for",
      "while",  "struct", "include", "define", "void",    "int",     "char",   "size"};
  Bytes out;
  out.reserve(size);
  // The seed must not be zero: the shifts and xors below would then give zero for ever.
  uint32_t x = 2463534242u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  // Three quarters of the data are words, 1125000 of 1500000 bytes; the last word and its
  // separator may run past that mark.
  while (out.size() < size * 3 / 4) {
    const uint32_t r = next();
    // Multiplying two numbers from 0 to 31 favours small results: 16 and 8 give 128 / 32 = 4. The
    // largest is 961 / 32 = 30, so the index stays inside the 32 words.
    const size_t w = (r % 32) * ((r >> 8) % 32) / 32;  // skewed towards the front
    for (const char* p = kWords[w]; *p != 0; ++p) out.push_back(static_cast<uint8_t>(*p));
    // Uses bits 16 to 19, apart from those that chose the word. On average one separator in 16 is
    // a line break, one is a semicolon and the rest are spaces.
    const uint32_t sep = (r >> 16) % 16;
    out.push_back(sep == 0 ? '\n' : (sep == 1 ? ';' : ' '));
  }
  uint32_t id = 0;
  while (out.size() < size) {
    const uint32_t r = next();
    // Mixes easy and hard columns: a 16-bit counter with its low byte first, two zeros, two values
    // below 16, a constant and one random byte. Changing any column changes the digests.
    const uint8_t record[8] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0,
                               static_cast<uint8_t>(r & 0x0F), static_cast<uint8_t>(r >> 28),
                               0xFF, static_cast<uint8_t>(r >> 8)};
    out.insert(out.end(), record, record + 8);
    ++id;
  }
  // The last record may cross the end, because the text before it does not stop at a multiple of
  // eight.
  out.resize(size);
  return out;
}

// 64-bit FNV-1a: xor first, then multiply, with the product wrapping modulo 2^64. The order of the
// bytes counts, so two swapped bytes change the digest as well.
uint64_t Fnv1a(const Bytes& b) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t v : b) {
    h ^= v;
    h *= 1099511628211ull;
  }
  return h;
}

// A pinned stream: the packed size and digest of `data` at one arena size
// and order, and whether the model restarts on the way.
struct PinnedCase {
  int megabytes;
  int order;
  size_t size;
  uint64_t digest;
  bool restarts;
};

// Taking the array by reference lets the compiler deduce N, so a table can grow without a separate
// count.
template <size_t N>
void ExpectPinned(const Bytes& data, const PinnedCase (&cases)[N]) {
  for (const PinnedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.megabytes << " MB, order " << c.order);
    const RoundTripResult r = RoundTrip(data, c.megabytes, c.order);
    // Checked apart from the digest: if this holds while the digest fails, the coder still agrees
    // with itself but its format has changed.
    EXPECT_TRUE(r.same);
    EXPECT_EQ(r.compressRestarts > 0, c.restarts);
    EXPECT_EQ(r.decompressRestarts, r.compressRestarts);
    EXPECT_EQ(r.stream.size(), c.size);
    EXPECT_EQ(Fnv1a(r.stream), c.digest);
  }
}

TEST(PpmPinned, SyntheticStreamsAreStable) {
  const Bytes data = SyntheticData(1500000);
  const PinnedCase cases[] = {
      {10, 2, 346245, 0x76645823115ac252ull, false},
      {25, 5, 324878, 0x888d9953a7a4c099ull, false},
      {100, 13, 334886, 0x174e9577a8ef37f6ull, false},
      {1, 4, 313303, 0x1a803e5b63e104d0ull, true},
      {1, 16, 342615, 0x729e5b86e4b26e2dull, true},
  };
  ExpectPinned(data, cases);
}

// Noise over an alphabet of `symbols` byte values: every symbol escapes
// through the largest contexts, whose masked sums and searches take the
// coder's vector walks (from 32 states on) or its plain loops (below).
Bytes Noise(size_t size, uint32_t symbols) {
  Bytes out(size);
  uint32_t x = 88172645u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Spreads the symbols over the byte range. For 40 symbols the step is 256 / 40 = 6, giving 0,
    // 6, ... 234; for 33 it is 7, up to 224; for 256 it is 1. The products stay below 256, so no
    // two symbols fall together.
    b = static_cast<uint8_t>((x >> 8) % symbols * (256 / symbols));
  }
  return out;
}

TEST(PpmPinned, NoiseStreamsAreStable) {
  const struct {
    size_t size;
    uint32_t symbols;
    int megabytes;
    int order;
    size_t streamSize;
    uint64_t digest;
  } cases[] = {
      {300000, 256, 10, 2, 309499, 0x7703662ee2a78fd8ull},
      {300000, 256, 25, 5, 309551, 0xaa712ac0a086709eull},
      {200000, 256, 100, 13, 206055, 0xd45b00e7e058b322ull},
      {300000, 40, 25, 5, 207233, 0x353d1aa547b60e07ull},
      {400000, 33, 1, 3, 261397, 0x3b787eece3bdcc3eull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.symbols << " symbols, " << c.megabytes << " MB, order "
                                    << c.order);
    const RoundTripResult r = RoundTrip(Noise(c.size, c.symbols), c.megabytes, c.order);
    EXPECT_TRUE(r.same);
    EXPECT_EQ(r.stream.size(), c.streamSize);
    EXPECT_EQ(Fnv1a(r.stream), c.digest);
  }
}

// Text and noise in turns: the encoder fetches contexts ahead only while
// bytes keep escaping (the noise), so it starts and stops that four times;
// the 1 MB arena restarts the model under it.
TEST(PpmPinned, TextAndNoiseInTurnsAreStable) {
  const Bytes text = SyntheticData(40000);
  const Bytes noise = Noise(160000, 256);
  Bytes data;
  // Each turn repeats the same 40000 bytes of text but takes a new quarter of the noise, so the
  // model can reuse what it learned from the text and never meets the same noise again. The total
  // is 320000 bytes.
  for (int k = 0; k < 4; ++k) {
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), noise.begin() + 40000 * k, noise.begin() + 40000 * (k + 1));
  }
  const PinnedCase cases[] = {
      {10, 2, 199619, 0xbf3ee4ee66111ff7ull, false},
      {25, 5, 187053, 0xfd8d013b815faa44ull, false},
      {100, 13, 179400, 0x0d8da1f1539e6350ull, false},
      {1, 5, 202380, 0x25cbd1a720463515ull, true},
  };
  ExpectPinned(data, cases);
}

TEST(PpmCoderState, CodersOnTwoThreadsGiveTheSameStreams) {
  const Bytes data = SyntheticData(400000);
  // The reference is made before any thread starts, so it cannot be affected by a second coder
  // running.
  Bytes alone(CompressCapacity(data.size()));
  const int32_t n = PpmCompress(data.data(), static_cast<int32_t>(data.size()), alone.data(),
                                static_cast<int32_t>(alone.size()), 1, 8);
  ASSERT_GT(n, 0);
  alone.resize(static_cast<size_t>(n));
  Bytes streams[2];
  Bytes backs[2];
  // Each thread writes only the slots of its own index and merely reads `data`, so no lock is
  // needed. The results are read after both joins.
  auto work = [&](int i) {
    streams[i] = Compress(data, 1, 8);
    DecompressInto(streams[i], backs[i], data.size());
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(streams[i], alone);
    EXPECT_EQ(backs[i], data);
  }
}

TEST(PpmCoderState, IndependentCodersGiveIdenticalStreams) {
  const Bytes in(TextCorpus().begin(),
                 TextCorpus().begin() + std::min<size_t>(TextCorpus().size(), 300000));
  PpmCoder a;
  // Both areas start as zeros and are compared whole below, so the bytes behind the stream must
  // match too.
  Bytes first(CompressCapacity(in.size())), second(first.size());
  const int32_t n1 = a.Compress(in.data(), static_cast<int32_t>(in.size()), first.data(),
                                static_cast<int32_t>(first.size()), 1, 6);
  // Reusing the same coder, after other data filled its arena, starts again
  // from a clean arena and tables.
  Bytes other(200000);
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  Bytes scratch(CompressCapacity(other.size()));
  // Has to succeed, or the coder might not have been filled with foreign data before its reuse.
  ASSERT_GT(a.Compress(other.data(), static_cast<int32_t>(other.size()), scratch.data(),
                       static_cast<int32_t>(scratch.size()), 1, 6),
            0);
  const int32_t n2 = a.Compress(in.data(), static_cast<int32_t>(in.size()), second.data(),
                                static_cast<int32_t>(second.size()), 1, 6);
  ASSERT_GT(n1, 0);
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(first, second);
  // The free function must agree with the reused coder, so a stream does not depend on which entry
  // point made it.
  EXPECT_EQ(PpmCompress(in.data(), static_cast<int32_t>(in.size()), second.data(),
                        static_cast<int32_t>(second.size()), 1, 6),
            n1);
  EXPECT_EQ(first, second);
}


}  // namespace
}  // namespace partexa::ppm
