#include "ferrule/zip_entry_reader.h"

#include <libdeflate.h>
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
// Deflate turns one byte into at most 1032; a size claimed beyond that cannot be the data's.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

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

struct LibdeflateFree {
  void operator()(libdeflate_decompressor* decompressor) const noexcept {
    libdeflate_free_decompressor(decompressor);
  }
};

// Reads the open entry's next `size` bytes into `buffer`. The buffer grows with the data actually read
// rather than to the claimed size at once, so a catalogue that lies about a size cannot make us
// allocate gigabytes for a few bytes of data. False when the data ends short or cannot be read.
bool readAll(unzFile handle, std::uint64_t size64, platform::FileBuffer& buffer) {
  const auto size = static_cast<std::size_t>(size64);
  std::size_t done = 0;
  buffer.clear();
  while (done < size) {
    if (done == buffer.size()) buffer.resize(std::min(size, std::max(done * 2, kFirstStep)));
    const auto ask = static_cast<unsigned>(std::min<std::size_t>(buffer.size() - done, kReadChunk));
    const int got = unzReadCurrentFile(handle, buffer.data() + done, ask);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

struct ZipEntryReader::State {
  UnzipHandle handle;
  platform::FileBuffer compressed;  // a deflated entry's stream, kept for the next one
  std::unique_ptr<libdeflate_decompressor, LibdeflateFree> inflater{libdeflate_alloc_decompressor()};
};

ZipEntryReader::ZipEntryReader(const std::string& narrowPath) : m_state(std::make_unique<State>()) {
  m_state->handle.reset(unzOpen64(narrowPath.c_str()));
}

ZipEntryReader::~ZipEntryReader() = default;

bool ZipEntryReader::isOpen() const { return m_state->handle != nullptr; }

EntryReadStatus ZipEntryReader::readEntry(const ZipEntryPosition& position, std::uint64_t sizeLimit,
                                          platform::FileBuffer& data) {
  unzFile handle = m_state->handle.get();
  unz_file_info64 info{};
  if (!goTo(handle, position) || !currentInfo(handle, info)) return EntryReadStatus::NotReachable;
  if (info.flag & kEncryptedFlag) return EntryReadStatus::Encrypted;
  if (info.compression_method != kStored && info.compression_method != kDeflated) {
    return EntryReadStatus::MethodNotSupported;
  }
  if (info.uncompressed_size >= sizeLimit) return EntryReadStatus::TooLarge;
  if (info.compression_method == kStored) {
    if (unzOpenCurrentFile(handle) != UNZ_OK) return EntryReadStatus::Damaged;
    const bool read = readAll(handle, info.uncompressed_size, data);
    // minizip checks the CRC-32 on closing, and only once every byte has been read.
    const int closed = unzCloseCurrentFile(handle);
    if (!read) return EntryReadStatus::Damaged;
    if (closed == UNZ_CRCERROR) return EntryReadStatus::ChecksumMismatch;
    return closed == UNZ_OK ? EntryReadStatus::Ok : EntryReadStatus::Damaged;
  }

  // A deflated entry's stream is read as it is stored and inflated whole by libdeflate, which does it
  // two to three times as fast as inflating it piece by piece through minizip.
  if (info.uncompressed_size / kMaxDeflateRatio > info.compressed_size || !m_state->inflater) {
    return EntryReadStatus::Damaged;
  }
  int method = 0;
  int level = 0;
  if (unzOpenCurrentFile2(handle, &method, &level, 1) != UNZ_OK) return EntryReadStatus::Damaged;
  const bool read = readAll(handle, info.compressed_size, m_state->compressed);
  unzCloseCurrentFile(handle);
  if (!read) return EntryReadStatus::Damaged;
  data.resize(static_cast<std::size_t>(info.uncompressed_size));
  std::size_t inflated = 0;
  if (libdeflate_deflate_decompress(m_state->inflater.get(), m_state->compressed.data(),
                                    m_state->compressed.size(), data.data(), data.size(),
                                    &inflated) != LIBDEFLATE_SUCCESS ||
      inflated != data.size()) {
    return EntryReadStatus::Damaged;
  }
  if (libdeflate_crc32(0, data.data(), data.size()) != static_cast<std::uint32_t>(info.crc)) {
    return EntryReadStatus::ChecksumMismatch;
  }
  return EntryReadStatus::Ok;
}

}  // namespace ferrule::zip
