// Save as MPQ when the system has no room for the conversion's thread: the window starts it as every
// thread of the program starts, and tells the failure as a lack of memory in an error box, the earlier
// archive unchanged and nothing left behind, instead of ending the program. This takes the place of
// pthread_create, so it is a program of its own.
#include <dlfcn.h>
#include <pthread.h>

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "form1.h"
#include "scratch_settings.h"
#include "scripted_file_dialog.h"
#include "scripted_message_boxes.h"
#include "zip/zip_fixture.h"

namespace {

// While set, the next thread to start is refused, and this is cleared.
std::atomic<bool> g_refuseNextThread = false;
std::atomic<int> g_threadsRefused = 0;

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// Takes the place of the C library's for this program: std::jthread starts its threads through it.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const auto real = reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (g_refuseNextThread.exchange(false)) {
    ++g_threadsRefused;
    return EAGAIN;  // as the system answers when it has no room for another thread
  }
  return real(thread, attributes, start, argument);
}

using namespace Qt::StringLiterals;
using ferrule::testing::ScratchDir;
using ferrule::testing::ScriptedFileDialog;
using ferrule::testing::ScriptedMessageBoxes;
using ferrule::testing::ZipFixtureEntry;

namespace {

QString pathOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

class Form1ThreadStartTest : public QObject {
  Q_OBJECT

 private slots:
  void aConversionThreadThatCannotStartIsALackOfMemory();
};

void Form1ThreadStartTest::aConversionThreadThatCannotStartIsALackOfMemory() {
  const ferrule::testing::ScratchSettings settings;
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::file("a.txt", "a")});
  ferrule::testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  const std::vector<std::string> before = dir.entries();

  ScriptedFileDialog dialogs;
  ScriptedMessageBoxes boxes;
  ferrule::ui::Form1 form(&boxes);
  form.setFileDialogs(&dialogs);
  dialogs.answerPath(pathOf(dir.file("a.zip")));
  form.findChild<QAction*>(u"mnuOpen"_s)->trigger();
  auto* save = form.findChild<QPushButton*>(u"Command1"_s);
  QVERIFY(save->isEnabled());

  dialogs.answerPath(pathOf(dir.file("old.mpq")));
  boxes.answer(ferrule::ui::MessageAnswer::Yes);  // replace the earlier archive
  g_refuseNextThread = true;
  save->click();
  g_refuseNextThread = false;
  QCOMPARE(g_threadsRefused.load(), 1);
  QCOMPARE(boxes.asked().size(), std::size_t{2});
  QCOMPARE(boxes.asked()[1].title, u"ERROR:"_s);
  QCOMPARE(boxes.asked()[1].text, u"There was not enough memory to convert the ZIP file:\r\n"_s +
                                      pathOf(dir.file("a.zip")) +
                                      u"\r\nAny earlier file there is unchanged."_s);
  QCOMPARE(ferrule::testing::readBytes(dir.file("old.mpq")), std::string("the user's earlier archive"));
  QVERIFY(dir.entries() == before);

  // With room for the thread, the same save converts.
  dialogs.answerPath(pathOf(dir.file("old.mpq")));
  boxes.answer(ferrule::ui::MessageAnswer::Yes);
  save->click();
  QCOMPARE(boxes.asked().size(), std::size_t{4});
  QCOMPARE(boxes.asked()[3].title, u"SUCESS!!"_s);
  QVERIFY(ferrule::testing::readBytes(dir.file("old.mpq")).starts_with("MPQ\x1a"));
}

QTEST_MAIN(Form1ThreadStartTest)
#include "form1_thread_start_test.moc"
