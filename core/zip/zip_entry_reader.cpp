#include "zip/zip_entry_reader.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <span>

#include "platform/libdeflate_memory.h"
#include "zip/zip_end_records.h"
#include "zip/zip_format.h"
#include "zip/zip_source.h"

namespace ferrule::zip {
namespace {

constexpr std::size_t kReadChunk = std::size_t{4} << 20;
// Local headers and small entries are served from the source's window, which reads a stretch of the
// file in one go: in a ZIP they follow one another, so one system call reads the headers or data of many
// small entries. Anything larger than a quarter of the window is read by itself, so that a stretch is
// never read for the sake of one header between large entries.
constexpr std::uint64_t kWindowedAtMost = std::uint64_t{64} << 10;
// Deflate turns one byte into at most 1032; a size claimed beyond that cannot be the data's.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// How much a stoppable inflate gives between two looks at its stop token: a few milliseconds of work.
constexpr std::size_t kInflatePiece = std::size_t{1} << 20;

// Inflates the raw deflate stream `in` into exactly `out`, piece by piece, until the stream ends or
// `stop` is requested; `consumed` is then the stream's length. Ok, Stopped, or Damaged for a stream that
// is not valid, needs more than `in`, or gives more or less than `out` holds (the caller tells a stream cut
// at its limit apart).
EntryReadStatus inflateStoppable(std::span<const unsigned char> in, std::span<unsigned char> out,
                                 std::size_t& consumed, const std::stop_token& stop) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  stream.next_in = const_cast<unsigned char*>(in.data());
  stream.next_out = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  for (;;) {
    if (stop.stop_requested()) return EntryReadStatus::Stopped;
    // zlib counts in 32 bits: at most a piece out, and what in fits, per call.
    const auto inGiven = static_cast<uInt>(std::min<std::size_t>(inLeft, UINT32_MAX));
    const auto outGiven = static_cast<uInt>(std::min(outLeft, kInflatePiece));
    stream.avail_in = inGiven;
    stream.avail_out = outGiven;
    const int result = inflate(&stream, Z_NO_FLUSH);
    inLeft -= inGiven - stream.avail_in;
    outLeft -= outGiven - stream.avail_out;
    if (result == Z_STREAM_END) {
      consumed = in.size() - inLeft;
      return outLeft == 0 ? EntryReadStatus::Ok : EntryReadStatus::Damaged;
    }
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK && result != Z_BUF_ERROR) return EntryReadStatus::Damaged;
    // No progress: the stream wants more input than there is, or more room than `out` has.
    if (stream.avail_in == inGiven && stream.avail_out == outGiven) return EntryReadStatus::Damaged;
  }
}

// What the entry at `where` is refused for before any of its data is read: encrypted, another method, too
// large, or a stored entry whose sizes differ or that runs into `dataLimit`; Ok otherwise. `available` is
// what its data may use: its compressed size, cut at the limit (`cut` then).
EntryReadStatus checkBeforeReading(const EntryLocation& where, std::uint64_t sizeLimit,
                                   std::uint64_t dataLimit, bool& cut, std::uint64_t& available) {
  if (where.flags & kEncryptedFlag) return EntryReadStatus::Encrypted;
  if (where.method != kStored && where.method != kDeflated) return EntryReadStatus::MethodNotSupported;
  if (where.uncompressedSize >= sizeLimit) return EntryReadStatus::TooLarge;
  const std::uint64_t room = dataLimit > where.dataStart ? dataLimit - where.dataStart : 0;
  cut = room < where.compressedSize;
  available = cut ? room : where.compressedSize;
  if (where.method == kStored) {
    if (where.compressedSize != where.uncompressedSize) return EntryReadStatus::Damaged;
    if (cut) return EntryReadStatus::RunsIntoLimit;
  }
  return EntryReadStatus::Ok;
}

struct LibdeflateFree {
  void operator()(libdeflate_decompressor* decompressor) const noexcept {
    libdeflate_free_decompressor(decompressor);
  }
};

}  // namespace

struct ZipEntryReader::State {
  ZipSource source;
  std::optional<CatalogueLocation> catalogue;
  platform::FileBuffer compressed;        // a deflated entry's stream, kept for the next one
  std::vector<unsigned char> pieceIn;     // readEntryInPieces: a piece of the stored bytes
  std::vector<unsigned char> pieceOut;    //   and of the content inflated from them
  std::vector<unsigned char> extraField;  // a local extra field read by itself
  std::unique_ptr<libdeflate_decompressor, LibdeflateFree> inflater;  // made for the first deflated entry

  // Damage, unless the failure came from reading the file itself.
  EntryReadStatus failure(EntryReadStatus damage) const {
    return source.readFailed() ? EntryReadStatus::ReadError : damage;
  }

  // The `length` bytes at `offset`, valid until the next call, from the source's window; null when
  // they are more than a small entry's, or cannot be read at once. Where a stretch cannot be read whole,
  // the caller reads the bytes asked for by themselves, so that only what the entry itself needs decides
  // whether it can be read.
  const unsigned char* windowed(std::uint64_t offset, std::uint64_t length) {
    if (length > kWindowedAtMost) {
      return length <= SIZE_MAX ? source.bytesInWindow(offset, static_cast<std::size_t>(length)) : nullptr;
    }
    return source.bytesAt(offset, static_cast<std::size_t>(length));
  }

  // The modification time of the last extended timestamp in the local extra field of `length` bytes at
  // `offset`, as unzip reads it there: each one replaces what the ones before it gave, and one without
  // a whole modification time gives none. Read through the window when the header was, else by itself;
  // an extra field that cannot be read gives none.
  std::optional<std::uint32_t> localModificationTime(std::uint64_t offset, std::size_t length,
                                                     bool throughWindow) {
    if (length == 0) return std::nullopt;
    const unsigned char* extra = throughWindow ? windowed(offset, length) : nullptr;
    if (extra == nullptr) {
      extraField.resize(length);
      if (!source.readAt(offset, extraField.data(), length)) return std::nullopt;
      extra = extraField.data();
    }
    std::optional<std::uint32_t> time;
    std::size_t at = 0;
    while (at + 4 <= length) {
      const auto id = static_cast<std::uint16_t>(readLe(extra + at, 2));
      const auto size = static_cast<std::size_t>(readLe(extra + at + 2, 2));
      if (size > length - at - 4) break;
      if (id == kExtendedTimestampId) {
        time.reset();
        if (size >= 5 && (extra[at + 4] & kHasModificationTime) != 0) {
          time = static_cast<std::uint32_t>(readLe(extra + at + 5, 4));
        }
      }
      at += 4 + size;
    }
    return time;
  }

  // Reads `size` bytes at `offset` into `buffer` in chunks, growing it with the data actually read, so that
  // the file can never be asked for more than it holds in one go; false when a read fails, or when `stop`
  // is requested between two chunks.
  bool readRange(std::uint64_t offset, std::uint64_t size, platform::FileBuffer& buffer,
                 const std::stop_token& stop = {}) {
    buffer.clear();
    std::uint64_t done = 0;
    while (done < size) {
      if (stop.stop_requested()) return false;
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kReadChunk));
      buffer.resize(static_cast<std::size_t>(done) + step);
      if (!source.readAt(offset + done, buffer.data() + done, step)) return false;
      done += step;
    }
    return true;
  }
};

ZipEntryReader::ZipEntryReader(const std::string& narrowPath) : m_state(std::make_unique<State>()) {
  if (narrowPath.find('\0') != std::string::npos) return;
  if (m_state->source.open(narrowPath) != ZipSource::OpenResult::Opened) return;
  m_state->catalogue = locateCatalogue(m_state->source);
}

ZipEntryReader::~ZipEntryReader() = default;

bool ZipEntryReader::isOpen() const { return m_state->catalogue.has_value(); }

EntryReadStatus ZipEntryReader::locate(const ZipEntry& entry, EntryLocation& where) {
  State& state = *m_state;
  const std::uint64_t fileSize = state.source.size();
  const std::uint64_t zipStart = state.catalogue->zipStart;
  if (zipStart > fileSize || entry.localHeaderOffset > fileSize - zipStart) {
    return state.failure(EntryReadStatus::NotReachable);
  }
  where.headerStart = zipStart + entry.localHeaderOffset;
  std::array<unsigned char, kLocalHeaderSize> header{};
  // The window is moved here only when this entry's data is small enough that the next header should
  // lie within it too.
  const unsigned char* windowed =
      entry.compressedSize <= kWindowedAtMost ? state.windowed(where.headerStart, kLocalHeaderSize) : nullptr;
  if (windowed != nullptr) {
    std::copy_n(windowed, kLocalHeaderSize, header.begin());
  } else if (!state.source.readAt(where.headerStart, header.data(), header.size())) {
    return state.failure(EntryReadStatus::NotReachable);
  }
  if (readLe(header.data(), 4) != kLocalSignature) return EntryReadStatus::NotReachable;
  // Sizes and CRC come from the catalogue, which a data descriptor leaves the local header without.
  where.headerFound = true;
  const std::uint64_t extraStart = where.headerStart + kLocalHeaderSize + readLe(&header[26], 2);
  const auto extraLength = static_cast<std::size_t>(readLe(&header[28], 2));
  where.dataStart = extraStart + extraLength;
  where.times.dosDateTime = static_cast<std::uint32_t>(readLe(&header[12], 2) << 16 | readLe(&header[10], 2));
  where.times.extendedModificationTime =
      state.localModificationTime(extraStart, extraLength, windowed != nullptr);
  where.compressedSize = entry.compressedSize;
  where.uncompressedSize = entry.uncompressedSize;
  where.crc = static_cast<std::uint32_t>(entry.Info.crc);
  where.method = static_cast<std::uint16_t>(entry.Info.compression_method);
  where.flags = static_cast<std::uint16_t>(entry.Info.flag);
  if (where.dataStart > fileSize || where.compressedSize > fileSize - where.dataStart) {
    where.compressedSize = fileSize - std::min(fileSize, where.dataStart);
    return state.failure(EntryReadStatus::Damaged);
  }
  // The local header must be this entry's: the method and name length the catalogue gives.
  if (readLe(&header[8], 2) != where.method ||
      readLe(&header[26], 2) != static_cast<std::uint64_t>(entry.Info.size_filename)) {
    return EntryReadStatus::NotReachable;
  }
  return EntryReadStatus::Ok;
}

EntryReadStatus ZipEntryReader::readEntry(const EntryLocation& where, std::uint64_t sizeLimit,
                                          std::uint64_t dataLimit, platform::FileBuffer& data,
                                          std::uint64_t& usedEnd, std::stop_token stop) {
  State& state = *m_state;
  bool cut = false;
  std::uint64_t available = 0;
  if (const EntryReadStatus refused = checkBeforeReading(where, sizeLimit, dataLimit, cut, available);
      refused != EntryReadStatus::Ok) {
    return refused;
  }
  if (where.method == kStored) {
    const unsigned char* windowed = state.windowed(where.dataStart, where.compressedSize);
    if (windowed != nullptr) {
      data.resize(static_cast<std::size_t>(where.compressedSize));
      std::copy_n(windowed, data.size(), data.begin());
    } else if (!state.readRange(where.dataStart, where.compressedSize, data, stop)) {
      return stop.stop_requested() ? EntryReadStatus::Stopped : state.failure(EntryReadStatus::Damaged);
    }
  } else {
    // A deflated entry's stream is read as it is stored and inflated whole by libdeflate, which does it
    // two to three times as fast as inflating it piece by piece.
    if (!state.inflater) {
      platform::takeLibdeflateMemoryFromOperatorNew();
      state.inflater.reset(libdeflate_alloc_decompressor());
      // libdeflate fails only for want of memory; the entry is not to blame.
      if (!state.inflater) return EntryReadStatus::OutOfMemory;
    }
    if (where.uncompressedSize / kMaxDeflateRatio > available) {
      return cut ? EntryReadStatus::RunsIntoLimit : EntryReadStatus::Damaged;
    }
    const unsigned char* windowed = state.windowed(where.dataStart, available);
    if (windowed == nullptr) {
      if (!state.readRange(where.dataStart, available, state.compressed, stop)) {
        return stop.stop_requested() ? EntryReadStatus::Stopped : state.failure(EntryReadStatus::Damaged);
      }
      windowed = state.compressed.data();
    }
    data.resize(static_cast<std::size_t>(where.uncompressedSize));
    std::size_t consumed = 0;
    std::size_t inflated = 0;
    if (stop.stop_possible() && where.uncompressedSize >= kStoppableFrom) {
      const EntryReadStatus status =
          inflateStoppable(std::span(windowed, static_cast<std::size_t>(available)),
                           std::span(data.data(), data.size()), consumed, stop);
      if (status == EntryReadStatus::Damaged)
        return cut ? EntryReadStatus::RunsIntoLimit : EntryReadStatus::Damaged;
      if (status != EntryReadStatus::Ok) return status;
      inflated = data.size();
    } else if (libdeflate_deflate_decompress_ex(state.inflater.get(), windowed,
                                                static_cast<std::size_t>(available), data.data(), data.size(),
                                                &consumed, &inflated) != LIBDEFLATE_SUCCESS) {
      // A stream given less than its stated size may have needed what lies past the limit.
      return cut ? EntryReadStatus::RunsIntoLimit : EntryReadStatus::Damaged;
    }
    if (inflated != data.size()) return EntryReadStatus::Damaged;
    usedEnd = where.dataStart + consumed;
  }
  if (libdeflate_crc32(0, data.data(), data.size()) != where.crc) return EntryReadStatus::ChecksumMismatch;
  if (where.method == kStored) usedEnd = where.dataEnd();
  return EntryReadStatus::Ok;
}

EntryReadStatus ZipEntryReader::readEntryInPieces(const EntryLocation& where, std::uint64_t sizeLimit,
                                                  std::uint64_t dataLimit, const Pieces& pieces,
                                                  std::uint64_t& usedEnd, std::stop_token stop) {
  State& state = *m_state;
  bool cut = false;
  std::uint64_t available = 0;
  if (const EntryReadStatus refused = checkBeforeReading(where, sizeLimit, dataLimit, cut, available);
      refused != EntryReadStatus::Ok) {
    return refused;
  }
  if (where.method != kStored && where.uncompressedSize / kMaxDeflateRatio > available) {
    return cut ? EntryReadStatus::RunsIntoLimit : EntryReadStatus::Damaged;
  }
  state.pieceIn.resize(kPieceSize);
  std::uint32_t crc = 0;
  const auto hand = [&](std::span<const unsigned char> piece) {
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, piece.data(), piece.size()));
    return pieces(piece);
  };
  // The next stored bytes, at most a piece, into pieceIn; empty when the read failed.
  std::uint64_t read = 0;
  const auto readPiece = [&]() -> std::span<const unsigned char> {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, available - read));
    if (!state.source.readAt(where.dataStart + read, state.pieceIn.data(), length)) return {};
    read += length;
    return std::span(state.pieceIn.data(), length);
  };

  if (where.method == kStored) {
    while (read < available) {
      if (stop.stop_requested()) return EntryReadStatus::Stopped;
      const std::span<const unsigned char> piece = readPiece();
      if (piece.empty()) return state.failure(EntryReadStatus::Damaged);
      if (!hand(piece)) return EntryReadStatus::Stopped;
    }
    if (crc != where.crc) return EntryReadStatus::ChecksumMismatch;
    usedEnd = where.dataEnd();
    return EntryReadStatus::Ok;
  }

  state.pieceOut.resize(kPieceSize);
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  std::uint64_t inflated = 0;
  for (;;) {
    if (stop.stop_requested()) return EntryReadStatus::Stopped;
    if (stream.avail_in == 0) {
      // The stream needs more than the bytes it may use: damaged, or cut at the caller's limit.
      if (read == available) return cut ? EntryReadStatus::RunsIntoLimit : EntryReadStatus::Damaged;
      const std::span<const unsigned char> piece = readPiece();
      if (piece.empty()) return state.failure(EntryReadStatus::Damaged);
      stream.next_in = const_cast<unsigned char*>(piece.data());
      stream.avail_in = static_cast<uInt>(piece.size());
    }
    // Never more than the catalogue's size, and a byte beyond it to tell a stream that gives more.
    const std::uint64_t wanted = std::min<std::uint64_t>(kPieceSize, where.uncompressedSize - inflated + 1);
    stream.next_out = state.pieceOut.data();
    stream.avail_out = static_cast<uInt>(wanted);
    const uInt inBefore = stream.avail_in;
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return EntryReadStatus::Damaged;
    const std::size_t produced = static_cast<std::size_t>(wanted) - stream.avail_out;
    if (inflated + produced > where.uncompressedSize) return EntryReadStatus::Damaged;
    inflated += produced;
    if (produced > 0 && !hand(std::span(state.pieceOut.data(), produced))) return EntryReadStatus::Stopped;
    if (result == Z_STREAM_END) {
      if (inflated != where.uncompressedSize) return EntryReadStatus::Damaged;
      usedEnd = where.dataStart + read - stream.avail_in;
      break;
    }
    // No progress with input at hand: a stream zlib cannot go on with.
    if (produced == 0 && stream.avail_in == inBefore && inBefore != 0) return EntryReadStatus::Damaged;
  }
  return crc == where.crc ? EntryReadStatus::Ok : EntryReadStatus::ChecksumMismatch;
}

}  // namespace ferrule::zip
