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
using ferrule::testing::ScratchDir;

TEST(BackgroundSync, FlushesAsAskedAndReportsTheFirstFailure) {
  const ScratchDir dir;
  const std::string path = (dir.path() / "file").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);

  const struct {
    const char* what;
    int fd;
    int expected;
  } cases[] = {
      {"a file", fd, 0},
      {"a pipe, which cannot be flushed", pipeEnds[1], EINVAL},
      {"no file at all", -1, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BackgroundSync sync(c.fd);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(::write(fd, "data", 4), 4);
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
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(fd);
}

TEST(BackgroundSync, NothingAskedNothingStarted) {
  BackgroundSync sync(-1);
  EXPECT_EQ(sync.finish(), 0);
}

}  // namespace
