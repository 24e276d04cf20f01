#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct libdeflate_compressor;
struct z_stream_s;

// How one sector of a file is stored: compressed with zlib or PKWARE DCL implode when that makes it
// strictly smaller, or as it is, then encrypted.
namespace ferrule::mpq {

class Imploder;

enum class Compression { None, Zlib, Pkware };

// How the sectors of one file are stored.
struct SectorCoding {
  Compression compression = Compression::Zlib;
  // A compressed sector starts with its method's mask byte (kFileCompress files); without it, the
  // sector is a bare DCL stream (kFileImplode files).
  bool maskByte = true;
  int level = 9;  // zlib's, 0-9
};

// Compressor state for one thread (deflate, implode), kept from sector to sector.
class SectorCompressor {
 public:
  SectorCompressor();
  ~SectorCompressor();
  SectorCompressor(const SectorCompressor&) = delete;
  SectorCompressor& operator=(const SectorCompressor&) = delete;

  // Writes to `out` (room for raw.size() bytes) the stored form of `raw`: the zlib mask byte and a zlib
  // stream at `level` (0-9) when together they are shorter than `raw`, else a copy of `raw`. Returns
  // the stored length, or nothing when deflate's state cannot be allocated.
  std::optional<std::size_t> storeSector(std::span<const std::uint8_t> raw, int level,
                                         std::span<std::uint8_t> out);

  // Writes to `out` (room for raw.size() bytes) the stored form of `raw` as `coding` asks: compressed,
  // with the mask byte when it asks for one, when that is shorter than `raw`, else a copy of `raw`.
  // Returns the stored length, or nothing when a compressor's state cannot be allocated.
  std::optional<std::size_t> storeSector(std::span<const std::uint8_t> raw, const SectorCoding& coding,
                                         std::span<std::uint8_t> out);

 private:
  struct LibdeflateFree {
    void operator()(libdeflate_compressor* compressor) const noexcept;
  };
  struct DeflateEnd {
    void operator()(z_stream_s* stream) const noexcept;
  };

  // Each returns the zlib stream's length, 0 when it does not fit in `out`, or nothing on allocation
  // failure.
  std::optional<std::size_t> deflateWithZlib(std::span<const std::uint8_t> raw, int level,
                                             std::span<std::uint8_t> out);
  std::optional<std::size_t> deflateWithLibdeflate(std::span<const std::uint8_t> raw,
                                                   std::span<std::uint8_t> out);

  // The DCL stream's length, 0 when it does not fit in `out`, or nothing on allocation failure.
  std::optional<std::size_t> implode(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out);

  std::array<std::unique_ptr<z_stream_s, DeflateEnd>, 10> m_zlib;  // one per level, made when first used
  std::unique_ptr<libdeflate_compressor, LibdeflateFree> m_libdeflate;
  std::unique_ptr<Imploder> m_imploder;  // made when first used
};

// Builds sector `raw` into `out` with `compressor` as `coding` asks and, when `key` is given, encrypts
// it with that sector's key. Returns the stored length, or nothing as storeSector does.
std::optional<std::size_t> buildSector(SectorCompressor& compressor, std::span<const std::uint8_t> raw,
                                       const SectorCoding& coding, std::optional<std::uint32_t> key,
                                       std::span<std::uint8_t> out);

}  // namespace ferrule::mpq
