// Cancelling the window's work: the real split and join, held at a step of
// their work while the test closes the window or presses Escape and answers
// the question.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "modal.h"
#include "partexa/app/ids.h"
#include "partexa/app/main_window.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/resources/resources.h"

using namespace partexa;
using namespace partexa::app;
using partexa::app::testing::AnswerNextModal;

namespace {

// The library's split and join, held at their first step past 0 % until
// the test lets them go on.
class HeldOperations : public PieceSetOperations {
 public:
  std::atomic<bool> Reached{false};
  std::atomic<bool> Released{false};

  WindowSplitOutcome Split(const WindowSplit& split, ProgressSink* progress) override {
    Gate gate(*this, progress);
    return library_.Split(split, &gate);
  }
  JoinOutcome Join(const JoinRequest& request, PasswordPrompt* prompt, const CancelToken* cancel,
                   ProgressSink* progress) override {
    Gate gate(*this, progress);
    return library_.Join(request, prompt, cancel, &gate);
  }

 private:
  class Gate : public ProgressSink {
   public:
    Gate(HeldOperations& owner, ProgressSink* inner) : owner_(owner), inner_(inner) {}
    void SetPosition(int percent) override {
      inner_->SetPosition(percent);
      if (percent == 0 || owner_.Reached.exchange(true)) return;
      // Never held for ever, should the test fail before it lets go.
      for (int i = 0; i < 3000 && !owner_.Released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void Show() override { inner_->Show(); }

   private:
    HeldOperations& owner_;
    ProgressSink* inner_;
  };
  LibraryPieceSetOperations library_;
};

QByteArray RandomBytes(int size) {
  QByteArray data(size, '\0');
  QRandomGenerator random(13);
  random.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
  return data;
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Every file of a folder with its content.
std::map<QString, QByteArray> Contents(const QString& folder) {
  std::map<QString, QByteArray> files;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    QFile f(folder + "/" + name);
    files[name] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
  }
  return files;
}

// The folder a held command starts from, beside the source holding
// `original`: for a split, an older, longer set of the same name; for a
// join, the source's set and a target the join must keep unless it
// completes. False when it cannot be made.
bool PrepareFolder(const QString& source, const QByteArray& original, bool split) {
  Write(source, original);
  if (split) {
    for (int i = 1; i <= 12; ++i)
      Write(source + QString(".D%1").arg(i, 2, 10, QChar('0')), "old piece " + QByteArray::number(i));
  } else {
    SplitRequest request;
    request.SourcePath = source.toStdString();
    request.BlockSize = 256 * 1024;
    request.Compress = true;
    request.LevelIndex = StagingLevelIndex(clZlibFast);
    if (SplitFile(request, nullptr).Result != SplitOk) return false;
    Write(source, "the target, kept unless the join completes");
  }
  return !QTest::currentTestFailed();
}

// "Compresion Rapida" in pieces of 0.10 MB: the split has many steps.
void ChooseFastPackingInSmallPieces(TMainWindow& w) {
  qobject_cast<QCheckBox*>(w.Control(kIdCompress))->click();
  qobject_cast<QComboBox*>(w.Control(kIdLevel))->setCurrentIndex(0);
  qobject_cast<QRadioButton*>(w.Control(kIdCustomSize))->click();
  qobject_cast<QComboBox*>(w.Control(kIdSize))->setEditText("0.10");
}

// Answers the question to cancel (its caption and text read into
// `question`) with Sí or No. After No the work goes on, and the report it
// ends with is read into `report`; after Sí, unless the window is closing,
// the message that the operation was cancelled is.
void AnswerCancelQuestion(bool yes, bool closing, QString& question, QString& report) {
  AnswerNextModal([yes, closing, &question, &report](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    question = box->windowTitle() + "|" + box->text();
    if (!yes || !closing) {
      AnswerNextModal([&report](QWidget* next) {
        auto* shown = qobject_cast<QMessageBox*>(next);
        QVERIFY(shown);
        report = shown->windowTitle() + "|" + shown->text();
        shown->accept();
      });  // the work goes on or stops first
    }
    for (QAbstractButton* b : box->buttons())
      if (b->text() == (yes ? QString::fromUtf8("&Sí") : QString("&No"))) b->click();
  });
}

// Answers the question whether to replace the join's target with Sí, its
// text read into `question`.
void AnswerReplaceQuestion(QString& question) {
  AnswerNextModal([&question](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    question = box->text();
    QCOMPARE(box->defaultButton()->text(), QString("&No"));
    for (QAbstractButton* b : box->buttons())
      if (b->text() == QString::fromUtf8("&Sí")) b->click();
  });
}

// This process's temporary files (NAME-PID-RANDOM.tmp) in the private
// temporary folder and in `folder` (where a split writes its pieces).
QStringList OwnTemporaryFiles(const QString& folder) {
  const QString pid = "-" + QString::number(::getpid()) + "-";
  QStringList own;
  for (const QString& where : {QString::fromStdString(TempFolder()), folder})
    for (const QString& name : QDir(where).entryList(QDir::Files | QDir::Hidden))
      if (name.contains(pid)) own << name;
  return own;
}

}  // namespace

class CancelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { InitResources(); }

  // Each row: the work, how the user asks to stop, and the answer.
  void cancelDuringWork_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("yes");
    for (int command : {int(kIdSplit), int(kIdJoin)})
      for (const char* how : {"close", "escape"})
        for (bool yes : {true, false})
          QTest::addRow("%s, %s, %s", command == kIdSplit ? "split" : "join", how, yes ? "Sí" : "No")
              << command << QString(how) << yes;
  }
  void cancelDuringWork() {
    QFETCH(int, command);
    QFETCH(QString, how);
    QFETCH(bool, yes);
    const bool split = command == kIdSplit;
    QTemporaryDir dir;
    const QString source = dir.filePath("datos.bin");
    const QByteArray original = RandomBytes(640 * 1024 + 777);
    QVERIFY(PrepareFolder(source, original, split));
    const std::map<QString, QByteArray> before = Contents(dir.path());
    const QStringList temporaryBefore = OwnTemporaryFiles(dir.path());

    HeldOperations operations;
    TMainWindow w(dir.path().toStdString() + "/", &operations);
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.Logic().OpenFile((split ? source : source + ".D01").toStdString());
    if (split) ChooseFastPackingInSmallPieces(w);

    // Once the work is held: close the window or press Escape, answer the
    // question, and let the work go on.
    QString question, report;
    bool busyWhenAsked = false;
    bool temporaryWhenHeld = false;  // the work had made a file by then
    bool workedAfterAnswer = false;
    std::function<void()> whenHeld = [&] {
      if (!operations.Reached) {
        QTimer::singleShot(10, this, whenHeld);
        return;
      }
      auto release = qScopeGuard([&] { operations.Released = true; });
      // A split writes its pieces, and a join the rebuilt file, under
      // temporary names in the folder.
      temporaryWhenHeld = OwnTemporaryFiles(dir.path()).size() > temporaryBefore.size() ||
                          Contents(dir.path()).size() > before.size();
      busyWhenAsked = w.Logic().Working() && !w.Control(kIdSplit)->isEnabled() &&
                      qobject_cast<QLabel*>(w.Control(kIdStatus))->text() == "Procesando...";
      AnswerCancelQuestion(yes, how == "close", question, report);
      if (how == "close") {
        QVERIFY(!w.close());  // refused while the work runs
      } else {
        // The window is the active one again once the replace question is
        // gone, as on a desktop: its Escape is heard.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_Escape);
      }
      workedAfterAnswer = w.Logic().Working();
    };
    QTimer::singleShot(10, this, whenHeld);
    // The join's target is there: it is replaced only once the user agrees.
    QString replace;
    if (!split) AnswerReplaceQuestion(replace);
    qobject_cast<QPushButton*>(w.Control(command))->click();
    if (!split) {
      QCOMPARE(replace, QString::fromUtf8("El archivo \"%1\" ya existe.\n¿Desea reemplazarlo?").arg(source));
    }

    QVERIFY(busyWhenAsked);
    QVERIFY(temporaryWhenHeld);
    QVERIFY(workedAfterAnswer);  // the question never ends the work itself
    QCOMPARE(question, QString::fromUtf8("Mensaje|¿Cancelar la operación en curso?"));
    // Idle again, whatever the answer.
    QVERIFY(!w.Logic().Working());
    for (int id : {kIdBrowse, kIdSizeHelp, kIdSplit, kIdJoin, kIdHelp}) QVERIFY(w.Control(id)->isEnabled());
    QCOMPARE(qobject_cast<QLabel*>(w.Control(kIdStatus))->text(), QString());
    QCOMPARE(OwnTemporaryFiles(dir.path()), temporaryBefore);
    const std::map<QString, QByteArray> after = Contents(dir.path());
    if (yes) {
      // Nothing left behind, the older set and the target untouched.
      QVERIFY(after == before);
      QCOMPARE(qobject_cast<QProgressBar*>(w.Control(kIdProgress))->value(), 0);
      if (how == "close") {
        QVERIFY(report.isEmpty());  // the window closes instead
      } else {
        QVERIFY2(report.startsWith(QString::fromUtf8("Mensaje|Operación cancelada.\n")), qPrintable(report));
        QVERIFY2(report.contains(split ? "\"datos.bin\" y las piezas que ya tuviera siguen como estaban"
                                       : "\"datos.bin\" sigue como estaba"),
                 qPrintable(report));
      }
      // A close confirmed closes the window once the work has stopped.
      QTRY_COMPARE(w.isVisible(), how != "close");
      return;
    }
    QVERIFY2(report.startsWith("Informe|"), qPrintable(report));
    QVERIFY(w.isVisible());
    if (split) {
      QVERIFY(after.at("datos.bin.D01") != before.at("datos.bin.D01"));
      QVERIFY2(report.contains("datos.bin.D12"), qPrintable(report));  // a stale piece named
    } else {
      QVERIFY(after.at("datos.bin") == original);
    }
  }

  void closeWhileIdle() {
    QTemporaryDir dir;
    TMainWindow w(dir.path().toStdString() + "/");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::keyClick(&w, Qt::Key_Escape);  // nothing to cancel: nothing asked
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(w.isVisible());
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
  }
};

QTEST_MAIN(CancelTest)
#include "cancel_test.moc"
