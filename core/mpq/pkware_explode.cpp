#include "mpq/pkware_explode.h"

#include <array>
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
  // Takes whole bytes while they fit; the bits above those held stay zero.
  void refill() {
    while (m_held <= 56 && m_next != m_end) {
      m_buffer |= static_cast<std::uint64_t>(*m_next++) << m_held;
      m_held += 8;
    }
  }

  const std::uint8_t* m_next;
  const std::uint8_t* m_end;
  std::uint64_t m_buffer = 0;
  int m_held = 0;
};

}  // namespace

ExplodeResult explode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (in.size() < 2) return ExplodeResult::Truncated;
  if (in[0] == 1) return ExplodeResult::AsciiNotSupported;
  const int dictionaryBits = in[1];
  if (in[0] != 0 || dictionaryBits < 4 || dictionaryBits > 6) return ExplodeResult::BadHeader;
  BitReader bits(in.subspan(2));
  std::size_t produced = 0;
  for (;;) {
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
    std::uint8_t* to = out.data() + produced;
    const std::uint8_t* from = to - distance;
    produced += length;
    if (distance >= length) {
      std::memcpy(to, from, length);
    } else {
      // Byte by byte: the copy overlaps the bytes it makes.
      for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
  }
  return produced == out.size() ? ExplodeResult::Ok : ExplodeResult::OutputMismatch;
}

}  // namespace ferrule::mpq
