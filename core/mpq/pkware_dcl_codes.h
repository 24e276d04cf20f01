#pragma once

#include <array>
#include <cstdint>

// The fixed code tables of the PKWARE DCL format, which the imploder writes and the explode reads: one
// copy, so that the two can never disagree.
namespace ferrule::mpq::dcl {

// Copy lengths: 16 symbols, each with the length of its code, the first length it stands for, and the
// extra bits that follow it.
inline constexpr std::array<std::uint8_t, 16> kLengthCodeLengths = {2, 3, 3, 3, 4, 4, 4, 5,
                                                                    5, 5, 5, 6, 6, 6, 7, 7};
inline constexpr std::array<std::uint16_t, 16> kLengthBase = {3,  2,  4,  5,  6,  7,  8,   9,
                                                              10, 12, 16, 24, 40, 72, 136, 264};
inline constexpr std::array<std::uint8_t, 16> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                  1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr unsigned kEndLength = 519;  // a length-15 symbol with all extra bits set: the stream ends

// The lengths of the codes of the 64 high parts of a copy's distance.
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

}  // namespace ferrule::mpq::dcl
