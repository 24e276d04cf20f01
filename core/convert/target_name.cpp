/*
 * Derives names for the archive a conversion writes, given the game format chosen. A ZIP's name or
 * path gets its ".zip" ending, in any ASCII case, replaced by the format's extension. A folder
 * gets its own name plus that extension, placed beside it. Every split at the last slash goes
 * through platform::splitAtLastSlash.
 */
#include "ferrule/target_name.h"

#include <algorithm>
#include <string_view>

#include "platform/path_split.h"

namespace ferrule::convert {

std::u16string FileNamePart(const std::u16string& path) {
  return std::u16string(platform::splitAtLastSlash(path).name);
}

std::u16string FolderPart(const std::u16string& path) {
  const auto split = platform::splitAtLastSlash(path);
  // A path with no slash is returned whole as its own folder part, not as an empty one.
  return split.hasSlash ? std::u16string(split.folder) : path;
}

std::u16string_view archiveExtensionOf(GameFormat format) {
  return format == GameFormat::War3Map ? u".w3x" : u".mpq";
}

std::u16string ProposedMpqName(const std::u16string& zipName, GameFormat format) {
  constexpr std::u16string_view kZip = u".zip";
  // Only the name's characters are folded to lower case, so "Map.ZIP" matches while ".zip" itself
  // stays the pattern.
  const bool endsInZip =
      zipName.size() >= kZip.size() &&
      std::equal(kZip.begin(), kZip.end(), zipName.end() - kZip.size(),
                 [](char16_t a, char16_t b) { return a == (b >= u'A' && b <= u'Z' ? b - u'A' + u'a' : b); });
  // Without a ".zip" ending the whole name is kept: "maps.tar" becomes "maps.tar.mpq".
  const std::size_t stem = endsInZip ? zipName.size() - kZip.size() : zipName.size();
  return zipName.substr(0, stem) + std::u16string(archiveExtensionOf(format));
}

std::u16string ProposedMpqPath(const std::u16string& zipPath, GameFormat format) {
  const auto split = platform::splitAtLastSlash(zipPath);
  const std::u16string name = ProposedMpqName(std::u16string(split.name), format);
  if (!split.hasSlash) return name;
  return std::u16string(split.folder) + u"/" + name;
}

std::u16string ProposedArchivePathForFolder(const std::u16string& folderPath, GameFormat format) {
  // Trailing slashes are dropped so that "a/b/" names folder "b"; a lone "/" is kept and then
  // gives an empty name.
  std::u16string path = folderPath;
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  const auto split = platform::splitAtLastSlash(path);
  const std::u16string folderName(split.name);
  // With no usable folder name, such as for "/" or "..", the result is an empty path.
  if (folderName.empty() || folderName == u"." || folderName == u"..") return {};
  std::u16string name = folderName + std::u16string(archiveExtensionOf(format));
  // A folder already named "x.w3m" becomes "x.packed.w3m", keeping the extension's case, rather
  // than "x.w3m.w3x".
  if (format == GameFormat::War3Map && folderName.size() > 4) {
    const std::u16string_view extension = std::u16string_view(folderName).substr(folderName.size() - 4);
    std::u16string lower(extension);
    for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c;
    if (lower == u".w3x" || lower == u".w3m")
      name = folderName.substr(0, folderName.size() - 4) + u".packed" + std::u16string(extension);
  }
  if (!split.hasSlash) return name;
  return std::u16string(split.folder) + u"/" + name;
}

}  // namespace ferrule::convert
