// The entry rules the conversion, --check and the map header share: what rules an entry out before it
// is read, and which entry a name belongs to.

#include "convert/entry_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ferrule/narrow_text.h"

namespace {

using namespace ferrule;
using convert::SkipReason;

// Builds an entry with the given name and its position marked known, so each case below differs
// from an entry with no flaw only in the one field it sets.
zip::ZipEntry entryNamed(const std::string& name) {
  zip::ZipEntry entry;
  entry.EntryName = platform::fromNarrow(name);
  entry.Position.known = true;
  return entry;
}

// A verdict of nullopt means nothing rules the entry out before reading; every other case names
// the one reason expected.
TEST(EntryRules, WhatRulesAnEntryOutBeforeItIsRead) {
  struct Case {
    const char* what;
    zip::ZipEntry entry;
    std::optional<SkipReason> verdict;
  };
  zip::ZipEntry cut = entryNamed("long.txt");
  cut.nameCut = true;
  zip::ZipEntry nul = entryNamed("a b.txt");
  nul.nameHasNul = true;
  zip::ZipEntry nowhere = entryNamed("a.txt");
  nowhere.Position.known = false;
  // The length cases fix the edge: a 259-byte name passes, while 260 bytes is ruled out as
  // NameCut, the same reason as an entry flagged nameCut. "(ListFile)" at the top level is
  // reserved, but "sub/(listfile)" inside a folder is not.
  const Case cases[] = {
      {"an ordinary name", entryNamed("Units/a.txt"), std::nullopt},
      {"no name", entryNamed(""), SkipReason::Unreadable},
      {"no position", nowhere, SkipReason::Unreadable},
      {"a cut name", cut, SkipReason::NameCut},
      {"a NUL in the name", nul, SkipReason::NulInName},
      {"a folder's name", entryNamed("notes\\"), SkipReason::FolderName},
      {"the archive's own name", entryNamed("(ListFile)"), SkipReason::ReservedName},
      {"a reserved name in a folder", entryNamed("sub/(listfile)"), std::nullopt},
      {"a line break", entryNamed("a\nb.txt"), SkipReason::LineBreakInName},
      {"260 bytes", entryNamed(std::string(260, 'n')), SkipReason::NameCut},
      {"259 bytes", entryNamed(std::string(259, 'n')), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(convert::verdictBeforeReading(c.entry), c.verdict);
  }
}

// A name belongs to the entry that took it, ASCII case ignored, however many names are taken.
TEST(EntryRules, ANameBelongsToTheEntryThatTookIt) {
  std::vector<zip::ZipEntry> entries;
  for (int i = 0; i < 2000; ++i) entries.push_back(entryNamed("Units/unit-" + std::to_string(i) + ".txt"));
  // Nothing is taken yet, so the first lookup finds no holder even though the entries are known.
  convert::TakenNames taken(entries);
  EXPECT_EQ(taken.holderOf("UNITS\\UNIT-0.TXT"), std::nullopt);
  // Only even indexes take their archived name, so each odd lookup must find nothing rather than a
  // neighbour's index.
  for (std::size_t i = 0; i < entries.size(); i += 2)
    taken.take(i, platform::toNarrow(convert::archivedNameFor(entries[i].EntryName)));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<std::size_t> expected = i % 2 == 0 ? std::optional(i) : std::nullopt;
    // Upper and lower case of the backslash form both find the same even holder.
    EXPECT_EQ(taken.holderOf("UNITS\\UNIT-" + std::to_string(i) + ".TXT"), expected);
    EXPECT_EQ(taken.holderOf("units\\unit-" + std::to_string(i) + ".txt"), expected);
  }
  EXPECT_EQ(taken.holderOf("Units/unit-0.txt"), std::nullopt);  // archived names have no "/"
}

}  // namespace
