// The real message boxes, answered from inside their modal loop as a user answers them.
#include "message_boxes.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "modal_driver.h"

using namespace Qt::StringLiterals;
using ferrule::testing::ModalWatcher;
using ferrule::ui::MessageAnswer;
using ferrule::ui::MessageStyle;
using ferrule::ui::QtMessageBoxes;

// Declaring both enums as metatypes lets addColumn and QFETCH carry them as typed columns of the
// data-driven test.
Q_DECLARE_METATYPE(MessageStyle)
Q_DECLARE_METATYPE(MessageAnswer)

class MessageBoxesTest : public QObject {
  Q_OBJECT

 private slots:
  void answers_data();
  void answers();
  void actionButtonLeavesTheBoxOpen();
};

// Each row gives the box style, the key pressed inside the box, the buttons it must show, the
// answer show must return, and the details text. Escape on a box whose only button is OK must
// still answer Ok.
void MessageBoxesTest::answers_data() {
  QTest::addColumn<MessageStyle>("style");
  QTest::addColumn<int>("key");
  QTest::addColumn<QStringList>("buttons");
  QTest::addColumn<MessageAnswer>("answer");
  QTest::addColumn<QString>("details");
  // The key is stored as an int and turned back into a Qt::Key only when the watcher presses it.
  QTest::newRow("OK, Enter") << MessageStyle::Ok << int(Qt::Key_Return) << QStringList{u"OK"_s}
                             << MessageAnswer::Ok << QString();
  QTest::newRow("OK, Escape") << MessageStyle::Ok << int(Qt::Key_Escape) << QStringList{u"OK"_s}
                              << MessageAnswer::Ok << QString();
  QTest::newRow("Yes/No, Enter takes Yes")
      << MessageStyle::YesNo << int(Qt::Key_Return) << QStringList{u"&Yes"_s, u"&No"_s} << MessageAnswer::Yes
      << QString();
  QTest::newRow("Yes/No, Escape is No") << MessageStyle::YesNo << int(Qt::Key_Escape)
                                        << QStringList{u"&Yes"_s, u"&No"_s} << MessageAnswer::No << QString();
  QTest::newRow("Yes/No, N") << MessageStyle::YesNo << int(Qt::Key_N) << QStringList{u"&Yes"_s, u"&No"_s}
                             << MessageAnswer::No << QString();
  // The loop builds 300 lines, "dupe/1.txt: reason" through "dupe/300.txt: reason", and chop(1)
  // drops the last newline so the expected details carry no trailing line break.
  QString manyLines;
  for (int i = 1; i <= 300; ++i) manyLines += u"dupe/"_s + QString::number(i) + u".txt: reason\n"_s;
  manyLines.chop(1);
  // Any details text makes the box show "Show &Details..." beside OK, so both labels are expected.
  QTest::newRow("OK with 300 lines of details, Enter")
      << MessageStyle::Ok << int(Qt::Key_Return) << QStringList{u"OK"_s, u"Show &Details..."_s}
      << MessageAnswer::Ok << manyLines;
  QTest::newRow("OK with details, Escape")
      << MessageStyle::Ok << int(Qt::Key_Escape) << QStringList{u"OK"_s, u"Show &Details..."_s}
      << MessageAnswer::Ok << u"a.txt: its data is damaged"_s;
}

// Runs the real box for one row. The watcher records what the modal box shows and presses the
// row's key from inside its loop, then the test checks what show returned and what was recorded.
void MessageBoxesTest::answers() {
  QFETCH(MessageStyle, style);
  QFETCH(int, key);
  QFETCH(QStringList, buttons);
  QFETCH(MessageAnswer, answer);
  QFETCH(QString, details);
  QWidget owner;
  owner.show();
  QVERIFY(QTest::qWaitForWindowExposed(&owner));

  QString title, text, shownDetails;
  QStringList shownButtons;
  // Starting from Critical means the NoIcon check can only pass if the watcher really read the
  // box's icon.
  QMessageBox::Icon icon = QMessageBox::Critical;
  ModalWatcher<QMessageBox> user([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    shownDetails = box->detailedText();
    for (const QAbstractButton* button : box->buttons()) shownButtons << button->text();
    // A default button adds a "default " entry. Only YesNo rows expect one, so an OK box with a
    // default button set would fail the comparison.
    if (box->defaultButton() != nullptr) shownButtons.prepend(u"default "_s + box->defaultButton()->text());
    QTest::keyClick(box, Qt::Key(key));
  });
  QtMessageBoxes boxes;
  const MessageAnswer given =
      boxes.show(&owner, u"12 files were added to\r\n/tmp/a.mpq"_s, u"SUCESS!!"_s, style, details);

  QVERIFY(user.seen());
  QCOMPARE(given, answer);
  QCOMPARE(title, u"SUCESS!!"_s);
  QCOMPARE(text, u"12 files were added to\r\n/tmp/a.mpq"_s);
  QCOMPARE(icon, QMessageBox::NoIcon);
  QCOMPARE(shownDetails, details);
  if (style == MessageStyle::YesNo) buttons.prepend(u"default &Yes"_s);
  // Both lists are sorted so the check ignores the order in which the box lays out its buttons.
  std::sort(shownButtons.begin(), shownButtons.end());
  std::sort(buttons.begin(), buttons.end());
  QCOMPARE(shownButtons, buttons);
}

// "Save Report..." beside "Show Details...": each press runs its action with the box still open and
// puts what it returned under the box's text, in place of what an earlier press returned; Enter and
// Escape still close the box with OK. Each has an access key: Alt+S for the action, Alt+D for the
// details, which the button keeps as it turns into "Hide Details..." and back.
void MessageBoxesTest::actionButtonLeavesTheBoxOpen() {
  // The whole run is repeated with a fresh owner and box for Enter and for Escape, and both must
  // end with Ok.
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    int runs = 0;
    bool openAfterPresses = false;
    QString textAfterPresses;
    QStringList shownButtons;
    QString afterTab;
    QStringList detailsLabels;
    QList<QKeySequence> accessKeys;
    ModalWatcher<QMessageBox> user([&](QMessageBox* box) {
      // The box takes the keyboard a moment after it is shown, later on a busy machine.
      QTRY_VERIFY(box->isActiveWindow() && QApplication::focusWidget() != nullptr);
      // Tab from OK reaches "Show Details..." first, as the keyboard-driven run expects.
      QTest::keyClick(box, Qt::Key_Tab);
      if (QApplication::focusWidget() != nullptr) {
        if (const auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
          afterTab = focused->text();
      }
      QTest::keyClick(box, Qt::Key_Tab, Qt::ShiftModifier);  // back to OK, which Enter then presses
      QAbstractButton* action = nullptr;
      QAbstractButton* details = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        shownButtons << button->text();
        if (button->text() == u"&Save Report..."_s) action = button;
        if (button->text() == u"Show &Details..."_s) details = button;
      }
      QVERIFY(action != nullptr && details != nullptr);
      // Access keys are recorded once before any press and again after each details toggle, which
      // gives the expected Alt+S, Alt+D, Alt+D, Alt+D.
      accessKeys << action->shortcut() << details->shortcut();
      // Two presses take runs to 2. The expected text then ends in "Report 2 written" alone, which
      // shows the second result replaced the first.
      action->click();
      action->click();
      // Processing events lets any close or relayout caused by the presses happen before
      // visibility and text are read.
      QCoreApplication::processEvents();
      openAfterPresses = box->isVisible();
      textAfterPresses = box->text();
      // The first click must relabel the button "Hide &Details..." and the second turn it back to
      // "Show &Details...".
      for (int i = 0; i < 2; ++i) {
        details->click();
        QCoreApplication::processEvents();
        detailsLabels << details->text();
        accessKeys << details->shortcut();
      }
      QTest::keyClick(box, Qt::Key(key));
    });
    QtMessageBoxes boxes;
    // The action counts its own runs and returns a text numbered by the current run, so the box's
    // text shows which press it came from.
    const ferrule::ui::BoxAction saveReport{u"&Save Report..."_s, [&runs] {
                                              ++runs;
                                              return u"Report "_s + QString::number(runs) + u" written"_s;
                                            }};
    const MessageAnswer given = boxes.show(&owner, u"3 files were added"_s, u"SUCESS!!"_s, MessageStyle::Ok,
                                           u"a.txt: damaged data"_s, saveReport);
    QVERIFY(user.seen());
    QCOMPARE(given, MessageAnswer::Ok);
    QCOMPARE(runs, 2);
    QVERIFY(openAfterPresses);
    // The box text is expected to be the message, a blank line from "\r\n\r\n", then only the
    // latest action result.
    QCOMPARE(textAfterPresses, u"3 files were added\r\n\r\nReport 2 written"_s);
    QCOMPARE(afterTab, u"Show &Details..."_s);
    std::sort(shownButtons.begin(), shownButtons.end());
    QCOMPARE(shownButtons, (QStringList{u"&Save Report..."_s, u"OK"_s, u"Show &Details..."_s}));
    QCOMPARE(detailsLabels, (QStringList{u"Hide &Details..."_s, u"Show &Details..."_s}));
    const QKeySequence altS(Qt::ALT | Qt::Key_S);
    const QKeySequence altD(Qt::ALT | Qt::Key_D);
    QCOMPARE(accessKeys, (QList<QKeySequence>{altS, altD, altD, altD}));
  }
}

// QTEST_MAIN supplies main with a QApplication, which the real message boxes and key clicks need.
QTEST_MAIN(MessageBoxesTest)
#include "message_boxes_test.moc"
