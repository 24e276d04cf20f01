#include "ferrule/target_name.h"

#include <algorithm>
#include <string_view>

namespace ferrule::convert {

std::u16string FileNamePart(const std::u16string& path) {
  const auto slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string FolderPart(const std::u16string& path) {
  const auto slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(0, slash);
}

std::u16string ProposedMpqName(const std::u16string& zipName) {
  constexpr std::u16string_view kZip = u".zip";
  const bool endsInZip =
      zipName.size() >= kZip.size() &&
      std::equal(kZip.begin(), kZip.end(), zipName.end() - kZip.size(),
                 [](char16_t a, char16_t b) { return a == (b >= u'A' && b <= u'Z' ? b - u'A' + u'a' : b); });
  const std::size_t stem = endsInZip ? zipName.size() - kZip.size() : zipName.size();
  return zipName.substr(0, stem) + u".mpq";
}

std::u16string ProposedMpqPath(const std::u16string& zipPath) {
  const std::u16string name = ProposedMpqName(FileNamePart(zipPath));
  if (zipPath.find(u'/') == std::u16string::npos) return name;
  return FolderPart(zipPath) + u"/" + name;
}

}  // namespace ferrule::convert
