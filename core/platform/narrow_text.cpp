/*
 * Converts between raw byte strings and UTF-16 so that any byte string survives the round trip.
 * fromNarrow decodes well-formed UTF-8 and keeps each other byte b as the lone unit kEscapeBase +
 * b. toNarrow joins surrogate pairs back into UTF-8, turns those escape units back into their
 * bytes, and writes any other lone surrogate as '?'. appendUtf8 writes the UTF-8 for both.
 */
#include "ferrule/narrow_text.h"

#include <cstdint>

namespace ferrule::platform {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // an escaped byte b becomes kEscapeBase + b (b >= 0x80)

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at bytes[i] and its code point, or 0 when none
// starts there. Overlong forms, encoded surrogates and values past U+10FFFF are not well-formed.
std::size_t decodeSequence(std::string_view bytes, std::size_t i, char32_t& codePoint) {
  // The lead byte fixes the length and the least code point that length may carry; 0x80 to 0xC1
  // and 0xF5 up never start a sequence.
  const auto lead = static_cast<unsigned char>(bytes[i]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // Too few bytes left, as with a trailing "\xE2\x82": the lead byte is then escaped alone.
  if (bytes.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if (!isContinuation(b)) return 0;
    codePoint = (codePoint << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800, a
  // surrogate, which would clash with the escape units.
  if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

}  // namespace

// For example, U+20AC gives 0xE2, 0x80 | 0x02 = 0x82 and 0x80 | 0x2C = 0xAC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u16string fromNarrow(std::string_view bytes) {
  std::u16string out;
  // An n-byte sequence never gives more than n units, so this is enough.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c = 0;
    const std::size_t length = decodeSequence(bytes, i, c);
    if (length == 0) {
      // Not UTF-8 here: keep the byte itself, so that encoding gives it back unchanged.
      out += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    // U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

std::string toNarrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
      out += static_cast<char>(unit - kEscapeBase);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += '?';
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace ferrule::platform
