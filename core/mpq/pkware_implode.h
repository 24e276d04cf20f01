#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// PKWARE Data Compression Library "implode", binary mode: the sector compression of the oldest games'
// archives. Each call compresses one sector into one complete stream that the games' own decoders
// (and every later Storm) expand.
namespace ferrule::mpq {

// The window a stream's copies may reach back into: 1, 2 or 4 KiB. The value is what the stream's
// second byte holds, log2(size) - 6. Auto tries each and keeps the shortest stream.
enum class ImplodeDictionary : std::uint8_t { Auto = 0, Size1K = 4, Size2K = 5, Size4K = 6 };

// The longest input one call takes: a sector of the archives the games read.
inline constexpr std::size_t kMaxImplodeInput = 4096;

// How hard the match search works. The defaults are what the writer uses; benchmarks try others.
struct ImplodeSearch {
  unsigned chainSteps = 16;  // earlier places with the same 4 bytes looked at per position, at least 1
  unsigned niceLength = 64;  // a match this long is taken without searching inside it
};

// Compressor state for one thread, kept from sector to sector (about 350 KiB, allocated once).
class Imploder {
 public:
  explicit Imploder(const ImplodeSearch& search = {});
  ~Imploder();
  Imploder(const Imploder&) = delete;
  Imploder& operator=(const Imploder&) = delete;

  // Writes to `out` a complete stream of `raw` (at most kMaxImplodeInput bytes): header, codes, end
  // code. With Auto the dictionary is the one that gives the shortest stream, the smallest of those
  // on a tie. The same input always gives the same bytes. Returns the stream's length, or 0 when it
  // does not fit in `out` or `raw` is longer than kMaxImplodeInput. Allocates nothing: the state's
  // memory is all taken by the constructor, which throws std::bad_alloc when there is none.
  std::size_t implode(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out,
                      ImplodeDictionary dictionary = ImplodeDictionary::Auto);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace ferrule::mpq
