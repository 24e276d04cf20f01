#pragma once

namespace ferrule::cli {

// The exit status of ferrule-convert. With several ZIPs, the highest status any of them earned.
enum ExitStatus : int {
  kAllAdded = 0,           // done: every file entry of every ZIP reached its archive (or was listed)
  kSomeSkipped = 1,        // the archives were written, but some entries were skipped (each is named)
  kUsage = 2,              // the command line is wrong, or the --report file would replace a ZIP or an
                           // archive of the run
  kInputMissing = 3,       // a ZIP does not exist
  kInputUnreadable = 4,    // a ZIP cannot be read as a ZIP (a folder, a device, not a ZIP), or holds no
                           // entries
  kOutputExists = 5,       // the archive's path is taken (a file was there, or appeared there during the
                           // run) and --force was not given, or it is the ZIP itself; or the --report file
                           // exists and --force was not given
  kOutputNotCreated = 6,   // the archive cannot be created there: no such folder, no permission, a name too
                           // long, or a folder, pipe or device in its place (or in the --report file's)
  kOutputNotWritten = 7,   // the archive (or the --report file) could not be written completely, or another
                           // program replaced it while it was written; any earlier file at its path is
                           // unchanged. Also --list's listing or --check's lines not written to standard
                           // output
  kSummaryNotWritten = 8,  // every archive is complete and every file was added, but the summary could not
                           // be written to standard output; a worse status is never replaced by this one
  kOutOfMemory = 9,        // there was not enough memory to finish; any earlier file at the archive's path
                           // is unchanged
  kNotVerified = 10,       // an archive, read back before it took its name, did not hold what was added; any
                           // earlier file at the archive's path is unchanged
  kTooManyFiles = 11,      // a ZIP holds more files than the chosen format's games load in one archive; no
                           // archive was made for it
  kArchiveDiffers = 12,    // --check: the archive does not hold exactly the ZIP's files, byte for byte
  kArchiveNotRead = 13,    // --check: the archive is not an MPQ, is damaged before its files (header or
                           // tables), or cannot be read; one that does not exist is kInputMissing
  kInputChanged = 14,      // a folder's file changed while it was read (it is named); no archive was made
                           // of it and any earlier file at the archive's path is unchanged
};

}  // namespace ferrule::cli
