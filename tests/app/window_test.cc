// The window on the offscreen platform: start-up state, pictures, link,
// help, the file and password dialogs and the message boxes.
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTextBrowser>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "modal.h"
#include "partexa/app/help.h"
#include "partexa/app/ids.h"
#include "partexa/app/main_window.h"
#include "partexa/dialogs/link_label.h"
#include "partexa/dialogs/password_dialog.h"
#include "partexa/dialogs/template.h"
#include "partexa/resources/resources.h"

using namespace partexa;
using namespace partexa::app;
using partexa::app::testing::AnswerNextModal;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with known content or check for emptiness first.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Any pixel of the button's face that has the transparent colour.
bool HasMagenta(const QImage& image) {
  // Colours are compared with their alpha, so only fully opaque magenta counts.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == QColor(255, 0, 255)) return true;
  return false;
}

// Records the folders the desktop is asked to show.
class FolderOpener : public QObject {
  Q_OBJECT

 public:
  // Kept in call order with repeats, since the test expects the same folder twice.
  QList<QUrl> Opened;

 public slots:
  // QDesktopServices finds this slot by its name, given as a string, so renaming it here means
  // changing that string too.
  void Open(const QUrl& url) { Opened << url; }
};

}  // namespace

// QtTest runs the private slots in order, with a _data slot supplying the rows for the test of the
// same name. Tests of modal dialogs share one pattern: arm AnswerNextModal, make the call that
// blocks, then check what the lambda stored, because a failed check inside the lambda ends the
// lambda and not the test.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Shared by the tests, so a help file written here by one of them is still there for those that
  // follow.
  QTemporaryDir temp_;
  // Ends in a slash, the form in which the tests hand a folder to the window and to
  // EnsureHelpFile.
  std::string Folder() const { return temp_.path().toStdString() + "/"; }

 private slots:
  void initTestCase() { InitResources(); }

  // The window is never shown here, so the state is read through isEnabled and isHidden. isVisible
  // would be false for every control.
  void startUpState() {
    TMainWindow w(Folder());
    QCOMPARE(w.windowTitle(), QString("Partexa v0.1"));
    QCOMPARE(w.minimumSize(), w.maximumSize());  // fixed size
    QVERIFY(!w.windowIcon().isNull());

    // The classic window, one row taller for the recovery pieces.
    const auto units = ui::DialogUnits::ForFont(w.font());
    // Dialog units depend on the font, so the expected pixels are worked out from the window's own
    // font and the test holds on machines with other font metrics.
    QCOMPARE(w.size(), QSize(units.X(264), units.Y(157)));
    QCOMPARE(w.Control(kIdSplit)->geometry(), units.ToPixels(199, 26, 59, 20));
    QCOMPARE(w.Control(kIdProgress)->geometry(), units.ToPixels(7, 133, 252, 6));
    auto* recovery = qobject_cast<QCheckBox*>(w.Control(kIdRecovery));
    QVERIFY(recovery && !recovery->isChecked() && recovery->isEnabled());
    QCOMPARE(recovery->text(), QString::fromUtf8("Piezas de recuperación"));
    auto* percent = qobject_cast<QSpinBox*>(w.Control(kIdRecoveryPercent));
    // The percentage waits for the recovery box to be ticked, though it already holds its default
    // of 10.
    QVERIFY(percent && !percent->isEnabled());
    QCOMPARE(percent->value(), 10);
    QCOMPARE(percent->minimum(), 1);
    QCOMPARE(percent->maximum(), 100);
    QCOMPARE(percent->suffix(), QString(" %"));
    auto* cancel = qobject_cast<QPushButton*>(w.Control(kIdCancel));
    QVERIFY(cancel && !cancel->isEnabled() && !cancel->isHidden());
    QCOMPARE(cancel->text(), QString("Cancelar"));
    // Every control inside the window.
    for (auto a = w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly); QWidget* c : a) {
      QVERIFY2(w.rect().contains(c->geometry()), qPrintable(c->objectName()));
    }

    auto* size = qobject_cast<QComboBox*>(w.Control(kIdSize));
    // Editable but disabled, because the diskette size is the one chosen at start. Choosing the
    // custom size enables it.
    QVERIFY(size && size->isEditable() && !size->isEnabled());
    QCOMPARE(size->currentText(), QString("1.38"));
    QCOMPARE(size->count(), 10);
    QCOMPARE(size->lineEdit()->maxLength(), 8);
    auto* level = qobject_cast<QComboBox*>(w.Control(kIdLevel));
    QVERIFY(level && !level->isEditable() && level->isEnabled());
    QCOMPARE(level->currentText(), QString("Compresion Normal"));
    auto* password = qobject_cast<QLineEdit*>(w.Control(kIdPassword));
    QCOMPARE(password->maxLength(), 16);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(!qobject_cast<QLineEdit*>(w.Control(kIdPath))->isReadOnly());  // takes a typed path
    QVERIFY(qobject_cast<QRadioButton*>(w.Control(kIdDiskette))->isChecked());
    // These depend on a choice not yet made: the password controls on compression, the size
    // controls on the custom size.
    for (int id : {kIdAddPassword, kIdPassword, kIdShowPassword, kIdSizeHelp, kIdSize})
      QVERIFY2(!w.Control(id)->isEnabled(), qPrintable(QString::number(id)));
    QVERIFY(w.Control(kIdCompress)->isEnabled());
    QVERIFY(!qobject_cast<QCheckBox*>(w.Control(kIdCompress))->isChecked());
    QCOMPARE(qobject_cast<QProgressBar*>(w.Control(kIdProgress))->value(), 0);
    for (int id : {kIdBrowse, kIdSizeHelp, kIdSplit, kIdJoin, kIdHelp, kIdStatus})
      QVERIFY(w.Control(id)->font().bold());
    QCOMPARE(w.Control(kIdStatus)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(qobject_cast<QLabel*>(w.Control(kIdWebLink))->text(), QString("https://partexa.example.org"));
  }

  void toolTips_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("tip");
    // The casts give the value the exact type of the int column, which QtTest checks for each row.
    QTest::newRow("...") << int(kIdBrowse) << "Buscar Archivo";
    QTest::newRow("?") << int(kIdSizeHelp) << "Ayuda sobre metricas de almacenaje";
    QTest::newRow("ver") << int(kIdShowPassword) << QString::fromUtf8("Ver contraseña");
    QTest::newRow("link") << int(kIdWebLink) << "Visita mi magriguera. :-p";
    QTest::newRow("Dividir") << int(kIdSplit) << "Dividir archivos";
    QTest::newRow("Unir") << int(kIdJoin) << "Unir archivos";
    QTest::newRow("Ayuda") << int(kIdHelp) << "Ayuda de Partexa";
  }
  void toolTips() {
    QFETCH(int, id);
    QFETCH(QString, tip);
    TMainWindow w(Folder());
    QCOMPARE(w.Control(id)->toolTip(), tip);
  }

  // The picture stays on the face, its magenta never shows, pressed or not.
  void pictureButtons_data() {
    QTest::addColumn<int>("id");
    QTest::newRow("Dividir") << int(kIdSplit);
    QTest::newRow("Unir") << int(kIdJoin);
    QTest::newRow("Ayuda") << int(kIdHelp);
  }
  void pictureButtons() {
    QFETCH(int, id);
    TMainWindow w(Folder());
    w.show();
    // The window must really be on screen before focus, presses and grabs are tried on its
    // buttons.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* button = dynamic_cast<TPictureButton*>(w.Control(id));
    QVERIFY(button && !button->Picture().isNull());
    // Without this the mouse release and the space key would run the command, which could open a
    // dialog with nobody to answer it.
    QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);  // only the face matters
    const QImage picture = button->Picture().toImage();
    // A pixel of the picture that is not transparent must reach the face.
    QPoint solid(-1, -1);
    // The break leaves just the inner loop, so the outer one also stops as soon as a point is
    // found. If the picture has no opaque pixel, solid stays at -1 and the next check fails.
    for (int y = 0; y < picture.height() && solid.x() < 0; ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (picture.pixelColor(x, y).alpha() == 255 && picture.pixelColor(x, y) != QColor(255, 0, 255)) {
          solid = QPoint(x, y);
          break;
        }
    QVERIFY(solid.x() >= 0);
    const QColor expected = picture.pixelColor(solid);
    // The phases build on each other: "released" ends the press begun in the phase before, and
    // "key" holds the space bar down while the face is grabbed and lets it go afterwards.
    for (const char* phase : {"idle", "pressed", "released", "key"}) {
      if (QByteArray(phase) == "pressed") QTest::mousePress(button, Qt::LeftButton);
      if (QByteArray(phase) == "released") QTest::mouseRelease(button, Qt::LeftButton);
      if (QByteArray(phase) == "key") {
        button->setFocus();
        QTest::keyPress(button, Qt::Key_Space);
      }
      const QImage face = button->grab().toImage();
      // The picture's position is asked for anew in each phase, so the face may shift the picture
      // while pressed, provided the same pixel arrives with it.
      QCOMPARE(face.pixelColor(button->PictureAt() + solid), expected);
      QVERIFY2(!HasMagenta(face), phase);
      if (QByteArray(phase) == "key") QTest::keyRelease(button, Qt::Key_Space);
    }
  }

  // Hover: the underline follows a flag that starts set; the colour follows
  // the pointer.
  void linkHover_data() {
    QTest::addColumn<QString>("moves");  // e (enter) / l (leave)
    QTest::addColumn<bool>("underlined");
    QTest::addColumn<bool>("blue");
    // An enter underlines the link only after an earlier leave: "e" alone turns it blue without a
    // line, "le" gives both, and a further leave takes both away.
    QTest::newRow("start") << "" << false << false;
    QTest::newRow("onto the link") << "le" << true << true;
    QTest::newRow("onto and off") << "lel" << false << false;
    QTest::newRow("enter before any leave") << "e" << false << true;
  }
  void linkHover() {
    QFETCH(QString, moves);
    QFETCH(bool, underlined);
    QFETCH(bool, blue);
    TMainWindow w(Folder());
    ui::TLinkLabel* link = w.WebLink();
    // Calls the hover handler directly, so the result does not depend on where the real pointer
    // is.
    for (QChar m : moves) link->PointerOver(m == u'e');
    QCOMPARE(link->font().underline(), underlined);
    QCOMPARE(link->palette().color(QPalette::WindowText),
             blue ? QColor(0, 0, 255) : QColor(0, 0, 0));
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
  }

  // Covers the first start, which writes the built-in text, and a later one, which finds a file
  // already in place.
  void helpFileWrittenOnceAndSafely() {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    const QString path = dir.filePath("pxhelp.hlp");
    QCOMPARE(EnsureHelpFile(folder), path.toStdString());
    QCOMPARE(ReadAll(path), BuiltInHelp());
    struct stat st {};
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be read and write
    // for the owner and nothing for group or others.
    QCOMPARE(int(st.st_mode & 0777), 0600);

    // A second start leaves a different file alone and shows it.
    {
      // Leaves a file with different content and just one topic, so that both keeping the file and
      // filling in for a missing topic can be seen.
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write("<!--topic 101-->mine<!--/topic-->");
    }
    EnsureHelpFile(folder);
    QCOMPARE(ReadAll(path), QByteArray("<!--topic 101-->mine<!--/topic-->"));
    QCOMPARE(ReadHelpTopic(path.toStdString(), 101), QString("mine"));
    // Topic 102 is not in the shortened file, so its text has to come from the built-in help.
    QVERIFY(ReadHelpTopic(path.toStdString(), 102).contains("Agradecimientos"));  // built in
    // A working file left next to the help file would make this count 2.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // nothing left beside it
  }

  // A symbolic link already stands where the help file belongs. Writing must not reach its target,
  // and reading must show the built-in topic in place of the target's text.
  void plantedLinkIsNeitherFollowedNorShown() {
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere.html");
    {
      QFile f(target);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("<!--topic 101-->planted<!--/topic-->");
    }
    // The link has to be there before EnsureHelpFile runs, so that it meets the name already
    // taken.
    const QString path = dir.filePath("pxhelp.hlp");
    QVERIFY(QFile::link(target, path));
    EnsureHelpFile(dir.path().toStdString() + "/");
    QCOMPARE(ReadAll(target), QByteArray("<!--topic 101-->planted<!--/topic-->"));  // not written through
    const QString shown = ReadHelpTopic(path.toStdString(), 101);
    QVERIFY(!shown.contains("planted"));
    QVERIFY(shown.contains("(un Diskette)"));
  }

  void helpTopicTexts_data() {
    QTest::addColumn<int>("context");
    QTest::addColumn<QString>("text");
    const auto u = [](const char* s) { return QString::fromUtf8(s); };
    // One row per phrase, so a failure names the sentence that is missing and not just the topic.
    QTest::newRow("102 title") << 102 << "Partexa v0.1";
    QTest::newRow("102 purpose")
        << 102 << u("Partexa es un utilitario para dividir y/o comprimir archivos en bloques mas pequeños.");
    QTest::newRow("102 step 1") << 102 << "Paso 1.- Elija un archivo";
    QTest::newRow("102 step 2") << 102
                                << "Paso 2.- Si desea que los bloques sean comprimidos, checkee \"Comprimir\" "
                                   "[a].- Escoja el tipo de compresion a la q sometera al archivo.";
    QTest::newRow("102 step 3") << 102
                                << u("Paso 3.- Si desea incluir una contraseña checkee \"Agregar Password\" "
                                     "(maximo 16 caracteres)");
    QTest::newRow("102 step 4") << 102
                                << u("Paso 4.- Elija o ingrese el tamaño que tendran los bloques(Relaciones).");
    QTest::newRow("102 thanks") << 102 << "Agradecimientos";
    QTest::newRow("101 intro")
        << 101
        << u("Las entradas de cantidad de MegaBytes para la division de un archivo deben ser dadas en MB "
             "(MegaBytes), e aqui una pequeña lista de correspondencias:");
    QTest::newRow("101 quarter") << 101 << "[*] 0.36 MB --> (1/4 Diskette)";
    QTest::newRow("101 half") << 101 << "[*] 0.72 MB --> (1/2 Diskette)";
    QTest::newRow("101 one") << 101 << "[*] 1.00 MB --> 1024 KB";
    QTest::newRow("101 diskette") << 101 << "[*] 1.38 MB --> (un Diskette)";
    // Today's sizes, after the classic lines.
    QTest::newRow("101 CD") << 101 << "[*] CD --> 700 MB (un CD)";
    // Both figures describe one size: 4,700,000,000 bytes divided by 1,073,741,824 is about 4.38.
    QTest::newRow("101 DVD") << 101 << "[*] DVD --> 4.38 GB, es decir 4.700.000.000 bytes (un DVD)";
    QTest::newRow("101 FAT32") << 101 << u("[*] FAT32 --> 4 GB menos 1 byte");
    QTest::newRow("101 units") << 101 << "(512K, 100M, 1.5G)";
    QTest::newRow("102 recovery") << 102 << u("Piezas de recuperación");
  }
  void helpTopicTexts() {
    QFETCH(int, context);
    QFETCH(QString, text);
    QTextDocument doc;
    doc.setHtml(TopicFromHelp(BuiltInHelp(), context));
    // Compares what a reader sees, not the markup: the HTML is rendered to text and runs of spaces
    // and line breaks become one space, so a phrase wrapped in the source still matches.
    const QString plain = doc.toPlainText().simplified().replace(QChar(0xA0), u' ').simplified();
    QVERIFY2(plain.contains(text), qPrintable(plain));
  }

  // The help window and the popup do not block, so they are examined right after the call that
  // opens them, without AnswerNextModal.
  void helpWindowAndPopup() {
    TMainWindow w(Folder());
    EnsureHelpFile(Folder());
    w.Logic().HandleCommand(kIdHelp);
    QVERIFY(w.Help().Window() && w.Help().Window()->isVisible());
    auto* browser = w.Help().Window()->findChild<QTextBrowser*>();
    QVERIFY(browser->toHtml().contains("Relaciones"));
    // Raises the browser's signal directly, which spares the test from finding the link's position
    // on screen.
    emit browser->anchorClicked(QUrl("topic:101"));  // the link "Relaciones"
    QVERIFY(w.Help().Popup() && w.Help().Popup()->isVisible());
    QVERIFY(w.Help().Popup()->findChild<QLabel*>()->text().contains("(1/4 Diskette)"));
    // Closed first, so that the last check proves "?" opened a popup and does not just find the
    // earlier one still up.
    w.Help().Popup()->close();
    w.Logic().HandleCommand(kIdSizeHelp);  // "?"
    QVERIFY(w.Help().Popup() && w.Help().Popup()->isVisible());
  }

  void passwordDialog_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");  // ok / cancel / close
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ok") << "secreto" << "ok" << true << "secreto";
    // OK on an empty field is an answer, an empty password. Cancel and closing the dialog give no
    // value at all, which is why answered has its own column.
    QTest::newRow("ok, empty") << "" << "ok" << true << "";
    QTest::newRow("non-ASCII") << QString::fromUtf8("año") << "ok" << true << QString::fromUtf8("año");
    // Of 300 characters typed, 255 come back and the rest are dropped without refusing the answer.
    QTest::newRow("only 255 characters read") << QString(300, u'x') << "ok" << true << QString(255, u'x');
    QTest::newRow("cancel") << "secreto" << "cancel" << false << "";
    QTest::newRow("closed") << "secreto" << "close" << false << "";
  }
  void passwordDialog() {
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(bool, answered);
    QFETCH(QString, expected);
    ui::TPasswordDialog prompt;
    QString title;
    AnswerNextModal([&](QWidget* modal) {
      title = modal->windowTitle();
      // The dialog's controls are found by object name, "control" followed by their number: 1001
      // is the edit field, 1 is OK and 2 is Cancel.
      auto* edit = modal->findChild<QLineEdit*>("control1001");
      // The field must have the focus when the dialog opens, so that the user can type at once.
      QVERIFY(edit && edit->hasFocus());
      QCOMPARE(edit->echoMode(), QLineEdit::Password);
      edit->insert(typed);  // as typed (keyClicks takes ASCII only)
      if (button == "close")
        modal->close();
      else
        modal->findChild<QPushButton*>(button == "ok" ? "control1" : "control2")->click();
    });
    // Blocks in the dialog's own event loop, where the timer armed above fires and presses the
    // button.
    const std::optional<std::string> got = prompt.Ask();
    QCOMPARE(title, QString("Password"));
    QCOMPARE(got.has_value(), answered);
    if (answered) QCOMPARE(QString::fromStdString(*got), expected);
  }

  // The real dialog: the strip under the file list, the filters, and a
  // typed name getting the default extension.
  void fileDialog_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("defaultExt");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("all files")
        << "Todos los Archivos (*.*)" << "" << QStringList{"a.D01", "b.d01", "c.txt", "noext"};
    QTest::newRow("piece sets, any case") << "Todos los PARTEXA (*.d01)" << "d01" << QStringList{"a.D01", "b.d01"};
  }
  // Drives the dialog from inside its own loop: notes how it looks and which files it lists, then
  // types a bare name and accepts it. The checks on those notes follow once Execute has returned.
  void fileDialog() {
    QFETCH(QString, filter);
    QFETCH(QString, defaultExt);
    QFETCH(QStringList, shown);
    QTemporaryDir dir;
    for (const char* name : {"a.D01", "b.d01", "c.txt", "noext"}) QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    ui::TDialogosComunes files;
    const QString pattern = filter.section('(', 1).chopped(1);
    // The filter is a list of description and pattern, each ended by a null, with one more null to
    // close the list. The nulls are added as characters because a string literal would stop at the
    // first one.
    files.Filter = filter.toStdString() + '\0' + pattern.toStdString() + '\0' + '\0';
    files.Title = "Abrir Archivo";
    files.InitialDir = dir.path().toStdString();
    files.DefaultExt = defaultExt.toStdString();
    files.FileName = pattern == "*.*" ? "*.*" : "";

    QStringList seen;
    bool stripShown = false;
    bool centred = false;
    AnswerNextModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      QVERIFY(dialog);
      QCOMPARE(dialog->windowTitle(), QString("Abrir Archivo"));
      auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
      QCOMPARE(types->currentText(), filter);  // the description as given, once
      QWidget* strip = dialog->findChild<QWidget*>("DLGTOOL");
      // Starts with the null test, so the labels are looked up only when the strip exists. The
      // width test makes sure the mail address is not cut off.
      stripShown = strip && strip->isVisible() &&
                   strip->findChild<QLabel*>("control1002")->text() == "Programmer :" &&
                   strip->findChild<QLabel*>("control1003")->text() == "E-mail :" &&
                   strip->findChild<QLabel*>("control1001")->text() == "equipo@partexa.example.org" &&
                   strip->findChild<QLabel*>("control1001")->width() >=
                       strip->findChild<QLabel*>("control1001")->sizeHint().width();
      const QRect screen = dialog->screen()->geometry();
      // Within the few pixels a frame or a late layout pass may add.
      centred = qAbs(dialog->frameGeometry().center().x() - screen.center().x()) <= 4 &&
                qAbs(dialog->frameGeometry().center().y() - screen.center().y()) <= 4;
      auto* list = dialog->findChild<QListView*>("listView");
      // The file model fills itself in the background, so the list may be empty at first. The test
      // waits for a first row, then a little longer for the others to arrive.
      QTRY_VERIFY(list->model()->rowCount(list->rootIndex()) > 0);
      QTest::qWait(50);
      for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
        seen << list->model()->index(r, 0, list->rootIndex()).data().toString();
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      // A name without an extension: with "d01" as the default it must come back as typed.d01,
      // without a default as plain typed, in both cases with the folder in front.
      name->setText("typed");
      QTest::keyClick(name, Qt::Key_Return);
    });
    QVERIFY(files.Execute(ui::kOpenDialogFlags));
    // The order in the dialog is not under test. Sorting brings the names into the order used in
    // the table.
    seen.sort();
    QCOMPARE(seen, shown);
    QVERIFY(stripShown);
    QVERIFY(centred);
    QCOMPARE(QString::fromStdString(files.FileName),
             dir.filePath(defaultExt.isEmpty() ? "typed" : "typed." + defaultExt));
  }

  // Cancelling has to return false and leave the name given beforehand untouched, so a caller can
  // go on using it.
  void cancelledFileDialogKeepsTheName() {
    ui::TDialogosComunes files;
    files.FileName = "kept";
    AnswerNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    QVERIFY(!files.Execute(ui::kOpenDialogFlags));
    QCOMPARE(files.FileName, std::string("kept"));
  }

  // "Dividir" with no file, clicked on the window: one warning box.
  void messageBoxOnTheWindow() {
    TMainWindow w(Folder());
    w.show();
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    AnswerNextModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box);
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->accept();
    });
    // Returns only after the warning has been accepted, so the values stored by the lambda are
    // ready to check.
    qobject_cast<QPushButton*>(w.Control(kIdSplit))->click();
    QCOMPARE(caption, QString("Mensaje"));
    QCOMPARE(text, QString("Debe abrir un archivo para dividirlo."));
    QCOMPARE(icon, QMessageBox::Warning);
    // After the warning the button must be usable again, so that the user can open a file and
    // retry.
    QVERIFY(w.Control(kIdSplit)->isEnabled());
  }

  // The report of a 208-piece split: a box no taller than the screen, its
  // text scrolling and its OK button in view.
  void longReportFitsTheScreen() {
    TMainWindow w(Folder());
    w.show();
    std::string report = "La division concluyo CORRECTAMENTE.\r\rArchivo : big.iso\rBLOQUES :\r";
    for (int i = 1; i <= 208; ++i) report += "   Bloque(" + std::to_string(i) + ") big.iso.D" + std::to_string(i) + "\r";
    // Set at the end of the lambda. A failed check inside it, or a dialog that never came, leaves
    // this false and fails the test outside.
    bool checked = false;
    AnswerNextModal([&](QWidget* modal) {
      const QRect screen = modal->screen()->availableGeometry();
      QVERIFY(modal->frameGeometry().height() <= screen.height());
      auto* text = modal->findChild<QPlainTextEdit*>();
      QVERIFY(text);
      QVERIFY(text->toPlainText().contains(QStringLiteral("Bloque(208)")));
      // A scroll bar has a maximum above 0 only when the text is taller than the view.
      QVERIFY(text->verticalScrollBar()->maximum() > 0);  // it scrolls
      auto* buttons = modal->findChild<QDialogButtonBox*>();
      QVERIFY(buttons);
      QAbstractButton* ok = buttons->button(QDialogButtonBox::Ok);
      QVERIFY(ok && ok->isVisible());
      // The button sits inside the button box, so its corner is first mapped to the dialog's
      // coordinates. Its own geometry could not be compared with the dialog's rect.
      QVERIFY(modal->rect().contains(QRect(ok->mapTo(modal, QPoint(0, 0)), ok->size())));
      checked = true;
      ok->click();
    });
    w.ShowMessage(report, "Informe", MessageIcon::Information);
    QVERIFY(checked);

    // A long warning (the bad pieces of a set beyond repair) scrolls the
    // same way and keeps its warning icon.
    std::string warning = "No se puede unir los archivo por que falta un archivo.\r\rPiezas defectuosas :\r";
    for (int i = 1; i <= 60; ++i) warning += "  big.iso.D" + std::to_string(i) + ": falta\r";
    // Cleared again, or the true from the first report would hide a second dialog whose checks did
    // not finish.
    checked = false;
    AnswerNextModal([&](QWidget* modal) {
      QVERIFY(modal->frameGeometry().height() <= modal->screen()->availableGeometry().height());
      auto* text = modal->findChild<QPlainTextEdit*>();
      QVERIFY(text && text->toPlainText().contains(QStringLiteral("big.iso.D60: falta")));
      auto* picture = modal->findChild<QLabel*>(QStringLiteral("messageIcon"));
      QVERIFY(picture);
      // The standard icon is drawn at the size of the picture shown, since images of different
      // sizes would not compare equal.
      const QPixmap expected =
          modal->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(picture->pixmap().size());
      QCOMPARE(picture->pixmap().toImage(), expected.toImage());
      checked = true;
      modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    w.ShowMessage(warning, "Mensaje", MessageIcon::Warning);
    QVERIFY(checked);
  }

  // The bar shows its percentage.
  void progressBarShowsPercentage() {
    TMainWindow w(Folder());
    auto* bar = qobject_cast<QProgressBar*>(w.Control(kIdProgress));
    QVERIFY(bar && bar->isTextVisible());
    w.SetProgress(42);
    QCOMPARE(bar->text(), QStringLiteral("42%"));
  }

  // The user's choices come back at the next start, from the configuration
  // folder; a password never goes there, and a value that makes no sense
  // is left out.
  void settingsRoundTrip() {
    QTemporaryDir config;
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Sends the user's settings to a temporary folder. This must come before any QSettings is
    // made, because existing ones keep their path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    // A guard and not a last line, since a failed check returns early and the tests that follow
    // would go on using the temporary folder.
    const auto restore = qScopeGuard([&] { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home); });
    QTemporaryDir files;
    const QString chosen = files.filePath("video.avi");
    QFile(chosen).open(QIODevice::WriteOnly);
    {
      // In a scope of its own, so that the window and its settings are gone before the file is
      // read.
      TMainWindow w(Folder(), nullptr, UserSettings());
      w.show();
      // The first start: the classic defaults.
      QVERIFY(qobject_cast<QRadioButton*>(w.Control(kIdDiskette))->isChecked());
      // The order follows what enables what: the custom size opens the size field, and
      // compression, ticked further down, makes the password box available.
      qobject_cast<QRadioButton*>(w.Control(kIdCustomSize))->click();
      qobject_cast<QComboBox*>(w.Control(kIdSize))->setEditText("100M");
      qobject_cast<QCheckBox*>(w.Control(kIdCompress))->click();
      qobject_cast<QComboBox*>(w.Control(kIdLevel))->setCurrentIndex(4);  // "Compresión moderna: normal"
      qobject_cast<QCheckBox*>(w.Control(kIdRecovery))->click();
      qobject_cast<QSpinBox*>(w.Control(kIdRecoveryPercent))->setValue(25);
      qobject_cast<QCheckBox*>(w.Control(kIdAddPassword))->click();
      qobject_cast<QLineEdit*>(w.Control(kIdPassword))->insert("s3creto");
      // Opening a file is what gives the window a folder to remember. The second window must
      // report files.path().
      w.Logic().OpenFile(chosen.toStdString());
      QVERIFY(w.close());
    }
    const QString file = config.filePath("partexa/partexa.conf");
    const QByteArray kept = ReadAll(file);
    // Checked before the search for the password, which an absent or empty file would pass without
    // proving anything.
    QVERIFY2(!kept.isEmpty(), qPrintable(file));
    QVERIFY(!kept.contains("s3creto"));
    {
      TMainWindow w(Folder(), nullptr, UserSettings());
      QVERIFY(qobject_cast<QRadioButton*>(w.Control(kIdCustomSize))->isChecked());
      QVERIFY(w.Control(kIdSize)->isEnabled() && w.Control(kIdSizeHelp)->isEnabled());
      QCOMPARE(qobject_cast<QComboBox*>(w.Control(kIdSize))->currentText(), QString("100M"));
      QVERIFY(qobject_cast<QCheckBox*>(w.Control(kIdCompress))->isChecked());
      QVERIFY(w.Control(kIdAddPassword)->isEnabled());
      // Both the password and the tick that asks for one are forgotten, though compression itself
      // comes back.
      QVERIFY(!qobject_cast<QCheckBox*>(w.Control(kIdAddPassword))->isChecked());
      QCOMPARE(qobject_cast<QLineEdit*>(w.Control(kIdPassword))->text(), QString());
      QCOMPARE(qobject_cast<QComboBox*>(w.Control(kIdLevel))->currentIndex(), 4);
      QVERIFY(qobject_cast<QCheckBox*>(w.Control(kIdRecovery))->isChecked());
      QCOMPARE(qobject_cast<QSpinBox*>(w.Control(kIdRecoveryPercent))->value(), 25);
      QVERIFY(w.Control(kIdRecoveryPercent)->isEnabled());
      QCOMPARE(QString::fromStdString(w.Setting(settings::kFolder)), files.path());
    }
    {
      // The scope ends before the next window is made, and the destructor of QSettings writes the
      // changed values to the file.
      QSettings damaged(file, QSettings::NativeFormat);
      // Level 7 and 0 percent are the values to be left out. The window must then start with level
      // index 1 and 10 percent, not with the 4 and 25 saved before.
      damaged.setValue(settings::kLevel, "7");
      damaged.setValue(settings::kRecoveryPercent, "0");
    }
    TMainWindow w(Folder(), nullptr, UserSettings());
    QCOMPARE(qobject_cast<QComboBox*>(w.Control(kIdLevel))->currentIndex(), 1);
    QCOMPARE(qobject_cast<QSpinBox*>(w.Control(kIdRecoveryPercent))->value(), 10);
  }

  // "Abrir carpeta" in a report, short or long, shows the folder.
  void reportOpensTheFolder() {
    TMainWindow w(Folder());
    w.show();
    FolderOpener opener;
    // Sends file URLs to the recorder, so no file manager is started by the test.
    QDesktopServices::setUrlHandler("file", &opener, "Open");
    // Runs before opener is destroyed, as it is declared after it, so the handler never points to
    // an object that is gone.
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
    std::string longReport = "La division concluyo CORRECTAMENTE.\r";
    for (int i = 1; i <= 40; ++i) longReport += "   Bloque(" + std::to_string(i) + ")\r";
    // The two lengths lead to different kinds of box, so the button is looked for by its text
    // among all buttons and not by the type of the dialog.
    for (const std::string& report : {std::string("La union concluyo CORRECTAMENTE."), longReport}) {
      bool pressed = false;
      AnswerNextModal([&](QWidget* modal) {
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>()) {
          if (b->text() == "Abrir carpeta") {
            pressed = true;
            // If the box stays open after this click, AnswerNextModal closes it and ShowReport can
            // return.
            b->click();
          }
        }
      });
      w.ShowReport(report, "/tmp/la carpeta");
      QVERIFY(pressed);
    }
    // One URL per report, in order, with the space in the path kept intact.
    QCOMPARE(opener.Opened, (QList<QUrl>{QUrl::fromLocalFile("/tmp/la carpeta"), QUrl::fromLocalFile("/tmp/la carpeta")}));
  }

  // After a wrong password the dialog says so below its buttons, in red;
  // without a notice it is the classic dialog.
  void passwordDialogSaysWhyItAsksAgain() {
    // One prompt serves both rounds, so the second also shows that an empty notice clears the one
    // set before.
    ui::TPasswordDialog prompt;
    for (const char* notice : {"El password ingresado es FALSO.\rLe quedan 2 intentos.", ""}) {
      prompt.SetNotice(notice);
      // Stays "none" when the label does not exist, which an empty label would not.
      QString shown = "none";
      bool fits = false;
      AnswerNextModal([&](QWidget* modal) {
        if (auto* label = modal->findChild<QLabel*>("control1004")) {
          shown = label->text();
          // The notice has to lie wholly inside the dialog, be red and begin below the bottom edge
          // of the OK button.
          fits = modal->rect().contains(label->geometry()) && label->palette().color(QPalette::WindowText) == QColor(255, 0, 0) &&
                 label->geometry().top() > modal->findChild<QPushButton*>("control1")->geometry().bottom();
        }
        modal->findChild<QPushButton*>("control2")->click();
      });
      QVERIFY(!prompt.Ask());
      if (*notice) {
        // The carriage return in the notice has to reach the label as a line feed.
        QCOMPARE(shown, QString("El password ingresado es FALSO.\nLe quedan 2 intentos."));
        QVERIFY(fits);
      } else {
        QCOMPARE(shown, QString("none"));
      }
    }
  }

  // Qt's own dialogs and buttons speak Spanish under a Spanish locale.
  void qtDialogsSpeakSpanish() {
    QVERIFY(LoadQtTranslations(QLocale(QLocale::Spanish, QLocale::Spain)));
    // Translators act on the whole application, so they are taken out again even if a check fails.
    // The tests that follow would otherwise meet Spanish texts from Qt.
    const auto remove = qScopeGuard([] {
      for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
      }
    });
    // Made after the translations are loaded, because the buttons get their texts when they are
    // created.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QString("Aceptar"));
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QString("Cancelar"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Ver en:"));
  }

  // Follows the chain of choices: compression enables the password box, and that enables the field
  // and the box that shows what is typed.
  void checkBoxesThroughTheWindow() {
    TMainWindow w(Folder());
    w.show();
    auto* compress = qobject_cast<QCheckBox*>(w.Control(kIdCompress));
    auto* add = qobject_cast<QCheckBox*>(w.Control(kIdAddPassword));
    auto* show = qobject_cast<QCheckBox*>(w.Control(kIdShowPassword));
    auto* password = qobject_cast<QLineEdit*>(w.Control(kIdPassword));
    compress->click();
    QVERIFY(add->isEnabled());
    add->click();
    QVERIFY(password->isEnabled() && show->isEnabled());
    show->click();
    // Showing the password changes just the echo mode of the field. The same widget goes on
    // holding the text.
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    qobject_cast<QRadioButton*>(w.Control(kIdCustomSize))->click();
    QVERIFY(w.Control(kIdSize)->isEnabled() && w.Control(kIdSizeHelp)->isEnabled());
    // Turning compression off undoes the whole chain in one step: the password box loses its tick
    // as well as being disabled, so it does not come back ticked later.
    compress->click();
    QVERIFY(!add->isChecked() && !add->isEnabled() && !password->isEnabled() && !show->isEnabled());
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
