#include "mpq/mpq_sectors.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <new>

#include "mpq/mpq_crypto.h"
#include "mpq/mpq_format.h"
#include "mpq/pkware_implode.h"
#include "platform/libdeflate_memory.h"

namespace ferrule::mpq {
namespace {

// Level 9, deflate's strongest, is written by libdeflate at its level 9: on 4 KiB sectors of game data
// it is about twice as fast as zlib at 9 and its output a little smaller. On sectors shorter than
// kBothEnginesBelow it is often a few bytes larger, so those, which cost next to nothing, go through
// zlib as well and the shorter stream is kept.
constexpr int kStrongestLevel = 9;
constexpr int kLibdeflateLevel = 9;
constexpr std::size_t kBothEnginesBelow = 512;

}  // namespace

void SectorCompressor::LibdeflateFree::operator()(libdeflate_compressor* compressor) const noexcept {
  libdeflate_free_compressor(compressor);
}

void SectorCompressor::DeflateEnd::operator()(z_stream_s* stream) const noexcept {
  deflateEnd(stream);
  delete stream;
}

SectorCompressor::SectorCompressor() = default;
SectorCompressor::~SectorCompressor() = default;

std::optional<std::size_t> SectorCompressor::deflateWithZlib(std::span<const std::uint8_t> raw, int level,
                                                             std::span<std::uint8_t> out) {
  auto& stream = m_zlib[static_cast<std::size_t>(level)];
  if (!stream) {
    auto fresh = std::unique_ptr<z_stream_s, DeflateEnd>(new (std::nothrow) z_stream{});
    if (!fresh || deflateInit(fresh.get(), level) != Z_OK) {
      return std::nullopt;
    }
    stream = std::move(fresh);
  } else if (deflateReset(stream.get()) != Z_OK) {
    return std::nullopt;
  }
  stream->next_in = const_cast<Bytef*>(raw.data());
  stream->avail_in = static_cast<uInt>(raw.size());
  stream->next_out = out.data();
  stream->avail_out = static_cast<uInt>(out.size());
  return deflate(stream.get(), Z_FINISH) == Z_STREAM_END ? out.size() - stream->avail_out : 0;
}

std::optional<std::size_t> SectorCompressor::deflateWithLibdeflate(std::span<const std::uint8_t> raw,
                                                                   std::span<std::uint8_t> out) {
  if (!m_libdeflate) {
    platform::takeLibdeflateMemoryFromOperatorNew();
    m_libdeflate.reset(libdeflate_alloc_compressor(kLibdeflateLevel));
    if (!m_libdeflate) {
      return std::nullopt;
    }
  }
  return libdeflate_zlib_compress(m_libdeflate.get(), raw.data(), raw.size(), out.data(), out.size());
}

std::optional<std::size_t> SectorCompressor::storeSector(std::span<const std::uint8_t> raw, int level,
                                                         std::span<std::uint8_t> out) {
  // The stream may take at most raw.size() - 2 bytes: with the mask byte in front it must still be
  // shorter than the raw sector, since readers take a sector of full length as stored raw.
  std::optional<std::size_t> streamLength = 0;
  if (raw.size() > 2) {
    const std::span<std::uint8_t> room = out.subspan(1, raw.size() - 2);
    if (level != kStrongestLevel) {
      streamLength = deflateWithZlib(raw, level, room);
    } else {
      streamLength = deflateWithLibdeflate(raw, room);
      if (streamLength && raw.size() < kBothEnginesBelow) {
        std::array<std::uint8_t, kBothEnginesBelow> other;
        const std::optional<std::size_t> otherLength =
            deflateWithZlib(raw, level, std::span(other.data(), room.size()));
        if (otherLength && *otherLength != 0 && (*streamLength == 0 || *otherLength < *streamLength)) {
          std::memcpy(room.data(), other.data(), *otherLength);
          streamLength = otherLength;
        }
      }
    }
  }
  if (!streamLength) {
    return std::nullopt;
  }
  if (*streamLength == 0) {
    std::memcpy(out.data(), raw.data(), raw.size());
    return raw.size();
  }
  out[0] = kCompressionZlib;
  return *streamLength + 1;
}

namespace {

// How far the match search looks in an archive's sectors: 8 earlier places, about a tenth less time
// than the imploder's default of 16 for 0.1 to 0.3% longer streams, still about 1% shorter than
// StormLib's.
constexpr ImplodeSearch kSectorSearch{8, 32};

}  // namespace

std::optional<std::size_t> SectorCompressor::implode(std::span<const std::uint8_t> raw,
                                                     std::span<std::uint8_t> out) {
  static_assert(kSectorSize <= kMaxImplodeInput);
  if (!m_imploder) {
    try {
      m_imploder = std::make_unique<Imploder>(kSectorSearch);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  // Each sector takes the smallest dictionary that reaches back over all of it: trying the others as
  // well costs about a fifth more time for about 0.2% shorter streams, and most small files are one
  // short sector.
  const ImplodeDictionary dictionary = raw.size() <= 1024   ? ImplodeDictionary::Size1K
                                       : raw.size() <= 2048 ? ImplodeDictionary::Size2K
                                                            : ImplodeDictionary::Size4K;
  return m_imploder->implode(raw, out, dictionary);
}

std::optional<std::size_t> SectorCompressor::storeSector(std::span<const std::uint8_t> raw,
                                                         const SectorCoding& coding,
                                                         std::span<std::uint8_t> out) {
  if (coding.compression == Compression::Zlib) {
    return storeSector(raw, coding.level, out);
  }
  // Compressed, a sector must be shorter than raw, mask byte included: readers take a sector of full
  // length as stored raw.
  const std::size_t maskLength = coding.maskByte ? 1 : 0;
  std::optional<std::size_t> streamLength = 0;
  if (coding.compression == Compression::Pkware && raw.size() > maskLength + 1) {
    streamLength = implode(raw, out.subspan(maskLength, raw.size() - maskLength - 1));
  }
  if (!streamLength) {
    return std::nullopt;
  }
  if (*streamLength == 0) {
    std::memcpy(out.data(), raw.data(), raw.size());
    return raw.size();
  }
  if (coding.maskByte) {
    out[0] = kCompressionPkware;
  }
  return *streamLength + maskLength;
}

std::optional<std::size_t> buildSector(SectorCompressor& compressor, std::span<const std::uint8_t> raw,
                                       const SectorCoding& coding, std::optional<std::uint32_t> key,
                                       std::span<std::uint8_t> out) {
  const std::optional<std::size_t> stored = compressor.storeSector(raw, coding, out);
  if (stored && key) {
    encryptBlock(out.first(*stored), *key);
  }
  return stored;
}

}  // namespace ferrule::mpq
