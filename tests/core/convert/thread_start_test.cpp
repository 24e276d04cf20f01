// Every thread the conversion starts can be made to fail to start, one after another, to show that a
// thread the system has no room for ends the build as a lack of memory, with the target as it was and
// nothing left behind, whichever thread it is: a compressing worker or the reading thread. The archive is
// read back on the compressing workers, with no thread of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"
#include "zip/file_entries.h"
#include "zip/zip_fixture.h"

namespace {

// How many more threads may start; negative: all of them.
std::atomic<long> g_threadStartsLeft = -1;
// How many were refused.
std::atomic<long> g_threadStartsRefused = 0;

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// Takes the place of the C library's for this program: std::thread starts its threads through it.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const auto real = reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
  long left = g_threadStartsLeft.load();
  while (left > 0 && !g_threadStartsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) {
    ++g_threadStartsRefused;
    return EAGAIN;  // as the system answers when it has no room for another thread
  }
  return real(thread, attributes, start, argument);
}

namespace ferrule {
namespace {

using testing::ZipFixtureEntry;

TEST(ThreadStart, AThreadThatCannotStartEndsTheBuildAsOutOfMemory) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::file("a.txt", std::string(20000, 'a')),
                                        ZipFixtureEntry::file("b.txt", "b", testing::kStored)});
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  const std::u16string zipPath = platform::fromNarrow(dir.file("a.zip").string());
  const std::vector<zip::ZipEntry> files = testing::fileEntriesOf(dir.file("a.zip"));
  ASSERT_EQ(files.size(), 2u);
  const auto before = dir.entries();
  const std::u16string mpqPath = platform::fromNarrow(dir.file("old.mpq").string());

  for (const unsigned workers : {1u, 3u}) {
    convert::BuildSettings settings;
    settings.workerThreads = workers;
    long failAt = 0;
    for (bool finished = false; !finished; ++failAt) {
      SCOPED_TRACE(std::to_string(workers) + " workers, thread " + std::to_string(failAt) +
                   " fails to start");
      g_threadStartsRefused = 0;
      g_threadStartsLeft = failAt;
      const convert::BuildOutcome outcome = convert::BuildMpqArchive({.zipPath = zipPath,
                                                                      .fileEntries = files,
                                                                      .mpqPath = mpqPath,
                                                                      .mayReplace = true,
                                                                      .settings = settings});
      finished = g_threadStartsRefused.load() == 0;
      g_threadStartsLeft = -1;
      if (!finished) {
        EXPECT_EQ(outcome.result(), static_cast<std::int32_t>(convert::BuildError::OutOfMemory));
        EXPECT_EQ(outcome.systemError, 0);
        EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
        EXPECT_EQ(dir.entries(), before);
        continue;
      }
      // Every thread started: the archive is whole.
      ASSERT_EQ(outcome.result(), 2);
      const testing::StormArchive archive(dir.file("old.mpq"));
      ASSERT_TRUE(archive.isOpen()) << archive.openError();
      EXPECT_TRUE(archive.readFile("a.txt") == std::vector<std::uint8_t>(20000, 'a'));
      testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
    }
    // The workers and the reading thread were each refused in turn, and then none.
    EXPECT_EQ(failAt, static_cast<long>(workers) + 2);
  }
}

}  // namespace
}  // namespace ferrule
