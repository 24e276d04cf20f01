// Our DCL implode encoder, checked by StormLib's decoder: every stream must expand to exactly the input.

#include "mpq/pkware_implode.h"

#include <StormLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mpq_test_data.h"

namespace ferrule::mpq {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr ImplodeDictionary kDictionaries[] = {ImplodeDictionary::Auto, ImplodeDictionary::Size1K,
                                               ImplodeDictionary::Size2K, ImplodeDictionary::Size4K};

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Our stream of `raw`, with room for any stream the input can give.
Bytes implode(Imploder& imploder, const Bytes& raw, ImplodeDictionary dictionary) {
  Bytes out(raw.size() * 2 + 16);
  const std::size_t length = imploder.implode(raw, out, dictionary);
  EXPECT_NE(length, 0u);
  out.resize(length);
  return out;
}

// What StormLib expands `stream` to, given room for `expected` bytes and one more. StormLib refuses
// room smaller than the stream and copies a stream as it is into room of its own length, so the room
// is always larger than the stream as well.
std::optional<Bytes> explodeWithStormLib(const Bytes& stream, std::size_t expected) {
  Bytes in = stream;
  Bytes out(std::max(expected, stream.size()) + 1);
  int outSize = static_cast<int>(out.size());
  if (SCompExplode(out.data(), &outSize, in.data(), static_cast<int>(in.size())) == 0) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(outSize));
  return out;
}

TEST(PkwareImplode, KnownAnswer) {
  const Bytes text = bytesOf("AIAIAIAIAIAIA");
  const Bytes known = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
  ASSERT_EQ(explodeWithStormLib(known, text.size()), text) << "the oracle itself";

  Imploder imploder;
  const Bytes ours = implode(imploder, text, ImplodeDictionary::Auto);
  EXPECT_LE(ours.size(), known.size());
  EXPECT_EQ(explodeWithStormLib(ours, text.size()), text);
}

// Runs of one byte, so that copies run to their longest, 518, and end right where the input does.
Bytes run(std::size_t size) { return Bytes(size, 0x5A); }

// Noise with two equal pairs `distance` apart, where only a length-2 copy can repeat them.
Bytes pairAt(std::size_t distance) {
  Bytes bytes = makeContent(Content::Noise, 700, 7);
  bytes[100] = bytes[100 + distance] = 0xA5;
  bytes[101] = bytes[101 + distance] = 0x3C;
  return bytes;
}

// Distinct pairs throughout but for a pattern that recurs at distances just inside and just outside
// each window: copies of 3 bytes at the window's edge.
Bytes repeatsAt(std::size_t distance) {
  Bytes bytes(distance + 64);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8) * 31);
  }
  for (std::size_t i = 0; i < 20; ++i) {
    bytes[30 + distance + i] = bytes[30 + i];
  }
  return bytes;
}

struct Sample {
  std::string name;
  Bytes bytes;
};

std::vector<Sample> samples() {
  std::vector<Sample> all;
  const std::size_t sizes[] = {0, 1, 2, 3, 1023, 1024, 1025, 0x5FF, 0x600, 0xBFF, 0xC00, 4095, 4096};
  for (const std::size_t size : sizes) {
    all.push_back({"text-" + std::to_string(size), makeContent(Content::Text, size, 1)});
    all.push_back({"noise-" + std::to_string(size), makeContent(Content::Noise, size, 2)});
    all.push_back({"zeros-" + std::to_string(size), makeContent(Content::Zeros, size, 3)});
  }
  for (const std::size_t size : {518, 519, 520, 521, 1037, 4096}) {
    all.push_back({"run-" + std::to_string(size), run(size)});
  }
  for (const std::size_t distance : {255, 256, 257}) {
    all.push_back({"pair-" + std::to_string(distance), pairAt(distance)});
  }
  for (const std::size_t distance : {1023, 1024, 1025, 2047, 2048, 2049, 4000}) {
    all.push_back({"repeat-" + std::to_string(distance), repeatsAt(distance)});
  }
  // Text with long repeats: whole sentences recur from far back.
  Bytes repeated = makeContent(Content::Text, 1500, 4);
  repeated.insert(repeated.end(), repeated.begin() + 10, repeated.begin() + 1200);
  repeated.insert(repeated.end(), repeated.begin(), repeated.begin() + 1400);
  all.push_back({"repeated-text", repeated});
  return all;
}

TEST(PkwareImplode, StormLibExpandsEveryStreamToTheInput) {
  Imploder imploder;
  for (const Sample& sample : samples()) {
    std::size_t autoSize = 0;
    std::size_t smallestFixed = SIZE_MAX;
    for (const ImplodeDictionary dictionary : kDictionaries) {
      SCOPED_TRACE(sample.name + " dictionary " + std::to_string(static_cast<int>(dictionary)));
      const Bytes stream = implode(imploder, sample.bytes, dictionary);
      ASSERT_GE(stream.size(), 4u);
      EXPECT_EQ(stream[0], 0) << "binary literals";
      if (dictionary == ImplodeDictionary::Auto) {
        EXPECT_TRUE(stream[1] >= 4 && stream[1] <= 6);
        autoSize = stream.size();
      } else {
        EXPECT_EQ(stream[1], static_cast<std::uint8_t>(dictionary));
        smallestFixed = std::min(smallestFixed, stream.size());
      }
      const std::optional<Bytes> expanded = explodeWithStormLib(stream, sample.bytes.size());
      if (sample.bytes.empty()) {
        // StormLib refuses to expand into nothing; the stream must still be the bare end code.
        EXPECT_EQ(stream.size(), 4u);
        continue;
      }
      ASSERT_TRUE(expanded.has_value());
      EXPECT_TRUE(*expanded == sample.bytes);
    }
    EXPECT_EQ(autoSize, smallestFixed) << sample.name << ": the dictionary that gives the shortest stream";
  }
}

// Kinds of data that take the encoder's different paths: sectors refused unparsed (noise), sectors
// where the bound is tried and given up (nearly noise), short and long copies, runs past the longest
// copy, copies inside copies, pairs alone.
enum class Kind { Text, Noise, Zeros, FewSymbols, Sound, Records, Period, NearNoise, Pairs, Mixed };
constexpr Kind kKinds[] = {Kind::Text,    Kind::Noise,  Kind::Zeros,     Kind::FewSymbols, Kind::Sound,
                           Kind::Records, Kind::Period, Kind::NearNoise, Kind::Pairs,      Kind::Mixed};

Bytes makeKind(Kind kind, std::size_t size, std::uint32_t seed) {
  const Bytes noise = makeContent(Content::Noise, size, seed);
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    switch (kind) {
      case Kind::Text:
        return makeContent(Content::Text, size, seed);
      case Kind::Noise:
        return noise;
      case Kind::Zeros:
        return makeContent(Content::Zeros, size, seed);
      case Kind::FewSymbols:  // four byte values: every pair and triple repeats soon
        bytes[i] = static_cast<std::uint8_t>("AGCT"[noise[i] & 3]);
        break;
      case Kind::Sound:  // 16-bit samples of a slow wave with noise in the low bits
        bytes[i] = i % 2 == 0
                       ? noise[i]
                       : static_cast<std::uint8_t>(((i / 2) % 64 < 32 ? i / 2 % 32 : 63 - i / 2 % 64) + 100);
        break;
      case Kind::Records:  // fixed-size records: a counter, a flag word, a random field
        bytes[i] = i % 12 < 2   ? static_cast<std::uint8_t>(i / 12 >> (8 * (i % 12)))
                   : i % 12 < 8 ? 0xFF
                                : noise[i];
        break;
      case Kind::Period:  // one short pattern over and over: copies overlap the bytes they repeat
        bytes[i] = static_cast<std::uint8_t>("ab#7"[i % (3 + seed % 2)]);
        break;
      case Kind::NearNoise:  // noise with a little structure, near what implode can just shrink
        bytes[i] = i % 9 == 0 ? 0x20 : static_cast<std::uint8_t>(noise[i] & 0x7F);
        break;
      case Kind::Pairs:  // noise with equal pairs sown in, few triples
        bytes[i] = i % 5 == 4 ? bytes[i - 3] : noise[i];
        break;
      case Kind::Mixed:  // text, then noise, then text again that repeats the first
        bytes[i] = i < size / 3       ? static_cast<std::uint8_t>("human tower "[i % 12])
                   : i < 2 * size / 3 ? noise[i]
                                      : bytes[i - 2 * size / 3];
        break;
    }
  }
  return bytes;
}

const std::size_t kSizes[] = {1,   2,   3,   4,    5,    7,    16,   33,   100,  255,  256,  257, 517,
                              518, 519, 600, 1023, 1024, 1025, 2047, 2048, 2049, 3000, 4095, 4096};

// Every kind at every size with every dictionary, each from a few seeds: StormLib expands the stream to
// exactly the input; a sector is refused without being parsed only when no stream of it would fit (with
// room for the stream exactly, the same stream comes back, with one byte less, none); and one imploder for
// every stream, as each writer thread has, gives what a fresh one gives for each.
struct Seed {
  const char* what;
  std::uint32_t perByte;  // the seed is `perByte` times the size plus `base`
  std::uint32_t base;
};
constexpr Seed kSeeds[] = {{"the size", 1, 0}, {"the size + 1", 1, 1}, {"7", 0, 7}};

TEST(PkwareImplode, EveryKindSizeAndDictionaryExpandsFitsAndRepeats) {
  Imploder reused;
  for (const Seed& seed : kSeeds) {
    for (const std::size_t size : kSizes) {
      for (const Kind kind : kKinds) {
        const Bytes raw = makeKind(kind, size, seed.perByte * static_cast<std::uint32_t>(size) + seed.base);
        for (const ImplodeDictionary dictionary : kDictionaries) {
          SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " size " + std::to_string(size) +
                       " dictionary " + std::to_string(static_cast<int>(dictionary)) + " seed " + seed.what);
          const Bytes stream = implode(reused, raw, dictionary);
          const std::optional<Bytes> expanded = explodeWithStormLib(stream, raw.size());
          ASSERT_TRUE(expanded.has_value());
          ASSERT_TRUE(*expanded == raw);

          Imploder fresh;
          ASSERT_TRUE(implode(fresh, raw, dictionary) == stream);

          Bytes room(stream.size());
          ASSERT_EQ(reused.implode(raw, room, dictionary), stream.size());
          EXPECT_TRUE(room == stream);
          EXPECT_EQ(reused.implode(raw, std::span(room.data(), room.size() - 1), dictionary), 0u);
        }
      }
    }
  }
}

TEST(PkwareImplode, RepetitiveDataShrinksToCopiesOfTheLongestLength) {
  // 4096 equal bytes: one literal, then 4095 bytes in eight copies from one byte back (seven of 518
  // and one of 469), each 1 + 15 length bits + 2 + 4 distance bits, then the 16-bit end code. Fewer
  // copies cannot hold 4095 bytes, and copies of 263 bytes or less would need more than eight.
  Imploder imploder;
  const Bytes stream = implode(imploder, run(4096), ImplodeDictionary::Size1K);
  const std::size_t bits = 9 + 8 * (1 + 15 + 6) + 16;
  EXPECT_EQ(stream.size(), 2 + (bits + 7) / 8);
}

TEST(PkwareImplode, OutputDependsOnlyOnTheInput) {
  const Bytes text = makeContent(Content::Text, 4096, 11);
  Imploder fresh;
  const Bytes expected = implode(fresh, text, ImplodeDictionary::Auto);

  // A compressor that has seen other sectors, with the same pairs at other places, gives the same bytes.
  Imploder used;
  implode(used, makeContent(Content::Text, 4096, 12), ImplodeDictionary::Auto);
  Bytes shifted(text.begin() + 1, text.end());
  implode(used, shifted, ImplodeDictionary::Size4K);
  implode(used, run(3000), ImplodeDictionary::Auto);
  EXPECT_EQ(implode(used, text, ImplodeDictionary::Auto), expected);
}

TEST(PkwareImplode, RefusesWhatDoesNotFit) {
  Imploder imploder;
  const Bytes noise = makeContent(Content::Noise, 4096, 5);
  const Bytes stream = implode(imploder, noise, ImplodeDictionary::Auto);
  ASSERT_GT(stream.size(), noise.size()) << "noise does not shrink";

  // Too short by one byte: nothing is written past the room given.
  Bytes out(stream.size() + 8, 0xEE);
  EXPECT_EQ(imploder.implode(noise, std::span(out.data(), stream.size() - 1)), 0u);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(stream.size() - 1), out.end(),
                          [](std::uint8_t b) { return b == 0xEE; }));

  const Bytes tooLong = makeContent(Content::Zeros, kMaxImplodeInput + 1, 1);
  Bytes room(kMaxImplodeInput);
  EXPECT_EQ(imploder.implode(tooLong, room), 0u);
}

}  // namespace
}  // namespace ferrule::mpq
