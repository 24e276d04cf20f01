#include "frontend/dropped_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/narrow_text.h"
#include "scratch/scratch_dir.h"
#include "zip/zip_fixture.h"

namespace ferrule::frontend {
namespace {

// What a drop opens: the first of several folders as a folder, the first of several files as a ZIP
// (whether it is one the open finds out); a drop that mixes the two, or whose first path is gone or a
// pipe or device, opens nothing, for its own reason.
TEST(JudgeDrop, OpensTheFirstOfOneKindAndRefusesTheRest) {
  const testing::ScratchDir scratch;
  std::filesystem::create_directory(scratch.file("maps"));
  std::filesystem::create_directory(scratch.file("more"));
  testing::writeBytes(scratch.file("pack.zip"), "PK");
  testing::writeBytes(scratch.file("notes.txt"), "not a ZIP");
  ASSERT_EQ(::mkfifo(scratch.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory_symlink(scratch.file("maps"), scratch.file("link to maps"));

  struct Case {
    std::vector<std::string> names;  // in the scratch folder, or absolute
    std::optional<DropRefusal> refused;
    InputKind kind;
  };
  const Case cases[] = {
      {{"maps"}, std::nullopt, InputKind::Folder},
      {{"maps", "more"}, std::nullopt, InputKind::Folder},
      {{"link to maps"}, std::nullopt, InputKind::Folder},
      {{"pack.zip"}, std::nullopt, InputKind::Zip},
      {{"notes.txt"}, std::nullopt, InputKind::Zip},
      {{"pack.zip", "notes.txt", "pipe"}, std::nullopt, InputKind::Zip},
      {{"pack.zip", "maps"}, DropRefusal::ZipsAndFolders, InputKind::Zip},
      {{"maps", "pack.zip"}, DropRefusal::ZipsAndFolders, InputKind::Zip},
      {{"pipe"}, DropRefusal::NotAFile, InputKind::Zip},
      {{"/dev/null"}, DropRefusal::NotAFile, InputKind::Zip},
      {{"gone.zip"}, DropRefusal::Missing, InputKind::Zip},
      {{}, DropRefusal::Missing, InputKind::Zip},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> paths;
    std::string trace;
    for (const std::string& name : c.names) {
      paths.push_back(platform::fromNarrow(name.starts_with('/') ? name : scratch.file(name).string()));
      trace += name + " ";
    }
    SCOPED_TRACE(trace);
    const DropVerdict verdict = judgeDrop(paths);
    EXPECT_EQ(verdict.refused, c.refused);
    if (!c.refused) {
      EXPECT_EQ(verdict.kind, c.kind);
    }
  }
}

}  // namespace
}  // namespace ferrule::frontend
