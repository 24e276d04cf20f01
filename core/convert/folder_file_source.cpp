#include "folder_file_source.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>

#include "entry_prefetcher.h"
#include "ferrule/narrow_text.h"
#include "platform/folder_tree.h"

namespace ferrule::convert {
namespace {

using platform::FolderItem;

// The bytes read from a file at a time, and handed over as one piece.
constexpr std::size_t kPieceSize = std::size_t{256} << 10;

EntryReadResult ended(EntryReadEnd end, int systemError = 0) {
  EntryReadResult result;
  result.end = end;
  result.systemError = systemError;
  return result;
}

EntryReadResult skipped(SkipReason reason, int systemError = 0) {
  EntryReadResult result = ended(EntryReadEnd::Skipped, systemError);
  result.skip = reason;
  return result;
}

// A name's bytes in the order of its archived name, where "\" stands between the parts.
unsigned char archivedByte(char c) { return static_cast<unsigned char>(c == '/' ? '\\' : c); }

bool archivedOrder(const FolderItem& a, const FolderItem& b) {
  return std::lexicographical_compare(a.relativeName.begin(), a.relativeName.end(), b.relativeName.begin(),
                                      b.relativeName.end(),
                                      [](char x, char y) { return archivedByte(x) < archivedByte(y); });
}

// Whether the one part `part` matches the glob part `glob`: "*" for any run of bytes.
bool partMatches(std::string_view glob, std::string_view part) {
  std::size_t g = 0;
  std::size_t p = 0;
  std::size_t starAt = std::string_view::npos;  // the last "*" met, and where its run would end
  std::size_t runEnd = 0;
  while (p < part.size()) {
    if (g < glob.size() && glob[g] == '*') {
      starAt = g++;
      runEnd = p;
    } else if (g < glob.size() && glob[g] == part[p]) {
      ++g;
      ++p;
    } else if (starAt != std::string_view::npos) {
      g = starAt + 1;
      p = ++runEnd;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

std::vector<std::string_view> partsOf(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t slash; (slash = text.find('/', start)) != std::string_view::npos; start = slash + 1)
    parts.push_back(text.substr(start, slash - start));
  parts.push_back(text.substr(start));
  return parts;
}

bool partsMatch(std::span<const std::string_view> glob, std::span<const std::string_view> name) {
  if (glob.empty()) return name.empty();
  if (glob.front() == "**") {
    for (std::size_t skip = 0; skip <= name.size(); ++skip)
      if (partsMatch(glob.subspan(1), name.subspan(skip))) return true;
    return false;
  }
  return !name.empty() && partMatches(glob.front(), name.front()) &&
         partsMatch(glob.subspan(1), name.subspan(1));
}

class FolderEntryReading final : public EntryReading {
 public:
  FolderEntryReading(int rootFd, const std::vector<FolderItem>& items, const FolderSourceHooks& hooks,
                     bool wantTimes)
      : m_reader(rootFd), m_items(items), m_hooks(hooks), m_wantTimes(wantTimes) {}

  EntryReadResult read(std::size_t index, std::uint64_t sizeLimit, const EntryPieces& pieces,
                       std::stop_token stop) override {
    EntryReadResult result = readFile(index, sizeLimit, pieces, stop);
    m_reader.close();
    return result;
  }

 private:
  EntryReadResult readFile(std::size_t index, std::uint64_t sizeLimit, const EntryPieces& pieces,
                           const std::stop_token& stop);
  EntryReadResult failedOpen(int error);
  EntryReadResult failedRead(int error);

  platform::FolderFileReader m_reader;
  const std::vector<FolderItem>& m_items;
  const FolderSourceHooks& m_hooks;
  const bool m_wantTimes;
  std::vector<std::uint8_t> m_piece;
};

EntryReadResult FolderEntryReading::readFile(std::size_t index, std::uint64_t sizeLimit,
                                             const EntryPieces& pieces, const std::stop_token& stop) {
  const FolderItem& item = m_items[index];
  if (item.state.size >= sizeLimit) return skipped(SkipReason::TooLarge);
  switch (m_reader.open(item.relativeName)) {
    case platform::FolderFileReader::Opened::File:
      break;
    // Put in the file's place since it was listed: no regular file is there now.
    case platform::FolderFileReader::Opened::SymbolicLink:
      return skipped(SkipReason::SymbolicLink);
    case platform::FolderFileReader::Opened::Special:
      return skipped(SkipReason::SpecialFile);
    case platform::FolderFileReader::Opened::Failed:
      return failedOpen(errno);
  }
  // What was opened is looked at once, after its bytes were read: the listing told its size, which bounds
  // the reading, and a pipe or a terminal in its place gives no byte to a read at an offset. A caller that
  // gathers the file whole has it read straight into its buffer; any other is handed it a piece at a time.
  const GatherPieces* gather = pieces.target<GatherPieces>();
  if (gather == nullptr && m_piece.empty()) m_piece.resize(kPieceSize);
  if (gather != nullptr) gather->buffer->reserve(static_cast<std::size_t>(item.state.size) + 1);
  // One byte more than listed is asked for, so that a file that grew tells so; once the listed size is
  // read, a read of fewer bytes than asked is the file's end, with no second read to find it.
  std::uint64_t total = 0;
  std::uint32_t crc = 0;
  for (;;) {
    if (stop.stop_requested()) return ended(EntryReadEnd::Stopped);
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kPieceSize, item.state.size + 1 - std::min(total, item.state.size)));
    std::uint8_t* into = m_piece.data();
    if (gather != nullptr) {
      gather->buffer->resize(static_cast<std::size_t>(total) + want);
      into = gather->buffer->data() + total;
    }
    const ssize_t got = m_reader.readAt(std::span<std::uint8_t>(into, want), total);
    if (got < 0) return failedRead(errno);
    total += static_cast<std::uint64_t>(got);
    if (gather != nullptr) gather->buffer->resize(static_cast<std::size_t>(total));
    if (total > item.state.size) break;
    const std::span<const std::uint8_t> piece(into, static_cast<std::size_t>(got));
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, piece.data(), piece.size()));
    if (gather == nullptr && got > 0 && !pieces(piece)) return ended(EntryReadEnd::Stopped);
    if (got == 0 || (total == item.state.size && static_cast<std::size_t>(got) < want)) break;
  }
  if (m_hooks.afterRead) m_hooks.afterRead(index);
  platform::FileState now;
  switch (m_reader.stateNow(now)) {
    case platform::FolderFileReader::Opened::File:
      break;
    // A device put in the file's place: what it gave is not the file's.
    case platform::FolderFileReader::Opened::Special:
      return skipped(SkipReason::SpecialFile);
    case platform::FolderFileReader::Opened::SymbolicLink:
    case platform::FolderFileReader::Opened::Failed:
      return ended(EntryReadEnd::SourceUnreadable, errno);
  }
  if (total != item.state.size || now != item.state) return ended(EntryReadEnd::Changed);
  EntryReadResult result;
  result.crc32 = crc;
  if (m_wantTimes) result.modificationTime = item.state.modifiedSeconds;
  return result;
}

// How a file that could not be opened ends its reading.
EntryReadResult FolderEntryReading::failedOpen(int error) {
  // Gone, or a folder on the way turned into a link: the tree changed under the reading.
  if (error == ENOENT || error == ELOOP || error == ENOTDIR) return ended(EntryReadEnd::Changed);
  if (error == ENOMEM) return ended(EntryReadEnd::OutOfMemory);
  // The file's own refusal leaves it out; anything else (no descriptor left, a read error) is no verdict
  // on the file, and no reason to leave it out.
  if (error == EACCES || error == EPERM) return skipped(SkipReason::FileNotRead, error);
  return ended(EntryReadEnd::SourceUnreadable, error);
}

// How a read that failed with `error` ends the file's reading: a pipe, a socket or a device put in its
// place since it was listed refuses to be read, and is skipped as what it now is.
EntryReadResult FolderEntryReading::failedRead(int error) {
  platform::FileState now;
  if (m_reader.stateNow(now) == platform::FolderFileReader::Opened::Special)
    return skipped(SkipReason::SpecialFile);
  return ended(EntryReadEnd::SourceUnreadable, error);
}

class FolderFileSource final : public FileSource {
 public:
  FolderFileSource(platform::UniqueFd root, std::vector<FolderItem> items, FolderSourceHooks hooks)
      : m_root(std::move(root)), m_items(std::move(items)), m_hooks(std::move(hooks)) {}

  std::size_t count() const override { return m_items.size(); }
  std::u16string name(std::size_t index) const override {
    return platform::fromNarrow(m_items[index].relativeName);
  }
  std::uint64_t size(std::size_t index) const override { return m_items[index].state.size; }
  std::optional<std::uint32_t> listedCrc32(std::size_t) const override { return std::nullopt; }
  std::optional<SkipReason> listingVerdict(std::size_t index, int& systemError) const override {
    const FolderItem& item = m_items[index];
    systemError = item.systemError;
    switch (item.kind) {
      case FolderItem::Kind::RegularFile:
        return std::nullopt;
      case FolderItem::Kind::SymbolicLink:
        return SkipReason::SymbolicLink;
      case FolderItem::Kind::Special:
        return SkipReason::SpecialFile;
      case FolderItem::Kind::UnreadableFolder:
        return SkipReason::FolderNotRead;
    }
    return SkipReason::Unreadable;
  }
  std::string_view describedAs() const override { return "the folder"; }
  // The folder is held open: what is read is what was listed, wherever its path now leads.
  bool stillThere() const override { return true; }
  std::unique_ptr<EntryReading> startReading(bool wantTimes, bool) const override {
    return std::make_unique<FolderEntryReading>(m_root.get(), m_items, m_hooks, wantTimes);
  }

 private:
  platform::UniqueFd m_root;
  std::vector<FolderItem> m_items;
  FolderSourceHooks m_hooks;
};

}  // namespace

bool globMatches(std::string_view glob, std::string_view relativeName) {
  while (glob.size() > 1 && glob.back() == '/') glob.remove_suffix(1);
  const std::vector<std::string_view> globParts = partsOf(glob);
  const std::vector<std::string_view> nameParts = partsOf(relativeName);
  return partsMatch(globParts, nameParts);
}

FolderListing listFolderWithHooks(const std::u16string& folderPath, const std::vector<std::string>& excludes,
                                  FolderSourceHooks hooks) {
  FolderListing listing;
  try {
    const auto leftOut = [&excludes](std::string_view relative, bool) {
      return std::ranges::any_of(excludes,
                                 [relative](const std::string& glob) { return globMatches(glob, relative); });
    };
    platform::FolderTree tree = platform::listFolderTree(platform::toNarrow(folderPath), leftOut);
    switch (tree.result) {
      case platform::FolderTree::Result::Listed:
        break;
      case platform::FolderTree::Result::Missing:
        listing.error = FolderListError::Missing;
        return listing;
      case platform::FolderTree::Result::NotAFolder:
        listing.error = FolderListError::NotAFolder;
        return listing;
      case platform::FolderTree::Result::Unreadable:
        listing.error =
            tree.systemError == ENOMEM ? FolderListError::OutOfMemory : FolderListError::Unreadable;
        listing.systemError = tree.systemError;
        return listing;
    }
    // The order of the names, not the file system's, so that the archive is the same wherever it is made.
    std::ranges::sort(tree.items, archivedOrder);
    listing.source =
        std::make_unique<FolderFileSource>(std::move(tree.root), std::move(tree.items), std::move(hooks));
  } catch (const std::bad_alloc&) {
    listing = {};
    listing.error = FolderListError::OutOfMemory;
  }
  return listing;
}

FolderListing listFolder(const std::u16string& folderPath, const std::vector<std::string>& excludes) {
  return listFolderWithHooks(folderPath, excludes, {});
}

}  // namespace ferrule::convert
