/*
 * statusText renders a Progress as the status line. While adding, it shows the archived name with
 * a backslash and its place one-based: index 2 of 12 gives "3/12". Done and Verifying have their
 * own texts, and the latter counts the total.
 */
#include "frontend/status_text.h"

#include <gtest/gtest.h>

namespace ferrule::frontend {
namespace {

TEST(StatusText, NamesTheEntryAndItsPlaceWithoutAClosingParenthesis) {
  convert::Progress adding;
  adding.index = 2;
  adding.total = 12;
  adding.archivedName = convert::archivedNameFor(u"maps/a.txt");
  EXPECT_EQ(statusText(adding), u"STATUS: Adding.. maps\\a.txt(3/12");
  convert::Progress done;
  done.stage = convert::Progress::Stage::Done;
  done.total = 12;
  EXPECT_EQ(statusText(done), u"Done.");
}

TEST(StatusText, TellsTheArchiveIsBeingReadBack) {
  convert::Progress verifying;
  verifying.stage = convert::Progress::Stage::Verifying;
  verifying.total = 7;
  EXPECT_EQ(statusText(verifying), u"STATUS: Checking the archive.. reading back 7 files");
}

}  // namespace
}  // namespace ferrule::frontend
