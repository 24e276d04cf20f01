#include "ferrule/target_name.h"

#include <gtest/gtest.h>

namespace {

using namespace ferrule::convert;

struct PathCase {
  std::u16string path;
  std::u16string fileName;
  std::u16string folder;
};

// Folders are separated by "/"; a backslash is part of a file name.
const PathCase kPathCases[] = {
    {u"/games/data.zip", u"data.zip", u"/games"},
    {u"/data.zip", u"data.zip", u""},
    {u"/games/", u"", u"/games"},
    {u"data.zip", u"data.zip", u"data.zip"},
    {u"", u"", u""},
    {u"C:\\games\\data.zip", u"C:\\games\\data.zip", u"C:\\games\\data.zip"},
};

TEST(TargetName, FileNamePartAndFolderPartSplitAtTheLastSlash) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(FileNamePart(c.path), c.fileName);
    EXPECT_EQ(FolderPart(c.path), c.folder);
  }
}

// A trailing ".zip" in any case becomes ".mpq"; any other name keeps all of its characters.
TEST(TargetName, TheProposedNameReplacesATrailingZipOrAppendsMpq) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"data.zip", u"data.mpq"},
      {u"DATA.ZIP", u"DATA.mpq"},
      {u"data.Zip", u"data.mpq"},
      {u"data", u"data.mpq"},
      {u"myarchive", u"myarchive.mpq"},
      {u"abcd", u"abcd.mpq"},
      {u"abc", u"abc.mpq"},
      {u"data.tar", u"data.tar.mpq"},
      {u"data.zip.bak", u"data.zip.bak.mpq"},
      {u"datazip", u"datazip.mpq"},
      {u"a.zip.zip", u"a.zip.mpq"},
      {u".zip", u".mpq"},
      {u"", u".mpq"},
  };
  for (const auto& [zip, mpq] : cases) {
    SCOPED_TRACE(std::string(zip.begin(), zip.end()));
    EXPECT_EQ(ProposedMpqName(zip), mpq);
  }
  EXPECT_EQ(ProposedMpqPath(u"/games/data.zip"), u"/games/data.mpq");
  EXPECT_EQ(ProposedMpqPath(u"/games/data"), u"/games/data.mpq");
  EXPECT_EQ(ProposedMpqPath(u"/data.zip"), u"/data.mpq");
  EXPECT_EQ(ProposedMpqPath(u"data.zip"), u"data.mpq");
}

// A Warcraft III map is proposed with the extension maps have; every other format keeps ".mpq".
TEST(TargetName, AMapIsProposedAsW3x) {
  EXPECT_EQ(ProposedMpqName(u"Ice Flow.ZIP", GameFormat::War3Map), u"Ice Flow.w3x");
  EXPECT_EQ(ProposedMpqName(u"map", GameFormat::War3Map), u"map.w3x");
  EXPECT_EQ(ProposedMpqPath(u"/maps/(4)Ice Flow.zip", GameFormat::War3Map), u"/maps/(4)Ice Flow.w3x");
  for (const auto& format : gameFormatNames()) {
    if (format.format == GameFormat::War3Map) continue;
    EXPECT_EQ(ProposedMpqPath(u"/games/data.zip", format.format), u"/games/data.mpq");
  }
}

}  // namespace
