// CFileDialog through a scripted dialog: what the dialog is shown, and what the properties hold after it.
#include "file_dialog.h"

#include <QTest>

#include "scripted_file_dialog.h"

using namespace Qt::StringLiterals;
using namespace ferrule::ui;
using ferrule::testing::ScriptedFileDialog;

namespace {

// Flags that setDialogMode writes for open and folder mode, and those for save mode, as
// dialogModeSetsFlags pins down. The two multiselect sets below are built from them: one keeps
// OFN_EXPLORER, one removes it.
constexpr std::int32_t kOpenDefault = 530444;
constexpr std::int32_t kSaveDefault = 534542;
constexpr std::int32_t kMultiExplorer = kOpenDefault | OFN_ALLOWMULTISELECT;
constexpr std::int32_t kMultiOldStyle = (kOpenDefault & ~OFN_EXPLORER) | OFN_ALLOWMULTISELECT;

// Texts with NULs in them, written with "0" standing for each NUL.
QString withNuls(QString text) { return text.replace(u'0', u'\0'); }

// Filters as "description|pattern;pattern", for comparing lists.
QStringList describe(const QList<FileDialogFilter>& filters) {
  // Joins each filter's patterns with ';', so a filter holding "*.png" and "*.jpg" becomes
  // "Images|*.png;*.jpg". The list can then be compared to one written as a mask.
  QStringList out;
  for (const FileDialogFilter& filter : filters)
    out << filter.description + u'|' + filter.patterns.join(u';');
  return out;
}

// The text a FileName read yielded; fails the test when it is of another kind.
QString textOf(const FileNameValue& value) {
  const QString* text = std::get_if<QString>(&value);
  // The placeholder text can never equal an expected path, so a list or an empty value makes the
  // comparison fail instead of crashing on std::get.
  return text != nullptr ? *text : u"<not a text>"_s;
}

// Mode 1 is set before the flags because setDialogMode overwrites Flags; reversing the two calls
// would lose `flags`.
CFileDialog openDialog(ScriptedFileDialog& script, std::int32_t flags = kOpenDefault) {
  CFileDialog dialog(&script);
  dialog.setDialogMode(1);
  dialog.setFlags(flags);
  return dialog;
}

}  // namespace

class FileDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Each mode writes its own default flags, replacing any earlier value: 1 and 3 take the open
  // set, 2 takes the save set, and any other mode takes 0. A later setFlags still wins.
  void dialogModeSetsFlags_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("flagsBefore");
    QTest::addColumn<int>("flags");
    QTest::newRow("open") << 1 << 0 << kOpenDefault;
    QTest::newRow("save as") << 2 << 0 << kSaveDefault;
    QTest::newRow("folder") << 3 << 0 << kOpenDefault;
    QTest::newRow("other") << 4 << 0 << 0;
    QTest::newRow("flags written before open are lost") << 1 << 4100 << kOpenDefault;
    QTest::newRow("flags written before other are lost") << 4 << 4100 << 0;
  }
  void dialogModeSetsFlags() {
    QFETCH(int, mode);
    QFETCH(int, flagsBefore);
    QFETCH(int, flags);
    CFileDialog dialog;
    QCOMPARE(dialog.Flags(), 0);
    dialog.setFlags(flagsBefore);
    dialog.setDialogMode(mode);
    QCOMPARE(dialog.DialogMode(), mode);
    QCOMPARE(dialog.Flags(), flags);
    dialog.setFlags(4100);
    QCOMPARE(dialog.Flags(), 4100);
  }

  // A value of 0 in Flags at read time is replaced by the mode's defaults, and mode 3 borrows
  // open's. Any nonzero value is shown as it is. Either way, Flags reports the value that was
  // shown.
  void dialogRunsWithFlags_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("shown");
    QTest::addColumn<FileDialogKind>("kind");
    QTest::newRow("open, flags 0 take the mode's") << 1 << 0 << kOpenDefault << FileDialogKind::Open;
    QTest::newRow("save as, flags 0 take the mode's") << 2 << 0 << kSaveDefault << FileDialogKind::Save;
    QTest::newRow("open, own flags") << 1 << 4100 << 4100 << FileDialogKind::Open;
    QTest::newRow("save as, own flags") << 2 << 4100 << 4100 << FileDialogKind::Save;
    QTest::newRow("folder, flags 0 take open's") << 3 << 0 << kOpenDefault << FileDialogKind::Folder;
    QTest::newRow("folder, own flags") << 3 << 4100 << 4100 << FileDialogKind::Folder;
  }
  void dialogRunsWithFlags() {
    QFETCH(int, mode);
    QFETCH(int, flags);
    QFETCH(int, shown);
    QFETCH(FileDialogKind, kind);
    ScriptedFileDialog script;
    // One scripted answer, for the single request the read makes.
    script.answerPath(u"/home/ann/a.zip"_s);
    CFileDialog dialog(&script);
    dialog.setDialogMode(mode);
    dialog.setFlags(flags);
    QCOMPARE(textOf(dialog.FileName()), u"/home/ann/a.zip"_s);
    QCOMPARE(script.requests().size(), 1u);
    QCOMPARE(script.requests()[0].kind, kind);
    QCOMPARE(script.requests()[0].flags, shown);
    QCOMPARE(dialog.Flags(), shown);
  }

  // Only a text write counts as a preset. Writing monostate or a list leaves the earlier
  // "first.zip" in place instead of clearing it.
  void fileNameWriteTakesTextsOnly() {
    ScriptedFileDialog script;
    CFileDialog dialog = openDialog(script);
    dialog.setFileName(u"first.zip"_s);
    dialog.setFileName(std::monostate());
    dialog.setFileName(QStringList{u"other.zip"_s});
    (void)dialog.FileName();
    QCOMPARE(script.requests().at(0).presetName, u"first.zip"_s);
  }

  // A text that was never written reaches the dialog as a null QString, while one set to ""
  // arrives as empty but not null. The two reads share one script, so request 0 is `untouched` and
  // request 1 is `emptied`.
  void unwrittenTextsReachTheDialogAsNone() {
    ScriptedFileDialog script;
    CFileDialog untouched = openDialog(script);
    (void)untouched.FileName();
    CFileDialog emptied = openDialog(script);
    emptied.setTitle(u""_s);
    emptied.setPath(u""_s);
    (void)emptied.FileName();
    QVERIFY(script.requests().at(0).caption.isNull());
    QVERIFY(script.requests().at(0).folder.isNull());
    QVERIFY(!script.requests().at(1).caption.isNull());
    QVERIFY(!script.requests().at(1).folder.isNull());
  }

  // An empty mask gives the single All Files filter, and one made only of spaces gives none. After
  // the read, Mask holds each description and pattern list followed by a NUL, plus one more NUL at
  // the end. For "Text (*.txt)|*.txt" that is "Text (*.txt)", NUL, "*.txt", NUL, NUL.
  void maskBecomesFilterList_data() {
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QString>("converted");
    QTest::newRow("empty: every file")
        << QString() << QStringList{u"All Files (*.*)|*.*"_s} << withNuls(u"All Files (*.*)0*.*00"_s);
    QTest::newRow("open zip") << u"ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*"_s
                              << QStringList{u"ZIP Files (*.zip)|*.zip"_s, u"All Files (*.*)|*.*"_s}
                              << withNuls(u"ZIP Files (*.zip)0*.zip0All Files (*.*)0*.*00"_s);
    QTest::newRow("save as mpq") << u"MPQ Files (*.mpq)|*.mpq|All Files (*.*)|*.*"_s
                                 << QStringList{u"MPQ Files (*.mpq)|*.mpq"_s, u"All Files (*.*)|*.*"_s}
                                 << withNuls(u"MPQ Files (*.mpq)0*.mpq0All Files (*.*)0*.*00"_s);
    QTest::newRow("spaces around are trimmed")
        << u"  Text (*.txt)|*.txt  "_s << QStringList{u"Text (*.txt)|*.txt"_s}
        << withNuls(u"Text (*.txt)0*.txt00"_s);
    // The spaces are trimmed to nothing, which is not the same as an empty mask: no filter is
    // shown, and Mask is just the two NULs.
    QTest::newRow("spaces alone: no filters") << u"   "_s << QStringList() << withNuls(u"00"_s);
    QTest::newRow("several patterns") << u"Images|*.png;*.jpg"_s << QStringList{u"Images|*.png;*.jpg"_s}
                                      << withNuls(u"Images0*.png;*.jpg00"_s);
    QTest::newRow("outside ascii") << u"Kärtchen (*.zip)|*.zip"_s << QStringList{u"Kärtchen (*.zip)|*.zip"_s}
                                   << withNuls(u"Kärtchen (*.zip)0*.zip00"_s);
  }
  void maskBecomesFilterList() {
    QFETCH(QString, mask);
    QFETCH(QStringList, filters);
    QFETCH(QString, converted);
    ScriptedFileDialog script;
    script.answerPath(u"/home/ann/a.zip"_s);
    CFileDialog dialog = openDialog(script);
    dialog.setMask(mask);
    (void)dialog.FileName();
    QCOMPARE(describe(script.requests().at(0).filters), filters);
    QCOMPARE(dialog.Mask(), converted);
  }

  // FileOffset is the length of the folder part including its last slash. ExtensionOffset is just
  // past the last dot of the name, or the whole length if the name has no dot. For
  // "/home/ann/maps/War3.zip" that gives 15 and 15 + 5 ("War3.") = 20, and for "b.tar.gz" it is
  // the last dot that counts: 10 + 6 = 16.
  void singleSelection_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("fileOffset");
    QTest::addColumn<int>("extensionOffset");
    QTest::newRow("file in a folder")
        << u"/home/ann/maps/War3.zip"_s << u"/home/ann/maps/"_s << u"War3.zip"_s << u"zip"_s << 15 << 20;
    QTest::newRow("no extension") << u"/home/ann/README"_s << u"/home/ann/"_s << u"README"_s << QString()
                                  << 10 << 16;
    // The dot in "v1.2" belongs to the folder, so it counts as no extension: ExtensionOffset is
    // the full length, 17.
    QTest::newRow("dot in the folder only")
        << u"/home/v1.2/README"_s << u"/home/v1.2/"_s << u"README"_s << QString() << 11 << 17;
    QTest::newRow("two dots") << u"/home/ann/b.tar.gz"_s << u"/home/ann/"_s << u"b.tar.gz"_s << u"gz"_s << 10
                              << 16;
    QTest::newRow("file in the root") << u"/War3.zip"_s << u"/"_s << u"War3.zip"_s << u"zip"_s << 1 << 6;
    // Offsets count UTF-16 code units although the dialog counts bytes of the narrow text.
    QTest::newRow("outside ascii") << u"/home/jürgen/Kärten/Ärger.zip"_s << u"/home/jürgen/Kärten/"_s
                                   << u"Ärger.zip"_s << u"zip"_s << 20 << 26;
    // The map symbol is a surrogate pair, two code units: "/home/" is 6, the symbol is 2 and the
    // slash is 1, giving 9, and 9 + 4 ("map.") = 13.
    QTest::newRow("beyond the basic plane")
        << u"/home/\U0001F5FA/map.zip"_s << u"/home/\U0001F5FA/"_s << u"map.zip"_s << u"zip"_s << 9 << 13;
  }
  void singleSelection() {
    QFETCH(QString, chosen);
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(QString, extension);
    QFETCH(int, fileOffset);
    QFETCH(int, extensionOffset);
    ScriptedFileDialog script;
    script.answerPath(chosen);
    CFileDialog dialog = openDialog(script);
    QCOMPARE(textOf(dialog.FileName()), chosen);
    QCOMPARE(dialog.Path(), path);
    QCOMPARE(dialog.FileTitle(), title);
    QCOMPARE(dialog.Extension(), extension);
    QCOMPARE(dialog.FileOffset(), fileOffset);
    QCOMPARE(dialog.ExtensionOffset(), extensionOffset);
    // GetFileTitle on the chosen path gives the same title as the FileTitle property.
    QCOMPARE(dialog.GetFileTitle(chosen), title);
    QCOMPARE(dialog.LastError(), 0);
  }

  // A cancel, mode 4, a path that is too long and a failed dialog all yield an empty text. Mode 4
  // shows no dialog at all. Only the overflowing path and the failure set LastError, to 0x3003 and
  // 0xFFFF respectively.
  void dialogNotConfirmed_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<FileDialogAnswer>("answer");
    QTest::addColumn<int>("lastError");
    QTest::addColumn<int>("shown");
    QTest::newRow("open cancelled") << 1 << FileDialogAnswer::cancelled() << 0 << 1;
    QTest::newRow("save as cancelled") << 2 << FileDialogAnswer::cancelled() << 0 << 1;
    QTest::newRow("folder cancelled") << 3 << FileDialogAnswer::cancelled() << 0 << 1;
    QTest::newRow("no dialog mode") << 4 << FileDialogAnswer::chosen({u"/a.zip"_s}) << 0 << 0;
    // "/home/" plus 4096 characters is 4102 characters, which exceeds the buffer even when counted
    // in characters.
    QTest::newRow("path longer than the buffer")
        << 1 << FileDialogAnswer::chosen({u"/home/"_s + QString(4096, u'a')}) << 0x3003 << 1;
    // 2100 characters, 4200 bytes: the buffer holds PATH_MAX (4096) bytes.
    QTest::newRow("path that fits in characters, not in bytes")
        << 1 << FileDialogAnswer::chosen({u"/"_s + QString(2100, u'ä')}) << 0x3003 << 1;
    QTest::newRow("dialog failed") << 2 << FileDialogAnswer::failed() << 0xFFFF << 1;
  }
  void dialogNotConfirmed() {
    QFETCH(int, mode);
    QFETCH(FileDialogAnswer, answer);
    QFETCH(int, lastError);
    QFETCH(int, shown);
    ScriptedFileDialog script;
    script.answer(answer);
    CFileDialog dialog(&script);
    dialog.setFileName(u"preset.zip"_s);
    dialog.setPath(u"/home/ann"_s);
    dialog.setDialogMode(mode);
    dialog.setFlags(4100);
    dialog.setHwndOwner(42);
    dialog.setMask(u"ZIP Files (*.zip)|*.zip"_s);
    dialog.setTitle(u"Select a ZIP File"_s);
    dialog.setExtension(u"zip"_s);
    dialog.setDefaultFilterIndex(1);

    // Every property is written first, so the checks below show that a read that is not confirmed
    // resets all of them. DialogMode is the only one that keeps its value, and DefaultFilterIndex
    // comes back as 0 rather than empty.
    const FileNameValue value = dialog.FileName();
    QVERIFY(std::holds_alternative<QString>(value));
    QCOMPARE(std::get<QString>(value), QString());
    QCOMPARE(int(script.requests().size()), shown);
    QCOMPARE(dialog.LastError(), lastError);
    QCOMPARE(dialog.DialogMode(), mode);
    QCOMPARE(dialog.Flags(), 0);
    QCOMPARE(dialog.hwndOwner(), HWND(0));
    QCOMPARE(dialog.Mask(), QString());
    QCOMPARE(dialog.Title(), QString());
    QCOMPARE(dialog.Path(), QString());
    QCOMPARE(dialog.Extension(), QString());
    QCOMPARE(dialog.FileTitle(), QString());
    QCOMPARE(dialog.CustomFilter(), QString());
    QCOMPARE(dialog.FileOffset(), 0);
    QCOMPARE(dialog.ExtensionOffset(), 0);
    QCOMPARE(dialog.DefaultFilterIndex(), std::optional<std::int16_t>(0));
  }

  // Two cancels are scripted because each read shows the dialog again. The second request shows
  // what the first cancel left behind: flags of 0, replaced by the open defaults, the All Files
  // filter, no owner and a null caption.
  void readAfterCancelRunsWithDefaults() {
    ScriptedFileDialog script;
    script.answerCancel();
    script.answerCancel();
    CFileDialog dialog = openDialog(script, 4100);
    dialog.setHwndOwner(42);
    dialog.setMask(u"ZIP Files (*.zip)|*.zip"_s);
    dialog.setTitle(u"Select a ZIP File"_s);
    (void)dialog.FileName();
    (void)dialog.FileName();
    const FileDialogRequest& second = script.requests().at(1);
    QCOMPARE(second.flags, kOpenDefault);
    QCOMPARE(describe(second.filters), QStringList{u"All Files (*.*)|*.*"_s});
    QCOMPARE(second.owner, HWND(0));
    QVERIFY(second.caption.isNull());
  }

  // The first dialog's read overflows and sets an error. The second dialog, in mode 0, shows
  // nothing and reports 0, so a read that shows no dialog doesn't take over an error set earlier.
  // Both dialogs share one script, so the second has no answer left to consume.
  void noDialogReportsNoEarlierError() {
    ScriptedFileDialog script;
    script.answerPath(u"/home/"_s + QString(300, u'a'));
    CFileDialog failed = openDialog(script);
    (void)failed.FileName();
    QCOMPARE(failed.LastError(), 0x3003);
    CFileDialog none(&script);
    none.setDialogMode(0);
    QCOMPARE(textOf(none.FileName()), QString());
    QCOMPARE(none.LastError(), 0);
  }

  // In both the explorer and the old-style form, several files come back as a list of full paths,
  // and Path becomes the first file's folder with no trailing slash. A single file comes back as
  // its full path and leaves Path as written.
  void multiSelection_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("folder");
    const QStringList two{u"/home/ann/maps/a.zip"_s, u"/home/ann/maps/b c.zip"_s};
    const QStringList oldStyleTwo{u"/home/ann/maps/a.zip"_s, u"/home/ann/maps/b.zip"_s};
    const QStringList three{u"/home/ann/a.zip"_s, u"/home/ann/b.zip"_s, u"/home/ann/c"_s};
    const QStringList root{u"/a.zip"_s, u"/b.zip"_s};
    const QStringList outsideAscii{u"/tmp/Kärten/ä.zip"_s, u"/tmp/Kärten/ö.zip"_s};
    QTest::newRow("explorer, two files") << kMultiExplorer << two << two << u"/home/ann/maps"_s;
    QTest::newRow("old style, two files")
        << kMultiOldStyle << oldStyleTwo << oldStyleTwo << u"/home/ann/maps"_s;
    QTest::newRow("explorer, three files") << kMultiExplorer << three << three << u"/home/ann"_s;
    QTest::newRow("old style, three files") << kMultiOldStyle << three << three << u"/home/ann"_s;
    // Joining the folder "/" with each name must not produce "//a.zip".
    QTest::newRow("explorer, root gets no second slash") << kMultiExplorer << root << root << u"/"_s;
    QTest::newRow("old style, root gets no second slash") << kMultiOldStyle << root << root << u"/"_s;
    QTest::newRow("outside ascii") << kMultiExplorer << outsideAscii << outsideAscii << u"/tmp/Kärten"_s;
    QTest::newRow("one file: its full path, Path untouched")
        << kMultiExplorer << QStringList{u"/home/ann/a.zip"_s} << QStringList{u"/home/ann/a.zip"_s}
        << u"/start"_s;
    QTest::newRow("old style, one file with a space") << kMultiOldStyle << QStringList{u"/home/ann/b c.zip"_s}
                                                      << QStringList{u"/home/ann/b c.zip"_s} << u"/start"_s;
    // Each path is built from the first file's folder, "/m", and the file's path relative to it.
    // So "/n/b.zip" comes back as "/m/../n/b.zip", which still leads to the file.
    QTest::newRow("files from two folders still lead to each file")
        << kMultiExplorer << QStringList{u"/m/a.zip"_s, u"/n/b.zip"_s}
        << QStringList{u"/m/a.zip"_s, u"/m/../n/b.zip"_s} << u"/m"_s;
  }
  void multiSelection() {
    QFETCH(int, flags);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, paths);
    QFETCH(QString, folder);
    ScriptedFileDialog script;
    script.answerPaths(chosen);
    CFileDialog dialog = openDialog(script, flags);
    dialog.setPath(u"/start"_s);
    const FileNameValue value = dialog.FileName();
    QVERIFY(std::holds_alternative<QStringList>(value));
    QCOMPARE(std::get<QStringList>(value), paths);
    QCOMPARE(dialog.Path(), folder);
    // FileTitle stays empty after a read that returns a list.
    QCOMPARE(dialog.FileTitle(), QString());
  }

  // The property reads themselves show the dialog, so two reads mean two requests. The second
  // starts from the state the first left: the preset is the path chosen first, and the mask is the
  // NUL-separated one. Parsing that mask gives back the same single filter, and converting it
  // again adds two more NULs at the end.
  void readingTwiceShowsTheDialogTwice() {
    ScriptedFileDialog script;
    script.answerPath(u"/home/ann/a.zip"_s);
    script.answerPath(u"/home/ann/b.zip"_s);
    CFileDialog dialog = openDialog(script);
    dialog.setMask(u"ZIP Files (*.zip)|*.zip"_s);
    QCOMPARE(textOf(dialog.FileName()), u"/home/ann/a.zip"_s);
    QCOMPARE(dialog.Mask(), withNuls(u"ZIP Files (*.zip)0*.zip00"_s));
    QCOMPARE(textOf(dialog.FileName()), u"/home/ann/b.zip"_s);
    QCOMPARE(script.requests().size(), 2u);
    QCOMPARE(script.requests()[1].presetName, u"/home/ann/a.zip"_s);
    QCOMPARE(describe(script.requests()[1].filters), QStringList{u"ZIP Files (*.zip)|*.zip"_s});
    QCOMPARE(dialog.Mask(), withNuls(u"ZIP Files (*.zip)0*.zip0000"_s));
  }

  void presetLongerThanTheBufferGoesAsItIs() {
    ScriptedFileDialog script;
    // "/home/" plus 300 characters is 306, the same length that overflows as a chosen path in
    // noDialogReportsNoEarlierError. As a preset, it reaches the dialog whole and doesn't stop the
    // read.
    const QString preset = u"/home/"_s + QString(300, u'p');
    script.answerPath(u"/home/ann/a.zip"_s);
    CFileDialog dialog = openDialog(script);
    dialog.setFileName(preset);
    QCOMPARE(textOf(dialog.FileName()), u"/home/ann/a.zip"_s);
    QCOMPARE(script.requests().at(0).presetName, preset);
  }

  // DefaultFilterIndex is one-based going in and coming out, while the dialog's selectedFilter is
  // zero-based. So 2 shows index 1, and a choice of 0 reads back as 1. With three filters, the
  // values 0, -1 and 4 are all out of range, and the first filter is shown.
  void filterIndexGoesAndComesBack_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<qsizetype>("shown");
    QTest::addColumn<qsizetype>("chosen");
    QTest::addColumn<int>("after");
    QTest::newRow("second shown, first chosen") << 2 << qsizetype(1) << qsizetype(0) << 1;
    QTest::newRow("zero shows the first") << 0 << qsizetype(0) << qsizetype(2) << 3;
    QTest::newRow("negative shows the first") << -1 << qsizetype(0) << qsizetype(1) << 2;
    QTest::newRow("past the end shows the first") << 4 << qsizetype(0) << qsizetype(1) << 2;
  }
  void filterIndexGoesAndComesBack() {
    QFETCH(int, index);
    QFETCH(qsizetype, shown);
    QFETCH(qsizetype, chosen);
    QFETCH(int, after);
    ScriptedFileDialog script;
    script.answer(FileDialogAnswer::chosen({u"/home/ann/a.zip"_s}, chosen));
    CFileDialog dialog = openDialog(script);
    dialog.setMask(u"A|*.a|B|*.b|C|*.c"_s);
    dialog.setDefaultFilterIndex(static_cast<std::int16_t>(index));
    QCOMPARE(dialog.DefaultFilterIndex(), std::optional<std::int16_t>(index));
    (void)dialog.FileName();
    QCOMPARE(script.requests().at(0).selectedFilter, shown);
    QCOMPARE(dialog.DefaultFilterIndex(), std::optional<std::int16_t>(after));
  }

  // 32768 copies of "F|*", joined by '|'. chop removes the trailing separator left by the last
  // copy. Choosing the last filter, zero-based 32767, would read back as 32768. That value doesn't
  // fit std::int16_t, so DefaultFilterIndex reads empty, while FileName still returns the path.
  void filterIndexBeyondSixteenBitsFailsTheRead() {
    ScriptedFileDialog script;
    constexpr int kFilters = 32768;
    QString mask;
    for (int i = 0; i < kFilters; ++i) mask += u"F|*|"_s;
    mask.chop(1);
    script.answer(FileDialogAnswer::chosen({u"/home/ann/a.zip"_s}, kFilters - 1));
    CFileDialog dialog = openDialog(script);
    dialog.setMask(mask);
    QCOMPARE(textOf(dialog.FileName()), u"/home/ann/a.zip"_s);
    QCOMPARE(script.requests().at(0).filters.size(), kFilters);
    QCOMPARE(dialog.DefaultFilterIndex(), std::nullopt);
  }

  void customFilterHoldsTheTypedPattern_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("none") << QString();
    QTest::newRow("a pattern") << u"*.txt"_s;
    QTest::newRow("outside ascii") << u"Kä*.zip"_s;
  }
  // The pattern a user typed comes back unchanged through CustomFilter, and stays empty when the
  // user typed none.
  void customFilterHoldsTheTypedPattern() {
    QFETCH(QString, typed);
    ScriptedFileDialog script;
    FileDialogAnswer answer = FileDialogAnswer::chosen({u"/home/ann/a.zip"_s});
    answer.customPattern = typed;
    script.answer(answer);
    CFileDialog dialog = openDialog(script);
    (void)dialog.FileName();
    QCOMPARE(dialog.CustomFilter(), typed);
  }

  // The title is everything after the last slash; a path ending in a slash, or an empty path,
  // gives an empty title. The buffer boundary lies between a 254- and a 255-character name: the
  // shorter one comes back whole, while the longer one yields an empty title and not a cut-off
  // name.
  void getFileTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("full path") << u"/home/ann/War3.zip"_s << u"War3.zip"_s;
    QTest::newRow("name alone") << u"War3.zip"_s << u"War3.zip"_s;
    QTest::newRow("outside ascii") << u"/home/jürgen/Ärger.mpq"_s << u"Ärger.mpq"_s;
    QTest::newRow("folder") << u"/home/ann/"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("longest that fits the buffer") << u"/x/"_s + QString(254, u't') << QString(254, u't');
    QTest::newRow("too long for the buffer") << u"/x/"_s + QString(255, u't') << QString();
  }
  void getFileTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    // A fresh dialog with no mode set is enough, since GetFileTitle works on the path alone.
    QCOMPARE(CFileDialog().GetFileTitle(path), title);
  }

  // The window's two commands, set up in their order: Open Zip, then Save as MPQ with a preset name
  // and the ZIP's folder.
  void windowCommands_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<FileDialogKind>("kind");
    QTest::newRow("open zip") << QString() << QString() << 1
                              << u"ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*"_s << u"Select a ZIP File"_s
                              << u"/home/ann/maps.zip"_s << FileDialogKind::Open;
    QTest::newRow("save as mpq") << u"maps.mpq"_s << u"/home/ann/"_s << 2
                                 << u"MPQ Files (*.mpq)|*.mpq|All Files (*.*)|*.*"_s << u"Save as MPQ File"_s
                                 << u"/home/ann/maps.mpq"_s << FileDialogKind::Save;
  }
  void windowCommands() {
    QFETCH(QString, preset);
    QFETCH(QString, folder);
    QFETCH(int, mode);
    QFETCH(QString, mask);
    QFETCH(QString, title);
    QFETCH(QString, chosen);
    QFETCH(FileDialogKind, kind);
    ScriptedFileDialog script;
    script.answerPath(chosen);
    CFileDialog dialog(&script);
    // These are checked with isNull so that the Open Zip row never writes its preset or folder.
    // They then reach the dialog as null and not empty, which is what the isNull comparison below
    // checks.
    if (!preset.isNull()) dialog.setFileName(preset);
    if (!folder.isNull()) dialog.setPath(folder);
    dialog.setDialogMode(mode);
    dialog.setFlags(4100);
    dialog.setHwndOwner(7);
    dialog.setMask(mask);
    dialog.setTitle(title);
    QCOMPARE(textOf(dialog.FileName()), chosen);
    const FileDialogRequest& shown = script.requests().at(0);
    QCOMPARE(shown.kind, kind);
    QCOMPARE(shown.flags, 4100);
    QCOMPARE(shown.owner, HWND(7));
    QCOMPARE(shown.caption, title);
    QCOMPARE(shown.folder, folder);
    QCOMPARE(shown.folder.isNull(), folder.isNull());
    QCOMPARE(shown.presetName, preset);
    QCOMPARE(shown.filters.size(), 2);
    // The second filter, as parsed from "All Files (*.*)|*.*", is a description with exactly one
    // pattern.
    QCOMPARE(shown.filters[1], (FileDialogFilter{u"All Files (*.*)"_s, {u"*.*"_s}}));
    // Neither command sets DefaultFilterIndex, so the dialog opens on the first filter.
    QCOMPARE(shown.selectedFilter, 0);
  }
};

QTEST_MAIN(FileDialogTest)
#include "file_dialog_test.moc"
