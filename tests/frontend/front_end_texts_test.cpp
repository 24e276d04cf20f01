#include "frontend/front_end_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// The count line names what was opened, in the same words for a ZIP and a folder.
TEST(FoundFilesText, NamesTheZipOrTheFolder) {
  EXPECT_EQ(foundFilesText(3), "Found (3) files inside this ZIP.");
  EXPECT_EQ(foundFilesText(3, InputKind::Zip), "Found (3) files inside this ZIP.");
  EXPECT_EQ(foundFilesText(0, InputKind::Folder), "Found (0) files inside this folder.");
}

// Each reason a folder could not be listed has its own text; only a folder that cannot be read carries
// the system's reason.
TEST(FolderNotOpenedText, EachCauseHasItsOwnText) {
  struct Case {
    convert::FolderListError error;
    int systemError;
    const char* text;
  };
  const Case cases[] = {
      {convert::FolderListError::None, 0, ""},
      {convert::FolderListError::Missing, 0, "the folder does not exist"},
      {convert::FolderListError::NotAFolder, 0, "this is no longer a folder"},
      {convert::FolderListError::Unreadable, EACCES, "the folder cannot be read: Permission denied"},
      {convert::FolderListError::Unreadable, 0, "the folder cannot be read"},
      {convert::FolderListError::OutOfMemory, 0, "there was not enough memory to list the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(folderNotOpenedText(c.error, c.systemError), c.text);
  }
}

}  // namespace
}  // namespace ferrule::frontend
