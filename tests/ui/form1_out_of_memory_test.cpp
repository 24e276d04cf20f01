// Open Zip when there is no memory to hold the catalogue: the window says so in an error box instead of
// calling a sound ZIP unreadable. Every allocation of a block at least as large as the limit the test
// sets fails while it is set, so the catalogue's list fails and the window's small ones do not.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <new>
#include <string>
#include <vector>

#include "alloc/failing_allocations.h"
#include "form1.h"
#include "scratch_settings.h"
#include "scripted_message_boxes.h"
#include "zip/zip_fixture.h"

using namespace Qt::StringLiterals;
using ferrule::testing::LargeBlocksFail;
using ferrule::testing::ScratchDir;
using ferrule::testing::ScriptedMessageBoxes;
using ferrule::testing::ZipFixtureEntry;

namespace {

// Listing 10,000 entries asks for a list of about 2 MB at once; nothing else the window does asks for
// a block of 1 MB.
constexpr std::size_t kLimit = std::size_t{1} << 20;
constexpr int kManyEntries = 10000;

QString pathOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

QString text(const ferrule::ui::Form1& form, const QString& name) {
  return form.findChild<QLabel*>(name)->text();
}

}  // namespace

class Form1OutOfMemoryTest : public QObject {
  Q_OBJECT

 private slots:
  void openZipTellsOfMemoryInAnErrorBox();
};

void Form1OutOfMemoryTest::openZipTellsOfMemoryInAnErrorBox() {
  const ferrule::testing::ScratchSettings settings;
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("small.zip"), {ZipFixtureEntry::file("a.txt", "a")});
  std::vector<ZipFixtureEntry> many;
  for (int i = 0; i < kManyEntries; ++i) many.push_back(ZipFixtureEntry::file(std::to_string(i), "", 0));
  ferrule::testing::writeZip(dir.file("many.zip"), many);

  ScriptedMessageBoxes boxes;
  ferrule::ui::Form1 form(&boxes);
  form.openZipAt(pathOf(dir.file("small.zip")));
  QCOMPARE(form.FileCount(), 1);

  const QString manyPath = pathOf(dir.file("many.zip"));
  {
    const LargeBlocksFail failing(kLimit);
    form.openZipAt(manyPath);
  }
  QTRY_COMPARE(boxes.asked().size(), std::size_t{1});
  QCOMPARE(boxes.asked()[0].title, u"ERROR:"_s);
  QCOMPARE(boxes.asked()[0].text, u"There was not enough memory to read the ZIP file:\r\n"_s + manyPath);
  QCOMPARE(boxes.asked()[0].style, ferrule::ui::MessageStyle::Ok);
  // Not called unreadable, and nothing of the earlier ZIP is left to save.
  QCOMPARE(text(form, u"Label2"_s), QString());
  QCOMPARE(text(form, u"Label3"_s), u"Not opened: there was not enough memory to read the ZIP's catalogue"_s);
  QVERIFY(!form.findChild<QPushButton*>(u"Command1"_s)->isEnabled());
  QCOMPARE(form.FileCount(), 0);
  QVERIFY(form.FileEntries().empty());

  // With the memory there, the same ZIP opens.
  form.openZipAt(manyPath);
  QCOMPARE(form.FileCount(), kManyEntries);
  QCOMPARE(text(form, u"Label2"_s), u"Found (10000) files inside this ZIP."_s);
  QCOMPARE(text(form, u"Label3"_s), QString());
  QVERIFY(form.findChild<QPushButton*>(u"Command1"_s)->isEnabled());
  QCOMPARE(boxes.asked().size(), std::size_t{1});
}

QTEST_MAIN(Form1OutOfMemoryTest)
#include "form1_out_of_memory_test.moc"
