#include "frontend/conversion_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrule::frontend {
namespace {

struct EscapeCase {
  const char* what;
  std::u16string text;
  std::string json;  // UTF-8 bytes, quotes included
  bool nonText;
};

// Every text a report carries (names from a ZIP, paths) comes out as a valid JSON string of valid UTF-8.
TEST(ConversionReport, JsonStringEscapesWhatJsonAndUtf8Need) {
  const std::vector<EscapeCase> cases = {
      {"empty", u"", "\"\"", false},
      {"plain", u"maps/a.txt", "\"maps/a.txt\"", false},
      {"quote and backslash", u"a\"b\\c", "\"a\\\"b\\\\c\"", false},
      {"short escapes", u"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", false},
      {"NUL", std::u16string(1, u'\0'), "\"\\u0000\"", false},
      {"other C0 controls", u"\x01\x1b\x1f", "\"\\u0001\\u001b\\u001f\"", false},
      {"DEL and C1 controls", u"\x7f\x85\x9f", "\"\\u007f\\u0085\\u009f\"", false},
      {"line and paragraph separators", u"\u2028\u2029", "\"\\u2028\\u2029\"", false},
      {"slash and space stay", u"/ ~", "\"/ ~\"", false},
      {"two-byte and three-byte characters", u"\u00e9\u20ac", "\"\xc3\xa9\xe2\x82\xac\"", false},
      {"surrogate pair", u"\U0001F600", "\"\xf0\x9f\x98\x80\"", false},
      {"byte that was not text", u"a\xdcff", "\"a\xef\xbf\xbd\"", true},
      {"lone high surrogate at the end", u"a\xd800", "\"a\xef\xbf\xbd\"", true},
      {"high surrogate before a letter", u"\xd800z", "\"\xef\xbf\xbdz\"", true},
      {"pair in the wrong order", u"\xdc00\xd800", "\"\xef\xbf\xbd\xef\xbf\xbd\"", true},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(jsonString(c.text), c.json) << c.what;
    EXPECT_EQ(holdsNonText(c.text), c.nonText) << c.what;
  }
}

zip::ZipEntry entryNamed(std::u16string name, std::uint32_t crc) {
  zip::ZipEntry entry;
  entry.EntryName = std::move(name);
  entry.Info.crc = static_cast<std::int32_t>(crc);
  entry.compressedSize = 5;
  entry.uncompressedSize = 9;
  return entry;
}

// A conversion refused before its build still tells every entry, as not reached, and what is not known
// as null; a name that is not text gives its bytes too.
TEST(ConversionReport, RefusedConversionTellsEveryEntryAsNotReached) {
  const std::vector<zip::ZipEntry> entries = {entryNamed(u"maps/a\xdcff.txt", 0xFFFFFFFFu)};
  ConversionReport report;
  report.zipPath = u"in.zip";
  report.mpqPath = u"out.mpq";
  report.status = 5;
  report.fileEntries = &entries;
  std::string json;
  appendConversionJson(json, report);
  for (const char* part :
       {"\"status\": 5,", "\"archiveWritten\": false,", "\"hashTableSize\": null,", "\"filesInZip\": 1,",
        "\"filesAdded\": null,",
        "\"verification\": {\"requested\": true, \"result\": \"not-run\", "
        "\"firstDiffering\": null}",
        "\"zipName\": \"maps/a\xef\xbf\xbd.txt\", \"zipNameHex\": \"6d6170732f61ff2e747874\",",
        "\"archivedName\": \"maps\\\\a\xef\xbf\xbd.txt\", \"archivedNameHex\": \"6d6170735c61ff2e747874\",",
        "\"reasonCode\": \"not-reached\",", "\"crc32\": 4294967295}"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
  }
}

// A conversion whose build ended before it began its archive (no archive could be created there, the ZIP
// holds too many files, memory ran out first, the ZIP went): nothing was added or skipped, so the counts
// are not known, null, and not 0.
TEST(ConversionReport, CountsAreNullWhenTheBuildNeverBeganItsArchive) {
  const std::vector<zip::ZipEntry> entries = {entryNamed(u"a.txt", 7)};
  const convert::BuildError errors[] = {convert::BuildError::ArchiveNotCreated,
                                        convert::BuildError::TooManyFiles, convert::BuildError::OutOfMemory,
                                        convert::BuildError::ZipGone};
  for (const convert::BuildError error : errors) {
    SCOPED_TRACE(static_cast<int>(error));
    convert::BuildOutcome outcome;
    outcome.error = error;
    ConversionReport report;
    report.status = conversionStatus(outcome.result(), 0);
    report.fileEntries = &entries;
    report.outcome = &outcome;
    std::string json;
    appendConversionJson(json, report);
    for (const char* part :
         {"\"hashTableSize\": null,", "\"filesAdded\": null,", "\"filesSkipped\": null,"}) {
      EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
    }
  }
  // Once the archive was begun, they count what the build did, 0 included.
  convert::BuildOutcome begun;
  begun.error = convert::BuildError::ArchiveNotWritten;
  begun.hashTableSize = 4;
  ConversionReport report;
  report.status = conversionStatus(begun.result(), 0);
  report.fileEntries = &entries;
  report.outcome = &begun;
  std::string json;
  appendConversionJson(json, report);
  EXPECT_NE(json.find("\"filesAdded\": 0, \"filesSkipped\": 0,"), std::string::npos) << json;
}

// An archive that did not read back as written: the first file that differed, its entries added to an
// archive that did not take its name, so with no size in it, and the entries after a failure not reached.
TEST(ConversionReport, NotVerifiedNamesTheFirstFileThatDiffered) {
  const std::vector<zip::ZipEntry> entries = {entryNamed(u"a.txt", 7), entryNamed(u"b.txt", 8)};
  convert::BuildOutcome outcome;
  outcome.error = convert::BuildError::NotVerified;
  outcome.notVerified = u"a.txt";
  outcome.hashTableSize = 4;
  outcome.entries.resize(1);
  outcome.entries[0].fate = convert::EntryRecord::Fate::Added;
  outcome.entries[0].compression = convert::FileCompression::Zlib;
  outcome.entries[0].blockFlags = 0x80010200;
  ConversionReport report;
  report.status = conversionStatus(outcome.result(), 0);
  report.fileEntries = &entries;
  report.outcome = &outcome;
  std::string json;
  appendConversionJson(json, report);
  for (const char* part :
       {"\"status\": 10,", "\"archiveWritten\": false,", "\"hashTableSize\": 4,", "\"filesAdded\": 1,",
        "\"verification\": {\"requested\": true, \"result\": \"not-verified\", \"firstDiffering\": "
        "\"a.txt\"}",
        "\"result\": \"added\", \"reasonCode\": null, \"clashesWith\": null, \"compression\": \"zlib\", "
        "\"flags\": 2147549696, \"flagNames\": [\"compress\", \"encrypted\", \"exists\"], \"sizeInZip\": 5, "
        "\"size\": 9, \"sizeInArchive\": null, \"crc32\": 7}",
        "\"zipName\": \"b.txt\", \"archivedName\": \"b.txt\", \"result\": \"not reached"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
  }
}

// Sizes past 4 GiB are written in full, as JSON numbers.
TEST(ConversionReport, SizesAreWholeNumbers) {
  std::vector<zip::ZipEntry> entries = {entryNamed(u"big.bin", 1)};
  entries[0].compressedSize = (std::uint64_t{1} << 40) + 3;
  entries[0].uncompressedSize = (std::uint64_t{1} << 52) + 1;
  ConversionReport report;
  report.fileEntries = &entries;
  std::string json;
  appendConversionJson(json, report);
  EXPECT_NE(json.find("\"sizeInZip\": 1099511627779, \"size\": 4503599627370497,"), std::string::npos)
      << json;
}

}  // namespace
}  // namespace ferrule::frontend
