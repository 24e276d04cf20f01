#pragma once

#include <algorithm>
#include <string_view>

// ASCII case, as MPQ readers fold names and as the front ends take format names: only 'a' to 'z' and
// 'A' to 'Z' have a case; every other byte, those of UTF-8 sequences included, is its own.
namespace ferrule::platform {

// `c` in upper case when it is an ASCII letter, as it is otherwise.
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `a` and `b` are the same text once ASCII letters are in one case.
constexpr bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

}  // namespace ferrule::platform
