#include "mpq/pkware_explode.h"

#include <array>
#include <bit>
#include <cstring>

#include "mpq/pkware_dcl_codes.h"

namespace ferrule::mpq {
namespace {

// A canonical code given by the bit length of each symbol, decoded bit by bit: the symbols sorted by
// length (then by value), and how many there are of each length.
template <std::size_t Symbols, int MaxBits>
struct CanonicalCode {
  std::array<std::uint16_t, MaxBits + 1> count{};
  std::array<std::uint16_t, Symbols> sorted{};

  explicit constexpr CanonicalCode(const std::array<std::uint8_t, Symbols>& lengths) {
    for (std::uint8_t length : lengths) ++count[length];
    std::array<std::uint16_t, MaxBits + 2> next{};
    for (int length = 1; length <= MaxBits; ++length) next[length + 1] = next[length] + count[length];
    for (std::size_t symbol = 0; symbol < Symbols; ++symbol) sorted[next[lengths[symbol]]++] = symbol;
  }
};

using dcl::kEndLength;
using dcl::kLengthBase;

// A symbol of a code and how many bits its code takes, found by the next 8 bits of the stream.
struct TableEntry {
  std::uint8_t symbol = 0;
  std::uint8_t bits = 0;  // 0: no code starts so (not reached: both codes are complete)
};
constexpr int kTableBits = 8;  // the longest code of either
using DecodeTable = std::array<TableEntry, 1u << kTableBits>;

// The table of `code`, whose codes are stored inverted, most significant bit first: for each value of
// the next 8 bits (the first read the least significant), the symbol those bits start with, found as a
// decoder taking one bit at a time finds it.
template <std::size_t Symbols, int MaxBits>
constexpr DecodeTable decodeTableOf(const CanonicalCode<Symbols, MaxBits>& code) {
  static_assert(MaxBits <= kTableBits);
  DecodeTable table{};
  for (std::uint32_t next = 0; next < table.size(); ++next) {
    int value = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= MaxBits; ++length) {
      value |= static_cast<int>(((next >> (length - 1)) & 1u) ^ 1u);
      const int count = code.count[length];
      if (value - first < count) {
        table[next] = {static_cast<std::uint8_t>(code.sorted[index + value - first]),
                       static_cast<std::uint8_t>(length)};
        break;
      }
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
  }
  return table;
}

constexpr DecodeTable kLengthTable = decodeTableOf(CanonicalCode<16, 7>(dcl::kLengthCodeLengths));

// For each value of the 8 bits after a copy's flag: the bits its length code takes, its extra bits and
// its base length, looked up at once.
struct LengthEntry {
  std::uint16_t base = 0;
  std::uint8_t codeBits = 0;  // 0: no code starts so (not reached: the code is complete)
  std::uint8_t extraBits = 0;
};
constexpr std::array<LengthEntry, 1u << kTableBits> makeLengthEntries() {
  std::array<LengthEntry, 1u << kTableBits> entries{};
  for (std::size_t next = 0; next < entries.size(); ++next) {
    const TableEntry code = kLengthTable[next];
    if (code.bits == 0) continue;
    entries[next] = {kLengthBase[code.symbol], code.bits, dcl::kLengthExtraBits[code.symbol]};
  }
  return entries;
}
constexpr std::array<LengthEntry, 1u << kTableBits> kLengthEntries = makeLengthEntries();
constexpr DecodeTable kDistanceTable = decodeTableOf(CanonicalCode<64, 8>(dcl::distanceCodeLengths()));

// Bits taken from the least significant end of each byte up, held up to 64 at a time.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> in) : m_next(in.data()), m_end(in.data() + in.size()) {}

  // The next `count` bits (at most 16), the first read the least significant; false when input ran out.
  bool take(int count, std::uint32_t& value) {
    if (m_held < count) {
      refill();
      if (m_held < count) return false;
    }
    value = static_cast<std::uint32_t>(m_buffer) & ((1u << count) - 1);
    m_buffer >>= count;
    m_held -= count;
    return true;
  }

  // Whether at least `count` bits (at most 56) are held, after taking more where fewer are.
  bool hold(int count) {
    if (m_held < count) refill();
    return m_held >= count;
  }
  // Takes whole bytes up to 56 bits or more held, without asking whether any are needed, and true, when
  // 8 bytes of input are left to take them from; false otherwise, having taken none. Bits are then held
  // whatever the stream's next item: no branch on how many are held.
  bool refillWhole() {
    if (m_end - m_next < 8) return false;
    takeEight();
    return true;
  }

  // The bits held, the first read the least significant, and dropping the first `count` of them (at
  // most those held).
  std::uint64_t peek() const { return m_buffer; }
  void drop(int count) {
    m_buffer >>= count;
    m_held -= count;
  }

  // A symbol of the code of `table`; false when input ran out before its code did.
  bool decode(const DecodeTable& table, std::uint32_t& symbol) {
    if (m_held < kTableBits) refill();
    // Bits past the input read as zeros: a code they would finish is longer than what is held.
    const TableEntry entry = table[m_buffer & ((1u << kTableBits) - 1)];
    if (entry.bits == 0 || entry.bits > m_held) return false;
    symbol = entry.symbol;
    m_buffer >>= entry.bits;
    m_held -= entry.bits;
    return true;
  }

 private:
  // Takes whole bytes while they fit: eight at once while eight are left, then one by one. The bits
  // above those held are those of the bytes that follow, zero past the input's end (a byte taken again
  // is or-ed onto its own bits).
  void refill() {
    if (m_end - m_next >= 8) {
      takeEight();
      return;
    }
    while (m_held <= 56 && m_next != m_end) {
      m_buffer |= static_cast<std::uint64_t>(*m_next++) << m_held;
      m_held += 8;
    }
  }

  // The 8 bytes next: as many as fit whole above those held.
  void takeEight() {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&word, m_next, 8);
    } else {
      for (int i = 7; i >= 0; --i) word = (word << 8) | m_next[i];
    }
    m_buffer |= word << m_held;
    const int taken = (63 - m_held) >> 3;
    m_next += taken;
    m_held += 8 * taken;
  }

  const std::uint8_t* m_next;
  const std::uint8_t* m_end;
  std::uint64_t m_buffer = 0;
  int m_held = 0;
};

// Copies the `length` bytes `distance` back from the `produced` bytes made so far to follow them, both
// within `out`.
void copyMatch(std::span<std::uint8_t> out, std::size_t produced, std::size_t distance, std::size_t length) {
  std::uint8_t* to = out.data() + produced;
  const std::uint8_t* from = to - distance;
  if (distance >= 8 && out.size() - produced >= length + 16) {
    // Eight bytes at a time, each group made before it is read again; up to 15 bytes past the copy,
    // within `out`, are written over later or reported as an output that does not end there. Most
    // copies are short: the first 16 bytes go at once, without a loop whose end is hard to foresee.
    std::memcpy(to, from, 8);
    std::memcpy(to + 8, from + 8, 8);
    for (std::size_t i = 16; i < length; i += 8) std::memcpy(to + i, from + i, 8);
  } else if (distance >= length) {
    std::memcpy(to, from, length);
  } else {
    // Byte by byte: the copy overlaps the bytes it makes.
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

}  // namespace

ExplodeResult explode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (in.size() < 2) return ExplodeResult::Truncated;
  if (in[0] == 1) return ExplodeResult::AsciiNotSupported;
  const int dictionaryBits = in[1];
  if (in[0] != 0 || dictionaryBits < 4 || dictionaryBits > 6) return ExplodeResult::BadHeader;
  BitReader bits(in.subspan(2));
  std::size_t produced = 0;
  // The most bits a literal or a copy takes: a flag, a length code and its extra bits, a distance code
  // and its low bits.
  constexpr int kLongestItem = 1 + 7 + 8 + 8 + 6;
  for (;;) {
    if (bits.refillWhole() || bits.hold(kLongestItem)) {
      // All its bits held: decoded from them at once, with no check for the input's end.
      const std::uint64_t held = bits.peek();
      if ((held & 1) == 0) {
        bits.drop(9);
        if (produced == out.size()) return ExplodeResult::OutputMismatch;
        out[produced++] = static_cast<std::uint8_t>(held >> 1);
        continue;
      }
      const LengthEntry code = kLengthEntries[(held >> 1) & ((1u << kTableBits) - 1)];
      if (code.codeBits == 0) return ExplodeResult::Truncated;  // not reached: the code is complete
      int used = 1 + code.codeBits;
      const std::size_t length = code.base + ((held >> used) & ((1u << code.extraBits) - 1));
      used += code.extraBits;
      if (length == kEndLength) break;
      const int lowBits = length == 2 ? 2 : dictionaryBits;
      const TableEntry high = kDistanceTable[(held >> used) & ((1u << kTableBits) - 1)];
      if (high.bits == 0) return ExplodeResult::Truncated;  // not reached: the code is complete
      used += high.bits;
      const std::size_t distance =
          (static_cast<std::size_t>(high.symbol) << lowBits) + ((held >> used) & ((1u << lowBits) - 1)) + 1;
      bits.drop(used + lowBits);
      if (distance > produced) return ExplodeResult::BadDistance;
      if (length > out.size() - produced) return ExplodeResult::OutputMismatch;
      copyMatch(out, produced, distance, length);
      produced += length;
      continue;
    }
    // Near the input's end: bit by bit, each checked.
    std::uint32_t flag = 0;
    if (!bits.take(1, flag)) return ExplodeResult::Truncated;
    if (flag == 0) {
      std::uint32_t literal = 0;
      if (!bits.take(8, literal)) return ExplodeResult::Truncated;
      if (produced == out.size()) return ExplodeResult::OutputMismatch;
      out[produced++] = static_cast<std::uint8_t>(literal);
      continue;
    }
    std::uint32_t symbol = 0;
    std::uint32_t extra = 0;
    if (!bits.decode(kLengthTable, symbol) || !bits.take(dcl::kLengthExtraBits[symbol], extra)) {
      return ExplodeResult::Truncated;
    }
    const std::size_t length = kLengthBase[symbol] + extra;
    if (length == kEndLength) break;
    const int lowBits = length == 2 ? 2 : dictionaryBits;
    std::uint32_t low = 0;
    if (!bits.decode(kDistanceTable, symbol) || !bits.take(lowBits, low)) return ExplodeResult::Truncated;
    const std::size_t distance = (static_cast<std::size_t>(symbol) << lowBits) + low + 1;
    if (distance > produced) return ExplodeResult::BadDistance;
    if (length > out.size() - produced) return ExplodeResult::OutputMismatch;
    copyMatch(out, produced, distance, length);
    produced += length;
  }
  return produced == out.size() ? ExplodeResult::Ok : ExplodeResult::OutputMismatch;
}

}  // namespace ferrule::mpq
