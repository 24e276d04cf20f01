#pragma once

#include <string>
#include <string_view>

// The narrow encoding: how the program's UTF-16 texts become the bytes that minizip, the MPQ writer and
// the file dialogs take, and back.
//
// Bytes are read as UTF-8. A byte that is not part of a well-formed UTF-8 sequence is carried through
// as the lone surrogate U+DC80 + byte ("surrogateescape"), and written back as that same byte. So a ZIP
// entry name written on any system (CP437, Shift-JIS, UTF-8) keeps exactly its bytes on the way to the
// MPQ, while names that are valid UTF-8 still display as text.
namespace ferrule::platform {

// Decodes narrow bytes into UTF-16. fromNarrow never fails, and toNarrow(fromNarrow(b)) == b for every b.
std::u16string fromNarrow(std::string_view bytes);

// Encodes UTF-16 into narrow bytes. U+DC80..U+DCFF become the bytes 0x80..0xFF; any other unpaired
// surrogate cannot be written and becomes '?', as a code page does with a character it lacks.
std::string toNarrow(std::u16string_view text);

// Appends the code point `c` (at most U+10FFFF, not a surrogate) to `out` in UTF-8.
void appendUtf8(std::string& out, char32_t c);

}  // namespace ferrule::platform
