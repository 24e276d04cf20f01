#include "ferrule/zip_entry_reader.h"

#include <unzip.h>

#include <algorithm>

#include "unzip_handle.h"

namespace ferrule::zip {
namespace {

constexpr std::uint64_t kStored = 0;
constexpr std::uint64_t kDeflated = 8;
constexpr std::uint64_t kEncryptedFlag = 0x1;
constexpr unsigned kReadChunk = 1u << 30;  // unzReadCurrentFile counts in an int
constexpr std::size_t kFirstStep = std::size_t{4} << 20;

bool goTo(unzFile handle, const ZipEntryPosition& position) {
  if (!position.known) return false;
  unz64_file_pos pos{};
  pos.pos_in_zip_directory = position.directoryOffset;
  pos.num_of_file = position.entryNumber;
  return unzGoToFilePos64(handle, &pos) == UNZ_OK;
}

bool currentInfo(unzFile handle, unz_file_info64& info) {
  return unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
}

}  // namespace

struct ZipEntryReader::State {
  UnzipHandle handle;
};

ZipEntryReader::ZipEntryReader(const std::string& narrowPath)
    : m_state(std::make_unique<State>(State{UnzipHandle(unzOpen64(narrowPath.c_str()))})) {}

ZipEntryReader::~ZipEntryReader() = default;

bool ZipEntryReader::isOpen() const { return m_state->handle != nullptr; }

EntryReadStatus ZipEntryReader::readEntry(const ZipEntryPosition& position, std::uint64_t sizeLimit,
                                          std::vector<std::uint8_t>& data) {
  unzFile handle = m_state->handle.get();
  unz_file_info64 info{};
  if (!goTo(handle, position) || !currentInfo(handle, info)) return EntryReadStatus::NotReachable;
  if (info.flag & kEncryptedFlag) return EntryReadStatus::Encrypted;
  if (info.compression_method != kStored && info.compression_method != kDeflated) {
    return EntryReadStatus::MethodNotSupported;
  }
  if (info.uncompressed_size >= sizeLimit) return EntryReadStatus::TooLarge;

  if (unzOpenCurrentFile(handle) != UNZ_OK) return EntryReadStatus::Damaged;
  // The buffer grows with the data actually inflated rather than to the declared size at once, so a
  // catalogue that lies about a size cannot make us allocate gigabytes for a few bytes of data.
  const auto size = static_cast<std::size_t>(info.uncompressed_size);
  std::size_t done = 0;
  bool failed = false;
  data.clear();
  while (done < size) {
    if (done == data.size()) data.resize(std::min(size, std::max(done * 2, kFirstStep)));
    const auto ask = static_cast<unsigned>(std::min<std::size_t>(data.size() - done, kReadChunk));
    const int got = unzReadCurrentFile(handle, data.data() + done, ask);
    if (got <= 0) {
      failed = true;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  // minizip checks the CRC-32 on closing, and only once every byte has been read.
  const int closed = unzCloseCurrentFile(handle);
  if (failed || done != size) return EntryReadStatus::Damaged;
  if (closed == UNZ_CRCERROR) return EntryReadStatus::ChecksumMismatch;
  if (closed != UNZ_OK) return EntryReadStatus::Damaged;
  return EntryReadStatus::Ok;
}

}  // namespace ferrule::zip
