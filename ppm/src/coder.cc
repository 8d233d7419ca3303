#include "partexa/ppm/coder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "partexa/ppm/ppm.h"
#include "partexa/ppm/unit_allocator.h"
#include "state_scan.h"

namespace partexa::ppm {
namespace {

constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 15;
constexpr uint32_t kOneStateTotal = 1u << 14;
constexpr uint32_t kOneStateShift = 14;
constexpr int kFrequencyLimit = 124;
constexpr uint32_t kVariant = 6;

constexpr uint8_t kEscapeSeed[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kOneStateInit[16] = {15581, 7999,  22975, 18675, 24571, 21829, 25553, 23965,
                                        25761, 23228, 26162, 24657, 26870, 21659, 27594, 15024};

// A state: symbol, frequency and a 32-bit successor reference, 6 bytes, no
// alignment requirement (the successor is read and written bytewise).
struct State {
  uint8_t symbol;
  uint8_t freq;
  uint8_t successor[4];
};
static_assert(sizeof(State) == 6);

inline uint32_t Successor(const State* s) {
  uint32_t v;
  std::memcpy(&v, s->successor, sizeof v);
  return v;
}
inline void SetSuccessor(State* s, uint32_t v) { std::memcpy(s->successor, &v, sizeof v); }

inline const uint8_t* Bytes(const State* s) { return reinterpret_cast<const uint8_t*>(s); }

// From this many states on, a masked context is summed with the vector walk;
// below it the plain loop is quicker.
constexpr int kVectorStates = 16;

// A context record: one 12-byte unit. With one state the state lives in
// bytes 2..7, over totalFreq and states.
struct Context {
  uint16_t symbolCount;
  uint16_t totalFreq;
  uint32_t states;
  uint32_t suffix;
  State* OnlyState() { return reinterpret_cast<State*>(reinterpret_cast<uint8_t*>(this) + 2); }
};
static_assert(sizeof(Context) == 12);

struct Estimator {
  uint16_t sum;
  uint8_t shift;
  uint8_t count;
};

void SwapStates(State* a, State* b) {
  State t = *a;
  *a = *b;
  *b = t;
}

class RangeEncoder {
 public:
  void Start(uint8_t* out, uint32_t pos, uint32_t capacity) {
    low_ = 0;
    range_ = 0xFFFFFFFFu;
    out_ = out;
    pos_ = pos;
    capacity_ = capacity;
    overflow_ = false;
  }
  void Encode(uint32_t lo, uint32_t hi, uint32_t total) {
    const uint32_t r = range_ / total;
    low_ += r * lo;
    range_ = r * (hi - lo);
  }
  void EncodeFixed(uint32_t lo, uint32_t hi) {
    const uint32_t r = range_ >> kOneStateShift;
    low_ += r * lo;
    range_ = r * (hi - lo);
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) < kTop) {
      } else if (range_ < kBottom) {
        range_ = (0u - low_) & (kBottom - 1);
      } else {
        return;
      }
      Emit();
      if (overflow_) return;
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Emit();
      low_ <<= 8;
    }
  }
  bool Overflow() const { return overflow_; }
  uint32_t Position() const { return pos_; }

 private:
  void Emit() {
    if (pos_ >= capacity_) {
      overflow_ = true;
      return;
    }
    out_[pos_++] = static_cast<uint8_t>(low_ >> 24);
  }

  uint32_t low_ = 0;
  uint32_t range_ = 0;
  uint8_t* out_ = nullptr;
  uint32_t pos_ = 0;
  uint32_t capacity_ = 0;
  bool overflow_ = false;
};

class RangeDecoder {
 public:
  void Start(const uint8_t* in, uint32_t pos, uint32_t length) {
    in_ = in;
    pos_ = pos;
    length_ = length;
    low_ = 0;
    range_ = 0xFFFFFFFFu;
    code_ = 0;
    broken_ = false;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }
  // Divides the range into `total` parts. The code then lies in part
  // Count() = (code - low) / range. Below(high) tells whether that part is
  // below `high` without a second division, which most symbols never need:
  // for whole numbers x, r >= 1 and h, x / r < h (rounded down) exactly when
  // x < r * h (if x < r * h then x / r < h; if x / r <= h - 1 then
  // x < r * (x / r + 1) <= r * h), and the product is taken in 64 bits, so it
  // cannot wrap. The two always agree, so the stream is the same.
  void Scale(uint32_t total) {
    range_ /= total;
    if (range_ == 0) {
      // Only a damaged stream drives the model to a total above the range.
      broken_ = true;
      range_ = 1;
    }
  }
  void ScaleFixed() { range_ >>= kOneStateShift; }
  bool Below(uint32_t high) const {
    return uint64_t{code_ - low_} < uint64_t{range_} * high;
  }
  uint32_t Count() const { return (code_ - low_) / range_; }
  void Remove(uint32_t lo, uint32_t hi) {
    low_ += range_ * lo;
    range_ *= hi - lo;
  }
  void Normalize() {
    if (range_ == 0) {
      broken_ = true;
      return;
    }
    for (;;) {
      if ((low_ ^ (low_ + range_)) < kTop) {
      } else if (range_ < kBottom) {
        range_ = (0u - low_) & (kBottom - 1);
      } else {
        return;
      }
      code_ = (code_ << 8) | Next();
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  bool Broken() const { return broken_; }

 private:
  // Past the end of the input every read yields an all-ones word.
  uint32_t Next() { return pos_ < length_ ? in_[pos_++] : 0xFFFFFFFFu; }

  const uint8_t* in_ = nullptr;
  uint32_t pos_ = 0;
  uint32_t length_ = 0;
  uint32_t low_ = 0;
  uint32_t range_ = 0;
  uint32_t code_ = 0;
  bool broken_ = false;
};

enum class Mode { kWithMatched, kWithoutMatched, kFromGrandSuffix };

}  // namespace

class PpmCoder::Model {
 public:
  int32_t Compress(const uint8_t* data, int32_t length, uint8_t* output, int32_t outputCapacity,
                   int megabytes, int order);
  int32_t Decompress(const uint8_t* data, int32_t length, uint8_t* output, int32_t outputCapacity);
  uint32_t Restarts() const { return restarts_; }

 private:
  Context* Ctx(uint32_t ref) const { return reinterpret_cast<Context*>(base_ + ref); }
  State* States(uint32_t ref) const { return reinterpret_cast<State*>(base_ + ref); }
  uint32_t Ref(const void* p) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_);
  }

  bool Begin(int megabytes, int order);
  void End();
  void ResetModel();
  void Restart();

  uint16_t& OneStateProbability(Context* c);
  void OneStateHit(State* s, uint16_t& p);
  void OneStateMiss(State* s, uint16_t& p);
  void FirstHit(Context* c, State* s, uint32_t total);
  void FirstEscape(Context* c);
  void PromoteState(Context* c, State* p);
  uint32_t EscapeWeight(Context* c, int d, Estimator*& e);
  static void EstimatorHit(Estimator* e);
  void RewardState(Context* c, State* p);
  void HalveContext(Context* c);

  void EncodeOneState(Context* c, int symbol);
  void EncodeFirst(Context* c, int symbol);
  void EncodeMasked(Context* c, int symbol);
  void DecodeOneState(Context* c);
  void DecodeFirst(Context* c);
  void DecodeMasked(Context* c);

  void MoveOrGrow();
  void FetchAhead(const uint8_t* data, int32_t next, int32_t length, bool escaped);
  uint32_t GuessContext(uint8_t before, uint8_t last, int32_t input);
  bool InArena(uint32_t ref, uint32_t bytes) const;
  void GrowModel();
  bool BuildSuccessors(Mode mode, State* p1);

  UnitAllocator alloc_;
  uint8_t* base_ = nullptr;
  RangeEncoder encoder_;
  RangeDecoder decoder_;

  int modelOrder_ = 0;
  Context* current_ = nullptr;
  Context* top_ = nullptr;
  Context* position_ = nullptr;
  State* matched_ = nullptr;
  int orderDeficit_ = 0;
  uint8_t maskStamp_ = 0;
  int maskedCount_ = 0;
  uint8_t newContextEscape_ = 0;
  int previousHit_ = 0;
  uint32_t restarts_ = 0;

  // The encoder's look-ahead (FetchAhead): its guess of the context of each
  // of the next input positions (a ring by position), how well the guesses
  // have done lately, and where it found the symbols on the way.
  static constexpr int kAhead = 8;
  uint32_t rootRef_ = 0;
  int32_t inputAt_ = 0;
  int32_t guessFor_[kAhead] = {};
  uint32_t guess_[kAhead] = {};
  int32_t hintFor_[kAhead] = {};
  int hintAt_[kAhead] = {};
  int guessScore_ = 0;
  int escapeScore_ = 0;
  uint32_t guessTick_ = 0;
  // Where each symbol was last found in the context below the one that
  // coded it (the model update's search), and in the order-0 context.
  uint8_t lowerAt_[256] = {};
  // Where the look-ahead last found each symbol in the order-1 context of
  // each symbol, [before][symbol].
  uint8_t pairAt_[256][256] = {};

  // Where the states were, after the last byte was decoded, of the context
  // that began the byte after each pair of bytes [a << 8 | b]. The decoder
  // learns the next context only as it decodes a symbol, and then waits for
  // its record and, only after that, for its states. On data that escapes
  // nearly every time (random or already packed data, where those records
  // are rarely in the cache) this fetches the states together with the
  // record. Only a hint for fetches: a stale entry costs time, never a
  // different result. Elsewhere the lookup costs more than it saves.
  std::unique_ptr<uint32_t[]> statesAfter_ = std::make_unique<uint32_t[]>(size_t{1} << 16);
  uint32_t hintRow_ = 0;  // the last byte, << 8
  int hintScore_ = 0;     // rises by 1 on an escape, falls by 8 on a hit
  bool hinting_ = false;
  void FetchContext(uint32_t ref, uint8_t symbol) {
    __builtin_prefetch(base_ + ref);
    if (!hinting_) return;
    const uint8_t* states = base_ + statesAfter_[hintRow_ | symbol];
    __builtin_prefetch(states);
    __builtin_prefetch(states + 64);
  }
  // After a byte: `begun` the context it began in (null after a restart),
  // `pair` the two bytes before it.
  void LearnStates(bool escaped, const Context* begun, uint32_t pair, uint8_t symbol) {
    hintScore_ = escaped ? std::min(hintScore_ + 1, 64) : std::max(hintScore_ - 8, 0);
    hinting_ = hintScore_ >= 32;
    if (hinting_ && begun != nullptr && begun->symbolCount >= 2) statesAfter_[pair] = begun->states;
    hintRow_ = static_cast<uint32_t>(symbol) << 8;
  }

  uint8_t symbolMask_[256] = {};
  uint32_t runningSums_[256] = {};
  uint8_t openFreqs_[256] = {};
  uint32_t groupSums_[256 / scan::kGroup] = {};
  uint8_t escapeRowOfCount_[256] = {};
  uint8_t oneStateColumnOfCount_[256] = {};
  uint16_t oneStateStats_[128][16] = {};
  Estimator estimators_[43][8] = {};
};

bool PpmCoder::Model::Begin(int megabytes, int order) {
  modelOrder_ = order;
  restarts_ = 0;
  if (!alloc_.ArenaStart(megabytes)) return false;
  base_ = alloc_.Base();
  return true;
}

void PpmCoder::Model::End() {
  // The arena stays with the coder: the next call of the same size clears it
  // instead of faulting in fresh pages.
  alloc_.ArenaIdle();
  base_ = nullptr;
  current_ = top_ = position_ = nullptr;
  matched_ = nullptr;
}

void PpmCoder::Model::ResetModel() {
  alloc_.ArenaReset();

  // Order 0: every symbol once.
  const uint32_t rootRef = alloc_.TakeContextUnit();
  Context* root = Ctx(rootRef);
  root->symbolCount = 256;
  root->suffix = 0;
  root->totalFreq = 257;
  root->states = alloc_.TakeBlock(128);
  State* s = States(root->states);
  for (int i = 0; i < 256; ++i) {
    s[i].symbol = static_cast<uint8_t>(i);
    s[i].freq = 1;
    SetSuccessor(&s[i], 0);
  }
  previousHit_ = 0;
  orderDeficit_ = 1;

  // A chain of contexts for a history of zero bytes, one per order.
  State* link = &s[0];
  uint32_t prev = rootRef;
  Context* c = nullptr;
  for (int k = 1;; ++k) {
    const uint32_t ref = alloc_.TakeContextUnit();
    c = Ctx(ref);
    SetSuccessor(link, ref);
    c->symbolCount = 1;
    c->suffix = prev;
    if (k == modelOrder_) break;
    link = c->OnlyState();
    link->symbol = 0;
    link->freq = 1;
    prev = ref;
  }
  c->symbolCount = 0;
  position_ = c;
  current_ = top_ = Ctx(c->suffix);

  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 16; ++k) {
      oneStateStats_[i][k] = static_cast<uint16_t>(16384 - kOneStateInit[k] / (i + 2));
    }
  }
  for (int i = 0; i < 256; ++i) {
    oneStateColumnOfCount_[i] = static_cast<uint8_t>(i < 6 ? 2 * i : (i < 50 ? 12 : 14));
    int row;
    if (i < 4) {
      row = i;
    } else if (i < 12) {
      row = 4 + (i - 4) / 2;
    } else if (i < 44) {
      row = 8 + (i - 12) / 4;
    } else {
      row = 16 + (i - 44) / 8;
    }
    escapeRowOfCount_[i] = static_cast<uint8_t>(row);
  }
  for (int i = 0; i < 43; ++i) {
    for (int k = 0; k < 8; ++k) {
      estimators_[i][k] = Estimator{static_cast<uint16_t>((4 * i + 10) * 8), 3, 3};
    }
  }
  std::memset(symbolMask_, 0, sizeof symbolMask_);
  maskStamp_ = 1;
  rootRef_ = rootRef;
  for (int k = 0; k < kAhead; ++k) guessFor_[k] = hintFor_[k] = -1;
}

void PpmCoder::Model::Restart() {
  ++restarts_;
  ResetModel();
  maskStamp_ = 0;
}

// ---- Estimation -----------------------------------------------------------

uint16_t& PpmCoder::Model::OneStateProbability(Context* c) {
  const State* s = c->OnlyState();
  const int column =
      previousHit_ + oneStateColumnOfCount_[(Ctx(c->suffix)->symbolCount - 1) & 0xFF];
  return oneStateStats_[(s->freq - 1) & 0x7F][column];
}

void PpmCoder::Model::OneStateHit(State* s, uint16_t& p) {
  matched_ = s;
  if (s->freq < 128) ++s->freq;
  p = static_cast<uint16_t>(p + 128 - ((p + 32) >> 7));
  previousHit_ = 1;
}

void PpmCoder::Model::OneStateMiss(State* s, uint16_t& p) {
  p = static_cast<uint16_t>(p - ((p + 32) >> 7));
  newContextEscape_ = kEscapeSeed[p >> 10];
  maskedCount_ = 1;
  symbolMask_[s->symbol] = maskStamp_;
  previousHit_ = 0;
  matched_ = nullptr;
}

void PpmCoder::Model::FirstHit(Context* c, State* s, uint32_t total) {
  previousHit_ = 2u * s->freq > total ? 1 : 0;
  matched_ = s;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  c->totalFreq = static_cast<uint16_t>(c->totalFreq + 4);
  if (s->freq > kFrequencyLimit) HalveContext(c);
}

void PpmCoder::Model::FirstEscape(Context* c) {
  previousHit_ = 0;
  const State* s = States(c->states);
  const int n = c->symbolCount;
  for (int i = 0; i < n; ++i) symbolMask_[s[i].symbol] = maskStamp_;
  maskedCount_ = n;
  matched_ = nullptr;
}

void PpmCoder::Model::PromoteState(Context* c, State* p) {
  matched_ = p;
  p->freq = static_cast<uint8_t>(p->freq + 4);
  c->totalFreq = static_cast<uint16_t>(c->totalFreq + 4);
  if (p[0].freq > p[-1].freq) {
    SwapStates(&p[0], &p[-1]);
    matched_ = --p;
    if (p->freq > kFrequencyLimit) HalveContext(c);
  }
}

uint32_t PpmCoder::Model::EscapeWeight(Context* c, int d, Estimator*& e) {
  const int n = c->symbolCount;
  if (n == 256) {
    e = nullptr;
    return 1;
  }
  const int column = (d < static_cast<int>(Ctx(c->suffix)->symbolCount) - n ? 1 : 0) +
                     (c->totalFreq < 11 * n ? 2 : 0) + (maskedCount_ > d ? 4 : 0);
  e = &estimators_[escapeRowOfCount_[(d - 1) & 0xFF]][column];
  uint32_t v = e->sum >> e->shift;
  e->sum = static_cast<uint16_t>(e->sum - v);
  v &= 0x3FF;
  return v != 0 ? v : 1;
}

void PpmCoder::Model::EstimatorHit(Estimator* e) {
  if (e->shift < 7 && --e->count == 0) {
    e->sum = static_cast<uint16_t>(e->sum * 2);
    e->count = static_cast<uint8_t>(3 << e->shift);
    ++e->shift;
  }
}

void PpmCoder::Model::RewardState(Context* c, State* p) {
  matched_ = p;
  p->freq = static_cast<uint8_t>(p->freq + 4);
  c->totalFreq = static_cast<uint16_t>(c->totalFreq + 4);
  if (p->freq > kFrequencyLimit) HalveContext(c);
  ++maskStamp_;
}

void PpmCoder::Model::HalveContext(Context* c) {
  const int n = c->symbolCount;
  State* s = States(c->states);
  for (State* p = matched_; p != s; --p) SwapStates(&p[0], &p[-1]);

  s->freq = static_cast<uint8_t>(s->freq + 4);
  c->totalFreq = static_cast<uint16_t>(c->totalFreq + 4);
  int escape = c->totalFreq - s->freq;
  const int add = orderDeficit_ != 0 ? 1 : 0;
  s->freq = static_cast<uint8_t>((s->freq + add) >> 1);
  c->totalFreq = s->freq;
  for (int i = 1; i < n; ++i) {
    escape -= s[i].freq;
    s[i].freq = static_cast<uint8_t>((s[i].freq + add) >> 1);
    c->totalFreq = static_cast<uint16_t>(c->totalFreq + s[i].freq);
    if (s[i].freq > s[i - 1].freq) {
      const State moving = s[i];
      int j = i;
      do {
        s[j] = s[j - 1];
        --j;
      } while (j > 0 && s[j - 1].freq < moving.freq);
      s[j] = moving;
    }
  }

  if (s[n - 1].freq == 0) {
    int zeros = 0;
    for (int i = n - 1; i >= 0 && s[i].freq == 0; --i) ++zeros;
    escape += zeros;
    c->symbolCount = static_cast<uint16_t>(n - zeros);
    if (c->symbolCount == 1) {
      State t = s[0];
      do {
        t.freq = static_cast<uint8_t>(t.freq - (t.freq >> 1));
        escape >>= 1;
      } while (escape > 1);
      alloc_.ReleaseBlock(c->states, (n + 1) / 2);
      *c->OnlyState() = t;
      matched_ = c->OnlyState();
      return;
    }
  }

  escape -= escape >> 1;
  c->totalFreq = static_cast<uint16_t>(c->totalFreq + escape);
  const int remaining = c->symbolCount;
  if ((n + 1) / 2 != (remaining + 1) / 2) {
    c->states = alloc_.ShrinkBlock(c->states, (n + 1) / 2, (remaining + 1) / 2);
  }
  matched_ = States(c->states);
}

// ---- Encoding forms ---------------------------------------------------------

void PpmCoder::Model::EncodeOneState(Context* c, int symbol) {
  uint16_t& p = OneStateProbability(c);
  State* s = c->OnlyState();
  if (s->symbol == symbol) {
    encoder_.EncodeFixed(0, p);
    OneStateHit(s, p);
  } else {
    encoder_.EncodeFixed(p, kOneStateTotal);
    OneStateMiss(s, p);
  }
}

void PpmCoder::Model::EncodeFirst(Context* c, int symbol) {
  const uint32_t total = c->totalFreq;
  State* s = States(c->states);
  if (s->symbol == symbol) {
    encoder_.Encode(0, s->freq, total);
    FirstHit(c, s, total);
    return;
  }
  uint32_t low = s->freq;
  const int n = c->symbolCount;
  for (int i = 1; i < n; ++i) {
    State* p = s + i;
    if (p->symbol == symbol) {
      encoder_.Encode(low, low + p->freq, total);
      previousHit_ = 0;
      PromoteState(c, p);
      return;
    }
    low += p->freq;
  }
  encoder_.Encode(low, total, total);
  FirstEscape(c);
}

// The states of c that are not excluded are exactly d = n - maskedCount_ of
// them (every symbol of a context is also in its suffix), so walking the whole
// array visits the same states as stopping after d. Excluding the states
// walked before a symbol that is found has no lasting effect: the stamp
// advances right after, so only an escape needs its marks.
void PpmCoder::Model::EncodeMasked(Context* c, int symbol) {
  const int n = c->symbolCount;
  const int d = n - maskedCount_;
  Estimator* e;
  const uint32_t weight = EscapeWeight(c, d, e);
  State* p = States(c->states);
  if (n >= kVectorStates) {
    int at = n;
    if (symbol >= 0) {
      // The look-ahead may have found this symbol's place already; a context
      // holds each symbol once, so a place that holds it is the place.
      const int slot = inputAt_ & (kAhead - 1);
      at = hintAt_[slot];
      if (hintFor_[slot] != inputAt_ || at >= n || p[at].symbol != symbol) {
        at = scan::FindSymbol(Bytes(p), n, static_cast<uint8_t>(symbol));
      }
    }
    // The model update reads the found state's successor context; let it
    // load while the sums are made.
    if (at != n) __builtin_prefetch(base_ + Successor(p + at));
    uint8_t masked[32];
    scan::MaskedSet(symbolMask_, maskStamp_, masked);
    uint32_t high;
    const uint32_t sum = scan::OpenSum(Bytes(p), n, masked, at, &high);
    const uint32_t total = weight + sum;
    if (at == n) {
      encoder_.Encode(sum, total, total);
      for (int i = 0; i < n; ++i) symbolMask_[p[i].symbol] = maskStamp_;
      if (e != nullptr) e->sum = static_cast<uint16_t>(e->sum + total);
      maskedCount_ = n;
      return;
    }
    encoder_.Encode(high - p[at].freq, high, total);
    if (e != nullptr) EstimatorHit(e);
    RewardState(c, p + at);
    return;
  }
  State* const end = p + n;
  const uint8_t stamp = maskStamp_;
  uint32_t sum = 0;
  uint32_t high = 0;
  State* found = nullptr;
  for (; p != end; ++p) {
    const uint8_t s = p->symbol;
    const uint32_t open = symbolMask_[s] != stamp ? 0xFFFFFFFFu : 0u;
    sum += p->freq & open;
    symbolMask_[s] = stamp;
    if (s == symbol) {
      found = p;
      high = sum;
    }
  }
  const uint32_t total = weight + sum;
  if (found == nullptr) {
    encoder_.Encode(sum, total, total);
    if (e != nullptr) e->sum = static_cast<uint16_t>(e->sum + total);
    maskedCount_ = n;
    return;
  }
  encoder_.Encode(high - found->freq, high, total);
  if (e != nullptr) EstimatorHit(e);
  RewardState(c, found);
}

// ---- Decoding forms ---------------------------------------------------------

void PpmCoder::Model::DecodeOneState(Context* c) {
  uint16_t& p = OneStateProbability(c);
  State* s = c->OnlyState();
  decoder_.ScaleFixed();
  if (decoder_.Below(p)) {
    decoder_.Remove(0, p);
    OneStateHit(s, p);
  } else {
    decoder_.Remove(p, kOneStateTotal);
    OneStateMiss(s, p);
  }
}

void PpmCoder::Model::DecodeFirst(Context* c) {
  const uint32_t total = c->totalFreq;
  decoder_.Scale(total);
  State* s = States(c->states);
  // The symbol is most often one of the first three (the states are kept
  // roughly by frequency): start loading the contexts they lead to while the
  // count is worked out, rather than only once the symbol is known. Only
  // fetches: the model does not change.
  __builtin_prefetch(base_ + Successor(s));
  __builtin_prefetch(base_ + Successor(s + 1));
  if (c->symbolCount > 2) __builtin_prefetch(base_ + Successor(s + 2));
  uint32_t high = s->freq;
  if (decoder_.Below(high)) {
    decoder_.Remove(0, high);
    FirstHit(c, s, total);
    return;
  }
  const int n = c->symbolCount;
  const uint32_t count = decoder_.Count();
  for (int i = 1; i < n; ++i) {
    const uint32_t low = high;
    high += s[i].freq;
    if (high > count) {
      decoder_.Remove(low, high);
      previousHit_ = 0;
      PromoteState(c, s + i);
      return;
    }
  }
  decoder_.Remove(high, total);
  FirstEscape(c);
}

void PpmCoder::Model::DecodeMasked(Context* c) {
  const int n = c->symbolCount;
  const int d = n - maskedCount_;
  Estimator* e;
  const uint32_t weight = EscapeWeight(c, d, e);
  State* const first = States(c->states);
  const uint8_t stamp = maskStamp_;
  if (n >= kVectorStates) {
    uint8_t masked[32];
    scan::MaskedSet(symbolMask_, stamp, masked);
    const uint32_t sum = scan::OpenFrequencies(Bytes(first), n, masked, openFreqs_, groupSums_);
    const uint32_t total = weight + sum;
    decoder_.Scale(total);
    if (decoder_.Below(sum)) {
      const uint32_t count = decoder_.Count();
      // The group whose sums pass the count, then the state within it.
      uint32_t low = 0;
      int g = 0;
      while (low + groupSums_[g] <= count) low += groupSums_[g++];
      int at = g * scan::kGroup;
      while (low + openFreqs_[at] <= count) low += openFreqs_[at++];
      FetchContext(Successor(first + at), first[at].symbol);
      decoder_.Remove(low, low + openFreqs_[at]);
      if (e != nullptr) EstimatorHit(e);
      RewardState(c, first + at);
      return;
    }
    decoder_.Remove(sum, total);
    for (int i = 0; i < n; ++i) symbolMask_[first[i].symbol] = stamp;
    if (e != nullptr) e->sum = static_cast<uint16_t>(e->sum + total);
    maskedCount_ = n;
    return;
  }
  // One walk gives the running sums of the open states; the symbol is then
  // the first state whose running sum passes the count (a masked state adds
  // nothing, so it is never that state).
  uint32_t* const running = runningSums_;
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    sum += first[i].freq & (symbolMask_[first[i].symbol] != stamp ? 0xFFFFFFFFu : 0u);
    running[i] = sum;
  }
  const uint32_t total = weight + sum;
  decoder_.Scale(total);
  if (decoder_.Below(sum)) {
    const uint32_t count = decoder_.Count();
    const int at = static_cast<int>(std::upper_bound(running, running + n, count) - running);
    State* const p = first + at;
    const uint32_t high = running[at];
    decoder_.Remove(high - p->freq, high);
    if (e != nullptr) EstimatorHit(e);
    FetchContext(Successor(p), p->symbol);
    RewardState(c, p);
    return;
  }
  decoder_.Remove(sum, total);
  for (int i = 0; i < n; ++i) symbolMask_[first[i].symbol] = stamp;
  if (e != nullptr) e->sum = static_cast<uint16_t>(e->sum + total);
  maskedCount_ = n;
}

// ---- Model update -----------------------------------------------------------

void PpmCoder::Model::MoveOrGrow() {
  const uint32_t next = Successor(matched_);
  if (orderDeficit_ == 0 && next != 0 && Ctx(next)->symbolCount != 0) {
    current_ = top_ = Ctx(next);
  } else {
    GrowModel();
    if (maskStamp_ == 0) {
      maskStamp_ = 1;
      std::memset(symbolMask_, 0, sizeof symbolMask_);
    }
  }
  // The next symbol starts with the states of this context (for a one-state
  // context the field holds the state itself and the fetch is wasted).
  __builtin_prefetch(base_ + current_->states);
  // Its suffix is read next as well: by the estimate of a one-state context,
  // and by the first escape.
  __builtin_prefetch(base_ + current_->suffix);
}

// The encoder knows the bytes to come. On data that escapes to the order-1
// context at nearly every byte (random or already packed data), each byte is
// coded first in the order-2 context of the two bytes before it: the
// successor, in the order-1 context of the byte two back, of the byte before.
// Those records are scattered over the arena, and fetching each only when its
// byte comes up leaves the coder waiting on memory twice a byte (the record,
// then its states). The order-0 and order-1 contexts stay in the cache, so
// the order-2 context of a byte some places ahead can be found from them
// alone: this fetches it a few bytes ahead, and its states once it has
// arrived. Only reads and fetches: a wrong guess costs time, never a
// different stream. While the guesses keep failing (data that the model
// predicts well), it guesses only now and then.
void PpmCoder::Model::FetchAhead(const uint8_t* data, int32_t next, int32_t length,
                                  bool escaped) {
  constexpr int kRecordLead = 4;  // the record this many bytes ahead
  constexpr int kStatesLead = 2;  // its states this many (it has had two bytes to arrive)
  const int slot = next & (kAhead - 1);
  if (guessFor_[slot] == next) {
    guessScore_ = guess_[slot] == Ref(current_) ? std::min(guessScore_ + 1, 8) : guessScore_ / 2;
  }
  // Where most bytes are found in their first context, that context is
  // usually in the cache already and fetching ahead costs more than it saves.
  escapeScore_ = escaped ? std::min(escapeScore_ + 2, 32) : std::max(escapeScore_ - 1, 0);
  if (escapeScore_ < 16 || (guessScore_ == 0 && (++guessTick_ & 31) != 0)) return;
  const int32_t far = next + kRecordLead;
  if (far < length) {
    const int k = far & (kAhead - 1);
    guessFor_[k] = far;
    guess_[k] = GuessContext(data[far - 2], data[far - 1], far - 1);
  }
  const int32_t near = next + kStatesLead;
  const int k = near & (kAhead - 1);
  if (near < length && guessFor_[k] == near && guess_[k] != 0) {
    const Context* c = Ctx(guess_[k]);
    if (c->symbolCount >= 2) {
      __builtin_prefetch(base_ + c->states);
      __builtin_prefetch(base_ + c->states + 64);
    }
  }
}

bool PpmCoder::Model::InArena(uint32_t ref, uint32_t bytes) const {
  return ref >= alloc_.ArenaStartRef() && ref <= alloc_.ArenaEnd() - bytes;
}

// The successor of `last` in the order-1 context of `before` (the successor
// of `before` in the order-0 context), fetched, or 0. The place of `last`
// there is kept as a hint for its coding at input position `input`. Every
// reference is checked against the arena: a guess may read a record that is
// not what it expects.
uint32_t PpmCoder::Model::GuessContext(uint8_t before, uint8_t last, int32_t input) {
  const Context* root = Ctx(rootRef_);
  const int rootCount = root->symbolCount;
  if (rootCount < 2 || rootCount > 256 || !InArena(root->states, rootCount * sizeof(State))) return 0;
  const State* r = States(root->states);
  int at = lowerAt_[before];
  if (at >= rootCount || r[at].symbol != before) {
    at = scan::FindSymbol(Bytes(r), rootCount, before);
    if (at == rootCount) return 0;
    lowerAt_[before] = static_cast<uint8_t>(at);
  }
  const uint32_t lowerRef = Successor(r + at);
  if (!InArena(lowerRef, sizeof(Context))) return 0;
  Context* lower = Ctx(lowerRef);
  const int n = lower->symbolCount;
  uint32_t found;
  if (n == 1) {
    if (lower->OnlyState()->symbol != last) return 0;
    found = Successor(lower->OnlyState());
  } else {
    if (n < 2 || n > 256 || !InArena(lower->states, n * sizeof(State))) return 0;
    const State* s = States(lower->states);
    // Places here change seldom (a halving, a swap with a neighbour).
    uint8_t& known = pairAt_[before][last];
    int place = known;
    if (place >= n || s[place].symbol != last) {
      if (place + 1 < n && s[place + 1].symbol == last) {
        ++place;
      } else if (place >= 1 && place - 1 < n && s[place - 1].symbol == last) {
        --place;
      } else {
        place = scan::FindSymbol(Bytes(s), n, last);
        if (place == n) return 0;
      }
      known = static_cast<uint8_t>(place);
    }
    hintFor_[input & (kAhead - 1)] = input;
    hintAt_[input & (kAhead - 1)] = place;
    found = Successor(s + place);
  }
  if (!InArena(found, sizeof(Context))) return 0;
  __builtin_prefetch(base_ + found);
  return found;
}

void PpmCoder::Model::GrowModel() {
  const uint8_t fs = matched_->symbol;
  const uint32_t ff = matched_->freq;
  const uint32_t fn = Successor(matched_);
  // fn is read again at the end; start fetching it now.
  __builtin_prefetch(base_ + fn);

  // Strengthen the symbol in the next shorter context.
  State* p = nullptr;
  if (ff < 31 && current_->suffix != 0) {
    Context* c = Ctx(current_->suffix);
    if (c->symbolCount != 1) {
      p = States(c->states);
      if (p->symbol != fs) {
        const int n = c->symbolCount;
        // Where the symbol was last time, or one place further (a symbol
        // moves up one place at a time here, pushing its neighbour down).
        int at = lowerAt_[fs];
        if (at >= n || p[at].symbol != fs) {
          ++at;
          if (at >= n || p[at].symbol != fs) at = 1 + scan::FindSymbol(Bytes(p + 1), n - 1, fs);
        }
        if (at == n) return Restart();  // a suffix always holds the symbol
        p += at;
        if (p[0].freq >= p[-1].freq) {
          SwapStates(&p[0], &p[-1]);
          --p;
          --at;
        }
        lowerAt_[fs] = static_cast<uint8_t>(at);
      }
      if (p->freq < 108) {
        p->freq = static_cast<uint8_t>(p->freq + 2);
        c->totalFreq = static_cast<uint16_t>(c->totalFreq + 2);
      }
    } else {
      p = c->OnlyState();
      if (p->freq < 32) ++p->freq;
    }
  }

  if (orderDeficit_ == 0) {
    if (!BuildSuccessors(Mode::kFromGrandSuffix, nullptr)) {
      Restart();
      return;
    }
    current_ = top_ = Ctx(fn);
    return;
  }

  --orderDeficit_;
  uint32_t successor;
  bool skip;
  if (orderDeficit_ == 0) {
    successor = fn;
    skip = true;
  } else {
    successor = alloc_.TakeContextUnit();
    if (successor == 0) {
      Restart();
      return;
    }
    Ctx(successor)->symbolCount = 0;
    skip = false;
  }

  if (position_->symbolCount == 0) {
    State* record = position_->OnlyState();
    record->symbol = fs;
    SetSuccessor(record, successor);
  }

  // The context that comes next is most often fn: fetch its states while the
  // symbol is taught (only a fetch: the teaching may still move them). No
  // test of its count first: a branch on a record still on its way is often
  // guessed wrong, and for a one-state context the fetch is merely wasted.
  if (fn != 0) __builtin_prefetch(base_ + Ctx(fn)->states);

  // Teach the symbol to every context that escaped it.
  const uint32_t ns = current_->symbolCount;
  const uint32_t s0 = current_->totalFreq - ns - (ff - 1);
  for (Context* c = top_; c != current_; c = Ctx(c->suffix)) {
    const uint32_t n = c->symbolCount;
    if (n != 1) {
      if ((n & 1) == 0) {
        const uint32_t grown = alloc_.GrowBlock(c->states, n / 2);
        if (grown == 0) {
          Restart();
          return;
        }
        c->states = grown;
      }
      const uint32_t tf = c->totalFreq;
      c->totalFreq = static_cast<uint16_t>(tf + 2 * ((tf <= 8 * n && 4 * n <= ns) ? 1 : 0) +
                                           (2 * n < ns ? 1 : 0));
    } else {
      const uint32_t block = alloc_.TakeBlock(1);
      if (block == 0) {
        Restart();
        return;
      }
      State* s = States(block);
      *s = *c->OnlyState();
      c->states = block;
      s->freq = static_cast<uint8_t>(s->freq < 30 ? 2 * s->freq : 120);
      c->totalFreq = static_cast<uint16_t>(s->freq + newContextEscape_ + (ns > 3 ? 1 : 0));
    }
    const uint32_t cf = 2 * ff * (c->totalFreq + 6u);
    const uint32_t sf = s0 + c->totalFreq;
    uint32_t f;
    if (cf < 6 * sf) {
      f = 1 + (sf < cf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      c->totalFreq = static_cast<uint16_t>(c->totalFreq + 3);
    } else {
      f = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      c->totalFreq = static_cast<uint16_t>(c->totalFreq + f);
    }
    State* added = States(c->states) + n;
    added->symbol = fs;
    added->freq = static_cast<uint8_t>(f);
    SetSuccessor(added, successor);
    c->symbolCount = static_cast<uint16_t>(n + 1);
  }

  if (fn != 0) {
    if (Ctx(fn)->symbolCount == 0 &&
        !BuildSuccessors(skip ? Mode::kWithoutMatched : Mode::kWithMatched, p)) {
      Restart();
      return;
    }
    current_ = Ctx(Successor(matched_));
  } else {
    SetSuccessor(matched_, successor);
    ++orderDeficit_;
  }
  top_ = current_;
  position_ = Ctx(successor);
}

namespace {

// The state of `symbol` in a context that holds it; null if it does not.
State* FindState(Context* c, State* states, uint8_t symbol) {
  if (c->symbolCount == 1) return c->OnlyState()->symbol == symbol ? c->OnlyState() : nullptr;
  const int n = c->symbolCount;
  const int at = scan::FindSymbol(Bytes(states), n, symbol);
  return at != n ? states + at : nullptr;
}

}  // namespace

bool PpmCoder::Model::BuildSuccessors(Mode mode, State* p1) {
  constexpr int kMaxChain = 20;
  Context* c = current_;
  const uint32_t up = Successor(matched_);
  const uint8_t symbol = matched_->symbol;
  State* chain[kMaxChain];
  int count = 0;

  bool walk = true;
  State* p = nullptr;
  if (mode == Mode::kWithMatched) {
    chain[count++] = matched_;
    if (c->suffix == 0) walk = false;
  } else if (mode == Mode::kFromGrandSuffix) {
    c = Ctx(c->suffix);
  }
  if (walk) {
    bool haveState = false;
    if (p1 != nullptr) {
      p = p1;
      c = Ctx(c->suffix);
      haveState = true;
    }
    for (;;) {
      if (!haveState) {
        c = Ctx(c->suffix);
        p = FindState(c, States(c->states), symbol);
        if (p == nullptr) return false;
      }
      haveState = false;
      if (Successor(p) != up) {
        c = Ctx(Successor(p));
        break;
      }
      if (count == kMaxChain) return false;
      chain[count++] = p;
      if (c->suffix == 0) break;
    }
  }

  // The state the new contexts start with: the symbol that followed this
  // place last time, weighted from the context found.
  Context* upContext = Ctx(up);
  State* upState = upContext->OnlyState();
  const uint8_t u = upState->symbol;
  uint32_t freq;
  if (c->symbolCount != 1) {
    const State* q = FindState(c, States(c->states), u);
    if (q == nullptr) return false;
    const uint32_t cf = q->freq - 1u;
    const uint32_t s0 = c->totalFreq - c->symbolCount - cf;
    // s0 holds at least the context's escape share, so it is never 0 in a
    // model built by these rules; the test only keeps the division defined.
    if (s0 < 2 * cf && s0 != 0) {
      freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    } else {
      freq = 1 + (s0 < 5 * cf ? 1 : 0);
    }
  } else {
    freq = c->OnlyState()->freq;
  }
  upState->freq = static_cast<uint8_t>(freq);

  for (int i = count - 1; i >= 0; --i) {
    const uint32_t x = alloc_.TakeContextUnit();
    if (x == 0) return false;
    SetSuccessor(chain[i], x);
    Context* xc = Ctx(x);
    xc->symbolCount = 1;
    xc->suffix = Ref(c);
    *xc->OnlyState() = *upState;
    c = xc;
  }
  if (orderDeficit_ == 0) {
    upContext->symbolCount = 1;
    upContext->suffix = Ref(c);
  }
  return true;
}

// ---- Entry points -----------------------------------------------------------

int32_t PpmCoder::Model::Compress(const uint8_t* data, int32_t length, uint8_t* output,
                                  int32_t outputCapacity, int megabytes, int order) {
  if (length < 0 || outputCapacity < 4 || output == nullptr || (length > 0 && data == nullptr) ||
      megabytes < 1 || megabytes > 256 || order < 2 || order > 16) {
    return 0;
  }
  const uint32_t header =
      static_cast<uint32_t>(megabytes - 1) * 16 + static_cast<uint32_t>(order - 1) + (kVariant << 12);
  for (int i = 0; i < 4; ++i) output[i] = static_cast<uint8_t>(header >> (8 * i));
  if (!Begin(megabytes, order)) return 0;
  encoder_.Start(output, 4, static_cast<uint32_t>(outputCapacity));
  ResetModel();

  for (int32_t i = 0;;) {
    inputAt_ = i;
    const int symbol = i < length ? data[i++] : -1;
    if (current_->symbolCount == 1) {
      EncodeOneState(current_, symbol);
    } else {
      EncodeFirst(current_, symbol);
    }
    const bool escaped = matched_ == nullptr;
    while (matched_ == nullptr) {
      encoder_.Normalize();
      do {
        ++orderDeficit_;
        if (current_->suffix == 0) {
          // The end mark has escaped out of the order-0 context.
          encoder_.Flush();
          End();
          return encoder_.Overflow() ? 0 : static_cast<int32_t>(encoder_.Position());
        }
        current_ = Ctx(current_->suffix);
      } while (current_->symbolCount == maskedCount_);
      EncodeMasked(current_, symbol);
    }
    MoveOrGrow();
    FetchAhead(data, i, length, escaped);
    encoder_.Normalize();
    if (encoder_.Overflow()) {
      End();
      return 0;
    }
  }
}

int32_t PpmCoder::Model::Decompress(const uint8_t* data, int32_t length, uint8_t* output,
                                    int32_t outputCapacity) {
  if (data == nullptr || length < 4 || outputCapacity < 0 ||
      (outputCapacity > 0 && output == nullptr)) {
    return 0;
  }
  const uint32_t header = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                          static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  const int order = static_cast<int>(header & 15) + 1;
  const int megabytes = static_cast<int>((header >> 4) & 255) + 1;
  if ((header >> 12) != kVariant || order < 2) return 0;
  if (!Begin(megabytes, order)) return 0;
  decoder_.Start(data, 4, static_cast<uint32_t>(length));
  ResetModel();

  int32_t written = 0;
  uint32_t pair = 0;
  // Hints left by an earlier call may lie beyond this call's arena.
  std::memset(statesAfter_.get(), 0, sizeof(uint32_t) << 16);
  hintRow_ = 0;
  for (;;) {
    Context* const begun = current_;
    const uint32_t restarts = restarts_;
    if (current_->symbolCount == 1) {
      DecodeOneState(current_);
    } else {
      DecodeFirst(current_);
    }
    const bool escaped = matched_ == nullptr;
    while (matched_ == nullptr) {
      decoder_.Normalize();
      do {
        ++orderDeficit_;
        if (current_->suffix == 0) {
          End();
          return written;
        }
        current_ = Ctx(current_->suffix);
        // Its states are read next, and its suffix by the escape estimate.
        __builtin_prefetch(base_ + current_->states);
        __builtin_prefetch(base_ + current_->suffix);
      } while (current_->symbolCount == maskedCount_);
      DecodeMasked(current_);
    }
    if (written == outputCapacity || decoder_.Broken()) {
      // More symbols than the caller expects, or a damaged stream.
      End();
      return 0;
    }
    const uint8_t symbol = matched_->symbol;
    output[written++] = symbol;
    MoveOrGrow();
    LearnStates(escaped, restarts == restarts_ ? begun : nullptr, pair, symbol);
    pair = (pair << 8 | symbol) & 0xFFFF;
    decoder_.Normalize();
  }
}

// ---- Public wrappers --------------------------------------------------------

PpmCoder::PpmCoder() : model_(std::make_unique<Model>()) {}
PpmCoder::~PpmCoder() = default;

int32_t PpmCoder::Compress(const uint8_t* data, int32_t length, uint8_t* output,
                           int32_t outputCapacity, int megabytes, int order) {
  return model_->Compress(data, length, output, outputCapacity, megabytes, order);
}

int32_t PpmCoder::Decompress(const uint8_t* data, int32_t length, uint8_t* output,
                             int32_t outputCapacity) {
  return model_->Decompress(data, length, output, outputCapacity);
}

uint32_t PpmCoder::Restarts() const { return model_->Restarts(); }

namespace {

// One coder per thread, so that block after block reuses its arena.
PpmCoder& ThreadCoder() {
  thread_local PpmCoder coder;
  return coder;
}

}  // namespace

int32_t PpmCompress(const uint8_t* data, int32_t length, uint8_t* output, int32_t outputCapacity,
                    int megabytes, int order) {
  return ThreadCoder().Compress(data, length, output, outputCapacity, megabytes, order);
}

int32_t PpmDecompress(const uint8_t* data, int32_t length, uint8_t* output, int32_t outputCapacity) {
  return ThreadCoder().Decompress(data, length, output, outputCapacity);
}

}  // namespace partexa::ppm
