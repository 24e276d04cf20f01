/*
 * Pins the conversion between narrow byte strings and UTF-16. Valid UTF-8 decodes to its
 * characters, and every other byte becomes the single code unit 0xDC00 plus that byte, as \x82
 * becomes \xDC82, so toNarrow restores the exact bytes. A lone surrogate outside that escape range
 * has no narrow form and becomes '?'.
 */
#include "ferrule/narrow_text.h"

#include <gtest/gtest.h>

#include <string>

using ferrule::platform::fromNarrow;
using ferrule::platform::toNarrow;

namespace {

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::u16string text;
};

// Overlong forms, encoded surrogates and values past U+10FFFF are refused byte by byte, with each
// byte escaped on its own.
const DecodeCase kDecodeCases[] = {
    {"ascii", "maps/a.txt", u"maps/a.txt"},
    {"utf-8 two, three and four bytes", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", u"\u00E9\u65E5\U0001F600"},
    {"cp437 e-acute is not utf-8", "caf\x82.txt", u"caf\xDC82.txt"},
    {"shift-jis kanji", "\x93\xfa\x96\x7b.txt", u"\xDC93\xDCFA\xDC96\x7B.txt"},
    {"truncated sequence at the end", "a\xE6\x97", u"a\xDCE6\xDC97"},
    {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
    {"encoded surrogate", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    {"nul is an ordinary character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(NarrowText, DecodesUtf8AndEscapesEveryOtherByte) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fromNarrow(c.bytes), c.text);
    EXPECT_EQ(toNarrow(c.text), c.bytes);
  }
}

TEST(NarrowText, EveryByteStringSurvivesTheRoundTrip) {
  // All single bytes, all byte pairs, and a pseudo-random stream of mixed text and noise.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(toNarrow(fromNarrow(bytes)), bytes) << a << ' ' << b;
    }
  }
  std::string noise;
  // A fixed seed and a linear congruential step give the same stream on every run; the top byte of
  // each state is taken.
  std::uint32_t state = 12345;
  for (int i = 0; i < 100000; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  EXPECT_EQ(toNarrow(fromNarrow(noise)), noise);
}

TEST(NarrowText, UnpairedSurrogatesOutsideTheEscapeRangeBecomeQuestionMarks) {
  EXPECT_EQ(toNarrow(u"a\xD800" u"b"), "a?b");
  EXPECT_EQ(toNarrow(u"\xDC05"), "?");
  EXPECT_EQ(toNarrow(u"\xDBFF"), "?");
}

}  // namespace
