// Feeds arbitrary bytes to our MPQ reader as an archive: the header is looked for, the tables read, and
// "(listfile)", every name it lists that the hash table holds (up to a few, read in pieces) and some
// fixed names are read with a limit of 1 MiB per file, so a stated size believed from the input shows
// up as a crash under the fuzzer's memory limit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mpq/mpq_format.h"
#include "mpq/mpq_reader.h"

namespace {

constexpr std::uint64_t kMaxFile = 1 << 20;
constexpr int kMaxListedNames = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ferrule::mpq::MpqReader reader;
  if (reader.open(std::span(data, size)) != ferrule::mpq::ReadStatus::Ok) return 0;
  for (const char* name : {"a.txt", "data\\b.bin", "war3map.j"}) reader.read(name, kMaxFile);
  const ferrule::mpq::ReadResult listfile = reader.read(ferrule::mpq::kListFileName, kMaxFile);
  const std::string_view names(reinterpret_cast<const char*>(listfile.bytes.data()), listfile.bytes.size());
  std::size_t at = 0;
  for (int listed = 0; listed < kMaxListedNames && at < names.size(); ++listed) {
    std::size_t end = names.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = names.size();
    if (end > at && reader.holds(names.substr(at, end - at))) {
      reader.readInPieces(names.substr(at, end - at), kMaxFile,
                          [](std::uint64_t, std::span<const std::uint8_t>) { return true; });
    }
    at = end + 1;
  }
  return 0;
}
