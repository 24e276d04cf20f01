#include "war3map_header_reading.h"

#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "entry_rules.h"
#include "ferrule/convert.h"
#include "ferrule/narrow_text.h"
#include "platform/ascii_case.h"
#include "war3map_header.h"

namespace ferrule::convert {
namespace {

constexpr std::string_view kInfoName = "war3map.w3i";
constexpr std::string_view kStringsName = "war3map.wts";

// One of the two files as the conversion will add it: its bytes when it is smaller than `largest`,
// otherwise `why` tells why there are none.
struct MapFile {
  MapFile(std::string_view fileName, std::uint64_t largestRead) : name(fileName), largest(largestRead) {}

  std::string_view name;
  std::uint64_t largest;
  bool decided = false;  // an entry took the name, or none will
  std::optional<platform::FileBuffer> data;
  std::string why;

  // Entry `fetched` bears the name, `size` bytes when read: the first one to be added takes it. A
  // streamed entry's bytes are gathered only when it is smaller than `largest`.
  void offer(FetchedEntry& fetched, std::uint64_t size, std::string_view archivedName, std::size_t index,
             TakenNames& taken) {
    const EntryVerdict verdict = verdictAfterReading(fetched, archivedName, taken);
    if (verdict.skip) {
      // The first entry of the name that is left out tells why, should no later one be added.
      if (why.empty()) why = std::string(name) + " could not be read: " + describe(*verdict.skip);
      return;
    }
    taken.take(index, archivedName);
    decided = true;
    if (size >= largest) {
      why = std::string(name) + " is " + std::to_string(largest >> 20) +
            " MiB or larger, more than is read for the header";
      return;
    }
    why.clear();
    data = std::move(fetched.data);
  }

  // No entry of the name is left to read.
  void endOfEntries(std::string_view holder) {
    if (!decided && why.empty()) why = std::string(holder) + " holds no " + std::string(name);
    decided = true;
  }
};

MapHeaderReading ended(MapHeaderReading::End end) {
  MapHeaderReading reading;
  reading.end = end;
  return reading;
}

}  // namespace

MapHeaderReading readWar3MapHeader(const FileSource& source, std::unique_ptr<EntryReading> pass,
                                   std::stop_token stop, std::uint64_t streamedFrom) {
  MapFile info{kInfoName, kLargestMapInfo};
  MapFile strings{kStringsName, kLargestMapStrings};
  // What the conversion reads, in its order, up to the last entry of either name: whether an entry is
  // refused as overlapping depends on the entries read before it.
  std::vector<std::size_t> toRead;
  std::size_t readUpTo = 0;
  for (std::size_t i = 0; i < source.count(); ++i) {
    int systemError = 0;
    if (verdictBeforeReading(source, i, systemError)) continue;
    toRead.push_back(i);
    const std::string name = platform::toNarrow(archivedNameFor(source.name(i)));
    if (platform::equalIgnoringAsciiCase(name, kInfoName) ||
        platform::equalIgnoringAsciiCase(name, kStringsName))
      readUpTo = toRead.size();
  }
  toRead.resize(readUpTo);

  std::optional<MapInfo> mapInfo;
  std::string infoWhy;
  bool stringsWanted = true;  // until the .w3i tells whether its name is one of the strings
  if (!toRead.empty()) {
    TakenNames taken(source);
    // Read as the conversion reads them, stoppable alike: the zip reader inflates a stoppable entry
    // another way, and the two are to find the same ends of the same streams.
    EntryPrefetcher entries =
        readEntries(std::move(pass), source, toRead, stop.stop_possible(), streamedFrom);
    for (std::size_t k = 0; k < toRead.size() && !(info.decided && (strings.decided || !stringsWanted));
         ++k) {
      if (!entries.waitForNext(stop)) return ended(MapHeaderReading::End::Cancelled);
      FetchedEntry fetched = entries.next();
      const std::string name = platform::toNarrow(archivedNameFor(source.name(toRead[k])));
      MapFile* file = nullptr;
      if (platform::equalIgnoringAsciiCase(name, kInfoName)) file = &info;
      if (platform::equalIgnoringAsciiCase(name, kStringsName)) file = &strings;
      const std::uint64_t size = source.size(toRead[k]);
      if (fetched.streamed) {
        // Read to its end all the same: its verdict decides whether a later entry of its name is added,
        // and what the source's reading makes of the entries after it.
        const bool wanted = file != nullptr && !file->decided && size < file->largest;
        fetched.result = entries.finishStream(wanted ? &fetched.data : nullptr, stop);
      }
      switch (fetched.result.end) {
        case EntryReadEnd::Read:
        case EntryReadEnd::Skipped:
          break;
        case EntryReadEnd::SourceUnreadable:
          return ended(MapHeaderReading::End::ZipUnreadable);
        case EntryReadEnd::OutOfMemory:
          return ended(MapHeaderReading::End::OutOfMemory);
        case EntryReadEnd::Stopped:
          return ended(MapHeaderReading::End::Cancelled);
        case EntryReadEnd::Changed: {
          MapHeaderReading changed = ended(MapHeaderReading::End::Changed);
          changed.changedEntry = toRead[k];
          return changed;
        }
      }
      if (file == nullptr || file->decided) {
        entries.recycle(std::move(fetched.data));
        continue;
      }
      file->offer(fetched, size, name, toRead[k], taken);
      if (file == &info && info.data) {
        // Whether the .w3i's name is one of the strings decides whether the .wts, which may take
        // megabytes, is wanted at all, and so how far the entries are read.
        mapInfo = readMapInfo(std::span<const std::uint8_t>(info.data->data(), info.data->size()), infoWhy);
        stringsWanted = mapInfo && triggerStringNumber(mapInfo->name);
      } else if (file == &info && info.decided) {
        stringsWanted = false;
      }
    }
  }
  info.endOfEntries(source.describedAs());
  strings.endOfEntries(source.describedAs());

  MapHeaderReading reading;
  if (!info.data) {
    reading.note = "no map header: " + info.why;
    return reading;
  }
  if (!mapInfo) {
    reading.note = "no map header: " + infoWhy;
    return reading;
  }
  std::optional<std::span<const std::uint8_t>> wts;
  if (stringsWanted && strings.data)
    wts = std::span<const std::uint8_t>(strings.data->data(), strings.data->size());
  const MapHeaderOutcome made = mapHeaderFor(*mapInfo, wts);
  reading.header.assign(made.header->begin(), made.header->end());
  // Where the .wts was wanted and not read, the note says why: none in the ZIP, or one that could not be
  // read.
  reading.note = made.note;
  if (stringsWanted && !strings.data)
    reading.note = "the map's name stays " + mapInfo->name + ": " + strings.why;
  return reading;
}

}  // namespace ferrule::convert
