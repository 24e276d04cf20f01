#pragma once

namespace ferrule::cli {

// The exit status of ferrule-convert. With several ZIPs, the highest status any of them earned.
enum ExitStatus : int {
  kAllAdded = 0,          // done: every file entry of every ZIP reached its archive (or was listed)
  kSomeSkipped = 1,       // the archives were written, but some entries were skipped (each is named)
  kUsage = 2,             // the command line is wrong
  kInputMissing = 3,      // a ZIP does not exist, or is not a regular file
  kInputUnreadable = 4,   // a ZIP cannot be read as a ZIP, or holds no entries
  kOutputExists = 5,      // the archive's path is taken and --force was not given
  kOutputNotCreated = 6,  // the archive cannot be created there
  kOutputNotWritten = 7,  // the archive (or the listing) could not be written completely; any earlier
                          // file at the archive's path is unchanged
  kOutOfMemory = 9,       // there was not enough memory to finish; any earlier file at the archive's path
                          // is unchanged
};

}  // namespace ferrule::cli
