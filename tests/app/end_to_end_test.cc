// A whole split and join through the window with a password, every dialog
// answered by the test the way a user would.
#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "modal.h"
#include "partexa/app/ids.h"
#include "partexa/app/main_window.h"
#include "partexa/app/main_window_logic.h"
#include "partexa/resources/resources.h"

using namespace partexa;
using namespace partexa::app;
using partexa::app::testing::AnswerNextModal;

namespace {

void AnswerFileDialog(const QString& path) {
  AnswerNextModal([path](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    QVERIFY(dialog);
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    name->setText(path);
    QTest::keyClick(name, Qt::Key_Return);
  });
}

struct Box {
  QString Caption, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
};
void AnswerMessage(Box* seen);

// Answers `times` password questions in turn, then the message that follows.
void AnswerPassword(const QString& password, int times, Box* then) {
  AnswerNextModal([password, times, then](QWidget* modal) {
    QCOMPARE(modal->objectName(), QString("PASSWORDDLG"));
    modal->findChild<QLineEdit*>("control1001")->setText(password);
    if (times > 1) {
      AnswerPassword(password, times - 1, then);
    } else {
      AnswerMessage(then);
    }
    modal->findChild<QPushButton*>("control1")->click();
  });
}

void AnswerMessage(Box* seen) {
  AnswerNextModal([seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    *seen = {box->windowTitle(), box->text(), box->icon()};
    box->accept();
  });
}

// Mostly random bytes, so the packed file still spans several pieces.
QByteArray Source() {
  QByteArray data;
  QRandomGenerator random(7);
  for (int i = 0; data.size() < 1024 * 1024 + 12345; ++i) {
    data += "linea " + QByteArray::number(i) + "\n";
    for (int j = 0; j < 64; ++j) {
      const quint32 word = random.generate();
      data.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
  }
  return data;
}

// What each test starts from: a temporary folder holding Source()'s bytes
// as the source file, and the window shown on that folder.
class Scene {
 public:
  explicit Scene(const QString& name) : sourcePath(dir.filePath(name)) {}

  // Writes the source file, then opens the window; false when the file
  // cannot be written.
  bool Start() {
    QFile f(sourcePath);
    if (!f.open(QIODevice::WriteOnly) || f.write(original) != original.size()) return false;
    f.close();
    window = std::make_unique<TMainWindow>(dir.path().toStdString() + "/");
    window->show();
    return true;
  }

  template <class Widget>
  Widget* Control(int id) const {
    return qobject_cast<Widget*>(window->Control(id));
  }

  // "Tamaño" at 0.50 MB: Source() spans more than three pieces.
  void ChooseHalfMegabyte() const {
    Control<QRadioButton>(kIdCustomSize)->click();
    Control<QComboBox>(kIdSize)->setEditText("0.50");
  }

  // Presses a button whose work ends in a message box, which is answered
  // and read into `seen`.
  void PressAndRead(int id, Box& seen) const {
    AnswerMessage(&seen);
    Control<QPushButton>(id)->click();
  }

  // True when the source file is back with its original bytes.
  bool SourceRebuilt() const {
    QFile rebuilt(sourcePath);
    return rebuilt.open(QIODevice::ReadOnly) && rebuilt.readAll() == original;
  }

  QTemporaryDir dir;
  const QString sourcePath;
  const QByteArray original = Source();
  std::unique_ptr<TMainWindow> window;
};

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { InitResources(); }

  // Each row: the options of the split, the password given to the join, and
  // the join's warning (empty: the join rebuilds the file).
  void splitAndJoin_data() {
    QTest::addColumn<bool>("compress");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("joinWith");
    QTest::addColumn<QString>("joinWarning");
    const QString full = QString::fromUtf8("contraseña-16chr");
    QTest::newRow("packed, 16-character password") << true << full << full << "";
    QTest::newRow("packed, wrong password at the join")
        << true << "secreto" << "secretO" << "El password ingresado es FALSO.";
    QTest::newRow("Comprimir unticked: stored") << false << "" << "" << "";
  }

  void splitAndJoin() {
    QFETCH(bool, compress);
    QFETCH(QString, password);
    QFETCH(QString, joinWith);
    QFETCH(QString, joinWarning);
    Scene scene("datos.txt");
    QVERIFY(scene.Start());
    TMainWindow& w = *scene.window;
    const QString& sourcePath = scene.sourcePath;
    auto* bar = qobject_cast<QProgressBar*>(w.Control(kIdProgress));
    QList<int> barValues;
    bool busyWhileWorking = true;
    connect(bar, &QProgressBar::valueChanged, this, [&](int v) {
      barValues << v;
      busyWhileWorking = busyWhileWorking && !w.Control(kIdSplit)->isEnabled() &&
                         !w.Control(kIdBrowse)->isEnabled() &&
                         qobject_cast<QLabel*>(w.Control(kIdStatus))->text() == "Procesando...";
    });

    AnswerFileDialog(sourcePath);
    qobject_cast<QPushButton*>(w.Control(kIdBrowse))->click();
    QCOMPARE(QString::fromStdString(w.Logic().SelectedPath()), sourcePath);

    if (compress) qobject_cast<QCheckBox*>(w.Control(kIdCompress))->click();
    if (!password.isEmpty()) {
      qobject_cast<QCheckBox*>(w.Control(kIdAddPassword))->click();
      auto* box = qobject_cast<QLineEdit*>(w.Control(kIdPassword));
      box->insert(password);  // as typed
      QCOMPARE(box->text(), password);
    }
    scene.ChooseHalfMegabyte();

    Box split;
    barValues.clear();
    scene.PressAndRead(kIdSplit, split);
    QVERIFY2(split.Caption == "Informe", qPrintable(split.Text));
    QCOMPARE(split.Icon, QMessageBox::Information);
    QVERIFY(split.Text.contains("Comprimido : [SI]"));  // always staged
    QVERIFY(QFile::exists(sourcePath + ".D03"));
    QVERIFY(w.Control(kIdSplit)->isEnabled());

    // The bar packs from 0 to 100, drops to 0, and cuts to 100 again.
    const int drop = barValues.indexOf(0);
    QVERIFY2(drop > 0 && barValues.at(drop - 1) == 100, qPrintable(QString::number(drop)));
    for (int i = 1; i < barValues.size(); ++i)
      if (i != drop) QVERIFY(barValues.at(i) >= barValues.at(i - 1));
    QCOMPARE(barValues.last(), 100);
    QVERIFY(busyWhileWorking);
    QCOMPARE(qobject_cast<QLabel*>(w.Control(kIdStatus))->text(), QString());

    QVERIFY(QFile::remove(sourcePath));
    Box join;
    AnswerFileDialog(sourcePath + ".D01");
    // A wrong password is asked for three times in all.
    if (!password.isEmpty()) {
      AnswerPassword(joinWith, joinWarning.isEmpty() ? 1 : kPasswordTries, &join);
    } else {
      AnswerMessage(&join);
    }
    qobject_cast<QPushButton*>(w.Control(kIdJoin))->click();
    if (!joinWarning.isEmpty()) {
      QCOMPARE(join.Caption, QString("Mensaje"));
      QCOMPARE(join.Icon, QMessageBox::Warning);
      QCOMPARE(join.Text, joinWarning);
      QVERIFY(!QFile::exists(sourcePath));  // nothing left behind
      return;
    }
    QVERIFY2(join.Caption == "Informe", qPrintable(join.Text));
    QVERIFY(scene.SourceRebuilt());
  }

  // A file given on the command line, dropped on the window, typed or
  // pasted into "Archivo": a source is ready for "Dividir", a first piece
  // for "Unir" (no file dialog).
  void openedFiles_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("command line") << "argument";
    QTest::newRow("dropped") << "drop";
    QTest::newRow("typed") << "typed";
    QTest::newRow("pasted URL") << "pasted";
  }
  void openedFiles() {
    QFETCH(QString, how);
    Scene scene("datos.bin");
    QVERIFY(scene.Start());
    TMainWindow& w = *scene.window;
    const QString& sourcePath = scene.sourcePath;
    auto* box = qobject_cast<QLineEdit*>(w.Control(kIdPath));
    QVERIFY(!box->isReadOnly());
    const auto open = [&](const QString& path) {
      if (how == "argument") {
        w.Logic().OpenFile(path.toStdString());
      } else if (how == "drop") {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        QVERIFY(drop.isAccepted());
      } else if (how == "typed") {
        box->selectAll();
        QTest::keyClicks(box, path);
      } else {
        QGuiApplication::clipboard()->setText(QUrl::fromLocalFile(path).toString());
        box->selectAll();
        box->paste();
      }
    };

    open(sourcePath);
    QCOMPARE(QString::fromStdString(w.Logic().SelectedPath()), sourcePath);
    QVERIFY(!w.Logic().JoinsChosenFile());
    scene.ChooseHalfMegabyte();
    Box split;
    scene.PressAndRead(kIdSplit, split);
    QVERIFY2(split.Caption == "Informe", qPrintable(split.Text));
    QVERIFY(QFile::exists(sourcePath + ".D03"));

    QVERIFY(QFile::remove(sourcePath));
    open(sourcePath + ".D01");
    QVERIFY(w.Logic().JoinsChosenFile());
    Box join;
    scene.PressAndRead(kIdJoin, join);
    QVERIFY2(join.Caption == "Informe", qPrintable(join.Text));
    QVERIFY(scene.SourceRebuilt());

    // A file that is gone keeps the window's message.
    open(scene.dir.filePath("gone.D01"));
    Box gone;
    scene.PressAndRead(kIdJoin, gone);
    QCOMPARE(gone.Caption, QString("Mensaje"));
    QVERIFY2(gone.Text.endsWith("NO EXISTE"), qPrintable(gone.Text));
  }

  // The first part of a numbered set made by another tool, given to the
  // window, is joined by "Unir" and checked against its checksum file.
  void numberedSetOfAnotherTool() {
    Scene scene("datos.bin");
    QVERIFY(scene.Start());
    TMainWindow& w = *scene.window;
    const QString& sourcePath = scene.sourcePath;
    for (int part = 0; part * 500000 < scene.original.size(); ++part) {
      QFile f(sourcePath + QString::asprintf(".%03d", part + 1));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(scene.original.mid(part * 500000, 500000));
    }
    QFile sums(sourcePath + ".sha256");
    QVERIFY(sums.open(QIODevice::WriteOnly));
    sums.write(QCryptographicHash::hash(scene.original, QCryptographicHash::Sha256).toHex() + "  datos.bin\n");
    sums.close();
    QVERIFY(QFile::remove(sourcePath));

    w.Logic().OpenFile((sourcePath + ".001").toStdString());
    QVERIFY(w.Logic().JoinsChosenFile());
    Box join;
    scene.PressAndRead(kIdJoin, join);
    QVERIFY2(join.Caption == "Informe", qPrintable(join.Text));
    QVERIFY2(join.Text.contains("Comprobado : coincide con su suma de control SHA-256"), qPrintable(join.Text));
    QVERIFY(scene.SourceRebuilt());
  }
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
