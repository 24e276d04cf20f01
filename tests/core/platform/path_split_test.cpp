/*
 * Checks splitAtLastSlash on narrow and UTF-16 views alike. The folder is everything before the
 * last '/', the name everything after it, and hasSlash tells whether there was one. Only '/'
 * separates, so a doubled slash leaves one slash in the folder, and a Windows path is a single
 * name.
 */
#include "platform/path_split.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ferrule::platform {
namespace {

struct SplitCase {
  std::string_view path;
  std::string_view folder;
  std::string_view name;
  bool hasSlash;
};

// Folders are separated by "/"; a backslash is part of a name.
constexpr SplitCase kSplitCases[] = {
    {"/games/data.zip", "/games", "data.zip", true},
    {"/data.zip", "", "data.zip", true},
    {"/games/", "/games", "", true},
    {"/", "", "", true},
    {"a//b", "a/", "b", true},
    {"data.zip", "", "data.zip", false},
    {"", "", "", false},
    {"C:\\games\\data.zip", "", "C:\\games\\data.zip", false},
};

TEST(PathSplit, CutsAtTheLastSlash) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.path);
    const PathSplit<char> narrow = splitAtLastSlash(c.path);
    EXPECT_EQ(narrow.folder, c.folder);
    EXPECT_EQ(narrow.name, c.name);
    EXPECT_EQ(narrow.hasSlash, c.hasSlash);
    // The same cut in UTF-16.
    const std::u16string wide(c.path.begin(), c.path.end());
    const PathSplit<char16_t> split = splitAtLastSlash(std::u16string_view(wide));
    EXPECT_EQ(split.folder, std::u16string(c.folder.begin(), c.folder.end()));
    EXPECT_EQ(split.name, std::u16string(c.name.begin(), c.name.end()));
    EXPECT_EQ(split.hasSlash, c.hasSlash);
  }
}

}  // namespace
}  // namespace ferrule::platform
