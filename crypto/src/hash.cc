/*
 * Implements message digests and also turns a digest into a data transform inside a chain of
 * protections. A pass starts with BeginAction, which resets the hash state, goes through
 * ProcessChunk for the data, and closes with EndAction, which either completes the digest or
 * resets the state again. ProcessChunk drives Feed and Finish, and these reach the algorithm
 * through CompressBlock, the step in which MD4 and RIPEMD-128 differ. The chaining value is kept
 * as little-endian bytes and carries over from one Feed and Finish pair to the next, so the order
 * of calls decides the output.
 */
#include "partexa/crypto/hash.h"

#include <bit>
#include <cstring>

#include "partexa/platform/memory.h"
#include "partexa/platform/coding.h"

namespace partexa::crypto {

namespace {

// The standard start values of MD4, which RIPEMD-128 shares. Stored little-endian, the first word
// becomes the bytes 01 23 45 67.
constexpr uint32_t kInit[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};


inline uint32_t F1(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// A bitwise choice: where x has a 1 the bit comes from y, elsewhere from z. With x=0xF0, y=0xAA,
// z=0xCC the low byte is 0xA0 | 0x0C = 0xAC.
inline uint32_t F2(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t F3(uint32_t x, uint32_t y, uint32_t z) { return (x | ~y) ^ z; }
// The same kind of choice as F2, but z is the selector: a 1 in z takes the bit from x, a 0 takes
// it from y.
inline uint32_t F4(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
// Bitwise majority: a result bit is 1 when at least two inputs have it set. 0xF0, 0xAA and 0xCC
// give 0xE8.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }

// Overwrites the variable passed as a, so callers rotate the four names instead of moving values;
// after four steps the roles are back where they began. The sum wraps modulo 2^32 and has to stay
// unsigned, because std::rotl accepts no signed type.
#define STEP(f, a, b, c, d, xk, s) a = std::rotl(a + f(b, c, d) + (xk), s)

// The digests of the shared test block.
constexpr uint8_t kMd4Expected[16] = {
    0x25, 0xEA, 0xBF, 0xCC, 0x8C, 0xC9, 0x6F, 0xD9,
    0x2D, 0xCF, 0x7E, 0xBD, 0x7F, 0x87, 0x7C, 0x7C};
constexpr uint8_t kRipeMd128Expected[16] = {
    0xCF, 0xA0, 0x32, 0xCF, 0xD0, 0x8F, 0x87, 0x3A,
    0x78, 0xDF, 0x13, 0xE7, 0xEB, 0xCD, 0x98, 0x0F};

}  // namespace

// --- THash -------------------------------------------------------------------

const THashClass& THash::Class() {
  // The static is built on the first call and the same object is returned afterwards, so its
  // address can serve as the identity of the class. The lambda creates a fresh instance on each
  // call.
  static const THashClass c{"THash", [] { return Ref<THash>(MakeRef<THash>()); }};
  return c;
}

// Returns the test input itself, not a digest of it; the concrete hashes below supply real digest
// constants.
const uint8_t* THash::ExpectedDigest() const { return SharedTestBlock(); }

void THash::BeginAction(TProtectionAction action) {
  Start();
  // Must follow Start, which rewrites the hash state. The clock seed makes the bytes written by a
  // wipe differ from run to run instead of following from the fixed start values.
  if (action == actWipe) SeededFill(ClockSeed(), DigestBytes(), DigestSize());
  TProtection::BeginAction(action);
}

// Later links end first, the reverse of BeginAction. After actCalculate the finished digest stays
// readable in DigestBytes; after any other action Start discards the state the pass has built up.
void THash::EndAction(TProtectionAction action) {
  TProtection::EndAction(action);
  if (action == actCalculate) {
    Finish();
  } else {
    Start();
  }
}

void THash::ProcessChunk(void* buffer, int32_t size, TProtectionAction action) {
  // Later links run before this one, while for actDecode they run after it, at the end of the
  // method. With a chain A to B, encoding applies B then A, and decoding undoes A then B. Changing
  // one side alone would break the round trip.
  if (action != actDecode) TProtection::ProcessChunk(buffer, size, action);
  if (ActionEnabled(action)) {
    if (buffer == nullptr) return;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    const int32_t step = DigestSize();
    if (action == actCalculate) {
      // Calculation leaves the data as it is and does not finish here, so the way a message is
      // split into chunks has no effect on its digest.
      Feed(p, size);
    } else if (step > 0) {
      // Walks the chunk in digest-sized steps; a digest size of 0 is excluded above because the
      // loop would never advance. With a 16-byte digest, 40 bytes are handled as 16, 16 and 8.
      for (int32_t done = 0; done < size; done += step) {
        const int32_t n = size - done < step ? size - done : step;
        if (action == actOneWay || action == actWipe) {
          // The data goes into the hash before the digest replaces it, so each output piece
          // depends on the data before it as well. Finish keeps the chaining value and byte count,
          // and the next Feed continues from there.
          Feed(p + done, n);
          Finish();
          std::memcpy(p + done, DigestBytes(), static_cast<size_t>(n));
        } else {
          // The digest is fed back into the hash, and the result is the next piece of key stream.
          // It depends on the earlier state but not on the data, so the same XOR both encodes and
          // decodes. A short last piece still uses up a full digest, which means both directions
          // need the same chunk boundaries unless chunks are multiples of the digest size.
          Feed(DigestBytes(), step);
          Finish();
          XorBytes(p + done, DigestBytes(), n, p + done);
        }
      }
    }
  }
  if (action == actDecode) TProtection::ProcessChunk(buffer, size, action);
}

// --- THash_MD4 ---------------------------------------------------------------

THash_MD4::THash_MD4(TProtection* nextLink) : THash(nextLink) {}

THash_MD4::~THash_MD4() {
  // The chaining value and the buffered input are derived from the hashed data, so they are wiped
  // before the memory is given back.
  SecureWipe(chainBytes_, sizeof chainBytes_);
  SecureWipe(blockBuffer_, sizeof blockBuffer_);
  byteCount_ = 0;
}

const THashClass& THash_MD4::Class() {
  static const THashClass c{"THash_MD4", [] { return Ref<THash>(MakeRef<THash_MD4>()); }};
  return c;
}

const uint8_t* THash_MD4::ExpectedDigest() const { return kMd4Expected; }

// Needed before the first Feed of a new message, since Finish does not restore the start values or
// the byte count.
void THash_MD4::Start() {
  std::memset(blockBuffer_, 0, sizeof blockBuffer_);
  StoreChain(kInit);
  byteCount_ = 0;
}

// Collects input into 64-byte blocks and compresses each full one; a zero or negative length
// changes nothing. With 60 bytes pending and 100 new ones, 4 complete the buffered block, 64 are
// compressed straight from the input and 32 are kept.
void THash_MD4::Feed(const void* data, int32_t length) {
  if (length <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t n = static_cast<uint32_t>(length);
  // Taken before the count is raised, because it is the number of bytes already waiting in
  // blockBuffer_.
  const uint32_t pos = byteCount_ % kBlockLength;
  byteCount_ += n;
  if (pos > 0) {
    const uint32_t fill = kBlockLength - pos;
    // An exact fit falls through and is compressed at once. The buffer is therefore never left
    // full, and Finish has room for its 0x80 byte.
    if (n < fill) {
      std::memcpy(blockBuffer_ + pos, p, n);
      return;
    }
    std::memcpy(blockBuffer_ + pos, p, fill);
    CompressBlock(blockBuffer_);
    p += fill;
    n -= fill;
  }
  for (; n >= kBlockLength; n -= kBlockLength, p += kBlockLength) CompressBlock(p);
  if (n > 0) std::memcpy(blockBuffer_, p, n);
}

// Pads the message, compresses the last block and leaves the digest in chainBytes_, already in
// output byte order. Neither the chaining value nor byteCount_ is reset.
void THash_MD4::Finish() {
  uint32_t pos = byteCount_ % kBlockLength;
  blockBuffer_[pos++] = 0x80;
  // The length field starts at byte 56. With 55 pending bytes the marker ends exactly there and
  // one block is enough; with 56, pos becomes 57 and the padding needs a second block.
  if (pos > 56) {
    std::memset(blockBuffer_ + pos, 0, kBlockLength - pos);
    CompressBlock(blockBuffer_);
    pos = 0;
  }
  std::memset(blockBuffer_ + pos, 0, kBlockLength - pos);
  const uint32_t bits = byteCount_ * 8u;  // the low 32 bits of the bit count
  // Goes in after the zero fill, which would otherwise erase it. A 3-byte message stores 24 here,
  // and bytes 60 to 63 keep their zeros.
  StoreLE32(blockBuffer_ + 56, bits);
  CompressBlock(blockBuffer_);
  SecureWipe(blockBuffer_, sizeof blockBuffer_);
}

void THash_MD4::LoadChain(uint32_t h[4]) const {
  for (int i = 0; i < 4; ++i) h[i] = LoadLE32(chainBytes_ + 4 * i);
}

void THash_MD4::StoreChain(const uint32_t h[4]) {
  for (int i = 0; i < 4; ++i) StoreLE32(chainBytes_ + 4 * i, h[i]);
}

// Runs the three MD4 rounds over one 64-byte block and folds the result into the chaining value.
// Word order, shift counts and constants are fixed by the algorithm, so altering any single step
// changes every digest.
void THash_MD4::CompressBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t h[4];
  LoadChain(h);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];

  STEP(F2, a, b, c, d, x[0], 3);
  STEP(F2, d, a, b, c, x[1], 7);
  STEP(F2, c, d, a, b, x[2], 11);
  STEP(F2, b, c, d, a, x[3], 19);
  STEP(F2, a, b, c, d, x[4], 3);
  STEP(F2, d, a, b, c, x[5], 7);
  STEP(F2, c, d, a, b, x[6], 11);
  STEP(F2, b, c, d, a, x[7], 19);
  STEP(F2, a, b, c, d, x[8], 3);
  STEP(F2, d, a, b, c, x[9], 7);
  STEP(F2, c, d, a, b, x[10], 11);
  STEP(F2, b, c, d, a, x[11], 19);
  STEP(F2, a, b, c, d, x[12], 3);
  STEP(F2, d, a, b, c, x[13], 7);
  STEP(F2, c, d, a, b, x[14], 11);
  STEP(F2, b, c, d, a, x[15], 19);

  // The second round takes the words column by column, 0, 4, 8, 12, then 1, 5, 9, 13, and mixes
  // with the majority function.
  STEP(G, a, b, c, d, x[0] + 0x5A827999u, 3);
  STEP(G, d, a, b, c, x[4] + 0x5A827999u, 5);
  STEP(G, c, d, a, b, x[8] + 0x5A827999u, 9);
  STEP(G, b, c, d, a, x[12] + 0x5A827999u, 13);
  STEP(G, a, b, c, d, x[1] + 0x5A827999u, 3);
  STEP(G, d, a, b, c, x[5] + 0x5A827999u, 5);
  STEP(G, c, d, a, b, x[9] + 0x5A827999u, 9);
  STEP(G, b, c, d, a, x[13] + 0x5A827999u, 13);
  STEP(G, a, b, c, d, x[2] + 0x5A827999u, 3);
  STEP(G, d, a, b, c, x[6] + 0x5A827999u, 5);
  STEP(G, c, d, a, b, x[10] + 0x5A827999u, 9);
  STEP(G, b, c, d, a, x[14] + 0x5A827999u, 13);
  STEP(G, a, b, c, d, x[3] + 0x5A827999u, 3);
  STEP(G, d, a, b, c, x[7] + 0x5A827999u, 5);
  STEP(G, c, d, a, b, x[11] + 0x5A827999u, 9);
  STEP(G, b, c, d, a, x[15] + 0x5A827999u, 13);

  // The third round takes the words in bit-reversed index order, 0, 8, 4, 12, 2, 10 and so on, and
  // mixes with plain XOR.
  STEP(F1, a, b, c, d, x[0] + 0x6ED9EBA1u, 3);
  STEP(F1, d, a, b, c, x[8] + 0x6ED9EBA1u, 9);
  STEP(F1, c, d, a, b, x[4] + 0x6ED9EBA1u, 11);
  STEP(F1, b, c, d, a, x[12] + 0x6ED9EBA1u, 15);
  STEP(F1, a, b, c, d, x[2] + 0x6ED9EBA1u, 3);
  STEP(F1, d, a, b, c, x[10] + 0x6ED9EBA1u, 9);
  STEP(F1, c, d, a, b, x[6] + 0x6ED9EBA1u, 11);
  STEP(F1, b, c, d, a, x[14] + 0x6ED9EBA1u, 15);
  STEP(F1, a, b, c, d, x[1] + 0x6ED9EBA1u, 3);
  STEP(F1, d, a, b, c, x[9] + 0x6ED9EBA1u, 9);
  STEP(F1, c, d, a, b, x[5] + 0x6ED9EBA1u, 11);
  STEP(F1, b, c, d, a, x[13] + 0x6ED9EBA1u, 15);
  STEP(F1, a, b, c, d, x[3] + 0x6ED9EBA1u, 3);
  STEP(F1, d, a, b, c, x[11] + 0x6ED9EBA1u, 9);
  STEP(F1, c, d, a, b, x[7] + 0x6ED9EBA1u, 11);
  STEP(F1, b, c, d, a, x[15] + 0x6ED9EBA1u, 15);

  // Adding the old chaining value back keeps the block step from being undone by running the
  // rounds backwards.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  StoreChain(h);
  // Comes after StoreChain, since wiping h earlier would destroy the result.
  SecureWipe(x, sizeof x);
  SecureWipe(h, sizeof h);
}

// --- THash_RipeMD128 ---------------------------------------------------------

const THashClass& THash_RipeMD128::Class() {
  static const THashClass c{"THash_RipeMD128",
                            [] { return Ref<THash>(MakeRef<THash_RipeMD128>()); }};
  return c;
}

const uint8_t* THash_RipeMD128::ExpectedDigest() const { return kRipeMd128Expected; }

// Replaces only the block step: the chaining words go through the same LoadChain and StoreChain as
// in MD4, with the same block size and word order. Two independent lines of four rounds process
// the same 16 words in different orders.
void THash_RipeMD128::CompressBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t h[4];
  LoadChain(h);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  // Both lines start from the same chaining value. The left one uses the functions in the order
  // F1, F2, F3, F4, the right one in reverse.
  uint32_t aa = a, bb = b, cc = c, dd = d;

  // left line, round 1
  STEP(F1, a, b, c, d, x[0], 11);
  STEP(F1, d, a, b, c, x[1], 14);
  STEP(F1, c, d, a, b, x[2], 15);
  STEP(F1, b, c, d, a, x[3], 12);
  STEP(F1, a, b, c, d, x[4], 5);
  STEP(F1, d, a, b, c, x[5], 8);
  STEP(F1, c, d, a, b, x[6], 7);
  STEP(F1, b, c, d, a, x[7], 9);
  STEP(F1, a, b, c, d, x[8], 11);
  STEP(F1, d, a, b, c, x[9], 13);
  STEP(F1, c, d, a, b, x[10], 14);
  STEP(F1, b, c, d, a, x[11], 15);
  STEP(F1, a, b, c, d, x[12], 6);
  STEP(F1, d, a, b, c, x[13], 7);
  STEP(F1, c, d, a, b, x[14], 9);
  STEP(F1, b, c, d, a, x[15], 8);
  // left line, round 2
  STEP(F2, a, b, c, d, x[7] + 0x5A827999u, 7);
  STEP(F2, d, a, b, c, x[4] + 0x5A827999u, 6);
  STEP(F2, c, d, a, b, x[13] + 0x5A827999u, 8);
  STEP(F2, b, c, d, a, x[1] + 0x5A827999u, 13);
  STEP(F2, a, b, c, d, x[10] + 0x5A827999u, 11);
  STEP(F2, d, a, b, c, x[6] + 0x5A827999u, 9);
  STEP(F2, c, d, a, b, x[15] + 0x5A827999u, 7);
  STEP(F2, b, c, d, a, x[3] + 0x5A827999u, 15);
  STEP(F2, a, b, c, d, x[12] + 0x5A827999u, 7);
  STEP(F2, d, a, b, c, x[0] + 0x5A827999u, 12);
  STEP(F2, c, d, a, b, x[9] + 0x5A827999u, 15);
  STEP(F2, b, c, d, a, x[5] + 0x5A827999u, 9);
  STEP(F2, a, b, c, d, x[2] + 0x5A827999u, 11);
  STEP(F2, d, a, b, c, x[14] + 0x5A827999u, 7);
  STEP(F2, c, d, a, b, x[11] + 0x5A827999u, 13);
  STEP(F2, b, c, d, a, x[8] + 0x5A827999u, 12);
  // left line, round 3
  STEP(F3, a, b, c, d, x[3] + 0x6ED9EBA1u, 11);
  STEP(F3, d, a, b, c, x[10] + 0x6ED9EBA1u, 13);
  STEP(F3, c, d, a, b, x[14] + 0x6ED9EBA1u, 6);
  STEP(F3, b, c, d, a, x[4] + 0x6ED9EBA1u, 7);
  STEP(F3, a, b, c, d, x[9] + 0x6ED9EBA1u, 14);
  STEP(F3, d, a, b, c, x[15] + 0x6ED9EBA1u, 9);
  STEP(F3, c, d, a, b, x[8] + 0x6ED9EBA1u, 13);
  STEP(F3, b, c, d, a, x[1] + 0x6ED9EBA1u, 15);
  STEP(F3, a, b, c, d, x[2] + 0x6ED9EBA1u, 14);
  STEP(F3, d, a, b, c, x[7] + 0x6ED9EBA1u, 8);
  STEP(F3, c, d, a, b, x[0] + 0x6ED9EBA1u, 13);
  STEP(F3, b, c, d, a, x[6] + 0x6ED9EBA1u, 6);
  STEP(F3, a, b, c, d, x[13] + 0x6ED9EBA1u, 5);
  STEP(F3, d, a, b, c, x[11] + 0x6ED9EBA1u, 12);
  STEP(F3, c, d, a, b, x[5] + 0x6ED9EBA1u, 7);
  STEP(F3, b, c, d, a, x[12] + 0x6ED9EBA1u, 5);
  // left line, round 4
  STEP(F4, a, b, c, d, x[1] + 0x8F1BBCDCu, 11);
  STEP(F4, d, a, b, c, x[9] + 0x8F1BBCDCu, 12);
  STEP(F4, c, d, a, b, x[11] + 0x8F1BBCDCu, 14);
  STEP(F4, b, c, d, a, x[10] + 0x8F1BBCDCu, 15);
  STEP(F4, a, b, c, d, x[0] + 0x8F1BBCDCu, 14);
  STEP(F4, d, a, b, c, x[8] + 0x8F1BBCDCu, 15);
  STEP(F4, c, d, a, b, x[12] + 0x8F1BBCDCu, 9);
  STEP(F4, b, c, d, a, x[4] + 0x8F1BBCDCu, 8);
  STEP(F4, a, b, c, d, x[13] + 0x8F1BBCDCu, 9);
  STEP(F4, d, a, b, c, x[3] + 0x8F1BBCDCu, 14);
  STEP(F4, c, d, a, b, x[7] + 0x8F1BBCDCu, 5);
  STEP(F4, b, c, d, a, x[15] + 0x8F1BBCDCu, 6);
  STEP(F4, a, b, c, d, x[14] + 0x8F1BBCDCu, 8);
  STEP(F4, d, a, b, c, x[5] + 0x8F1BBCDCu, 6);
  STEP(F4, c, d, a, b, x[6] + 0x8F1BBCDCu, 5);
  STEP(F4, b, c, d, a, x[2] + 0x8F1BBCDCu, 12);
  // right line, round 1
  STEP(F4, aa, bb, cc, dd, x[5] + 0x50A28BE6u, 8);
  STEP(F4, dd, aa, bb, cc, x[14] + 0x50A28BE6u, 9);
  STEP(F4, cc, dd, aa, bb, x[7] + 0x50A28BE6u, 9);
  STEP(F4, bb, cc, dd, aa, x[0] + 0x50A28BE6u, 11);
  STEP(F4, aa, bb, cc, dd, x[9] + 0x50A28BE6u, 13);
  STEP(F4, dd, aa, bb, cc, x[2] + 0x50A28BE6u, 15);
  STEP(F4, cc, dd, aa, bb, x[11] + 0x50A28BE6u, 15);
  STEP(F4, bb, cc, dd, aa, x[4] + 0x50A28BE6u, 5);
  STEP(F4, aa, bb, cc, dd, x[13] + 0x50A28BE6u, 7);
  STEP(F4, dd, aa, bb, cc, x[6] + 0x50A28BE6u, 7);
  STEP(F4, cc, dd, aa, bb, x[15] + 0x50A28BE6u, 8);
  STEP(F4, bb, cc, dd, aa, x[8] + 0x50A28BE6u, 11);
  STEP(F4, aa, bb, cc, dd, x[1] + 0x50A28BE6u, 14);
  STEP(F4, dd, aa, bb, cc, x[10] + 0x50A28BE6u, 14);
  STEP(F4, cc, dd, aa, bb, x[3] + 0x50A28BE6u, 12);
  STEP(F4, bb, cc, dd, aa, x[12] + 0x50A28BE6u, 6);
  // right line, round 2
  STEP(F3, aa, bb, cc, dd, x[6] + 0x5C4DD124u, 9);
  STEP(F3, dd, aa, bb, cc, x[11] + 0x5C4DD124u, 13);
  STEP(F3, cc, dd, aa, bb, x[3] + 0x5C4DD124u, 15);
  STEP(F3, bb, cc, dd, aa, x[7] + 0x5C4DD124u, 7);
  STEP(F3, aa, bb, cc, dd, x[0] + 0x5C4DD124u, 12);
  STEP(F3, dd, aa, bb, cc, x[13] + 0x5C4DD124u, 8);
  STEP(F3, cc, dd, aa, bb, x[5] + 0x5C4DD124u, 9);
  STEP(F3, bb, cc, dd, aa, x[10] + 0x5C4DD124u, 11);
  STEP(F3, aa, bb, cc, dd, x[14] + 0x5C4DD124u, 7);
  STEP(F3, dd, aa, bb, cc, x[15] + 0x5C4DD124u, 7);
  STEP(F3, cc, dd, aa, bb, x[8] + 0x5C4DD124u, 12);
  STEP(F3, bb, cc, dd, aa, x[12] + 0x5C4DD124u, 7);
  STEP(F3, aa, bb, cc, dd, x[4] + 0x5C4DD124u, 6);
  STEP(F3, dd, aa, bb, cc, x[9] + 0x5C4DD124u, 15);
  STEP(F3, cc, dd, aa, bb, x[1] + 0x5C4DD124u, 13);
  STEP(F3, bb, cc, dd, aa, x[2] + 0x5C4DD124u, 11);
  // right line, round 3
  STEP(F2, aa, bb, cc, dd, x[15] + 0x6D703EF3u, 9);
  STEP(F2, dd, aa, bb, cc, x[5] + 0x6D703EF3u, 7);
  STEP(F2, cc, dd, aa, bb, x[1] + 0x6D703EF3u, 15);
  STEP(F2, bb, cc, dd, aa, x[3] + 0x6D703EF3u, 11);
  STEP(F2, aa, bb, cc, dd, x[7] + 0x6D703EF3u, 8);
  STEP(F2, dd, aa, bb, cc, x[14] + 0x6D703EF3u, 6);
  STEP(F2, cc, dd, aa, bb, x[6] + 0x6D703EF3u, 6);
  STEP(F2, bb, cc, dd, aa, x[9] + 0x6D703EF3u, 14);
  STEP(F2, aa, bb, cc, dd, x[11] + 0x6D703EF3u, 12);
  STEP(F2, dd, aa, bb, cc, x[8] + 0x6D703EF3u, 13);
  STEP(F2, cc, dd, aa, bb, x[12] + 0x6D703EF3u, 5);
  STEP(F2, bb, cc, dd, aa, x[2] + 0x6D703EF3u, 14);
  STEP(F2, aa, bb, cc, dd, x[10] + 0x6D703EF3u, 13);
  STEP(F2, dd, aa, bb, cc, x[0] + 0x6D703EF3u, 13);
  STEP(F2, cc, dd, aa, bb, x[4] + 0x6D703EF3u, 7);
  STEP(F2, bb, cc, dd, aa, x[13] + 0x6D703EF3u, 5);
  // right line, round 4
  STEP(F1, aa, bb, cc, dd, x[8], 15);
  STEP(F1, dd, aa, bb, cc, x[6], 5);
  STEP(F1, cc, dd, aa, bb, x[4], 8);
  STEP(F1, bb, cc, dd, aa, x[1], 11);
  STEP(F1, aa, bb, cc, dd, x[3], 14);
  STEP(F1, dd, aa, bb, cc, x[11], 14);
  STEP(F1, cc, dd, aa, bb, x[15], 6);
  STEP(F1, bb, cc, dd, aa, x[0], 14);
  STEP(F1, aa, bb, cc, dd, x[5], 6);
  STEP(F1, dd, aa, bb, cc, x[12], 9);
  STEP(F1, cc, dd, aa, bb, x[2], 12);
  STEP(F1, bb, cc, dd, aa, x[13], 9);
  STEP(F1, aa, bb, cc, dd, x[9], 12);
  STEP(F1, dd, aa, bb, cc, x[7], 5);
  STEP(F1, cc, dd, aa, bb, x[10], 15);
  STEP(F1, bb, cc, dd, aa, x[14], 8);

  // Crosses the two lines with the old chaining value, shifted by one word. The sum is held in t
  // because h[0] is still needed for h[3] and may only be replaced last.
  const uint32_t t = h[1] + c + dd;
  h[1] = h[2] + d + aa;
  h[2] = h[3] + a + bb;
  h[3] = h[0] + b + cc;
  h[0] = t;
  StoreChain(h);
  SecureWipe(x, sizeof x);
  SecureWipe(h, sizeof h);
}

#undef STEP

// Points at the static class object, so the caller must not delete it.
const THashClass* DefaultKeyHash() { return &THash_RipeMD128::Class(); }

}  // namespace partexa::crypto
