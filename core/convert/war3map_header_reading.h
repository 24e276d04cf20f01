#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "ferrule/file_source.h"

// The map header of the War3Map format, read from the ZIP's entries before the archive is begun.
namespace ferrule::convert {

struct MapHeaderReading {
  enum class End {
    Read,           // `header` and `note` tell what was found
    ZipUnreadable,  // reading the source failed
    Changed,        // entry `changedEntry`, a folder's file, changed while it was read
    OutOfMemory,
    Cancelled,  // a stop was requested through `stop`
  } end = End::Read;
  std::size_t changedEntry = 0;
  std::vector<std::uint8_t> header;  // the 512 bytes that go before the MPQ header, or none
  std::string note;                  // why there is no header, or what it lacks (BuildOutcome::mapHeaderNote)
};

// The map header made from the entries the conversion adds as "war3map.w3i" and "war3map.wts" (ASCII
// case ignored): for each name, the first entry that the entry rules let through and that reads whole,
// as the conversion finds it (entry_rules.h). The entries are read through the conversion's own reading,
// in order, up to the last that bears one of the two names, so that an entry the conversion refuses
// (damaged, or overlapping an earlier one) gives no header and a later one of the same name does.
// `pass` is a pass over `source`; `stop` as the build's; entries of `streamedFrom` bytes or more are
// streamed (readEntries), and gathered only when the header wants them.
MapHeaderReading readWar3MapHeader(const FileSource& source, std::unique_ptr<EntryReading> pass,
                                   std::stop_token stop, std::uint64_t streamedFrom);

}  // namespace ferrule::convert
