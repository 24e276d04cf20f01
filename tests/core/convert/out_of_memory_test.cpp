// Every allocation of the calling thread, or of the threads the conversion starts, can be made to fail,
// one after another, to show that running out of memory anywhere in listing or converting gives a clear
// result instead of an escaping std::bad_alloc (or, on another thread, the end of the process), and
// leaves the target and its folder as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "alloc/failing_allocations.h"
#include "convert/build_limits.h"
#include "convert/earlier_archive.h"
#include "ferrule/convert.h"
#include "ferrule/game_format.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "frontend/zip_file_entries.h"
#include "platform/file_buffer.h"
#include "scratch/scratch_dir.h"
#include "zip/file_entries.h"
#include "zip/zip_entry_reader.h"
#include "zip/zip_fixture.h"

namespace ferrule {
namespace {

using testing::forEachFailurePoint;
using testing::ZipFixtureEntry;

// Runs `call` with the allocation at `failAt` failing; true when it left allocations unused, that is when
// it ran to its end without meeting the failure.
// With `inOtherThreads`, the allocation at `failAt` counts those of every thread but this one.
template <class Call>
bool runFailingAt(long failAt, Call&& call, bool inOtherThreads = false) {
  bool escaped = false;
  bool finished = false;
  {
    const testing::AllocationsFailFrom failing(failAt, inOtherThreads);
    try {
      call();
    } catch (const std::bad_alloc&) {
      escaped = true;
    }
    finished = failing.notReached();
  }
  EXPECT_FALSE(escaped) << "std::bad_alloc escaped";
  return finished;
}

TEST(OutOfMemory, ListingGivesOutOfMemoryOrTheWholeCatalogue) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::folder("d/"), ZipFixtureEntry::file("d/a.txt", "a"),
                                        ZipFixtureEntry::file("b.txt", "b")});
  const std::u16string path = platform::fromNarrow(dir.file("a.zip").string());
  forEachFailurePoint([&](long failAt) {
    SCOPED_TRACE(failAt);
    std::u16string zipPath = path;
    std::vector<zip::ZipEntry> entries(1);
    std::vector<zip::ZipEntry> files(1);
    std::int32_t listed = 0;
    std::int32_t selected = 0;
    const bool finished = runFailingAt(failAt, [&] {
      listed = zip::ListZipEntries(zipPath, entries);
      if (listed > 0) selected = zip::SelectFileEntries(entries, files);
    });
    if (listed < 0) {
      // The ZIP is sound: the listing does not call it unreadable.
      EXPECT_EQ(listed, static_cast<std::int32_t>(zip::ListError::OutOfMemory));
      EXPECT_EQ(entries.size(), 1u);
      return finished;
    }
    EXPECT_EQ(listed, 3);
    EXPECT_TRUE(selected == 2 || (selected == -1 && files.empty())) << selected;
    return finished;
  });
}

TEST(OutOfMemory, OpeningTheFileEntriesTellsOutOfMemoryNotUnreadable) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::folder("d/"), ZipFixtureEntry::file("d/a.txt", "a"),
                                        ZipFixtureEntry::file("b.txt", "b")});
  const std::u16string path = platform::fromNarrow(dir.file("a.zip").string());
  forEachFailurePoint([&](long failAt) {
    SCOPED_TRACE(failAt);
    std::u16string zipPath = path;
    std::vector<zip::ZipEntry> files;
    frontend::ZipOpenResult opened;
    const bool finished =
        runFailingAt(failAt, [&] { opened = frontend::openZipFileEntries(zipPath, files); });
    if (opened.status == frontend::ZipOpenStatus::Opened) {
      EXPECT_EQ(opened.fileCount, 2);
      EXPECT_EQ(files.size(), 2u);
    } else {
      EXPECT_EQ(opened.status, frontend::ZipOpenStatus::OutOfMemory);
    }
    return finished;
  });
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
  bool inflaterRanOut = false;  // the one failure the reader tells rather than throws
  forEachFailurePoint([&](long failAt) {
    SCOPED_TRACE(failAt);
    std::optional<zip::EntryReadStatus> status;
    platform::FileBuffer data;
    const bool finished = runFailingAt(failAt, [&] {
      try {
        zip::ZipEntryReader reader(dir.file("a.zip").string());
        zip::EntryLocation where;
        if (!reader.isOpen() || reader.locate(files[0], where) != zip::EntryReadStatus::Ok) return;
        std::uint64_t usedEnd = 0;
        status = reader.readEntry(where, UINT64_MAX, UINT64_MAX, data, usedEnd);
      } catch (const std::bad_alloc&) {
      }
    });
    if (!status) return finished;
    if (*status == zip::EntryReadStatus::OutOfMemory) {
      inflaterRanOut = true;
      return finished;
    }
    EXPECT_EQ(*status, zip::EntryReadStatus::Ok);
    EXPECT_TRUE(std::string(data.begin(), data.end()) == content);
    return finished;
  });
  EXPECT_TRUE(inflaterRanOut) << "the inflater's memory was never made to run out";
}

// Every format, since each compresses on the workers with an engine of its own (deflate, implode of
// either kind) and some write "(attributes)", each a test of its own, so that they can run side by side;
// one worker and several, since each worker has its own compressor state to allocate; with one worker,
// every entry streamed a piece at a time too, since that reading has its own buffers and queue.
class OutOfMemoryConverting : public ::testing::TestWithParam<convert::GameFormatName> {};

}  // namespace

// A format is shown by its name in the test's name and messages.
namespace convert {
void PrintTo(const GameFormatName& format, std::ostream* out) { *out << format.name; }
}  // namespace convert

namespace {

TEST_P(OutOfMemoryConverting, GivesItsErrorAndLeavesTheTargetAsItWas) {
  const testing::ConversionOverEarlierArchive conversion;
  const convert::GameFormatName& format = GetParam();
  struct Run {
    unsigned workers;
    bool streamed;
  };
  for (const Run run : {Run{1, false}, Run{3, false}, Run{1, true}}) {
    for (const bool inOtherThreads : {false, true}) {
      convert::BuildSettings settings;
      settings.format.game = format.format;
      settings.workerThreads = run.workers;
      convert::BuildLimits limits;
      if (run.streamed) limits.streamedFrom = 0;
      forEachFailurePoint([&](long failAt) {
        SCOPED_TRACE(std::string(format.name) + ", " + std::to_string(run.workers) + " workers, allocation " +
                     std::to_string(failAt) +
                     (inOtherThreads ? " in the reading and compressing threads" : "") +
                     (run.streamed ? ", every entry streamed" : ""));
        convert::BuildOutcome outcome;
        // Made before the failures begin: a request holds copies of its paths and settings.
        const convert::BuildRequest request = conversion.request(settings);
        const bool finished = runFailingAt(
            failAt, [&] { outcome = convert::buildWithLimits(request, limits); }, inOtherThreads);
        if (outcome.result() < 0) {
          // Wherever memory ran out, in the conversion or in the archive writer, it is told as such.
          conversion.expectOutOfMemoryAndAllAsItWas(outcome);
          return finished;
        }
        // A lack of memory is never a reason to leave a file out: every file was added, whole.
        EXPECT_TRUE(outcome.skipped.empty());
        conversion.expectWholeArchiveThenPutBack(outcome);
        return finished;
      });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, OutOfMemoryConverting, ::testing::ValuesIn(convert::gameFormatNames()),
                         [](const auto& row) { return std::string(row.param.name); });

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

  bool reportedBefore = false;
  forEachFailurePoint([&](long failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    convert::BuildOutcome outcome;
    const convert::BuildRequest request{.zipPath = zipPath,
                                        .fileEntries = files,
                                        .mpqPath = mpqPath,
                                        .mayReplace = true,
                                        .settings = settings};
    const bool finished = runFailingAt(failAt, [&] { outcome = convert::BuildMpqArchive(request); });
    const bool reported = outcome.skipped.size() == 1 && outcome.skipped[0].index == 0 &&
                          outcome.skipped[0].reason == convert::SkipReason::ReservedName;
    EXPECT_TRUE(reported || outcome.skipped.empty());
    if (outcome.result() >= 0) {
      EXPECT_EQ(outcome.result(), 1);
      EXPECT_TRUE(reported);
      return finished;
    }
    EXPECT_EQ(outcome.result(), static_cast<std::int32_t>(convert::BuildError::OutOfMemory));
    if (reportedBefore) {
      EXPECT_TRUE(reported) << "the skipped file was lost with the failure";
    }
    reportedBefore = reportedBefore || reported;
    return finished;
  });
  EXPECT_TRUE(reportedBefore);
}

}  // namespace
}  // namespace ferrule
