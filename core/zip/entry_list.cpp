#include "zip/entry_list.h"

#include <algorithm>
#include <utility>

#include "platform/file_buffer.h"
#include "zip/zip_format.h"

namespace ferrule::zip {
namespace {

constexpr std::uint64_t kReservedAtMost = 65536;
constexpr unsigned kGrowthAtMost = 8;  // times the entries listed so far

}  // namespace

EntryList::EntryList(std::uint64_t claimedCount, std::uint64_t directorySize) : m_claimedCount(claimedCount) {
  // A start that the directory's size bounds, and a small one, so a lying count costs nothing.
  m_entries.reserve(static_cast<std::size_t>(
      std::min({claimedCount, directorySize / kCentralHeaderSize, kReservedAtMost})));
  platform::adviseHugePages(m_entries.data(), m_entries.capacity() * sizeof(ZipEntry));
}

void EntryList::add(ZipEntry&& entry, std::uint64_t bytesLeft) {
  if (m_entries.size() == m_entries.capacity() && m_claimedCount > m_entries.size()) {
    // Past the first reservation, a count the directory's remaining bytes could hold sizes the list in a
    // few large steps, instead of doubling it and moving every entry each time. A step is at most eight
    // times the records read so far: bytes that only might be records (zeros, say) reserve no more.
    const std::uint64_t room = m_entries.size() + bytesLeft / kCentralHeaderSize;
    const std::uint64_t step = std::uint64_t{kGrowthAtMost} * m_entries.size();
    m_entries.reserve(static_cast<std::size_t>(std::min({m_claimedCount, room, step, kMostEntries})));
    platform::adviseHugePages(m_entries.data() + m_entries.size(),
                              (m_entries.capacity() - m_entries.size()) * sizeof(ZipEntry));
  }
  m_entries.push_back(std::move(entry));
}

std::vector<ZipEntry> EntryList::release() {
  // Where the count was wrong the list grew by doubling: what it holds for nothing is given back, as the
  // catalogue is kept for the whole conversion.
  if (m_entries.capacity() - m_entries.size() > m_entries.size() / 8) m_entries.shrink_to_fit();
  return std::move(m_entries);
}

}  // namespace ferrule::zip
