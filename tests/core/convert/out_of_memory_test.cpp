// Every allocation of the calling thread can be made to fail, one after another, to show that running
// out of memory anywhere in listing or converting gives a clear result instead of an escaping
// std::bad_alloc, and leaves the target and its folder as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"
#include "zip/zip_fixture.h"

namespace {

// How many more allocations of this thread succeed; negative: all of them.
thread_local long t_allocationsLeft = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (t_allocationsLeft == 0) throw std::bad_alloc();
  if (t_allocationsLeft > 0) --t_allocationsLeft;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// Every form of new and delete is replaced together, so memory never goes back to another allocator
// than the one it came from.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace ferrule {
namespace {

using testing::ZipFixtureEntry;
namespace fs = std::filesystem;

// Runs `call` with the allocation at `failAt` failing; true when it left allocations unused, that is when
// it ran to its end without meeting the failure.
template <class Call>
bool runFailingAt(long failAt, Call&& call) {
  bool escaped = false;
  t_allocationsLeft = failAt;
  try {
    call();
  } catch (const std::bad_alloc&) {
    escaped = true;
  }
  const bool finished = t_allocationsLeft > 0;
  t_allocationsLeft = -1;
  EXPECT_FALSE(escaped) << "std::bad_alloc escaped";
  return finished;
}

TEST(OutOfMemory, ListingGivesUnreadableOrTheWholeCatalogue) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::folder("d/"), ZipFixtureEntry::file("d/a.txt", "a"),
                                        ZipFixtureEntry::file("b.txt", "b")});
  const std::u16string path = platform::fromNarrow(dir.file("a.zip").string());
  bool finished = false;
  for (long failAt = 0; !finished; ++failAt) {
    SCOPED_TRACE(failAt);
    std::u16string zipPath = path;
    std::vector<zip::ZipEntry> entries(1);
    std::vector<zip::ZipEntry> files(1);
    std::int32_t listed = 0;
    std::int32_t selected = 0;
    finished = runFailingAt(failAt, [&] {
      listed = zip::ListZipEntries(zipPath, entries);
      if (listed > 0) selected = zip::SelectFileEntries(entries, files);
    });
    if (listed < 0) {
      EXPECT_EQ(listed, -2);
      EXPECT_EQ(entries.size(), 1u);
      continue;
    }
    EXPECT_EQ(listed, 3);
    EXPECT_TRUE(selected == 2 || (selected == -1 && files.empty())) << selected;
  }
}

TEST(OutOfMemory, ConvertingGivesItsErrorAndLeavesTheTargetAsItWas) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::file("a.txt", std::string(20000, 'a')),
                                        ZipFixtureEntry::file("b.txt", "b", testing::kStored)});
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  const std::u16string zipPath = platform::fromNarrow(dir.file("a.zip").string());
  std::u16string listedPath = zipPath;
  std::vector<zip::ZipEntry> all;
  std::vector<zip::ZipEntry> files;
  ASSERT_EQ(zip::ListZipEntries(listedPath, all), 2);
  ASSERT_EQ(zip::SelectFileEntries(all, files), 2);
  const auto before = dir.entries();
  const std::u16string mpqPath = platform::fromNarrow(dir.file("old.mpq").string());

  bool finished = false;
  for (long failAt = 0; !finished; ++failAt) {
    SCOPED_TRACE(failAt);
    convert::BuildOutcome outcome;
    finished = runFailingAt(failAt,
                            [&] { outcome = convert::BuildMpqArchive(zipPath, files, 2, mpqPath, 9, true); });
    if (outcome.result < 0) {
      // Wherever memory ran out, in the conversion or in the archive writer, it is told as such.
      EXPECT_EQ(outcome.result, static_cast<std::int32_t>(convert::BuildError::OutOfMemory));
      EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
      EXPECT_EQ(dir.entries(), before);
      continue;
    }
    // A file that found no memory is skipped with its reason; whatever was added is whole.
    EXPECT_EQ(outcome.result + static_cast<std::int32_t>(outcome.skipped.size()), 2);
    testing::StormArchive archive(dir.file("old.mpq"));
    ASSERT_TRUE(archive.isOpen()) << archive.openError();
    EXPECT_EQ(archive.verifyArchive(), 0u);
    testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  }
}

}  // namespace
}  // namespace ferrule
