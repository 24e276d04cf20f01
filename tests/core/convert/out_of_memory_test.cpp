// Every allocation of the calling thread, or of the threads the conversion starts, can be made to fail,
// one after another, to show that running out of memory anywhere in listing or converting gives a clear
// result instead of an escaping std::bad_alloc (or, on another thread, the end of the process), and
// leaves the target and its folder as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "alloc/replaced_new.h"
#include "ferrule/convert.h"
#include "ferrule/game_format.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "frontend/zip_file_entries.h"
#include "platform/file_buffer.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"
#include "zip/file_entries.h"
#include "zip/zip_entry_reader.h"
#include "zip/zip_fixture.h"

namespace {

// How many more allocations of this thread succeed; negative: all of them.
thread_local long t_allocationsLeft = -1;
// The same for all threads but the test's own, together.
std::atomic<long> g_otherThreadsAllocationsLeft = -1;
thread_local bool t_isTestThread = false;

// Whether the allocation may go ahead, counting it down.
bool countDownAllocation() {
  if (t_isTestThread) {
    if (t_allocationsLeft == 0) return false;
    if (t_allocationsLeft > 0) --t_allocationsLeft;
    return true;
  }
  long left = g_otherThreadsAllocationsLeft.load();
  while (left > 0 && !g_otherThreadsAllocationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

}  // namespace

bool ferrule::testing::allocationAllowed(std::size_t) { return countDownAllocation(); }

namespace ferrule {
namespace {

using testing::ZipFixtureEntry;
namespace fs = std::filesystem;

// Runs `call` with the allocation at `failAt` failing; true when it left allocations unused, that is when
// it ran to its end without meeting the failure.
// With `inOtherThreads`, the allocation at `failAt` counts those of every thread but this one.
template <class Call>
bool runFailingAt(long failAt, Call&& call, bool inOtherThreads = false) {
  bool escaped = false;
  t_isTestThread = true;
  if (inOtherThreads) {
    g_otherThreadsAllocationsLeft = failAt;
  } else {
    t_allocationsLeft = failAt;
  }
  try {
    call();
  } catch (const std::bad_alloc&) {
    escaped = true;
  }
  const bool finished = (inOtherThreads ? g_otherThreadsAllocationsLeft.load() : t_allocationsLeft) > 0;
  t_allocationsLeft = -1;
  g_otherThreadsAllocationsLeft = -1;
  EXPECT_FALSE(escaped) << "std::bad_alloc escaped";
  return finished;
}

TEST(OutOfMemory, ListingGivesOutOfMemoryOrTheWholeCatalogue) {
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
      // The ZIP is sound: the listing does not call it unreadable.
      EXPECT_EQ(listed, static_cast<std::int32_t>(zip::ListError::OutOfMemory));
      EXPECT_EQ(entries.size(), 1u);
      continue;
    }
    EXPECT_EQ(listed, 3);
    EXPECT_TRUE(selected == 2 || (selected == -1 && files.empty())) << selected;
  }
}

TEST(OutOfMemory, OpeningTheFileEntriesTellsOutOfMemoryNotUnreadable) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::folder("d/"), ZipFixtureEntry::file("d/a.txt", "a"),
                                        ZipFixtureEntry::file("b.txt", "b")});
  const std::u16string path = platform::fromNarrow(dir.file("a.zip").string());
  bool finished = false;
  for (long failAt = 0; !finished; ++failAt) {
    SCOPED_TRACE(failAt);
    std::u16string zipPath = path;
    std::vector<zip::ZipEntry> files;
    frontend::ZipOpenResult opened;
    finished = runFailingAt(failAt, [&] { opened = frontend::openZipFileEntries(zipPath, files); });
    if (opened.status == frontend::ZipOpenStatus::Opened) {
      EXPECT_EQ(opened.fileCount, 2);
      EXPECT_EQ(files.size(), 2u);
    } else {
      EXPECT_EQ(opened.status, frontend::ZipOpenStatus::OutOfMemory);
    }
  }
}

// libdeflate takes its memory through operator new too: wherever memory runs out while a deflated entry
// is read, its inflater's included, the reader tells it as such (or throws std::bad_alloc), never as
// damaged data, which would cost the file its place in the archive.
TEST(OutOfMemory, ReadingADeflatedEntryTellsOutOfMemoryNotDamage) {
  testing::ScratchDir dir;
  const std::string content(20000, 'a');
  testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::file("a.txt", content)});
  const std::vector<zip::ZipEntry> files = testing::fileEntriesOf(dir.file("a.zip"));
  ASSERT_EQ(files.size(), 1u);
  bool finished = false;
  bool inflaterRanOut = false;  // the one failure the reader tells rather than throws
  for (long failAt = 0; !finished; ++failAt) {
    SCOPED_TRACE(failAt);
    std::optional<zip::EntryReadStatus> status;
    platform::FileBuffer data;
    finished = runFailingAt(failAt, [&] {
      try {
        zip::ZipEntryReader reader(dir.file("a.zip").string());
        zip::EntryLocation where;
        if (!reader.isOpen() || reader.locate(files[0], where) != zip::EntryReadStatus::Ok) return;
        std::uint64_t usedEnd = 0;
        status = reader.readEntry(where, UINT64_MAX, UINT64_MAX, data, usedEnd);
      } catch (const std::bad_alloc&) {
      }
    });
    if (!status) continue;
    if (*status == zip::EntryReadStatus::OutOfMemory) {
      inflaterRanOut = true;
      continue;
    }
    ASSERT_EQ(*status, zip::EntryReadStatus::Ok);
    EXPECT_TRUE(std::string(data.begin(), data.end()) == content);
  }
  EXPECT_TRUE(inflaterRanOut) << "the inflater's memory was never made to run out";
}

TEST(OutOfMemory, ConvertingGivesItsErrorAndLeavesTheTargetAsItWas) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::file("a.txt", std::string(20000, 'a')),
                                        ZipFixtureEntry::file("b.txt", "b", testing::kStored)});
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  const std::u16string zipPath = platform::fromNarrow(dir.file("a.zip").string());
  const std::vector<zip::ZipEntry> files = testing::fileEntriesOf(dir.file("a.zip"));
  ASSERT_EQ(files.size(), 2u);
  const auto before = dir.entries();
  const std::u16string mpqPath = platform::fromNarrow(dir.file("old.mpq").string());

  // Every format, since each compresses on the workers with an engine of its own (deflate, implode of
  // either kind) and some write "(attributes)"; one worker and several, since each worker has its own
  // compressor state to allocate.
  for (const convert::GameFormatName& format : convert::gameFormatNames()) {
    for (const unsigned workers : {1u, 3u}) {
      for (const bool inOtherThreads : {false, true}) {
        convert::BuildSettings settings;
        settings.format.game = format.format;
        settings.workerThreads = workers;
        bool finished = false;
        for (long failAt = 0; !finished; ++failAt) {
          SCOPED_TRACE(std::string(format.name) + ", " + std::to_string(workers) + " workers, allocation " +
                       std::to_string(failAt) +
                       (inOtherThreads ? " in the reading and compressing threads" : ""));
          convert::BuildOutcome outcome;
          const convert::BuildRequest request{.zipPath = zipPath,
                                              .fileEntries = files,
                                              .mpqPath = mpqPath,
                                              .mayReplace = true,
                                              .settings = settings};
          finished = runFailingAt(
              failAt, [&] { outcome = convert::BuildMpqArchive(request); }, inOtherThreads);
          if (outcome.result() < 0) {
            // Wherever memory ran out, in the conversion or in the archive writer, it is told as such.
            EXPECT_EQ(outcome.result(), static_cast<std::int32_t>(convert::BuildError::OutOfMemory));
            EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
            EXPECT_EQ(dir.entries(), before);
            continue;
          }
          // A lack of memory is never a reason to leave a file out: every file was added, whole.
          EXPECT_EQ(outcome.result(), 2);
          EXPECT_TRUE(outcome.skipped.empty());
          testing::StormArchive archive(dir.file("old.mpq"));
          ASSERT_TRUE(archive.isOpen()) << archive.openError();
          EXPECT_EQ(archive.verifyArchive(), 0u);
          testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
        }
      }
    }
  }
}

// Files skipped before memory ran out are still reported with the failure, wherever it ran out: the
// front ends name them whatever the result. The first entry is skipped (its name is the archive's own),
// so once a run has reported it, every later allocation that fails must report it too.
TEST(OutOfMemory, TheFilesSkippedBeforeMemoryRanOutAreStillReported) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::file("(listfile)", "not the archive's own"),
                                        ZipFixtureEntry::file("b.txt", std::string(20000, 'b'))});
  const std::u16string zipPath = platform::fromNarrow(dir.file("a.zip").string());
  const std::vector<zip::ZipEntry> files = testing::fileEntriesOf(dir.file("a.zip"));
  ASSERT_EQ(files.size(), 2u);
  const std::u16string mpqPath = platform::fromNarrow(dir.file("a.mpq").string());
  convert::BuildSettings settings;
  settings.workerThreads = 1;

  bool finished = false;
  bool reportedBefore = false;
  for (long failAt = 0; !finished; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    convert::BuildOutcome outcome;
    const convert::BuildRequest request{.zipPath = zipPath,
                                        .fileEntries = files,
                                        .mpqPath = mpqPath,
                                        .mayReplace = true,
                                        .settings = settings};
    finished = runFailingAt(failAt, [&] { outcome = convert::BuildMpqArchive(request); });
    const bool reported = outcome.skipped.size() == 1 && outcome.skipped[0].index == 0 &&
                          outcome.skipped[0].reason == convert::SkipReason::ReservedName;
    EXPECT_TRUE(reported || outcome.skipped.empty());
    if (outcome.result() >= 0) {
      EXPECT_EQ(outcome.result(), 1);
      EXPECT_TRUE(reported);
      continue;
    }
    EXPECT_EQ(outcome.result(), static_cast<std::int32_t>(convert::BuildError::OutOfMemory));
    if (reportedBefore) {
      EXPECT_TRUE(reported) << "the skipped file was lost with the failure";
    }
    reportedBefore = reportedBefore || reported;
  }
  EXPECT_TRUE(reportedBefore);
}

}  // namespace
}  // namespace ferrule
