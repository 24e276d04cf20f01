#include "mpq/pkware_implode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "mpq/mpq_bytes.h"

namespace ferrule::mpq {
namespace {

// The stream, as the format defines it: bits are packed from the least significant bit of each byte
// up. After two header bytes (0 for binary literals, then the dictionary bits) come symbols: a 0 bit
// and 8 literal bits, or a 1 bit, a length code with its extra bits and, unless the length is the end
// code, a distance code with its low bits. Both codes are canonical Huffman codes of fixed lengths,
// sent inverted and most significant bit first.

constexpr unsigned kMinMatch = 2;
constexpr unsigned kMaxMatch = 518;
constexpr unsigned kEndLength = 519;         // a length-15 symbol with all extra bits set
constexpr unsigned kMaxShortDistance = 256;  // a length-2 copy has two low bits under a 6-bit code
constexpr unsigned kLiteralBits = 9;

struct Code {
  std::uint16_t bits = 0;  // ready to be packed from the least significant bit up
  std::uint8_t length = 0;
};

// Numbers the symbols canonically (shortest codes first, symbol order within a length) and turns each
// code into the bits that go on the wire: inverted, and reversed so that the first bit sent comes first.
template <std::size_t N>
constexpr std::array<Code, N> canonicalCodes(const std::array<std::uint8_t, N>& lengths) {
  std::array<Code, N> codes{};
  std::uint32_t next = 0;
  for (unsigned length = 1; length <= 8; ++length) {
    next <<= 1;
    for (std::size_t symbol = 0; symbol < N; ++symbol) {
      if (lengths[symbol] != length) {
        continue;
      }
      const std::uint32_t inverted = ~next & ((1u << length) - 1);
      std::uint32_t reversed = 0;
      for (unsigned bit = 0; bit < length; ++bit) {
        reversed |= ((inverted >> bit) & 1u) << (length - 1 - bit);
      }
      codes[symbol] = {static_cast<std::uint16_t>(reversed), static_cast<std::uint8_t>(length)};
      ++next;
    }
  }
  return codes;
}

constexpr std::array<std::uint8_t, 16> kLengthCodeLengths = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr std::array<std::uint16_t, 16> kLengthBase = {3,  2,  4,  5,  6,  7,  8,   9,
                                                       10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<std::uint8_t, 16> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

constexpr std::array<std::uint8_t, 64> distanceCodeLengths() {
  std::array<std::uint8_t, 64> lengths{};
  for (unsigned symbol = 0; symbol < 64; ++symbol) {
    lengths[symbol] = symbol == 0    ? 2
                      : symbol <= 2  ? 4
                      : symbol <= 6  ? 5
                      : symbol <= 21 ? 6
                      : symbol <= 47 ? 7
                                     : 8;
  }
  return lengths;
}

constexpr auto kLengthCodes = canonicalCodes(kLengthCodeLengths);
constexpr auto kDistanceCodes = canonicalCodes(distanceCodeLengths());

// Each copy length from 2 to 519 as its symbol and extra bits.
struct LengthCode {
  std::uint8_t symbol = 0;
  std::uint16_t extra = 0;
  std::uint8_t bits = 0;  // code and extra bits together
};

constexpr std::array<LengthCode, kEndLength + 1> lengthCodes() {
  std::array<LengthCode, kEndLength + 1> table{};
  for (unsigned symbol = 0; symbol < 16; ++symbol) {
    const unsigned count = 1u << kLengthExtraBits[symbol];
    for (unsigned extra = 0; extra < count; ++extra) {
      const unsigned length = kLengthBase[symbol] + extra;
      table[length] = {static_cast<std::uint8_t>(symbol), static_cast<std::uint16_t>(extra),
                       static_cast<std::uint8_t>(kLengthCodeLengths[symbol] + kLengthExtraBits[symbol])};
    }
  }
  return table;
}

constexpr auto kLengths = lengthCodes();
static_assert(kLengths[2].symbol == 1 && kLengths[3].symbol == 0 && kLengths[kEndLength].symbol == 15 &&
              kLengths[kEndLength].extra == 255);

// The bits the end of the stream takes: the copy flag and the end length.
constexpr unsigned kEndBits = 1 + kLengths[kEndLength].bits;

// The three dictionaries as indexes 0-2; their dictionary bits are 4-6.
constexpr unsigned kDictionaryCount = 3;
constexpr unsigned dictionaryBitsOf(unsigned index) { return index + 4; }
constexpr unsigned windowOf(unsigned index) { return 64u << dictionaryBitsOf(index); }
constexpr unsigned kLargestWindow = windowOf(kDictionaryCount - 1);

// Bits of a distance code and its low bits, for each distance a dictionary reaches; index 0 of the
// table serves length-2 copies, whose low bits are always two.
struct DistanceCosts {
  std::array<std::array<std::uint8_t, kLargestWindow + 1>, kDictionaryCount + 1> bits{};
};

constexpr DistanceCosts distanceCosts() {
  DistanceCosts costs;
  for (unsigned table = 0; table <= kDictionaryCount; ++table) {
    const unsigned lowBits = table == 0 ? 2 : dictionaryBitsOf(table - 1);
    const unsigned reach = table == 0 ? kMaxShortDistance : windowOf(table - 1);
    for (unsigned distance = 1; distance <= reach; ++distance) {
      costs.bits[table][distance] =
          static_cast<std::uint8_t>(kDistanceCodes[(distance - 1) >> lowBits].length + lowBits);
    }
  }
  return costs;
}

constexpr DistanceCosts kDistanceCosts = distanceCosts();

class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : m_out(out) {}

  // `count` is at most 16; the caller has made sure the whole stream fits.
  void put(std::uint32_t value, unsigned count) {
    m_pending |= std::uint64_t{value} << m_pendingCount;
    m_pendingCount += count;
    while (m_pendingCount >= 8) {
      *m_out++ = static_cast<std::uint8_t>(m_pending);
      m_pending >>= 8;
      m_pendingCount -= 8;
    }
  }

  void flush() {
    if (m_pendingCount > 0) {
      *m_out++ = static_cast<std::uint8_t>(m_pending);
    }
  }

 private:
  std::uint8_t* m_out;
  std::uint64_t m_pending = 0;
  unsigned m_pendingCount = 0;
};

// Where earlier copies are: an exact table of 2-byte pairs gives the nearest pair (length-2 copies
// only pay near by), a hashed table of 3-byte prefixes the nearest 3 bytes, and hash chains over
// 4-byte prefixes the longer matches farther back. Chains over 3 bytes would find the same longer
// matches, but in text they are several times as long to walk.
constexpr unsigned kHashBits = 13;
constexpr unsigned kTripleBits = 14;

inline unsigned hash3(const std::uint8_t* p) {
  const std::uint32_t key = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  return (key * 2654435761u) >> (32 - kTripleBits);
}

inline unsigned hash4(const std::uint8_t* p) { return (loadLe32(p) * 2654435761u) >> (32 - kHashBits); }

inline unsigned pairKey(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

// How many bytes from `there` on equal those from `here`, at most `limit`; `here` is later in the
// input, so no byte past here + limit is read.
inline std::size_t matchLength(const std::uint8_t* there, const std::uint8_t* here, std::size_t limit) {
  std::size_t length = 0;
  while (length + 8 <= limit) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, there + length, 8);
    std::memcpy(&b, here + length, 8);
    if (a != b) {
      const int equalBits =
          std::endian::native == std::endian::little ? std::countr_zero(a ^ b) : std::countl_zero(a ^ b);
      return length + static_cast<std::size_t>(equalBits / 8);
    }
    length += 8;
  }
  while (length < limit && there[length] == here[length]) {
    ++length;
  }
  return length;
}

// A copy one step of the staircase offers: every length up to `length` from `distance` back, the
// nearest distance for those lengths that the search found.
struct Step {
  std::uint16_t length;
  std::uint16_t distance;
};

// How the cheapest way found so far reaches a position: a literal (length 1) or a copy.
struct Arrival {
  std::uint32_t cost;
  std::uint16_t length;
  std::uint16_t distance;
};

}  // namespace

struct Imploder::State {
  explicit State(const ImplodeSearch& search)
      : chainSteps(std::clamp(search.chainSteps, 1u, unsigned{kMaxImplodeInput})),
        niceLength(std::clamp(search.niceLength, kMinMatch + 1, kMaxMatch)),
        steps(chainSteps + 1) {
    // A parse takes at most one step per byte: room for the longest is made here, so that implode()
    // never allocates. It runs on the writer's worker threads, where a failed allocation has nowhere
    // to go.
    path.reserve(kMaxImplodeInput);
  }

  unsigned chainSteps;
  // Long matches are where repetitive data would otherwise spend its time; past this length the
  // parse takes the match as it is and does not search inside it.
  unsigned niceLength;
  std::vector<Step> steps;
  std::array<std::uint16_t, 1u << kHashBits> head{};  // position + 1 of the newest 4-byte prefix; 0 none
  std::array<std::uint16_t, kMaxImplodeInput> previous{};
  // The newest position of each 2-byte pair, and of each 3-byte prefix's hash. Never cleared: an
  // entry left by an earlier sector is recognised because its bytes do not match, as every position
  // of this sector is entered in turn.
  std::array<std::uint16_t, 1u << 16> pair{};
  std::array<std::uint16_t, 1u << kTripleBits> triple{};
  std::array<std::array<Arrival, kMaxImplodeInput + 1>, kDictionaryCount> arrivals{};
  std::vector<Arrival> path;  // the chosen parse, back to front; never grows past what is reserved

  // The matches at `at`: copies of 3 and more bytes, nearest first, each longer than the one before.
  // Returns the number of steps written to `found`.
  std::size_t search(const std::uint8_t* data, std::size_t size, std::size_t at, Step* found) const {
    if (at + 3 > size) {
      return 0;
    }
    const std::size_t limit = std::min<std::size_t>(kMaxMatch, size - at);
    const std::uint8_t* here = data + at;
    std::size_t best = 2;
    std::size_t count = 0;
    std::size_t nearest = triple[hash3(here)];
    if (nearest < at && data[nearest] == here[0] && data[nearest + 1] == here[1] &&
        data[nearest + 2] == here[2]) {
      best = matchLength(data + nearest, here, limit);
      found[count++] = {static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(at - nearest)};
      if (best == limit) {
        return count;
      }
    } else {
      nearest = at;  // none: every chain entry is farther
    }
    if (at + 4 > size) {
      return count;
    }
    unsigned candidate = head[hash4(here)];
    for (unsigned chain = 0; candidate != 0 && chain < chainSteps; ++chain) {
      const std::size_t from = candidate - 1;
      const std::uint8_t* there = data + from;
      if (from < nearest && there[best] == here[best] && there[0] == here[0]) {
        const std::size_t length = matchLength(there, here, limit);
        if (length > best) {
          best = length;
          found[count++] = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(at - from)};
          if (length == limit) {
            break;
          }
        }
      }
      candidate = previous[from];
    }
    return count;
  }

  void insert(const std::uint8_t* data, std::size_t size, std::size_t at) {
    if (at + 2 <= size) {
      pair[pairKey(data + at)] = static_cast<std::uint16_t>(at);
    }
    if (at + 3 <= size) {
      triple[hash3(data + at)] = static_cast<std::uint16_t>(at);
    }
    if (at + 4 <= size) {
      const unsigned h = hash4(data + at);
      previous[at] = head[h];
      head[h] = static_cast<std::uint16_t>(at + 1);
    }
  }

  // The distance of the nearest earlier pair equal to the one at `at`, or 0.
  unsigned nearestPair(const std::uint8_t* data, std::size_t size, std::size_t at) const {
    if (at + 2 > size) {
      return 0;
    }
    const std::size_t from = pair[pairKey(data + at)];
    if (from >= at || data[from] != data[at] || data[from + 1] != data[at + 1]) {
      return 0;
    }
    return static_cast<unsigned>(at - from);
  }
};

Imploder::Imploder(const ImplodeSearch& search) : m_state(std::make_unique<State>(search)) {}
Imploder::~Imploder() = default;

std::size_t Imploder::implode(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out,
                              ImplodeDictionary dictionary) {
  const std::size_t size = raw.size();
  if (size > kMaxImplodeInput) {
    return 0;
  }
  State& state = *m_state;
  const std::uint8_t* data = raw.data();

  // The dictionaries to parse with. Even where a sector is too short for a larger window to reach
  // farther, each dictionary codes distances with different bits, so each may give the shortest
  // stream; the costly part, the search, is shared by all three.
  unsigned first = 0;
  unsigned last = kDictionaryCount - 1;
  if (dictionary != ImplodeDictionary::Auto) {
    first = last = static_cast<unsigned>(dictionary) - 4;
  }

  std::fill(state.head.begin(), state.head.end(), 0);
  for (unsigned d = first; d <= last; ++d) {
    auto& arrivals = state.arrivals[d];
    std::fill(arrivals.begin(), arrivals.begin() + static_cast<std::ptrdiff_t>(size) + 1,
              Arrival{std::numeric_limits<std::uint32_t>::max(), 0, 0});
    arrivals[0].cost = 0;
  }

  // The cheapest parse for each dictionary at once: positions in order, each relaxing the positions
  // its literal and its copies reach. The codes are fixed, so this finds the shortest stream the
  // searched matches allow.
  Step* steps = state.steps.data();
  std::size_t searchFrom = 0;
  for (std::size_t at = 0; at < size; ++at) {
    std::size_t stepCount = 0;
    unsigned pairDistance = 0;
    if (at >= searchFrom) {
      stepCount = state.search(data, size, at, steps);
      pairDistance = state.nearestPair(data, size, at);
      if (stepCount > 0 && steps[stepCount - 1].length >= state.niceLength) {
        searchFrom = at + steps[stepCount - 1].length;
      }
    }
    state.insert(data, size, at);

    for (unsigned d = first; d <= last; ++d) {
      Arrival* arrivals = state.arrivals[d].data();
      const std::uint32_t cost = arrivals[at].cost;
      if (cost + kLiteralBits < arrivals[at + 1].cost) {
        arrivals[at + 1] = {cost + kLiteralBits, 1, 0};
      }
      if (pairDistance != 0 && pairDistance <= kMaxShortDistance) {
        const std::uint32_t copy = cost + 1 + kLengths[2].bits + kDistanceCosts.bits[0][pairDistance];
        if (copy < arrivals[at + 2].cost) {
          arrivals[at + 2] = {copy, 2, static_cast<std::uint16_t>(pairDistance)};
        }
      }
      const auto& distanceBits = kDistanceCosts.bits[d + 1];
      std::size_t length = kMinMatch;
      for (std::size_t s = 0; s < stepCount && steps[s].distance <= windowOf(d); ++s) {
        const std::uint32_t base = cost + 1 + distanceBits[steps[s].distance];
        for (++length; length <= steps[s].length; ++length) {
          const std::uint32_t copy = base + kLengths[length].bits;
          if (copy < arrivals[at + length].cost) {
            arrivals[at + length] = {copy, static_cast<std::uint16_t>(length), steps[s].distance};
          }
        }
        length = steps[s].length;
      }
    }
  }

  unsigned chosen = first;
  std::size_t streamSize = std::numeric_limits<std::size_t>::max();
  for (unsigned d = first; d <= last; ++d) {
    const std::size_t bytes = 2 + (std::size_t{state.arrivals[d][size].cost} + kEndBits + 7) / 8;
    if (bytes < streamSize) {
      streamSize = bytes;
      chosen = d;
    }
  }
  if (streamSize > out.size()) {
    return 0;
  }

  state.path.clear();
  for (std::size_t at = size; at > 0; at -= state.path.back().length) {
    state.path.push_back(state.arrivals[chosen][at]);
  }

  const unsigned dictionaryBits = dictionaryBitsOf(chosen);
  out[0] = 0;
  out[1] = static_cast<std::uint8_t>(dictionaryBits);
  BitWriter writer(out.data() + 2);
  std::size_t at = 0;
  for (auto step = state.path.rbegin(); step != state.path.rend(); ++step) {
    if (step->length == 1) {
      writer.put(std::uint32_t{data[at]} << 1, 1 + 8);
    } else {
      const LengthCode& length = kLengths[step->length];
      writer.put(1, 1);
      writer.put(kLengthCodes[length.symbol].bits, kLengthCodes[length.symbol].length);
      writer.put(length.extra, kLengthExtraBits[length.symbol]);
      const unsigned lowBits = step->length == 2 ? 2 : dictionaryBits;
      const unsigned distance = step->distance - 1u;
      const Code& code = kDistanceCodes[distance >> lowBits];
      writer.put(code.bits, code.length);
      writer.put(distance & ((1u << lowBits) - 1), lowBits);
    }
    at += step->length;
  }
  const LengthCode& end = kLengths[kEndLength];
  writer.put(1, 1);
  writer.put(kLengthCodes[end.symbol].bits, kLengthCodes[end.symbol].length);
  writer.put(end.extra, kLengthExtraBits[end.symbol]);
  writer.flush();
  return streamSize;
}

}  // namespace ferrule::mpq
