// The sources that streamed_entries_test converts whole and streamed in one format, in every other
// format: what a piece at a time gives must not depend on how the format compresses, encrypts or lays out
// its sectors.

#include <gtest/gtest.h>

#include <vector>

#include "ferrule/game_format.h"
#include "streamed_fixture.h"

namespace {

using namespace ferrule;
namespace fixture = ferrule::testing;

// Every format but the one streamed_entries_test runs them in.
std::vector<convert::ArchiveFormat> otherFormats() {
  std::vector<convert::ArchiveFormat> formats = fixture::everyFormat();
  std::erase_if(formats, [](const convert::ArchiveFormat& format) {
    return format.game == convert::GameFormat::Classic && !format.attributes;
  });
  return formats;
}

TEST(StreamedEntriesInEveryFormat, AZipGivesTheSameArchiveOutcomeAndCheckStreamedAsWhole) {
  fixture::expectMixedZipStreamsAsWhole(otherFormats());
}

TEST(StreamedEntriesInEveryFormat, AZipWhoseEntriesOverlapGivesTheSameOutcomeStreamedAsWhole) {
  fixture::expectOverlappingZipStreamsAsWhole(otherFormats());
}

TEST(StreamedEntriesInEveryFormat, AFolderGivesTheSameArchiveOutcomeAndCheckStreamedAsWhole) {
  fixture::expectFolderStreamsAsWhole(otherFormats());
}

}  // namespace
