/*
 * Compares a StormLib view of the archive with the expected files, and collects one readable line
 * per mismatch rather than stopping at the first one.
 */
#include "storm/archive_holds.h"

#include <set>

#include "storm/storm_oracle.h"

namespace ferrule::testing {

std::vector<std::string> archiveDifferences(const std::filesystem::path& path, const ArchivedFiles& files) {
  std::vector<std::string> differences;
  const StormArchive archive(path);
  if (!archive.isOpen()) {
    differences.push_back("StormLib cannot open " + path.string() + " (error " +
                          std::to_string(archive.openError()) + ")");
    return differences;
  }
  if (archive.defectFlags() != 0) differences.push_back("StormLib finds the archive damaged");

  // "(listfile)" may be enumerated but is kept out of `wanted`, so the listfile must not name
  // itself; a multiset makes a name given twice in `files` need two lines.
  std::set<std::string> expectedNames{"(listfile)"};
  std::multiset<std::string> wanted;
  for (const auto& [name, content] : files) {
    expectedNames.insert(name);
    wanted.insert(name);
    const auto data = archive.readFile(name);
    if (!data) {
      // The checks run in order, so each file is reported for its first failure only.
      differences.push_back("missing: " + name);
    } else if (std::string(data->begin(), data->end()) != content) {
      differences.push_back("content differs: " + name);
    } else if (!archive.verifyFile(name)) {
      differences.push_back("fails StormLib's check: " + name);
    }
  }
  const std::vector<std::string> names = archive.listNames();
  // Names are deduplicated first, so an unexpected name enumerated twice is reported once.
  for (const std::string& name : std::set<std::string>(names.begin(), names.end())) {
    if (!expectedNames.contains(name)) differences.push_back("not expected: " + name);
  }

  const auto listFile = archive.readFile("(listfile)");
  if (!listFile) {
    differences.push_back("missing: (listfile)");
    return differences;
  }
  const std::string text(listFile->begin(), listFile->end());
  std::multiset<std::string> listed;
  // Each line must end in CR LF; text after the last one is reported and dropped, so "a\r\nb"
  // lists only {a}.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      differences.push_back("(listfile) does not end its last line with CR LF");
      break;
    }
    listed.insert(text.substr(start, end - start));
    start = end + 2;
  }
  if (listed != wanted) differences.push_back("(listfile) does not name each archived file once");
  return differences;
}

}  // namespace ferrule::testing
