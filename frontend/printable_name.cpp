#include "frontend/printable_name.h"

#include "ferrule/narrow_text.h"

namespace ferrule::frontend {
namespace {

constexpr bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// A byte b that was not text is carried as U+DC00 + b, and only bytes from 0x80 up are ever carried so.
constexpr bool isCarriedByte(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }
// C0, DEL and C1: a terminal may take any of them as the start of a command, U+009B as an escape.
constexpr bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::u16string printableName(std::u16string_view name, NonTextBytes nonText) {
  std::u16string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (isHighSurrogate(c) && i + 1 < name.size() && isLowSurrogate(name[i + 1])) {
      shown += c;
      shown += name[++i];
    } else if (isControl(c) || isHighSurrogate(c) || isLowSurrogate(c)) {
      shown += (nonText == NonTextBytes::Kept && isCarriedByte(c)) ? c : u'?';
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string printableNarrowName(std::u16string_view name) {
  return platform::toNarrow(printableName(name, NonTextBytes::Kept));
}

}  // namespace ferrule::frontend
