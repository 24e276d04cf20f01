// Known answers for the table, the name hash and the keys, so a mistake that our writer and a reader
// of ours would share cannot pass unseen.

#include "mpq/mpq_crypto.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mpq/mpq_format.h"

namespace ferrule::mpq {
namespace {

TEST(MpqCrypto, CryptTableHoldsTheKnownValues) {
  const auto& table = cryptTable();
  EXPECT_EQ(table[0x000], 0x55C636E2u);
  EXPECT_EQ(table[0x001], 0x02BE0170u);
  EXPECT_EQ(table[0x100], 0x76F8C1B1u);
  EXPECT_EQ(table[0x400], 0x193AA698u);
  EXPECT_EQ(table[0x4FF], 0x7303286Cu);
}

struct NameHashCase {
  const char* name;
  std::uint32_t tableIndex;
  std::uint32_t nameA;
  std::uint32_t nameB;
};

const NameHashCase kNameHashCases[] = {
    {"(listfile)", 0x5F3DE859, 0xFD657910, 0x4E9B98A7},
    {"(attributes)", 0x4383ADCE, 0xD38437CB, 0x07DFEAEC},
    {"data\\sub\\Multi.bin", 0x0AE96310, 0xA0528C44, 0x8DDC8F12},
    {"DATA\\SUB\\MULTI.BIN", 0x0AE96310, 0xA0528C44, 0x8DDC8F12},
    {"data/sub/Multi.bin", 0x385270DB, 0x2EF1DF01, 0x4C9DC5C4},
};

TEST(MpqCrypto, NameHashesMatchKnownValuesAndIgnoreAsciiCase) {
  for (const auto& c : kNameHashCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hashName(c.name, HashType::TableIndex), c.tableIndex);
    EXPECT_EQ(hashName(c.name, HashType::NameA), c.nameA);
    EXPECT_EQ(hashName(c.name, HashType::NameB), c.nameB);
  }
}

TEST(MpqCrypto, BytesAboveAsciiAreHashedAsTheyAre) {
  // 0xE9 and 0xC9 are e-acute in two cases in Latin-1: only ASCII letters fold.
  EXPECT_NE(hashName("caf\xE9", HashType::NameA), hashName("CAF\xC9", HashType::NameA));
  EXPECT_EQ(hashName("caf\xE9", HashType::NameA), hashName("CAF\xE9", HashType::NameA));
}

TEST(MpqCrypto, TableKeysAreTheKeysOfTheirNames) {
  EXPECT_EQ(fileKey("(hash table)"), 0xC3AF3770u);
  EXPECT_EQ(fileKey("(block table)"), 0xEC83B3A3u);
  EXPECT_EQ(kHashTableKey, 0xC3AF3770u);
  EXPECT_EQ(kBlockTableKey, 0xEC83B3A3u);
}

TEST(MpqCrypto, FileKeysMatchKnownValues) {
  EXPECT_EQ(fileKey("(listfile)"), 0x2D2F0A94u);
  EXPECT_EQ(fileKey("(attributes)"), 0x50E314AFu);
  EXPECT_EQ(fileKey("Multi.bin"), 0x01592D40u);
  // Only the plain name counts.
  EXPECT_EQ(fileKey("data\\sub\\Multi.bin"), 0x01592D40u);
  // StormLib reported this key for the file stored at 0x20 with 17387 bytes.
  EXPECT_EQ(adjustFileKey(fileKey("data\\sub\\Multi.bin"), 0x20, 17387), 0x01596E8Bu);
}

TEST(MpqCrypto, EncryptionCiphersWholeWordsAndDecryptionUndoesIt) {
  std::vector<std::uint8_t> plain(27);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  std::vector<std::uint8_t> bytes = plain;
  encryptBlock(bytes, 0x01596E8B);
  for (std::size_t word = 0; word < 6; ++word) {
    EXPECT_NE(std::vector(bytes.begin() + 4 * word, bytes.begin() + 4 * word + 4),
              std::vector(plain.begin() + 4 * word, plain.begin() + 4 * word + 4))
        << word;
  }
  EXPECT_EQ(std::vector(bytes.begin() + 24, bytes.end()), std::vector(plain.begin() + 24, plain.end()));
  decryptBlock(bytes, 0x01596E8B);
  EXPECT_EQ(bytes, plain);
}

}  // namespace
}  // namespace ferrule::mpq
