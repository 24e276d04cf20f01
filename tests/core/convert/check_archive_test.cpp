// --check over an archive whose bytes fail to read once the check is under way: the check ends with the
// archive unreadable, and the system's reason, rather than calling its files damaged.

#include "ferrule/check_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/archive_under_check.h"
#include "ferrule/convert.h"
#include "ferrule/narrow_text.h"
#include "scratch/scratch_dir.h"
#include "zip/file_entries.h"
#include "zip/zip_fixture.h"

namespace {

using namespace ferrule;
namespace fixture = ferrule::testing;

// An archive's bytes whose reads of [failFrom, failTo) fail with `failure` (0: the file ended there).
class FailingArchive final : public convert::ArchiveUnderCheck {
 public:
  FailingArchive(std::string bytes, std::uint64_t failFrom, std::uint64_t failTo, int failure)
      : m_bytes(std::move(bytes)), m_failFrom(failFrom), m_failTo(failTo), m_failure(failure) {}
  std::uint64_t size() const override { return m_bytes.size(); }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (!holdsRange(offset, out.size())) return false;
    if (offset < m_failTo && offset + out.size() > m_failFrom) return false;
    std::memcpy(out.data(), m_bytes.data() + offset, out.size());
    return true;
  }
  int readFailure() const override { return m_failure; }

 private:
  std::string m_bytes;
  std::uint64_t m_failFrom;
  std::uint64_t m_failTo;
  int m_failure;
};

std::uint32_t le32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

TEST(CheckArchive, AnArchiveThatFailsToReadIsUnreadableNotDamaged) {
  fixture::ScratchDir scratch;
  const auto zip = scratch.file("data.zip");
  fixture::writeZip(zip, {fixture::ZipFixtureEntry::file("a.txt", std::string(10000, 'a')),
                          fixture::ZipFixtureEntry::file("b.txt", "b")});
  const auto entries = fixture::fileEntriesOf(zip);
  const auto mpq = scratch.file("data.mpq");
  ASSERT_EQ(convert::BuildMpqArchive({.zipPath = platform::fromNarrow(zip.string()),
                                      .fileEntries = entries,
                                      .mpqPath = platform::fromNarrow(mpq.string())})
                .result(),
            2);
  const std::string bytes = fixture::readBytes(mpq);
  // The files lie between the header and the tables, which the archive keeps at its end.
  const std::uint32_t tables = std::min(le32At(bytes, 0x10), le32At(bytes, 0x14));
  ASSERT_GT(tables, 32u);
  {
    const FailingArchive whole(bytes, 0, 0, 0);
    const convert::CheckOutcome outcome =
        convert::checkArchiveBytes(platform::fromNarrow(zip.string()), entries, whole);
    EXPECT_EQ(outcome.error, convert::CheckError::None);
    EXPECT_TRUE(outcome.allMatch());
  }
  struct Case {
    const char* what;
    int failure;
    convert::CheckError error;
  };
  const Case cases[] = {
      {"a read error", EIO, convert::CheckError::ArchiveUnreadable},
      {"cut short", 0, convert::CheckError::ArchiveCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FailingArchive failing(bytes, 32, tables, c.failure);
    const convert::CheckOutcome outcome =
        convert::checkArchiveBytes(platform::fromNarrow(zip.string()), entries, failing);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.systemError, c.failure);
    EXPECT_FALSE(outcome.allMatch());
  }
  // The tables themselves failing to read: no verdict on any file either.
  const FailingArchive noTables(bytes, tables, bytes.size(), EIO);
  const convert::CheckOutcome outcome =
      convert::checkArchiveBytes(platform::fromNarrow(zip.string()), entries, noTables);
  EXPECT_EQ(outcome.error, convert::CheckError::ArchiveUnreadable);
  EXPECT_EQ(outcome.systemError, EIO);
}

}  // namespace
