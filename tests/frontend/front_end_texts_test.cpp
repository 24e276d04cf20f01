#include "frontend/front_end_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ferrule::frontend {
namespace {

// Each cause of a failed open has its own text, which both front ends show: a missing ZIP, a file that
// is no ZIP and a ZIP without entries are told apart, and none is the window's count line, which says
// no reason.
TEST(ZipNotOpenedText, EachCauseHasItsOwnText) {
  struct Case {
    ZipOpenStatus status;
    const char* text;
  };
  const Case cases[] = {
      {ZipOpenStatus::Missing, "the ZIP file does not exist"},
      {ZipOpenStatus::Folder, "this is a folder, not a ZIP file"},
      {ZipOpenStatus::NotAFile, "this is a pipe, socket or device, not a ZIP file"},
      {ZipOpenStatus::Unreadable, "this is not a ZIP file, or it is damaged or cannot be read"},
      {ZipOpenStatus::NoEntries, "the ZIP holds no file entries"},
      {ZipOpenStatus::OutOfMemory, "there was not enough memory to read the ZIP's catalogue"},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    const char* text = zipNotOpenedText(c.status);
    ASSERT_NE(text, nullptr) << c.text;
    EXPECT_STREQ(text, c.text);
    EXPECT_NE(std::string(text), kUnreadableZipText);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(zipNotOpenedText(ZipOpenStatus::Opened), nullptr);
}

}  // namespace
}  // namespace ferrule::frontend
