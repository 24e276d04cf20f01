#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build_limits.h"
#include "entry_prefetcher.h"
#include "ferrule/convert.h"
#include "ferrule/file_source.h"
#include "ferrule/zip_catalogue.h"
#include "mpq/mpq_writer.h"

// Which entry of a source (a ZIP's, a folder's) becomes which file of the archive, and why any other is
// left out. The conversion, --check and the map header's reading all follow these rules, through the
// functions below, so that they never disagree on which entry a name belongs to.
namespace ferrule::convert {

// How much inflated data the reading thread may hold ready beyond the entry taken last.
inline constexpr std::uint64_t kReadAhead = std::uint64_t{4} << 20;


// Why entry `index` of `source` cannot become a file of the archive, judged before any of its data is
// read: from what the source alone says of it (FileSource::listingVerdict, whose system reason goes in
// `systemError`), then from the name it would have, by the rules every archive applies to names (an
// archive of every format keeps a "(listfile)", so its own names and line breaks are refused too).
// Nothing when it is to be read.
std::optional<SkipReason> verdictBeforeReading(const FileSource& source, std::size_t index, int& systemError);

// The same for a ZIP's entry: its catalogue record, then its name.
std::optional<SkipReason> verdictBeforeReading(const zip::ZipEntry& entry);

// Why the archive writer's refusal `refused` leaves a file out (a name taken or the archive's own, too
// long or holding a line break, no name at all, a file or an archive too large); nothing for an answer
// that is no refusal of the file: Added, or a failure that ends the work instead.
std::optional<SkipReason> skipReasonFor(mpq::AddResult refused);

// Reads `toRead` (the indices of the entries verdictBeforeReading let through, in entry order) through
// `reading`, a pass over `source`, with the rules every reader of entries follows: the source's own (a
// ZIP's entries that overlap one another are refused unread), and no entry of 2 GiB or more is read.
// `stoppable` and `streamedFrom`: see EntryPrefetcher.
EntryPrefetcher readEntries(std::unique_ptr<EntryReading> reading, const FileSource& source,
                            std::vector<std::size_t> toRead, bool stoppable,
                            std::uint64_t streamedFrom = kStreamedFrom);

// Why an entry read by readEntries is left out, as SkipReason tells it; nothing when it was read whole.
// The ends that are no verdict on the entry (SourceUnreadable, Changed, OutOfMemory, Stopped) end the
// caller's work: the caller tells them apart before asking.
std::optional<SkipReason> verdictOnRead(const FetchedEntry& fetched);

// The archived names the entries have taken: a name belongs to the first entry that was read whole and
// added under it, ASCII case ignored. An entry left out takes nothing, so a later entry of the same
// name is added in its place. Memory: a slot of 8 bytes for each entry added, and as many again free; a
// name is made again from its entry only when its hash matches the one looked up.
class TakenNames {
 public:
  explicit TakenNames(const FileSource& source)
      : m_nameOf([&source](std::size_t index) { return source.name(index); }) {}
  explicit TakenNames(std::span<const zip::ZipEntry> entries)
      : m_nameOf([entries](std::size_t index) { return entries[index].EntryName; }) {}

  // The entry that took `name` (narrow, as archivedNameFor gives it), if one did.
  std::optional<std::size_t> holderOf(std::string_view name) const;
  // Entry `index`, read whole, was added under its archived name `name`, which no entry took before.
  void take(std::size_t index, std::string_view name);

 private:
  std::function<std::u16string(std::size_t)> m_nameOf;  // an entry's name, as its source gives it
  // Open addressing: each slot the upper 32 bits of the name's hash and the entry's index plus one; 0
  // for an empty slot. Never more than half full.
  std::vector<std::uint64_t> m_slots;
  std::size_t m_taken = 0;
};

// What becomes of one entry once it was read, under the rules above: left out for `skip`, where a
// DuplicateName tells in `takenBy` the entry that took the name; or to be added when `skip` is empty.
struct EntryVerdict {
  std::optional<SkipReason> skip;
  std::optional<std::size_t> takenBy;
};

// The verdict on entry `index`, archived as `name`, read as `fetched` (neither ReadError nor OutOfMemory):
// what verdictOnRead says of its data, then whether an earlier entry took its name.
EntryVerdict verdictAfterReading(const FetchedEntry& fetched, std::string_view name, const TakenNames& taken);

}  // namespace ferrule::convert
