/*
 * Checks that printableName turns control characters, C1 controls and surrogates that stand for no
 * byte into question marks. Bytes the catalogue decoded as U+DC80 + byte become '?' when Replaced
 * and stay when Kept, and the one-argument call gives the Replaced text in every case shown. The
 * second test carries Kept bytes through the narrow encoding.
 */
#include "frontend/printable_name.h"

#include <gtest/gtest.h>

#include "ferrule/narrow_text.h"

namespace ferrule::frontend {
namespace {

// One name, with what each mode must make of it.
struct NameCase {
  const char* what;
  std::u16string name;
  std::u16string replaced;  // NonTextBytes::Replaced
  std::u16string kept;      // NonTextBytes::Kept
};

// Names as the catalogue decodes them: bytes that are not UTF-8 arrive as U+DC80 + byte.
const NameCase kNameCases[] = {
    {"plain", u"maps\\a.txt", u"maps\\a.txt", u"maps\\a.txt"},
    {"control characters", u"bad\n\x1b[2J\rname\x7f\t", u"bad??[2J?name??", u"bad??[2J?name??"},
    {"C1 control characters, encoded as text", u"a\u0080b\u009b2Jc\u00a0", u"a?b?2Jc\u00a0",
     u"a?b?2Jc\u00a0"},
    {"text past ASCII", u"caf\u00e9 \u30c6 \U0001F600", u"caf\u00e9 \u30c6 \U0001F600",
     u"caf\u00e9 \u30c6 \U0001F600"},
    {"a byte that was not text", platform::fromNarrow("caf\x82.txt"), u"caf?.txt",
     platform::fromNarrow("caf\x82.txt")},
    {"a lone surrogate that stands for no byte",
     u"a\xd800"
     u"b\xdc7f",
     u"a?b?", u"a?b?"},
    {"a low surrogate before its high one", u"\xdc00\xd83d", u"??", u"??"},
    {"empty", u"", u"", u""},
};

TEST(PrintableName, ControlCharactersAndBytesThatWereNotTextBecomeQuestionMarks) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printableName(c.name), c.replaced);
    EXPECT_EQ(printableName(c.name, NonTextBytes::Replaced), c.replaced);
    EXPECT_EQ(printableName(c.name, NonTextBytes::Kept), c.kept);
  }
}

// Kept, the narrow encoding gives back the stored bytes, control characters aside.
TEST(PrintableName, KeptBytesReachTheNarrowEncodingAsStored) {
  // The two bytes that are not UTF-8 come back as stored, while the escape byte between them
  // becomes '?'.
  const std::string stored = "caf\x82/men\x81\x1b.txt";
  EXPECT_EQ(platform::toNarrow(printableName(platform::fromNarrow(stored), NonTextBytes::Kept)),
            "caf\x82/men\x81?.txt");
}

}  // namespace
}  // namespace ferrule::frontend
