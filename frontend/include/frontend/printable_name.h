#pragma once

#include <string>
#include <string_view>

namespace ferrule::frontend {

// What becomes of the bytes of a name that were not text, carried as lone surrogates (narrow_text.h).
enum class NonTextBytes {
  Replaced,  // each becomes "?", for an output that shows text only
  Kept,      // each stays, so that the name's narrow encoding gives back its bytes as stored
};

// A ZIP entry's name as a front end may show it on one line. A name is untrusted input: a line break or
// a terminal escape sequence in it would break the one-line-per-file output or drive the terminal. So
// control characters (below U+0020, and U+007F to U+009F) become "?", and so does a lone surrogate that
// stands for no byte; the bytes that were not text become "?" unless `nonText` keeps them. Surrogate
// pairs, and so every character past U+FFFF, stay.
std::u16string printableName(std::u16string_view name, NonTextBytes nonText = NonTextBytes::Replaced);

// The same name as a terminal shows it: printable, in the narrow encoding, with the bytes that were not
// text written as they are stored (NonTextBytes::Kept), so that the name printed is the one in the ZIP.
std::string printableNarrowName(std::u16string_view name);

}  // namespace ferrule::frontend
