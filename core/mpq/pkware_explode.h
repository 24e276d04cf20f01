#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Our decoder of PKWARE DCL ("implode") streams, as MPQ sectors hold them: binary literals, a window
// of 1, 2 or 4 KiB. Streams with coded (ASCII) literals are named, not decoded.
namespace ferrule::mpq {

enum class ExplodeResult {
  Ok,                 // the stream ended with its end code and filled the output exactly
  AsciiNotSupported,  // literal mode 1: coded literals, which this decoder does not read
  BadHeader,          // a literal mode other than 0 or 1, or dictionary bits other than 4, 5 or 6
  Truncated,          // the input ran out before the end code
  BadDistance,        // a copy reaching before the start of the output
  OutputMismatch,     // more output than `out` holds, or the end code before `out` was full
};

// Decodes the DCL stream `in` into `out`, which must come out exactly full. Reads nothing outside `in`
// and writes nothing outside `out`, whatever the stream holds.
ExplodeResult explode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace ferrule::mpq
