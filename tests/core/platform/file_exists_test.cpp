#include "ferrule/file_exists.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ferrule/narrow_text.h"
#include "scratch/scratch_dir.h"
#include "zip/zip_fixture.h"

namespace {

using ferrule::platform::FileExists;
using ferrule::platform::fromNarrow;
namespace fs = std::filesystem;

TEST(FileExists, TrueOnlyForAnExistingRegularFileLinksFollowed) {
  ferrule::testing::ScratchDir dir;
  ferrule::testing::writeBytes(dir.file("Plain.MPQ"), "x");
  ferrule::testing::writeBytes(dir.file(".hidden"), "");
  fs::create_directory(dir.file("folder"));
  fs::create_symlink(dir.file("Plain.MPQ"), dir.file("link-to-file"));
  fs::create_symlink(dir.file("folder"), dir.file("link-to-folder"));
  fs::create_symlink(dir.file("missing"), dir.file("dangling"));

  const std::pair<std::string, bool> cases[] = {
      {dir.file("Plain.MPQ").string(), true},
      {dir.file(".hidden").string(), true},
      {dir.file("link-to-file").string(), true},
      {dir.file("plain.mpq").string(), false},  // names compare with case
      {dir.file("folder").string(), false},
      {dir.file("link-to-folder").string(), false},
      {dir.file("dangling").string(), false},
      {dir.file("missing").string(), false},
      {dir.file("Plain.MPQ/inside").string(), false},
      {"/dev/null", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FileExists(fromNarrow(path)), expected);
  }
}

}  // namespace
