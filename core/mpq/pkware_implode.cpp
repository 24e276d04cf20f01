#include "mpq/pkware_implode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "mpq/mpq_bytes.h"
#include "mpq/pkware_dcl_codes.h"

namespace ferrule::mpq {
namespace {

// The stream, as the format defines it: bits are packed from the least significant bit of each byte
// up. After two header bytes (0 for binary literals, then the dictionary bits) come symbols: a 0 bit
// and 8 literal bits, or a 1 bit, a length code with its extra bits and, unless the length is the end
// code, a distance code with its low bits. Both codes are canonical Huffman codes of fixed lengths,
// sent inverted and most significant bit first.

constexpr unsigned kMinMatch = 2;
constexpr unsigned kMaxMatch = 518;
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

using dcl::distanceCodeLengths;
using dcl::kEndLength;
using dcl::kLengthBase;
using dcl::kLengthCodeLengths;
using dcl::kLengthExtraBits;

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

// Where earlier copies are: an exact table of 2-byte pairs gives the nearest pair (length-2 copies
// only pay near by), a hashed table of 3-byte prefixes the nearest 3 bytes, and hash chains over
// 4-byte prefixes the longer matches farther back. Chains over 3 bytes would find the same longer
// matches, but in text they are several times as long to walk.
constexpr unsigned kHashBits = 13;
constexpr unsigned kTripleBits = 14;

// Each takes the 4 bytes at a position, loaded little-endian, and looks at as many as its name says.
inline unsigned hash3(std::uint32_t word) { return ((word & 0xFFFFFFu) * 2654435761u) >> (32 - kTripleBits); }
inline unsigned hash4(std::uint32_t word) { return (word * 2654435761u) >> (32 - kHashBits); }
inline unsigned pairKey(std::uint32_t word) { return word & 0xFFFFu; }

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

// A lower bound of the bits a sector's codes take, whatever the parse: see MatchFinder::start().
constexpr unsigned kFewestLowBits = dictionaryBitsOf(0);

constexpr unsigned cheapestCopyBits(unsigned length) {
  const unsigned lowBits = length == kMinMatch ? 2 : kFewestLowBits;
  return 1 + kLengths[length].bits + kDistanceCodes[0].length + lowBits;
}

using RunBits = std::array<std::uint16_t, kMaxImplodeInput + 1>;

// For each run length, the fewest bits that literals and copies of the cheapest codes take to cover it.
// Not constexpr, and not a lambda (which would be): the compiler would try to fold its two million steps
// while compiling, for seconds, before giving up.
RunBits computeCheapestRunBits() {
  RunBits bits{};
  for (unsigned run = 1; run <= kMaxImplodeInput; ++run) {
    unsigned best = bits[run - 1] + kLiteralBits;
    for (unsigned length = kMinMatch; length <= std::min(run, kMaxMatch); ++length) {
      best = std::min(best, bits[run - length] + cheapestCopyBits(length));
    }
    bits[run] = static_cast<std::uint16_t>(best);
  }
  return bits;
}

const RunBits& cheapestRunBits() {
  static const RunBits table = computeCheapestRunBits();
  return table;
}

// A copy one step of the staircase offers: every length up to `length` from `distance` back, the
// nearest distance for those lengths that the search found.
struct Step {
  std::uint16_t length;
  std::uint16_t distance;
};

// The most steps one search gives: each is longer than the one before, from 3 to kMaxMatch.
constexpr std::size_t kMaxSteps = kMaxMatch - kMinMatch;

// How much of the search a position gets: none (it is only entered in the tables), the nearest
// 3-byte match alone, or the chains as well.
enum class Search { None, Nearest, Full };

// The match finder: for each position of a sector in turn, the nearest earlier copies of each
// length the search reaches. Each position is hashed once, when it is searched and entered together.
class MatchFinder {
 public:
  explicit MatchFinder(unsigned chainSteps) : m_chainSteps(chainSteps) {}

  // Starts a sector of `size` bytes at `data`: takes a copy of it, forgets the chains of the sector
  // before, and finds the nearest earlier equal pair of every position, in one pass. Returns true
  // when that pass proves that every parse whose copies reach at most `window` back takes more than
  // `budget` bits for its codes; it stops trying as soon as the bytes left cannot make it so.
  //
  // A copy covers only bytes that repeat: each of its bytes belongs to a pair that it repeats, and
  // for a copy of 3 bytes or more, to a triple it repeats. A byte in no pair repeated within 256 bytes
  // (as far as length-2 copies reach) and in no triple that may repeat within the window can only be
  // a literal; a run of the other bytes costs at least what copies with the cheapest codes for their
  // lengths cost. Whether a triple came before is answered by a table of the hashes of this sector's
  // triples: a yes may be wrong, a no never is.
  bool start(const std::uint8_t* data, std::size_t size, unsigned window, std::size_t budget) {
    if (size != 0) std::memcpy(m_buffer.data(), data, size);  // an empty span may have no data at all
    m_size = size;
    std::fill(m_head.begin(), m_head.end(), 0);
    if (++m_generation == 0) {
      std::fill(m_tripleStamp.begin(), m_tripleStamp.end(), 0);
      m_generation = 1;
    }
    const auto& runBits = cheapestRunBits();
    std::size_t bits = 0;
    std::size_t run = 0;
    // The last three positions' answers, the newest in bit 0: a pair repeated near enough for a
    // length-2 copy, and (one position behind) a triple that may repeat within the window.
    unsigned shortPairs = 0;
    unsigned triples = 0;
    unsigned previousDistance = 0;
    bool previousSeen = false;
    std::size_t at = 0;
    for (; at <= size; ++at) {
      const unsigned distance = enterPair(at);
      bool seen = false;
      if (at + 3 <= size) {
        std::uint16_t& stamp = m_tripleStamp[hash3(loadLe32(m_buffer.data() + at))];
        seen = stamp == m_generation;
        stamp = m_generation;
      }
      const bool triple = previousSeen && previousDistance - 1u < window && distance - 1u < window;
      shortPairs = shortPairs << 1 | (distance - 1u < kMaxShortDistance ? 1u : 0u);
      triples = triples << 1 | (triple ? 1u : 0u);
      if (at > 0) {
        // The byte at - 1: in a pair at at - 2 or at - 1, or a triple at at - 3 to at - 1.
        if ((shortPairs & 0b110u) != 0 || (triples & 0b111u) != 0) {
          ++run;
        } else {
          bits += runBits[run] + kLiteralBits;
          run = 0;
          if (bits + kLiteralBits * (size - at) <= budget) {
            break;  // not even literals alone for the rest would be enough
          }
        }
      }
      previousDistance = distance;
      previousSeen = seen;
    }
    if (at > size) {
      return bits + runBits[run] > budget;
    }
    for (++at; at < size; ++at) {
      enterPair(at);
    }
    return false;
  }

  // The distance back to the nearest earlier pair equal to the one at each position, or 0.
  const std::uint16_t* pairDistances() const { return m_pairDistance.data(); }

  // Enters `at`, the position after the last one entered, and writes to `found` its copies of 3 bytes
  // and more as `search` asks: nearest first, each longer than the one before. Returns their number.
  std::size_t advance(std::size_t at, Search search, Step* found) {
    if (at + 3 > m_size) {
      return 0;
    }
    const std::uint32_t word = loadLe32(m_buffer.data() + at);
    const unsigned tripleHash = hash3(word);
    std::size_t count = 0;
    if (search != Search::None) {
      count = searchAt(at, word, search == Search::Full, found);
    }
    m_triple[tripleHash] = static_cast<std::uint16_t>(at);
    if (at + 4 <= m_size) {
      const unsigned h = hash4(word);
      m_previous[at] = m_head[h];
      m_head[h] = static_cast<std::uint16_t>(at + 1);
    }
    return count;
  }

 private:
  // The distance back to the nearest earlier pair equal to the one at `at`, or 0, which is noted
  // for the parse; the pair is entered as the newest. At `size` (no pair), 0 and nothing noted.
  unsigned enterPair(std::size_t at) {
    unsigned distance = 0;
    if (at + 2 <= m_size) {
      const std::uint32_t word = loadLe32(m_buffer.data() + at);
      std::uint16_t& entry = m_pair[pairKey(word)];
      const std::size_t from = entry;
      if (from < at && pairKey(loadLe32(m_buffer.data() + from)) == pairKey(word)) {
        distance = static_cast<unsigned>(at - from);
      }
      entry = static_cast<std::uint16_t>(at);
    }
    if (at < m_size) {
      m_pairDistance[at] = static_cast<std::uint16_t>(distance);
    }
    return distance;
  }

  std::size_t searchAt(std::size_t at, std::uint32_t word, bool chains, Step* found) const {
    const std::uint8_t* data = m_buffer.data();
    const std::size_t limit = std::min<std::size_t>(kMaxMatch, m_size - at);
    const std::uint8_t* here = data + at;
    std::size_t best = 2;
    std::size_t count = 0;
    // The triple table is never cleared: an entry left by an earlier sector is recognised because its
    // bytes do not match, as every position of this sector is entered in turn.
    std::size_t nearest = m_triple[hash3(word)];
    if (nearest < at && ((loadLe32(data + nearest) ^ word) & 0xFFFFFFu) == 0) {
      best = matchLength(data + nearest, here, limit);
      found[count++] = {static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(at - nearest)};
      if (best == limit) {
        return count;
      }
    } else {
      nearest = at;  // none: every chain entry is farther
    }
    if (!chains || at + 4 > m_size) {
      return count;
    }
    unsigned candidate = m_head[hash4(word)];
    for (unsigned chain = 0; candidate != 0 && chain < m_chainSteps; ++chain) {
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
      candidate = m_previous[from];
    }
    return count;
  }

  unsigned m_chainSteps;
  // The sector, and room for loading 4 bytes at any of its positions.
  std::array<std::uint8_t, kMaxImplodeInput + 4> m_buffer{};
  std::size_t m_size = 0;
  std::array<std::uint16_t, 1u << kHashBits> m_head{};  // position + 1 of the newest 4-byte prefix; 0 none
  std::array<std::uint16_t, kMaxImplodeInput> m_previous{};
  // The newest position of each 3-byte prefix's hash, and of each 2-byte pair; see searchAt().
  std::array<std::uint16_t, 1u << kTripleBits> m_triple{};
  std::array<std::uint16_t, 1u << 16> m_pair{};
  std::array<std::uint16_t, kMaxImplodeInput> m_pairDistance{};
  std::array<std::uint16_t, 1u << kTripleBits> m_tripleStamp{};
  std::uint16_t m_generation = 0;  // of this sector's entries in m_tripleStamp
};

// How the cheapest way found so far reaches a position: a literal (length 1) or a copy.
struct Arrival {
  std::uint32_t cost;
  std::uint16_t length;
  std::uint16_t distance;
};

using Arrivals = std::array<Arrival, kMaxImplodeInput + 1>;

// The parser: the cheapest parse of a sector for each dictionary from `first` to `last` at once,
// positions in order, each relaxing the positions its literal and its copies reach. The codes are
// fixed, so this finds the shortest stream the matches found allow. The search, the costly part, is
// shared by the dictionaries.
//
// Two kinds of position are searched less. Past a copy of `niceLength` or more, the positions it
// covers are not searched at all: long matches are where repetitive data would otherwise spend its
// time. And a position that the next one costs no more to reach than it does looks for its nearest
// 3-byte copy alone: any copy of 4 bytes or more from here is one byte longer than the same copy from
// the next position, which the chains find, and no shorter copy has a cheaper length code than a
// 3-byte one.
//
// Parsing for one dictionary, as the writer does, or for all three at once are two instances.
template <bool kAllDictionaries>
void parseCheapest(MatchFinder& finder, std::size_t size, unsigned dictionary, unsigned niceLength,
                   Step* steps, Arrivals* arrivals) {
  constexpr unsigned kCount = kAllDictionaries ? kDictionaryCount : 1;
  const unsigned first = kAllDictionaries ? 0 : dictionary;
  for (unsigned d = first; d < first + kCount; ++d) {
    std::fill(arrivals[d].begin(), arrivals[d].begin() + static_cast<std::ptrdiff_t>(size) + 1,
              Arrival{std::numeric_limits<std::uint32_t>::max(), 0, 0});
    arrivals[d][0].cost = 0;
  }
  const std::uint16_t* pairDistances = finder.pairDistances();
  std::size_t searchFrom = 0;
  for (std::size_t at = 0; at < size; ++at) {
    Search search = Search::None;
    if (at >= searchFrom) {
      search = Search::Nearest;
      for (unsigned k = 0; k < kCount; ++k) {
        const Arrival* arrival = arrivals[first + k].data();
        if (arrival[at + 1].cost > arrival[at].cost) {
          search = Search::Full;
          break;
        }
      }
    }
    const std::size_t stepCount = finder.advance(at, search, steps);
    if (stepCount > 0 && steps[stepCount - 1].length >= niceLength) {
      searchFrom = at + steps[stepCount - 1].length;
    }
    const unsigned pairDistance = search == Search::None ? 0 : pairDistances[at];

    for (unsigned k = 0; k < kCount; ++k) {
      const unsigned d = first + k;
      Arrival* arrival = arrivals[d].data();
      const std::uint32_t cost = arrival[at].cost;
      if (cost + kLiteralBits < arrival[at + 1].cost) {
        arrival[at + 1] = {cost + kLiteralBits, 1, 0};
      }
      if (pairDistance - 1u < kMaxShortDistance) {
        const std::uint32_t copy = cost + 1 + kLengths[2].bits + kDistanceCosts.bits[0][pairDistance];
        if (copy < arrival[at + 2].cost) {
          arrival[at + 2] = {copy, 2, static_cast<std::uint16_t>(pairDistance)};
        }
      }
      const auto& distanceBits = kDistanceCosts.bits[d + 1];
      const unsigned window = windowOf(d);
      std::size_t length = kMinMatch + 1;
      for (std::size_t s = 0; s < stepCount && steps[s].distance <= window; ++s) {
        const std::uint32_t base = cost + 1 + distanceBits[steps[s].distance];
        const std::size_t longest = steps[s].length;
        for (; length <= longest; ++length) {
          const std::uint32_t copy = base + kLengths[length].bits;
          if (copy < arrival[at + length].cost) {
            arrival[at + length] = {copy, static_cast<std::uint16_t>(length), steps[s].distance};
          }
        }
      }
    }
  }
}

// The length of a whole stream whose codes take `bits` before the end code.
constexpr std::size_t streamBytes(std::size_t bits) { return 2 + (bits + kEndBits + 7) / 8; }

// The choice of dictionary: the one of `first` to `last` whose parse gives the shortest stream, the
// smallest of those on a tie.
unsigned pickDictionary(const Arrivals* arrivals, std::size_t size, unsigned first, unsigned last) {
  unsigned chosen = first;
  for (unsigned d = first + 1; d <= last; ++d) {
    if (arrivals[d][size].cost < arrivals[chosen][size].cost) {
      chosen = d;
    }
  }
  return chosen;
}

// Bits packed from the least significant bit of each byte up, stored 32 at a time.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : m_out(out) {}

  // `count` is at most 32; the caller has made sure the whole stream fits, and only whole words of
  // it are stored before flush().
  void put(std::uint32_t value, unsigned count) {
    m_pending |= std::uint64_t{value} << m_pendingCount;
    m_pendingCount += count;
    if (m_pendingCount >= 32) {
      storeLe32(m_out, static_cast<std::uint32_t>(m_pending));
      m_out += 4;
      m_pending >>= 32;
      m_pendingCount -= 32;
    }
  }

  void flush() {
    for (; m_pendingCount > 0; m_pendingCount -= std::min(m_pendingCount, 8u)) {
      *m_out++ = static_cast<std::uint8_t>(m_pending);
      m_pending >>= 8;
    }
  }

 private:
  std::uint8_t* m_out;
  std::uint64_t m_pending = 0;
  unsigned m_pendingCount = 0;
};

// A code as it goes on the wire: its bits, the first sent lowest, and how many there are.
struct Wire {
  std::uint32_t bits = 0;
  std::uint8_t count = 0;
};

// The copy flag, length code and extra bits of each length from 2 to the end code, in one code.
constexpr std::array<Wire, kEndLength + 1> lengthWires() {
  std::array<Wire, kEndLength + 1> wires{};
  for (unsigned length = kMinMatch; length <= kEndLength; ++length) {
    const Code& code = kLengthCodes[kLengths[length].symbol];
    wires[length] = {
        1u | std::uint32_t{code.bits} << 1 | std::uint32_t{kLengths[length].extra} << (1 + code.length),
        static_cast<std::uint8_t>(1 + kLengths[length].bits)};
  }
  return wires;
}

constexpr auto kLengthWires = lengthWires();
static_assert(kLengthWires[kEndLength].count == kEndBits);

// The emitter: header, every literal and copy of the chosen parse (`path`, back to front), end code.
void emitStream(const std::uint8_t* data, const Step* path, std::size_t pathLength, unsigned dictionary,
                std::uint8_t* out) {
  const unsigned dictionaryBits = dictionaryBitsOf(dictionary);
  out[0] = 0;
  out[1] = static_cast<std::uint8_t>(dictionaryBits);
  BitWriter writer(out + 2);
  for (std::size_t k = pathLength; k > 0; --k) {
    const Step& step = path[k - 1];
    if (step.length == 1) {
      writer.put(std::uint32_t{*data} << 1, kLiteralBits);
    } else {
      const Wire& length = kLengthWires[step.length];
      const unsigned lowBits = step.length == kMinMatch ? 2 : dictionaryBits;
      const unsigned distance = step.distance - 1u;
      const Code& code = kDistanceCodes[distance >> lowBits];
      const std::uint32_t distanceBits = code.bits | (distance & ((1u << lowBits) - 1)) << code.length;
      writer.put(length.bits | distanceBits << length.count, length.count + code.length + lowBits);
    }
    data += step.length;
  }
  writer.put(kLengthWires[kEndLength].bits, kLengthWires[kEndLength].count);
  writer.flush();
}

}  // namespace

struct Imploder::State {
  explicit State(const ImplodeSearch& search)
      : niceLength(std::clamp(search.niceLength, kMinMatch + 1, kMaxMatch)),
        finder(std::clamp(search.chainSteps, 1u, unsigned{kMaxImplodeInput})) {}

  // Long matches are where repetitive data would otherwise spend its time; past this length the
  // parse takes the match as it is and does not search inside it.
  unsigned niceLength;
  MatchFinder finder;
  // Everything a sector needs is here, made once: implode() runs on the writer's worker threads,
  // where a failed allocation has nowhere to go.
  std::array<Step, kMaxSteps> steps{};
  std::array<Arrivals, kDictionaryCount> arrivals{};
  std::array<Step, kMaxImplodeInput> path{};  // the chosen parse, back to front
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
  // stream.
  unsigned first = 0;
  unsigned last = kDictionaryCount - 1;
  if (dictionary != ImplodeDictionary::Auto) {
    first = last = static_cast<unsigned>(dictionary) - 4;
  }

  // A sector that no parse can shrink into `out` is refused before it is parsed: what does not
  // shrink, such as compressed sound, costs a pass over its pairs.
  if (out.size() < streamBytes(0)) {
    return 0;
  }
  const std::size_t budget = 8 * (out.size() - 2) - kEndBits;  // the most bits whose stream fits
  if (state.finder.start(data, size, windowOf(last), budget)) {
    return 0;
  }
  if (first == last) {
    parseCheapest<false>(state.finder, size, first, state.niceLength, state.steps.data(),
                         state.arrivals.data());
  } else {
    parseCheapest<true>(state.finder, size, first, state.niceLength, state.steps.data(),
                        state.arrivals.data());
  }
  const unsigned chosen = pickDictionary(state.arrivals.data(), size, first, last);
  const Arrivals& arrivals = state.arrivals[chosen];
  const std::size_t length = streamBytes(arrivals[size].cost);
  if (length > out.size()) {
    return 0;
  }

  std::size_t pathLength = 0;
  for (std::size_t at = size; at > 0; at -= arrivals[at].length) {
    state.path[pathLength++] = {arrivals[at].length, arrivals[at].distance};
  }
  emitStream(data, state.path.data(), pathLength, chosen, out.data());
  return length;
}

}  // namespace ferrule::mpq
