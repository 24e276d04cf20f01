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
  OutOfMemory,  // there was no memory to read the catalogue
};

struct ZipOpenResult {
  ZipOpenStatus status = ZipOpenStatus::Unreadable;
  std::int32_t fileCount = 0;  // with Opened, how many file entries there are (0 when all are folders)
};

// Reads the file entries of the ZIP at `zipPath` into `fileEntries`: its catalogue (ListZipEntries) with
// the folders dropped in place, so that a large catalogue is never held twice. `zipPath` holds the path
// decoded again on return, as ListZipEntries leaves it. When the catalogue cannot be read (OutOfMemory
// when memory ran out reading it) or holds no entries, `fileEntries` is left as it was and what stands at
// the path tells the failure.
ZipOpenResult openZipFileEntries(std::u16string& zipPath, std::vector<zip::ZipEntry>& fileEntries);

}  // namespace ferrule::frontend
