#pragma once

#include <string_view>

namespace ferrule::platform {

// A path cut at its last "/". Folders are separated by "/" alone; a backslash is part of a name.
template <typename Char>
struct PathSplit {
  std::basic_string_view<Char> folder;  // the text before the last "/", without it; empty without one
  std::basic_string_view<Char> name;    // the text after the last "/"; the whole path without one
  bool hasSlash = false;
};

template <typename Char>
constexpr PathSplit<Char> splitAtLastSlash(std::basic_string_view<Char> path) {
  const auto slash = path.rfind(Char('/'));
  if (slash == std::basic_string_view<Char>::npos) return {{}, path, false};
  return {path.substr(0, slash), path.substr(slash + 1), true};
}

constexpr PathSplit<char> splitAtLastSlash(std::string_view path) { return splitAtLastSlash<char>(path); }
constexpr PathSplit<char16_t> splitAtLastSlash(std::u16string_view path) {
  return splitAtLastSlash<char16_t>(path);
}

}  // namespace ferrule::platform
