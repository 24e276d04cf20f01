#pragma once

#include <string>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/zip_catalogue.h"
#include "scratch/scratch_dir.h"

// For tests that make the system fail under a conversion, one failure point after another.
namespace ferrule::testing {

// Runs `attempt(failAt)` for failAt = 0, 1, 2, ... until it returns true, which it does when the run went
// to its end without meeting the failure. Returns the number of runs made.
template <class Attempt>
long forEachFailurePoint(Attempt&& attempt) {
  long failAt = 0;
  for (bool finished = false; !finished; ++failAt) finished = attempt(failAt);
  return failAt;
}

// A conversion asked to replace the user's earlier archive: a ZIP of two files, one deflated ("a.txt",
// 20,000 bytes of 'a') and one stored ("b.txt"), beside "old.mpq", which holds a line of the user's.
class ConversionOverEarlierArchive {
 public:
  ConversionOverEarlierArchive();

  // The conversion of the ZIP over "old.mpq" at level 9 with `settings`, and the same, run.
  convert::BuildRequest request(const convert::BuildSettings& settings) const;
  convert::BuildOutcome build(const convert::BuildSettings& settings) const;
  // The build ended as out of memory, and left the earlier archive and the folder as they were.
  void expectOutOfMemoryAndAllAsItWas(const convert::BuildOutcome& outcome) const;
  // The build added both files and StormLib finds the archive sound, "a.txt" whole; then the earlier
  // archive is put back for the next run.
  void expectWholeArchiveThenPutBack(const convert::BuildOutcome& outcome) const;

  const ScratchDir& dir() const { return m_dir; }

 private:
  ScratchDir m_dir;
  std::u16string m_zipPath;
  std::u16string m_mpqPath;
  std::vector<zip::ZipEntry> m_files;
  std::vector<std::string> m_before;
};

}  // namespace ferrule::testing
