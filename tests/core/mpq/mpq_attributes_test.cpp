// The checksums and times "(attributes)" records, against known answers.

#include "mpq/mpq_attributes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "mpq/md5.h"
#include "mpq/mpq_bytes.h"
#include "mpq/mpq_format.h"

namespace ferrule::mpq {
namespace {

// Turns a digest into lowercase hex, two digits per byte in order, so it can be compared with the
// known-answer strings; the three-character buffer holds the two digits plus the terminator that
// snprintf writes.
std::string hexOf(const Md5Digest& digest) {
  std::string hex;
  for (const std::uint8_t byte : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

// Views the text's characters as bytes without copying, so the span is only valid while the text
// is; the literals and the local string handed in here outlive each use.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Md5, TestSuiteOfRfc1321) {
  struct Case {
    std::string_view message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message));
    EXPECT_EQ(hexOf(md5Of(bytesOf(c.message))), c.digest);
    // The same message handed in pieces of every length that crosses the 64-byte blocks differently.
    for (std::size_t piece = 1; piece <= 65; piece += 7) {
      // A fresh digest for each piece length: 1, 8, 15 and so on up to 64, since 71 would pass 65.
      Md5 md5;
      // The last piece may be shorter, as substr stops at the end; the empty message makes no
      // update call at all, so finish alone must give its digest.
      for (std::size_t at = 0; at < c.message.size(); at += piece) {
        md5.update(bytesOf(c.message.substr(at, piece)));
      }
      EXPECT_EQ(hexOf(md5.finish()), c.digest) << "pieces of " << piece;
    }
  }
}

TEST(Md5, MessagesAroundTheLengthField) {
  // 55 bytes leave room for the length in the last block; 56 to 63 need one more block.
  struct Case {
    std::size_t length;
    const char* digest;  // of that many 'a'
  };
  const Case cases[] = {{55, "ef1772b6dff9a122358552954ad0df65"},
                        {56, "3b0c8ac703f828b04c6c197006d17218"},
                        {63, "b06521f39153d618550606be297466d5"},
                        {64, "014842d480b571495a4a0363793f7367"},
                        {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"}};
  // 1000 bytes take fifteen whole blocks and a tail of 40, which leaves room for the length in the
  // last block.
  for (const Case& c : cases) {
    const std::string message(c.length, 'a');
    EXPECT_EQ(hexOf(md5Of(bytesOf(message))), c.digest) << c.length;
  }
}

TEST(FileTime, FromUnixSeconds) {
  struct Case {
    std::int64_t seconds;
    std::uint64_t fileTime;
  };
  // FILETIME counts 100 ns ticks from 1601, so the Unix epoch is 11644473600 s × 10^7 =
  // 116444736000000000; (1833029933770 + 11644473600) × 10^7 = 18446744073700000000 still fits in
  // 64 bits, and one second more overflows, so it clamps to the maximum, as times before 1601
  // clamp to 0.
  const Case cases[] = {
      {0, 116444736000000000ull},           // 1970-01-01
      {1700000000, 133444736000000000ull},  // 2023-11-14 22:13:20
      {-11644473600, 0},                    // 1601-01-01
      {-11644473601, 0},                    // earlier: none
      {std::numeric_limits<std::int64_t>::min(), 0},
      {1833029933770, 18446744073700000000ull},  // the last whole second FILETIME holds
      {1833029933771, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileTimeFromUnixSeconds(c.seconds), c.fileTime) << c.seconds;
  }
}

TEST(Attributes, LayoutOfTheArrays) {
  FileAttributes first;
  first.crc32 = 0x11223344;
  first.fileTime = 0x0102030405060708ull;
  first.md5.fill(0xAB);
  // A zero block second, so each array's second slot must come out zero.
  const FileAttributes blocks[] = {first, FileAttributes{}};

  // 8 bytes of head, then per block 4 of CRC-32, 8 of time and 16 of MD5: the CRC array at 8, the
  // time array at 16 with its low word first, and the MD5 array at 32.
  const std::vector<std::uint8_t> all = encodeAttributes(kAttributesAll, blocks);
  ASSERT_EQ(all.size(), 8u + 2 * 28);
  EXPECT_EQ(loadLe32(all.data()), 100u);
  EXPECT_EQ(loadLe32(all.data() + 4), 7u);
  EXPECT_EQ(loadLe32(all.data() + 8), 0x11223344u);
  EXPECT_EQ(loadLe32(all.data() + 12), 0u);
  EXPECT_EQ(loadLe32(all.data() + 16), 0x05060708u);
  EXPECT_EQ(loadLe32(all.data() + 20), 0x01020304u);
  EXPECT_EQ(all[32], 0xAB);
  EXPECT_EQ(all[47], 0xAB);
  EXPECT_EQ(all[48], 0x00);

  // Without FILETIME the MD5 array follows the CRC32 array directly.
  const std::vector<std::uint8_t> noTime = encodeAttributes(kAttributeCrc32 | kAttributeMd5, blocks);
  // Here the head's second word is the mask given, 5 rather than 7, and the MD5 array starts at 8
  // + 2 × 4 = 16.
  ASSERT_EQ(noTime.size(), 8u + 2 * 20);
  EXPECT_EQ(loadLe32(noTime.data() + 4), 5u);
  EXPECT_EQ(noTime[16], 0xAB);
}

TEST(Attributes, SumsOfTheData) {
  // The 42 is the file time given; it is kept only when the time flag is asked for.
  const FileAttributes attributes = attributesOf(bytesOf("abc"), 42, kAttributeCrc32 | kAttributeMd5);
  EXPECT_EQ(attributes.crc32, 0x352441C2u);
  EXPECT_EQ(hexOf(attributes.md5), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(attributes.fileTime, 0u) << "not asked for";
  EXPECT_EQ(attributesOf(bytesOf("abc"), 42, kAttributeFileTime).fileTime, 42u);
  // A CRC-32 the caller has already checked against the data (a ZIP entry's) is kept, not computed again.
  EXPECT_EQ(attributesOf(bytesOf("abc"), 42, kAttributeCrc32, 0x12345678u).crc32, 0x12345678u);
  // A given CRC-32 is ignored when the CRC flag is not asked for.
  EXPECT_EQ(attributesOf(bytesOf("abc"), 42, kAttributeMd5, 0x12345678u).crc32, 0u) << "not asked for";
}

}  // namespace
}  // namespace ferrule::mpq
