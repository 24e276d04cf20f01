#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrule/zip_catalogue.h"

namespace ferrule::frontend {

// How opening a ZIP's file entries ended; every value but Opened is a failure.
enum class ZipOpenStatus {
  Opened,       // the catalogue was read and its file entries selected
  Missing,      // nothing stands at the path
  Folder,       // a folder, or a link to one
  NotAFile,     // a named pipe, a socket or a device node
  Unreadable,   // a regular file that cannot be read as a ZIP
  NoEntries,    // a ZIP whose catalogue holds no entries at all
  OutOfMemory,  // there was no memory to read the catalogue or to select its file entries
};

struct ZipOpenResult {
  ZipOpenStatus status = ZipOpenStatus::Unreadable;
  std::int32_t fileCount = 0;  // with Opened, how many file entries there are (0 when all are folders)
};

// Reads the catalogue of the ZIP at `zipPath` into `allEntries` (ListZipEntries) and its file entries
// into `fileEntries` (SelectFileEntries). `zipPath` holds the path decoded again on return, as
// ListZipEntries leaves it. When the catalogue cannot be read, both vectors are left as they were and
// what stands at the path tells the failure; a catalogue without entries is NoEntries with
// `allEntries` empty and `fileEntries` as it was. OutOfMemory says that memory ran out reading the
// catalogue (both vectors as they were) or copying its file entries (`fileEntries` empty).
ZipOpenResult openZipFileEntries(std::u16string& zipPath, std::vector<zip::ZipEntry>& allEntries,
                                 std::vector<zip::ZipEntry>& fileEntries);

// The same for a caller that keeps only the file entries: the catalogue is read into `fileEntries` and
// its folders dropped in place, so a large catalogue is never held twice.
ZipOpenResult openZipFileEntries(std::u16string& zipPath, std::vector<zip::ZipEntry>& fileEntries);

}  // namespace ferrule::frontend
