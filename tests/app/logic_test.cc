// The main window's commands and checks, run against a stand-in window.
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>

#include "fake_ui.h"
#include "partexa/app/ids.h"
#include "partexa/app/main_window_logic.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"

using namespace partexa;
using namespace partexa::app;
using partexa::app::testing::FakeUi;

namespace {

// Piece-set operations that answer as told and record what they were asked.
class FakeOperations : public PieceSetOperations {
 public:
  QString Outcome = "ok";
  std::vector<SplitRequest> Splits;
  std::vector<std::string> Joins;
  std::function<void(ProgressSink*)> DuringSplit;
  std::function<void()> DuringJoin;
  std::vector<std::string> StalePieces;  // given with a split that succeeds
  const CancelToken* SplitCancel = nullptr;
  const CancelToken* JoinCancel = nullptr;

  static SplitOutcome SplitOutcomeOf(SplitResult result, const char* report) {
    SplitOutcome o;
    o.Result = result;
    o.Report = report;
    return o;
  }
  static JoinOutcome JoinOutcomeOf(JoinResult result, const char* report) {
    JoinOutcome o;
    o.Result = result;
    o.Report = report;
    return o;
  }

  SplitOutcome Split(const SplitRequest& request, ProgressSink* progress) override {
    Splits.push_back(request);
    SplitCancel = request.Cancel;
    if (DuringSplit) DuringSplit(progress);
    CheckCancel(request.Cancel);
    Throw();
    if (Outcome == "small") return SplitOutcomeOf(SplitFileTooSmall, "");
    if (Outcome == "large") return SplitOutcomeOf(SplitBlockTooLarge, "");
    if (Outcome == "odd") return SplitOutcomeOf(static_cast<SplitResult>(7), "x");
    SplitOutcome o = SplitOutcomeOf(SplitOk, "Informe de division\rlinea 2\r");
    o.StalePieces = StalePieces;
    return o;
  }
  JoinOutcome Join(const std::string& firstPiece, PasswordPrompt*, const CancelToken* cancel,
                   ProgressSink*) override {
    Joins.push_back(firstPiece);
    JoinCancel = cancel;
    if (DuringJoin) DuringJoin();
    CheckCancel(cancel);
    Throw();
    if (Outcome == "notset") return JoinOutcomeOf(JoinNotPieceSet, "");
    if (Outcome == "missing") return JoinOutcomeOf(JoinPieceMissing, "");
    if (Outcome == "unrepairable") return JoinOutcomeOf(JoinPieceMissing, "bad pieces:\r  /x/set.bin.D02: missing");
    if (Outcome == "rebuilt") {
      JoinOutcome o = JoinOutcomeOf(JoinOk, "Informe de union\r");
      o.Rebuilt = {"/x/set.bin.D02", "/x/set.bin.R01"};
      return o;
    }
    if (Outcome == "cancelled") return JoinOutcomeOf(JoinPasswordCancelled, "");
    if (Outcome == "wrong") return JoinOutcomeOf(JoinWrongPassword, "");
    if (Outcome == "right at the second try") {
      if (Joins.size() < 2) return JoinOutcomeOf(JoinWrongPassword, "");
    }
    return JoinOutcomeOf(JoinOk, "Informe de union");
  }

 private:
  void Throw() {
    if (Outcome == "io")
      throw PieceSetError(PieceSetError::Kind::Io, "/x/piece.D02", "/x/piece.D02: No space left on device");
    // A file the system refused, as the library reports it (worded by its
    // action), and as it would escape unconverted.
    if (Outcome == "file refused") {
      throw WordedError(PieceSetError::Kind::Io, "/x/piece.D02",
                        FileErrorWords(FileError("/x/piece.D02", ENOSPC, "write failed")));
    }
    if (Outcome == "raw file error") throw FileError("/x/set.bin.tmp", EXDEV, "cannot rename to /x/set.bin");
    if (Outcome == "damaged")
      throw PieceSetError(PieceSetError::Kind::DamagedData, "", "block 3: crc error");
    if (Outcome == "refused")
      throw PieceSetError(PieceSetError::Kind::Refused, "", "compression is not available");
  }
};

class NoPrompt : public PasswordPrompt {
 public:
  std::optional<std::string> Ask() override { return std::nullopt; }
};

// The stand-in window, its file dialog answered from a queue, and the logic.
struct Rig {
  QTemporaryDir dir;
  FakeUi ui;
  ui::TDialogosComunes files;
  NoPrompt prompt;
  FakeOperations operations;
  TMainWindowLogic logic{ui, files, prompt, operations};
  std::deque<std::optional<std::string>> answers;  // nullopt: the user cancels
  struct Seen {
    std::string Title, Filter, FileName, DefaultExt;
    uint32_t Flags;
  };
  std::vector<Seen> dialogs;

  Rig() {
    files.SetPresenter([this](ui::TDialogosComunes& d, uint32_t flags) -> bool {
      dialogs.push_back({d.Title, d.Filter, d.FileName, d.DefaultExt, flags});
      if (answers.empty()) return false;
      std::optional<std::string> a = answers.front();
      answers.pop_front();
      if (!a) return false;
      d.FileName = *a;
      return true;
    });
    logic.InitControls();
    ui.Events.clear();
    QFile(Path("source.bin")).open(QIODevice::WriteOnly);
    QFile(Path("set.bin.D01")).open(QIODevice::WriteOnly);
  }
  QString Path(const QString& name) const { return dir.filePath(name); }

  // Runs "verb:argument" steps separated by ';'.
  void Run(const QString& steps) {
    for (const QString& raw : steps.split(u';', Qt::SkipEmptyParts)) {
      const QString step = raw.trimmed();
      const QString verb = step.section(u':', 0, 0);
      const QString arg = step.section(u':', 1);
      if (verb == "answer") {
        answers.push_back(arg == "cancel" ? std::nullopt
                                          : std::optional<std::string>(
                                                arg.contains(u'/') || arg.isEmpty() || arg.startsWith(u' ')
                                                    ? arg.toStdString()
                                                    : Path(arg).toStdString()));
      } else if (verb == "click") {
        logic.HandleCommand(arg.toInt());
      } else if (verb == "tick") {  // the user flips a check box or picks a radio button
        const int id = arg.toInt();
        if (id == kIdCustomSize || id == kIdDiskette) {
          ui.C(kIdCustomSize).Checked = id == kIdCustomSize;
          ui.C(kIdDiskette).Checked = id == kIdDiskette;
        } else {
          ui.C(id).Checked = !ui.C(id).Checked;
        }
        logic.HandleCommand(id);
      } else if (verb == "size") {
        ui.C(kIdSize).Text = arg.toStdString();
      } else if (verb == "password") {
        ui.C(kIdPassword).Text = arg.toStdString();
      } else if (verb == "outcome") {
        operations.Outcome = arg;
      } else {
        QFAIL(qPrintable("unknown step " + step));
      }
    }
  }

  QStringList MessagesAsText() const {
    QStringList out;
    for (const auto& m : ui.Messages)
      out << QString::fromStdString(m.Caption) + "|" +
                 (m.Icon == MessageIcon::Warning ? "warning" : "information") + "|" +
                 QString::fromStdString(m.Text);
    return out;
  }
};

const QString kGoneSplit = "Mensaje|warning|El archivo \"%1\"\r\rNO EXISTE. asegurese de que el archivo no fue borrado.";
const QString kIllegal = QString::fromUtf8("Mensaje|warning|El valor de Tamaño de los bloques es ILEGAL.");
const QString kSplitReport = "Informe|information|Informe de division\rlinea 2\r";

}  // namespace

class LogicTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpState() {
    Rig rig;
    auto& c = rig.ui.Controls;
    for (int id : {kIdAddPassword, kIdPassword, kIdShowPassword, kIdSizeHelp, kIdSize})
      QVERIFY2(!c[id].Enabled, qPrintable(QString::number(id)));
    QVERIFY(c[kIdCompress].Enabled && !c[kIdCompress].Checked);
    QVERIFY(c[kIdDiskette].Checked && !c[kIdCustomSize].Checked);
    QCOMPARE(c[kIdPassword].MaxLength, 16);
    QCOMPARE(c[kIdSize].MaxLength, 8);
    QCOMPARE(c[kIdSize].Items, (std::vector<std::string>{"0.50", "1.00", "1.38", "2.00", "3.00"}));
    QCOMPARE(c[kIdSize].Text, std::string("1.38"));
    QCOMPARE(c[kIdLevel].Selected, 1);
    QCOMPARE(c[kIdLevel].Items.at(1), std::string("Compresion Normal"));
  }

  // Each row: the user's steps, then the messages shown (caption|icon|text,
  // %1 = the chosen path) and the block size the split was asked for
  // (-1: no split).
  void commandMessages_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<qint64>("blockSize");

    QTest::newRow("split, no file chosen")
        << "click:102" << QStringList{"Mensaje|warning|Debe abrir un archivo para dividirlo."}
        << qint64(-1);
    QTest::newRow("split, only blanks chosen")
        << "answer:   ;click:101;click:102"
        << QStringList{"Mensaje|warning|Debe abrir un archivo para dividirlo."} << qint64(-1);
    QTest::newRow("split, chosen file gone") << "answer:gone.bin;click:101;click:102"
                                             << QStringList{kGoneSplit} << qint64(-1);
    QTest::newRow("split, diskette") << "answer:source.bin;click:101;click:102"
                                     << QStringList{kSplitReport} << qint64(1447035);
    QTest::newRow("size 1.38 = diskette") << "answer:source.bin;click:101;tick:801;size:1.38;click:102"
                                          << QStringList{kSplitReport} << qint64(1447035);
    QTest::newRow("size 1,38 is illegal") << "answer:source.bin;click:101;tick:801;size:1,38;click:102"
                                          << QStringList{kIllegal} << qint64(-1);
    QTest::newRow("size . is zero, refused") << "answer:source.bin;click:101;tick:801;size:.;click:102"
                                             << QStringList{kIllegal} << qint64(-1);
    QTest::newRow("size 7") << "answer:source.bin;click:101;tick:801;size:7;click:102"
                            << QStringList{kSplitReport} << qint64(7340032);
    QTest::newRow("size 7.5, too large")
        << "answer:source.bin;click:101;tick:801;size:7.5;outcome:large;click:102"
        << QStringList{"Mensaje|warning|Disculpara Uds pero esta version\rno trabaja con " +
                       QString::fromUtf8("Tamaños") + " de bloques matores a 7MB"}
        << qint64(7864320);
    QTest::newRow("size 1e0") << "answer:source.bin;click:101;tick:801;size:1e0;click:102"
                              << QStringList{kSplitReport} << qint64(1048576);
    QTest::newRow("size with leading blank") << "answer:source.bin;click:101;tick:801;size: 2;click:102"
                                             << QStringList{kSplitReport} << qint64(2097152);
    QTest::newRow("size below 18 bytes")
        << "answer:source.bin;click:101;tick:801;size:0.00001;click:102" << QStringList{kIllegal}
        << qint64(-1);
    QTest::newRow("size of 2048 MB, an extended set")
        << "answer:source.bin;click:101;tick:801;size:2048;click:102" << QStringList{kSplitReport}
        << qint64(2147483648);
    QTest::newRow("size of 4095.99 MB") << "answer:source.bin;click:101;tick:801;size:4095.99;click:102"
                                        << QStringList{kSplitReport} << qint64(4294956810);
    QTest::newRow("size 1e6 MB") << "answer:source.bin;click:101;tick:801;size:1e6;click:102"
                                 << QStringList{kSplitReport} << qint64(1048576000000);
    QTest::newRow("negative size") << "answer:source.bin;click:101;tick:801;size:-1;click:102"
                                   << QStringList{kIllegal} << qint64(-1);
    QTest::newRow("empty password, split goes on")
        << "answer:source.bin;click:101;tick:301;tick:302;password:;click:102"
        << QStringList{QString::fromUtf8(
                           "Mensaje|information|No se tomara en cuenta su contraseña por estar vacia"),
                       kSplitReport}
        << qint64(1447035);
    QTest::newRow("split, file smaller than a block")
        << "answer:source.bin;click:101;outcome:small;click:102"
        << QStringList{QString::fromUtf8("Mensaje|warning|Tamaño del archivo es menor q el tamaño de "
                                         "los bloques.\rNo se puede Dividir")}
        << qint64(1447035);
    QTest::newRow("split, unknown result shows nothing")
        << "answer:source.bin;click:101;outcome:odd;click:102" << QStringList{} << qint64(1447035);
    QTest::newRow("split, I/O failure")
        << "answer:source.bin;click:101;outcome:io;click:102"
        << QStringList{"Mensaje|warning|No se pudo dividir el archivo por un error de lectura o "
                       "escritura.\rArchivo: \"/x/piece.D02\"\rDetalle: /x/piece.D02: No space left on device"}
        << qint64(1447035);
    QTest::newRow("split, refused before any work")
        << "answer:source.bin;click:101;outcome:refused;click:102"
        << QStringList{"Mensaje|warning|No se puede Dividir este archivo.\rDetalle: compression is "
                       "not available"}
        << qint64(1447035);

    QTest::newRow("join, chosen file gone") << "answer:gone.D01;click:103"
                                            << QStringList{"Mensaje|warning|El archivo \"%1\"\r\rNO EXISTE"}
                                            << qint64(-1);
    QTest::newRow("join, cancelled dialog") << "answer:cancel;click:103" << QStringList{} << qint64(-1);
    QTest::newRow("join ok") << "answer:set.bin.D01;click:103"
                             << QStringList{"Informe|information|Informe de union"} << qint64(-1);
    QTest::newRow("join after rebuilding pieces")
        << "answer:set.bin.D01;outcome:rebuilt;click:103"
        << QStringList{"Informe|information|Informe de union\r\rPiezas reconstruidas :\r   set.bin.D02\r   set.bin.R01\r"}
        << qint64(-1);
    QTest::newRow("join, pieces the recovery pieces cannot rebuild")
        << "answer:set.bin.D01;outcome:unrepairable;click:103"
        << QStringList{"Mensaje|warning|No se puede unir los archivo por que falta un archivo.\rRecuerde "
                       "colocar todos los archivos en la misma carpeta.\r\rbad pieces:\r  /x/set.bin.D02: missing"}
        << qint64(-1);
    QTest::newRow("join, not a piece set")
        << "answer:set.bin.D01;outcome:notset;click:103"
        << QStringList{"Mensaje|warning|El archivo no es valido.\rVerifique que sea un archivo "
                       "generado por Partexa v0.1"}
        << qint64(-1);
    QTest::newRow("join, piece missing")
        << "answer:set.bin.D01;outcome:missing;click:103"
        << QStringList{"Mensaje|warning|No se puede unir los archivo por que falta un archivo.\rRecuerde "
                       "colocar todos los archivos en la misma carpeta."}
        << qint64(-1);
    QTest::newRow("join, password cancelled")
        << "answer:set.bin.D01;outcome:cancelled;click:103"
        << QStringList{QString::fromUtf8("Mensaje|warning|El archivo posee contraseña fundida con la "
                                         "data.\rSin ella el proceso se detiene.")}
        << qint64(-1);
    QTest::newRow("join, wrong password") << "answer:set.bin.D01;outcome:wrong;click:103"
                                          << QStringList{"Mensaje|warning|El password ingresado es FALSO."}
                                          << qint64(-1);
    QTest::newRow("join, a file the system refused")
        << "answer:set.bin.D01;outcome:file refused;click:103"
        << QStringList{QString::fromUtf8("Mensaje|warning|No se pudo unir los archivos por un error de lectura o "
                                         "escritura.\rArchivo: \"/x/piece.D02\"\rDetalle: /x/piece.D02: falló la "
                                         "escritura: ") +
                       QString::fromUtf8(std::strerror(ENOSPC))}
        << qint64(-1);
    QTest::newRow("join, an unconverted file error")
        << "answer:set.bin.D01;outcome:raw file error;click:103"
        << QStringList{QString::fromUtf8("Mensaje|warning|No se pudo unir los archivos.\rDetalle: /x/set.bin.tmp: no "
                                         "se puede renombrar como /x/set.bin: ") +
                       QString::fromUtf8(std::strerror(EXDEV))}
        << qint64(-1);
    QTest::newRow("join, damaged data")
        << "answer:set.bin.D01;outcome:damaged;click:103"
        << QStringList{QString::fromUtf8("Mensaje|warning|No se pudo unir los archivos: los datos estan "
                                         "dañados.\rDetalle: block 3: crc error")}
        << qint64(-1);
  }

  void commandMessages() {
    QFETCH(QString, steps);
    QFETCH(QStringList, messages);
    QFETCH(qint64, blockSize);
    Rig rig;
    rig.Run(steps);
    const QString path = QString::fromStdString(rig.logic.SelectedPath());
    for (QString& m : messages) m.replace("%1", path);
    QCOMPARE(rig.MessagesAsText(), messages);
    if (blockSize < 0) {
      QVERIFY(rig.operations.Splits.empty());
    } else {
      QCOMPARE(rig.operations.Splits.size(), size_t(1));
      QCOMPARE(rig.operations.Splits[0].BlockSize, blockSize);
      QCOMPARE(rig.operations.Splits[0].SourcePath, rig.logic.SelectedPath());
      QVERIFY(rig.operations.Splits[0].Compress);  // always staged
    }
    // Whatever happened, the busy state is over.
    QCOMPARE(rig.ui.C(kIdStatus).Text, std::string());
    for (int id : {kIdBrowse, kIdSizeHelp, kIdSplit, kIdJoin, kIdHelp}) QVERIFY(rig.ui.C(id).Enabled);
  }

  void noFileChosenNeverReadsTheSize() {
    Rig rig;
    rig.Run("tick:801;size:junk;click:102");
    QCOMPARE(rig.ui.TextReads[kIdSize], 0);
  }

  // What the split is asked for: level index and password.
  void splitRequest_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("password");
    QTest::newRow("no compression: stored, level 0") << "" << 0 << "";
    QTest::newRow("compression normal") << "tick:301" << 8 << "";
    QTest::newRow("password") << "tick:301;tick:302;password:abc" << 8 << "abc";
    QTest::newRow("password box off: none")
        << "tick:301;tick:302;password:abc;tick:302" << 8 << "";
    QTest::newRow("compression off drops the password") << "tick:301;tick:302;password:abc;tick:301"
                                                        << 0 << "";
  }
  void splitRequest() {
    QFETCH(QString, steps);
    QFETCH(int, level);
    QFETCH(QString, password);
    Rig rig;
    rig.Run("answer:source.bin;click:101;" + steps + ";click:102");
    QCOMPARE(rig.operations.Splits.size(), size_t(1));
    QCOMPARE(int(rig.operations.Splits[0].LevelIndex), level);
    QCOMPARE(QString::fromStdString(rig.operations.Splits[0].Password.Str()), password);
  }

  // The list's six choices are the three PPM levels, then the three zstd
  // levels, whatever the order of the staging table.
  void levelFollowsTheList() {
    const uint8_t codes[] = {clPpmFast, clPpmNormal, clPpmMax, clZstdFast, clZstdNormal, clZstdMax};
    for (int choice = 0; choice < 6; ++choice) {
      Rig rig;
      rig.ui.C(kIdLevel).Selected = choice;
      rig.Run("answer:source.bin;click:101;tick:301;click:102");
      QCOMPARE(int(StagingLevelTable.at(rig.operations.Splits.at(0).LevelIndex)), int(codes[choice]));
      QCOMPARE(int(rig.operations.Splits.at(0).LevelIndex), choice + 7);
    }
    Rig rig;
    QCOMPARE(rig.ui.C(kIdLevel).Items.at(5), std::string("Compresión moderna: máxima"));
  }

  // Enabled (E) or not (-) and ticked (T) for 302, 202, 303, 104, 401, in
  // that order, after the steps.
  void enablingRules_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("state");
    QTest::newRow("start") << "" << "-- -- -- -- --";
    QTest::newRow("compress ticked") << "tick:301" << "E- -- -- -- --";
    QTest::newRow("password ticked") << "tick:301;tick:302" << "ET E- E- -- --";
    QTest::newRow("compress unticked clears the password box")
        << "tick:301;tick:302;tick:301" << "-- -- -- -- --";
    QTest::newRow("compress again does not tick it again")
        << "tick:301;tick:302;tick:301;tick:301" << "E- -- -- -- --";
    QTest::newRow("password unticked") << "tick:301;tick:302;tick:302" << "E- -- -- -- --";
    QTest::newRow("custom size") << "tick:801" << "-- -- -- E- E-";
    QTest::newRow("back to diskette") << "tick:801;tick:802" << "-- -- -- -- --";
    QTest::newRow("after a split ? is enabled also with diskette") << "click:102" << "-- -- -- E- --";
    QTest::newRow("after a join too") << "answer:cancel;click:103" << "-- -- -- E- --";
  }
  void enablingRules() {
    QFETCH(QString, steps);
    QFETCH(QString, state);
    Rig rig;
    rig.ui.C(kIdPassword).Text = "kept";
    rig.Run(steps);
    rig.ui.Messages.clear();
    QString seen;
    for (int id : {kIdAddPassword, kIdPassword, kIdShowPassword, kIdSizeHelp, kIdSize}) {
      if (!seen.isEmpty()) seen += ' ';
      seen += rig.ui.C(id).Enabled ? 'E' : '-';
      seen += rig.ui.C(id).Checked ? 'T' : '-';
    }
    QCOMPARE(seen, state);
    QCOMPARE(rig.ui.C(kIdPassword).Text, std::string("kept"));  // never cleared
  }

  void showPasswordTogglesEcho() {
    Rig rig;
    rig.Run("tick:301;tick:302;tick:303");
    QVERIFY(!rig.ui.C(kIdPassword).PasswordHidden);
    rig.Run("tick:303");
    QVERIFY(rig.ui.C(kIdPassword).PasswordHidden);
    QCOMPARE(rig.ui.Events.back(), std::string("focus 202"));
  }

  void busyDuringSplitAndProgressReachesTheBar() {
    Rig rig;
    rig.Run("answer:source.bin;click:101");
    rig.ui.Events.clear();
    bool checked = false;
    rig.operations.DuringSplit = [&](ProgressSink* sink) {
      QVERIFY(sink);
      for (int id : {kIdBrowse, kIdSizeHelp, kIdSplit, kIdJoin, kIdHelp})
        QVERIFY2(!rig.ui.C(id).Enabled, qPrintable(QString::number(id)));
      QCOMPARE(rig.ui.C(kIdStatus).Text, std::string("Procesando..."));
      for (int p : {0, 50, 100}) {
        sink->SetPosition(p);
        sink->Show();
      }
      checked = true;
    };
    rig.Run("click:102");
    QVERIFY(checked);
    const std::vector<std::string> expected{"bar 0",      "bar shown",   "bar 50",      "bar shown",
                                            "bar 100",    "bar shown",   "repaint 102", "repaint 103",
                                            "repaint 105"};
    QCOMPARE(rig.ui.Events, expected);
    QCOMPARE(rig.ui.C(kIdStatus).Text, std::string());
  }

  void fileDialogSettingsCarryOver() {
    Rig rig;
    rig.Run("answer:source.bin;click:101");
    rig.Run("answer:cancel;click:103");
    rig.Run("answer:cancel;click:101");
    QCOMPARE(rig.dialogs.size(), size_t(3));
    const std::string all("Todos los Archivos (*.*)\0*.*\0\0", 30);
    const std::string sets("Todos los PARTEXA (*.d01)\0*.d01\0\0", 33);
    QCOMPARE(rig.dialogs[0].Filter, all);
    QCOMPARE(rig.dialogs[0].FileName, std::string("*.*"));
    QCOMPARE(rig.dialogs[0].DefaultExt, std::string());
    QCOMPARE(rig.dialogs[0].Title, std::string("Abrir Archivo"));
    for (const auto& d : rig.dialogs) QCOMPARE(d.Flags, 0x880064u);
    QCOMPARE(rig.dialogs[1].Filter, sets);
    QCOMPARE(rig.dialogs[1].FileName, std::string());
    QCOMPARE(rig.dialogs[1].DefaultExt, std::string("d01"));
    // "..." leaves the extension that "Unir" set.
    QCOMPARE(rig.dialogs[2].DefaultExt, std::string("d01"));
    QCOMPARE(rig.dialogs[2].Filter, all);
    // Cancelling keeps the chosen file.
    QCOMPARE(rig.logic.SelectedPath(), rig.Path("source.bin").toStdString());
    QCOMPARE(rig.ui.C(kIdPath).Text, rig.logic.SelectedPath());
  }

  void joinTrimsTheChosenPath() {
    Rig rig;
    const std::string padded = "  " + rig.Path("set.bin.D01").toStdString() + " ";
    rig.answers.push_back(padded);
    rig.Run("click:103");
    QCOMPARE(rig.operations.Joins, std::vector<std::string>{rig.Path("set.bin.D01").toStdString()});
  }

  // A wrong password is asked again, three times in all, before the
  // classic message; a right one at a later try joins.
  void joinAsksForThePasswordUpToThreeTimes() {
    for (const char* outcome : {"wrong", "right at the second try"}) {
      Rig rig;
      rig.operations.Outcome = outcome;
      rig.Run("answer:set.bin.D01;click:103");
      const bool wrong = std::string(outcome) == "wrong";
      QCOMPARE(rig.operations.Joins.size(), std::size_t(wrong ? 3 : 2));
      QCOMPARE(rig.ui.Messages.size(), std::size_t(1));
      QCOMPARE(rig.ui.Messages[0].Text, std::string(wrong ? "El password ingresado es FALSO." : "Informe de union"));
    }
  }

  // Closing the window or Escape during work (AskToCancel): "Sí" cancels
  // the work through its token and the window is idle again without a
  // message; "No" lets it finish. Idle, nothing is asked.
  void cancelDuringWork_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("yes");
    QTest::newRow("split, Sí") << int(kIdSplit) << true;
    QTest::newRow("split, No") << int(kIdSplit) << false;
    QTest::newRow("join, Sí") << int(kIdJoin) << true;
    QTest::newRow("join, No") << int(kIdJoin) << false;
  }
  void cancelDuringWork() {
    QFETCH(int, command);
    QFETCH(bool, yes);
    Rig rig;
    rig.Run(command == kIdSplit ? "answer:source.bin;click:101" : "answer:set.bin.D01");
    QVERIFY(!rig.logic.Working());
    QVERIFY(!rig.logic.AskToCancel());
    QVERIFY(rig.ui.Questions.empty());

    bool asked = false;
    const auto during = [&] {
      QVERIFY(rig.logic.Working());
      rig.ui.Answers.push_back(yes);
      QCOMPARE(rig.logic.AskToCancel(), yes);
      const CancelToken* token = command == kIdSplit ? rig.operations.SplitCancel : rig.operations.JoinCancel;
      QVERIFY(token);
      QCOMPARE(token->Cancelled(), yes);
      asked = true;
    };
    rig.operations.DuringSplit = [&](ProgressSink*) { during(); };
    rig.operations.DuringJoin = during;
    rig.Run("click:" + QString::number(command));
    QVERIFY(asked);
    QCOMPARE(rig.ui.WorkRuns, 1);
    QCOMPARE(rig.ui.Questions, std::vector<std::string>{"Mensaje|¿Cancelar la operación en curso?"});
    if (yes) {
      QVERIFY(rig.ui.Messages.empty());
      QVERIFY(std::find(rig.ui.Events.begin(), rig.ui.Events.end(), "bar 0") != rig.ui.Events.end());
    } else {
      QCOMPARE(rig.ui.Messages.size(), std::size_t(1));
      QCOMPARE(rig.ui.Messages[0].Caption, std::string("Informe"));
    }
    QVERIFY(!rig.logic.Working());
    QCOMPARE(rig.ui.C(kIdStatus).Text, std::string());
    for (int id : {kIdBrowse, kIdSizeHelp, kIdSplit, kIdJoin, kIdHelp}) QVERIFY(rig.ui.C(id).Enabled);
  }

  // Pieces of an older, longer set of the same name are named after the
  // split's report, so that the user can remove them.
  void splitReportNamesStalePieces() {
    Rig rig;
    rig.operations.StalePieces = {"/x/source.bin.D04", "/x/source.bin.D05"};
    rig.Run("answer:source.bin;click:101;click:102");
    QCOMPARE(rig.MessagesAsText(),
             QStringList{kSplitReport + "\rQuedan bloques de un juego anterior mas largo con el mismo nombre.\r"
                                        "No son parte de este juego; puede borrarlos :\r"
                                        "   source.bin.D04\r   source.bin.D05\r"});
  }

  void browseResetsTheBarAndHelpAndLink() {
    Rig rig;
    rig.Run("answer:source.bin;click:101;click:104;click:105;click:901");
    const std::vector<std::string> expected{"select 201", "focus 201", "bar 0", "help 101", "help 102",
                                            "open https://partexa.example.org"};
    QCOMPARE(rig.ui.Events, expected);
  }
};

QTEST_MAIN(LogicTest)
#include "logic_test.moc"
