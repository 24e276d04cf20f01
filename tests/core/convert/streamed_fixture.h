#pragma once

// What the tests of streamed entries share: the sources they convert whole and streamed (a ZIP of every
// kind of entry, a ZIP whose records overlap, a folder), the conversion with a stream threshold of the
// test's choice, and outcomes described as text so that two of them compare in one line.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "convert/archive_under_check.h"
#include "ferrule/check_archive.h"
#include "ferrule/convert.h"
#include "ferrule/game_format.h"
#include "ferrule/zip_catalogue.h"
#include "zip/zip_fixture.h"

namespace ferrule::testing {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Text with some noise in it: it compresses, but not to nothing.
std::string noisyText(std::size_t size, std::uint32_t seed);

// Every game format, and the two that can carry "(attributes)" with it.
std::vector<convert::ArchiveFormat> everyFormat();

std::string described(const convert::BuildOutcome& outcome);
std::string described(const convert::CheckOutcome& outcome);

convert::BuildRequest zipRequest(const std::u16string& zipPath, std::span<const zip::ZipEntry> entries);

// `base` converted into `mpq` in `format`, replacing it, with entries of `streamedFrom` bytes or more
// streamed.
convert::BuildOutcome convertWith(const convert::BuildRequest& base, const std::filesystem::path& mpq,
                                  const convert::ArchiveFormat& format, std::uint64_t streamedFrom,
                                  const convert::ProgressSink& progress = {}, std::stop_token stop = {});

// Each converts its source whole and streamed (every entry, and those of 1 MiB or more) in each of
// `formats`, and checks each archive against the source whole and streamed: the archives must be the
// same bytes, the outcomes and the verdicts the same.
//   A ZIP of the files of a map and around them every kind of entry a conversion meets, sound and
//   damaged: large ones that span several pieces, one damaged right after a sound large one, names taken
//   twice (the first left out as damaged, or added), sizes that lie either way, an empty file, a stored one.
void expectMixedZipStreamsAsWhole(std::span<const convert::ArchiveFormat> formats);
//   A ZIP whose catalogue records lie about where their data is: several over one local header (the
//   later ones overlap the first), sizes that claim more than the data gives.
void expectOverlappingZipStreamsAsWhole(std::span<const convert::ArchiveFormat> formats);
//   A folder of the mixed ZIP's sound files, a large one in a subfolder.
void expectFolderStreamsAsWhole(std::span<const convert::ArchiveFormat> formats);

// The entries of the mixed ZIP above.
std::vector<ZipFixtureEntry> mixedEntries();

// The archive's bytes as a check reads them, from memory.
class ArchiveInMemory final : public convert::ArchiveUnderCheck {
 public:
  explicit ArchiveInMemory(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::uint64_t size() const override { return m_bytes.size(); }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (!holdsRange(offset, out.size())) return false;
    std::copy_n(m_bytes.data() + offset, out.size(), out.data());
    return true;
  }
  int readFailure() const override { return 0; }

 private:
  std::string m_bytes;
};

}  // namespace ferrule::testing
