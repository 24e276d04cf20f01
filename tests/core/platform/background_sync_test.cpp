// Flushing a file on the side while it is written: what a flush reports reaches the writer.
#include "platform/background_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "scratch/scratch_dir.h"

namespace {

using ferrule::platform::BackgroundSync;
using ferrule::platform::UniqueFd;
using ferrule::testing::ScratchDir;

TEST(BackgroundSync, FlushesAsAskedAndReportsTheFirstFailure) {
  const ScratchDir dir;
  const std::string path = (dir.path() / "file").string();
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
  ASSERT_TRUE(file.isOpen());
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const UniqueFd pipeReader(pipeEnds[0]);
  const UniqueFd pipeWriter(pipeEnds[1]);
  const UniqueFd none;

  const struct {
    const char* what;
    const UniqueFd& fd;
    int expected;
  } cases[] = {
      {"a file", file, 0},
      {"a pipe, which cannot be flushed", pipeWriter, EINVAL},
      {"no file at all", none, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BackgroundSync sync(c.fd);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(::write(file.get(), "data", 4), 4);
      sync.request();
    }
    // While a flush may still be under way it tells nothing or the failure; after the finish, the failure.
    const int seen = sync.error();
    EXPECT_TRUE(seen == 0 || seen == c.expected) << seen;
    EXPECT_EQ(sync.finish(), c.expected);
    EXPECT_EQ(sync.error(), c.expected);
    sync.request();  // after the finish: let go
    EXPECT_EQ(sync.finish(), c.expected);
  }
}

TEST(BackgroundSync, NothingAskedNothingStarted) {
  const UniqueFd none;
  BackgroundSync sync(none);
  EXPECT_EQ(sync.finish(), 0);
}

}  // namespace
