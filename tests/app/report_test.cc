// The reports of a large split and of a repaired join, through the window
// with the library's operations, on a screen of 1280 x 800: the box fits,
// and what was made or rebuilt is in its first screenful.
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include "modal.h"
#include "partexa/app/ids.h"
#include "partexa/app/main_window.h"
#include "partexa/resources/resources.h"

using namespace partexa;
using namespace partexa::app;
using partexa::app::testing::AnswerNextModal;

namespace {

// Filled in by ReadReport while the box is up and checked by the test afterwards. The defaults
// make those checks fail if no report was read.
struct Seen {
  bool Fits = false;
  QStringList FirstScreenful;  // the lines shown before any scrolling
  QString Text;
};

// Reads the long report's box, then closes it.
void ReadReport(Seen& seen) {
  // Has to be armed before the click that opens the report, because that click does not return
  // until the box is closed. The caller's Seen is held by reference and must live until then.
  AnswerNextModal([&seen](QWidget* modal) {
    auto* view = modal->findChild<QPlainTextEdit*>();
    // A failed check here leaves the lambda, not the test. AnswerNextModal then closes the box,
    // and Fits stays false for the caller to trip over.
    QVERIFY2(view, "not a long report");
    seen.Fits = modal->screen()->availableGeometry().contains(modal->frameGeometry());
    seen.Text = view->toPlainText();
    // Finds the text line at the lowest pixel row of the view, so a line that is partly cut off at
    // the bottom still counts as shown.
    const int last = view->cursorForPosition(QPoint(0, view->viewport()->height() - 1)).blockNumber();
    for (QTextBlock b = view->document()->firstBlock(); b.isValid() && b.blockNumber() <= last; b = b.next())
      seen.FirstScreenful << b.text();
    modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
}

}  // namespace

class ReportTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    InitResources();
    // The checks on fitting and on the first screenful mean something only at this size, so a
    // screen set up differently stops the run here.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 800));
  }

  void largeSplitAndRepairedJoin() {
    QTemporaryDir dir;
    const QString source = dir.filePath("big.bin");
    {
      QFile f(source);
      QVERIFY(f.open(QIODevice::WriteOnly));
      // 307183 bytes: 299 full pieces of 1024 and a last one of 1007, so the split must reach
      // D300. Ten percent of 300 pieces gives the 30 recovery pieces expected below.
      QByteArray bytes(300 * 1024 - 17, '\0');
      // i * 7 alone repeats every 256 bytes, which would make all the 1K pieces alike. The slow
      // drift of i / 251 makes neighbouring pieces differ, so a wrongly rebuilt one can be
      // noticed.
      for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
      f.write(bytes);
    }
    TMainWindow w(dir.path().toStdString() + "/");
    w.show();
    w.Logic().OpenFile(source.toStdString());
    qobject_cast<QRadioButton*>(w.Control(kIdCustomSize))->click();
    qobject_cast<QComboBox*>(w.Control(kIdSize))->setEditText("1K");
    qobject_cast<QCheckBox*>(w.Control(kIdRecovery))->click();

    Seen split;
    ReadReport(split);
    qobject_cast<QPushButton*>(w.Control(kIdSplit))->click();
    QVERIFY(split.Fits);
    QVERIFY2(split.Text.contains("big.bin.D300"), qPrintable(split.Text.left(400)));
    QVERIFY(split.FirstScreenful.contains(QString::fromUtf8("Piezas de recuperación : 30 (big.bin.R01 a big.bin.R30)")));
    QVERIFY(split.FirstScreenful.contains("Sumas de control : big.bin.sha256"));
    QVERIFY(split.Text.contains(QString::fromUtf8("PIEZAS DE RECUPERACIÓN :\n   big.bin.R01")));

    // A lost piece, rebuilt before the join: named at the top.
    QVERIFY(QFile::remove(source));
    // Removed together with the source, so the join has to rebuild D157 first, and the source
    // found at the end is its work.
    QVERIFY(QFile::remove(dir.filePath("big.bin.D157")));
    Seen join;
    ReadReport(join);
    w.Logic().OpenFile(dir.filePath("big.bin.D01").toStdString());
    qobject_cast<QPushButton*>(w.Control(kIdJoin))->click();
    QVERIFY(join.Fits);
    const int heading = join.FirstScreenful.indexOf("Piezas reconstruidas :");
    // indexOf gives -1 for an absent line, and 0 would put the heading on the first line of the
    // report. Both are refused.
    QVERIFY2(heading > 0, qPrintable(join.FirstScreenful.join('\n')));
    QCOMPARE(join.FirstScreenful.value(heading + 1), QString("   big.bin.D157"));
    // The list of blocks must also begin within the first screenful: were it missing there, -1
    // would not be greater than the heading's position.
    QVERIFY(join.FirstScreenful.indexOf("BLOQUES :") > heading);
    QVERIFY(QFile::exists(source));
  }
};

// Written out in place of QTEST_MAIN because the platform variable must be set before QApplication
// is constructed. The temporary folder is declared before the application, so its file is there
// for as long as the application runs.
int main(int argc, char** argv) {
  // The offscreen platform with one screen of 1280 x 800.
  QTemporaryDir config;
  const QString file = config.filePath("screens.json");
  QFile json(file);
  if (!json.open(QIODevice::WriteOnly)) return 1;
  json.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1280, "height": 800,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  // Closing flushes the text to disk, where the platform plugin reads it when the application
  // starts.
  json.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).toLocal8Bit());
  QApplication app(argc, argv);
  ReportTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "report_test.moc"
