/*
 * Checks three path queries against real entries made in a scratch folder. FileExists answers true
 * only for a regular file, reached directly or through a link. isDanglingLink answers true for a
 * link whose target cannot be reached, a link to itself included. fileIdentity gives equal values
 * for one file however its path is spelled, and an empty value where no file is reached. Each
 * table row traces its own path, so a failing row names itself.
 */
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

  // Every row is a narrow path that fromNarrow turns into UTF-16. A folder, a link to a folder, a
  // dangling link, a path that runs on past a file and the empty path all answer false.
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

// A link to nothing takes its name as a file does, though pathKind() finds nothing there; and one file is
// told by its identity however it is reached.
TEST(FileExists, LinksToNothingAndTheIdentityOfAFile) {
  ferrule::testing::ScratchDir dir;
  ferrule::testing::writeBytes(dir.file("file"), "x");
  ferrule::testing::writeBytes(dir.file("other"), "x");
  fs::create_symlink(dir.file("file"), dir.file("link-to-file"));
  fs::create_symlink(dir.file("missing"), dir.file("dangling"));
  // A link that names itself can never be followed to an end, yet isDanglingLink still counts it
  // as dangling.
  fs::create_symlink(dir.file("loop"), dir.file("loop"));
  const std::pair<std::string, bool> dangling[] = {
      {dir.file("dangling").string(), true},      {dir.file("loop").string(), true},
      {dir.file("link-to-file").string(), false}, {dir.file("file").string(), false},
      {dir.file("missing").string(), false},      {"", false},
  };
  for (const auto& [path, expected] : dangling) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ferrule::platform::isDanglingLink(fromNarrow(path)), expected);
  }

  const auto identity = [](const fs::path& path) {
    return ferrule::platform::fileIdentity(fromNarrow(path.string()));
  };
  // This is asserted first so that the equalities below cannot pass merely by comparing two empty
  // identities.
  ASSERT_TRUE(identity(dir.file("file")));
  EXPECT_EQ(identity(dir.file("file")), identity(dir.path() / "." / "file"));
  EXPECT_EQ(identity(dir.file("file")), identity(dir.file("link-to-file")));
  EXPECT_NE(identity(dir.file("file")), identity(dir.file("other")));
  EXPECT_FALSE(identity(dir.file("dangling")));
  EXPECT_FALSE(identity(dir.file("missing")));
}

}  // namespace
