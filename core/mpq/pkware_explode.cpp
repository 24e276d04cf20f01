#include "mpq/pkware_explode.h"

#include <array>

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

constexpr CanonicalCode<16, 7> kLengthCode(dcl::kLengthCodeLengths);
constexpr CanonicalCode<64, 8> kDistanceCode(dcl::distanceCodeLengths());

// Bits taken from the least significant end of each byte up.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> in) : m_in(in) {}

  // The next `count` bits (at most 16), the first read the least significant; false when input ran out.
  bool take(int count, std::uint32_t& value) {
    while (m_held < count) {
      if (m_next == m_in.size()) return false;
      m_buffer |= static_cast<std::uint32_t>(m_in[m_next++]) << m_held;
      m_held += 8;
    }
    value = m_buffer & ((1u << count) - 1);
    m_buffer >>= count;
    m_held -= count;
    return true;
  }

  // A symbol of `code`, whose codes are stored inverted, most significant bit first.
  template <std::size_t Symbols, int MaxBits>
  bool decode(const CanonicalCode<Symbols, MaxBits>& code, std::uint32_t& symbol) {
    int value = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= MaxBits; ++length) {
      std::uint32_t bit = 0;
      if (!take(1, bit)) return false;
      value |= static_cast<int>(bit ^ 1u);
      const int count = code.count[length];
      if (value - first < count) {
        symbol = code.sorted[index + value - first];
        return true;
      }
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    return false;  // not reached: both codes are complete
  }

 private:
  std::span<const std::uint8_t> m_in;
  std::size_t m_next = 0;
  std::uint32_t m_buffer = 0;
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
    if (!bits.decode(kLengthCode, symbol) || !bits.take(dcl::kLengthExtraBits[symbol], extra)) {
      return ExplodeResult::Truncated;
    }
    const std::size_t length = kLengthBase[symbol] + extra;
    if (length == kEndLength) break;
    const int lowBits = length == 2 ? 2 : dictionaryBits;
    std::uint32_t low = 0;
    if (!bits.decode(kDistanceCode, symbol) || !bits.take(lowBits, low)) return ExplodeResult::Truncated;
    const std::size_t distance = (static_cast<std::size_t>(symbol) << lowBits) + low + 1;
    if (distance > produced) return ExplodeResult::BadDistance;
    if (length > out.size() - produced) return ExplodeResult::OutputMismatch;
    // Byte by byte: a copy may overlap the bytes it makes.
    for (std::size_t i = 0; i < length; ++i, ++produced) out[produced] = out[produced - distance];
  }
  return produced == out.size() ? ExplodeResult::Ok : ExplodeResult::OutputMismatch;
}

}  // namespace ferrule::mpq
