#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "mpq/mpq_crypto.h"
#include "mpq/mpq_format.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"

// What the writer tests ask of StormLib about the archives they write.
namespace ferrule::mpq {

// Saves the archive `bytes` as the file `name` in `folder`, for StormLib to open; returns its path.
inline std::filesystem::path saveArchive(const testing::ScratchDir& folder,
                                         const std::vector<std::uint8_t>& bytes, std::string_view name) {
  const std::filesystem::path path = folder.file(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// StormLib reads the file `name` back as `bytes`, with the block flags `flags` (and the exists bit), the key
// the format gives it when it is encrypted (adjusted to where the file lies when asked), and sectors that
// pass its own check.
inline void expectStormReadsFile(const testing::StormArchive& archive, const std::string& name,
                                 const std::vector<std::uint8_t>& bytes, std::uint32_t flags) {
  SCOPED_TRACE(name);
  const auto read = archive.readFile(name);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == bytes);
  const auto info = archive.fileInfo(name);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->flags, kFileExists | flags);
  if ((flags & kFileEncrypted) != 0) {
    const std::uint32_t key = (flags & kFileAdjustKey) != 0
                                  ? adjustFileKey(fileKey(name), static_cast<std::uint32_t>(info->byteOffset),
                                                  static_cast<std::uint32_t>(bytes.size()))
                                  : fileKey(name);
    EXPECT_EQ(info->key, key);
  }
  EXPECT_TRUE(archive.verifyFile(name));
}

}  // namespace ferrule::mpq
