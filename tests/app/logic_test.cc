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

// QTest::addColumn and QFETCH keep values in a QVariant, which needs this for std::vector<int>;
// missingPieceIsNamed uses it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<int>)

using namespace partexa;
using namespace partexa::app;
using partexa::app::testing::FakeUi;

namespace {

// Piece-set operations that answer as told and record what they were asked.
class FakeOperations : public PieceSetOperations {
 public:
  // Keyword choosing how the next operations end, set by the "outcome:" step of Rig::Run. A word
  // that Split or Join does not know leads to its plain success, so "listed" changes nothing for a
  // join.
  QString Outcome = "ok";
  std::vector<SplitRequest> Splits;
  // Filled together with Splits, one entry per call, so the same index in both describes the same
  // split.
  std::vector<std::optional<RecoveryAmount>> Recoveries;
  std::vector<std::string> Joins;
  std::vector<JoinRequest> JoinRequests;
  // Compared as plain strings: an entry must be spelled as the logic passes the folder, for
  // example without a final slash.
  std::vector<std::string> Unwritable;  // folders CanWriteIn refuses
  // Runs inside the operation, after the request is recorded and before the token is looked at. A
  // test can observe the busy window here, or cancel and have the CheckCancel that follows notice
  // it.
  std::function<void(ProgressSink*)> DuringSplit;
  std::function<void()> DuringJoin;
  std::vector<std::string> StalePieces;  // given with a split that succeeds
  // Borrowed from the last request and not owned; the tests read the tokens from inside the hooks,
  // while the work is still running.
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

  // The order matters. The request is recorded first, so a split that then fails still counts: the
  // I/O failure row of commandMessages expects its block size in Splits. The hook, the cancel
  // check and the thrown errors follow, and only then is a result built.
  WindowSplitOutcome Split(const WindowSplit& split, ProgressSink* progress) override {
    const SplitRequest& request = split.Request;
    Splits.push_back(request);
    Recoveries.push_back(split.Recovery);
    SplitCancel = request.Cancel;
    if (DuringSplit) DuringSplit(progress);
    CheckCancel(request.Cancel);
    Throw();
    WindowSplitOutcome o;
    if (Outcome == "small") o.Split = SplitOutcomeOf(SplitFileTooSmall, "");
    if (Outcome == "large") o.Split = SplitOutcomeOf(SplitBlockTooLarge, "");
    // A value outside the results the logic words for the user; the matching row expects no
    // message at all for it.
    if (Outcome == "odd") o.Split = SplitOutcomeOf(static_cast<SplitResult>(7), "x");
    // A refused split returns here without pieces, stale pieces or recovery data, as nothing was
    // written.
    if (o.Split.Result != SplitOk) return o;
    // Lines end in \r, as in the reports the logic receives. Only "listed" has a "BLOQUES :"
    // heading, the place before which the logic puts its own lines; without one they go at the
    // end.
    o.Split = SplitOutcomeOf(SplitOk, Outcome == "listed" ? "Informe de division\rBLOQUES :\r   Bloque(1) x.D01\r"
                                                          : "Informe de division\rlinea 2\r");
    // The invented paths all lie in /x, the folder splitReportWithRecovery expects the report to
    // offer.
    o.Split.Pieces = {PieceFile{"/x/source.bin.D01", 100}};
    o.Split.StalePieces = StalePieces;
    // Filled only on request, so a split without recovery gives the logic nothing to report about
    // it.
    if (split.Recovery) {
      o.Protection.ChecksumPath = "/x/source.bin.sha256";
      o.Protection.RecoveryPaths = {"/x/source.bin.R01", "/x/source.bin.R02"};
    }
    // The split itself still succeeds and keeps the recovery paths set above, so the logic has
    // both a warning to show and a full report.
    if (Outcome == "unprotected") o.ProtectionFailure = "/x/source.bin.R01: no queda espacio";
    return o;
  }
  bool CanWriteIn(const std::string& folder) override {
    return std::find(Unwritable.begin(), Unwritable.end(), folder) == Unwritable.end();
  }
  // The prompt and the progress sink are ignored. A wrong password is therefore simulated per
  // call: every new try by the logic appears as one more entry in Joins.
  JoinOutcome Join(const JoinRequest& request, PasswordPrompt*, const CancelToken* cancel,
                   ProgressSink*) override {
    Joins.push_back(request.FirstPiecePath);
    JoinRequests.push_back(request);
    JoinCancel = cancel;
    if (DuringJoin) DuringJoin();
    CheckCancel(cancel);
    Throw();
    if (Outcome == "notset") return JoinOutcomeOf(JoinNotPieceSet, "");
    if (Outcome == "missing") return JoinOutcomeOf(JoinPieceMissing, "");
    // The same result as "missing" but with a report, which the logic has to put below its classic
    // sentence.
    if (Outcome == "unrepairable") return JoinOutcomeOf(JoinPieceMissing, "bad pieces:\r  /x/set.bin.D02: missing");
    if (Outcome == "rebuilt") {
      // Carries rebuilt pieces, a note and a "BLOQUES :" heading together, so one row can check
      // where each added part goes and in which order.
      JoinOutcome o = JoinOutcomeOf(JoinOk, "Informe de union\rBLOQUES :\r   set.bin.D01 Size : 0.01 MB\r");
      o.Rebuilt = {"/x/set.bin.D02", "/x/set.bin.R01"};
      o.Notes = {"una nota"};
      o.RebuiltPath = "/x/set.bin";
      return o;
    }
    if (Outcome == "cancelled") return JoinOutcomeOf(JoinPasswordCancelled, "");
    if (Outcome == "wrong") return JoinOutcomeOf(JoinWrongPassword, "");
    if (Outcome == "right at the second try") {
      // The current request is already in Joins: the first call sees a size of 1 and fails, the
      // second sees 2 and falls through to a successful join.
      if (Joins.size() < 2) return JoinOutcomeOf(JoinWrongPassword, "");
    }
    // A join into a chosen folder gets a report with an "Archivo" line and a heading, between
    // which the logic is expected to add where the file was saved.
    if (!request.OutputFolder.empty()) return JoinOutcomeOf(JoinOk, "Informe de union\rArchivo : set.bin\rBLOQUES :\r");
    return JoinOutcomeOf(JoinOk, "Informe de union");
  }

 private:
  // Returns quietly for a word it does not list, and the caller then goes on to choose a normal
  // result.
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
    // The path is empty here and for "refused", and the expected messages of both have only a
    // "Detalle" line; "io" gives a path and gets an "Archivo" line as well.
    if (Outcome == "damaged")
      throw PieceSetError(PieceSetError::Kind::DamagedData, "", "block 3: crc error");
    if (Outcome == "refused")
      throw PieceSetError(PieceSetError::Kind::Refused, "", "compression is not available");
  }
};

// Fills the logic's need for a prompt. FakeOperations::Join does not use it, and if asked it
// answers like a user who cancels.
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
  // Built from the four members above it, so it must stay declared after them: members are
  // constructed in order of declaration and destroyed in reverse.
  TMainWindowLogic logic{ui, files, prompt, operations};
  // Answers for the file dialog only. The yes/no questions and the folder dialog have their own
  // queues, ui.Answers and ui.Folders.
  std::deque<std::optional<std::string>> answers;  // nullopt: the user cancels
  // The dialog's properties as they were on opening, copied before an answer overwrites FileName.
  struct Seen {
    std::string Title, Filter, FileName, DefaultExt;
    uint32_t Flags;
  };
  std::vector<Seen> dialogs;

  Rig() {
    // Replaces the real file dialog. Each opening is recorded, then answered from the queue; an
    // empty queue and a nullopt both mean cancelled, and FileName is left alone in those cases.
    // The lambda keeps a pointer to this Rig, so a Rig has to stay where it was built.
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
    // Setting up the controls may leave events behind; clearing them lets a test compare the whole
    // list with what its own steps cause.
    ui.Events.clear();
    // Empty files are enough for the checks that a chosen file exists, because FakeOperations does
    // not open them. Each unnamed QFile closes at the end of its statement.
    QFile(Path("source.bin")).open(QIODevice::WriteOnly);
    QFile(Path("set.bin.D01")).open(QIODevice::WriteOnly);
  }
  QString Path(const QString& name) const { return dir.filePath(name); }

  // A real set NAME.D01 ... of `pieces` pieces, with the source left beside
  // it; each piece in `lost` removed.
  void MakeSet(const QString& name, int pieces, const std::vector<int>& lost = {}) {
    // The source is HeaderSize bytes short of `pieces` full blocks. For 5 pieces that is 500 bytes
    // minus the header, which leaves room for the header within the five blocks.
    const int block = 100;
    QFile source(Path(name));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(QByteArray(block * pieces - HeaderSize, 'x'));
    source.close();
    SplitRequest split;
    split.SourcePath = Path(name).toStdString();
    split.BlockSize = block;
    // This is the library's real split, not FakeOperations, because some tests need the logic to
    // read a true set from the disk. A failed check returns from this helper only; the calling
    // test goes on but is marked as failed.
    QCOMPARE(SplitFile(split, nullptr).Result, SplitOk);
    // The number is padded to two digits, so piece 3 gives ".D03".
    for (int piece : lost) QVERIFY(QFile::remove(Path(name + QString(".D%1").arg(piece, 2, 10, QChar(u'0')))));
  }

  // Runs "verb:argument" steps separated by ';'.
  void Run(const QString& steps) {
    // Empty steps are skipped, which lets a data row insert no steps at all between two
    // semicolons. A ';' cannot be part of an argument.
    for (const QString& raw : steps.split(u';', Qt::SkipEmptyParts)) {
      // The trim also takes blanks off the end of an argument: "answer:   " becomes an empty
      // answer, while "size: 2" keeps the blank before its digit.
      const QString step = raw.trimmed();
      const QString verb = step.section(u':', 0, 0);
      // Takes everything after the first colon, so an argument may itself contain colons.
      const QString arg = step.section(u':', 1);
      if (verb == "answer") {
        // The word "cancel" stands for a cancelled dialog. An empty text, one with a slash or one
        // starting with a blank is handed over unchanged; any other is taken as a file name in the
        // temporary folder.
        answers.push_back(arg == "cancel" ? std::nullopt
                                          : std::optional<std::string>(
                                                arg.contains(u'/') || arg.isEmpty() || arg.startsWith(u' ')
                                                    ? arg.toStdString()
                                                    : Path(arg).toStdString()));
      } else if (verb == "click") {
        // Identifiers are given as numbers, for example 102 for "Dividir" and 103 for "Unir". The
        // command goes straight to the logic, whether or not the control is enabled.
        logic.HandleCommand(arg.toInt());
      } else if (verb == "tick") {  // the user flips a check box or picks a radio button
        // The control changes first and the command follows, as with a real widget, since the
        // logic reads the new state while handling it. FakeUi has no groups, so choosing one radio
        // button has to clear the other here; a check box is simply flipped.
        const int id = arg.toInt();
        if (id == kIdCustomSize || id == kIdDiskette) {
          ui.C(kIdCustomSize).Checked = id == kIdCustomSize;
          ui.C(kIdDiskette).Checked = id == kIdDiskette;
        } else {
          ui.C(id).Checked = !ui.C(id).Checked;
        }
        logic.HandleCommand(id);
      } else if (verb == "size") {
        // Typing sends no command: this step, "password" and "percent" only store a value, which
        // the logic reads when a later step starts the split.
        ui.C(kIdSize).Text = arg.toStdString();
      } else if (verb == "password") {
        ui.C(kIdPassword).Text = arg.toStdString();
      } else if (verb == "percent") {
        ui.C(kIdRecoveryPercent).Number = arg.toInt();
      } else if (verb == "open") {  // given on the command line or dropped
        logic.OpenFile(Path(arg).toStdString());
      } else if (verb == "outcome") {
        // Stays in force for the following steps, so it must come before the click it is meant
        // for.
        operations.Outcome = arg;
      } else {
        // A misspelt verb fails the test instead of being passed over, though only this function
        // returns early.
        QFAIL(qPrintable("unknown step " + step));
      }
    }
  }

  // Puts each message into the form caption|icon|text used by the expected values. An icon other
  // than Warning is written as "information".
  QStringList MessagesAsText() const {
    QStringList out;
    for (const auto& m : ui.Messages)
      out << QString::fromStdString(m.Caption) + "|" +
                 (m.Icon == MessageIcon::Warning ? "warning" : "information") + "|" +
                 QString::fromStdString(m.Text);
    return out;
  }
};

// Holds a %1 that commandMessages replaces with the chosen path, as the temporary folder is known
// only at run time.
const QString kGoneSplit = "Mensaje|warning|El archivo \"%1\"\r\rNO EXISTE. asegurese de que el archivo no fue borrado.";
const QString kIllegal = QString::fromUtf8(
    "Mensaje|warning|El valor de Tamaño de los bloques es ILEGAL.\rSe aceptan megabytes con punto decimal (1.5, no "
    "1,5), un número con K, M, G o T (512K, 100M, 1.5G) o con KB, MB, GB o TB (25MB), y CD, DVD, FAT32 o Diskette.");
// Must match the default report of FakeOperations::Split, with the caption and icon that the
// window adds in front.
const QString kSplitReport = "Informe|information|Informe de division\rlinea 2\r";

}  // namespace

// A Rig is built inside each test body, or anew for each pass of a loop, so no control state,
// queue or recorded call passes from one case to the next. Slots ending in _data supply the rows
// of the test they are named after.
class LogicTest : public QObject {
  Q_OBJECT

 private slots:
  // The Rig's constructor has already called InitControls, so the controls can be inspected
  // without running any step.
  void startUpState() {
    Rig rig;
    auto& c = rig.ui.Controls;
    for (int id : {kIdAddPassword, kIdPassword, kIdShowPassword, kIdSizeHelp, kIdSize, kIdRecoveryPercent, kIdCancel})
      QVERIFY2(!c[id].Enabled, qPrintable(QString::number(id)));
    QVERIFY(c[kIdCompress].Enabled && !c[kIdCompress].Checked);
    QVERIFY(c[kIdDiskette].Checked && !c[kIdCustomSize].Checked);
    QCOMPARE(c[kIdPassword].MaxLength, 16);
    QCOMPARE(c[kIdSize].MaxLength, 8);
    // The classic entries, then today's media.
    QCOMPARE(c[kIdSize].Items, (std::vector<std::string>{"0.50", "1.00", "1.38", "2.00", "3.00", "10.00", "100.00",
                                                         "CD", "DVD", "FAT32"}));
    QVERIFY(!c[kIdRecovery].Checked);
    QCOMPARE(c[kIdRecoveryPercent].Number, 10);
    QCOMPARE(c[kIdRecoveryPercent].Lowest, 1);
    QCOMPARE(c[kIdRecoveryPercent].Highest, 100);
    // The box already shows 1.38, the size of a diskette, although the box itself is disabled
    // until the custom size is chosen.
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
    // The file dialog accepts a name that does not exist; the logic finds out when the split
    // starts, before it asks for any work.
    QTest::newRow("split, chosen file gone") << "answer:gone.bin;click:101;click:102"
                                             << QStringList{kGoneSplit} << qint64(-1);
    // A diskette is 1.38 MB: 1.38 * 1048576 = 1447034.88, rounded to 1447035 bytes. The next row
    // reaches the same number through the custom size box.
    QTest::newRow("split, diskette") << "answer:source.bin;click:101;click:102"
                                     << QStringList{kSplitReport} << qint64(1447035);
    QTest::newRow("size 1.38 = diskette") << "answer:source.bin;click:101;tick:801;size:1.38;click:102"
                                          << QStringList{kSplitReport} << qint64(1447035);
    QTest::newRow("size 1,38 is illegal") << "answer:source.bin;click:101;tick:801;size:1,38;click:102"
                                          << QStringList{kIllegal} << qint64(-1);
    // A lone point is refused as a size, so no request may reach the operations.
    QTest::newRow("size . is zero, refused") << "answer:source.bin;click:101;tick:801;size:.;click:102"
                                             << QStringList{kIllegal} << qint64(-1);
    QTest::newRow("size 7") << "answer:source.bin;click:101;tick:801;size:7;click:102"
                            << QStringList{kSplitReport} << qint64(7340032);
    // The logic accepts the number, 7.5 * 1048576 = 7864320, and passes it on. The refusal comes
    // from the operation's result, which is why this row has both a warning and a block size.
    QTest::newRow("size 7.5, too large")
        << "answer:source.bin;click:101;tick:801;size:7.5;outcome:large;click:102"
        << QStringList{"Mensaje|warning|Disculpara Uds pero esta version\rno trabaja con " +
                       QString::fromUtf8("Tamaños") + " de bloques matores a 7MB"}
        << qint64(7864320);
    // Exponents are accepted: 1e0 is 1 MB, 1048576 bytes.
    QTest::newRow("size 1e0") << "answer:source.bin;click:101;tick:801;size:1e0;click:102"
                              << QStringList{kSplitReport} << qint64(1048576);
    QTest::newRow("size with leading blank") << "answer:source.bin;click:101;tick:801;size: 2;click:102"
                                             << QStringList{kSplitReport} << qint64(2097152);
    // 0.00001 MB is about 10.5 bytes, less than the 18 a block needs, so the text is a number and
    // still illegal.
    QTest::newRow("size below 18 bytes")
        << "answer:source.bin;click:101;tick:801;size:0.00001;click:102" << QStringList{kIllegal}
        << qint64(-1);
    // 2048 * 1048576 = 2147483648, one more than a signed 32-bit integer holds; the block size has
    // to stay 64 bits wide on its whole way.
    QTest::newRow("size of 2048 MB, an extended set")
        << "answer:source.bin;click:101;tick:801;size:2048;click:102" << QStringList{kSplitReport}
        << qint64(2147483648);
    // 4095.99 MB is 10485.76 bytes short of 4294967296, which gives 4294956810 after rounding:
    // still within 32 unsigned bits. The next row goes far beyond them.
    QTest::newRow("size of 4095.99 MB") << "answer:source.bin;click:101;tick:801;size:4095.99;click:102"
                                        << QStringList{kSplitReport} << qint64(4294956810);
    QTest::newRow("size 1e6 MB") << "answer:source.bin;click:101;tick:801;size:1e6;click:102"
                                 << QStringList{kSplitReport} << qint64(1048576000000);
    QTest::newRow("negative size") << "answer:source.bin;click:101;tick:801;size:-1;click:102"
                                   << QStringList{kIllegal} << qint64(-1);
    // What the command line takes, the window's size box takes too; the
    // decimal comma stays refused whatever the locale.
    const auto sized = [](const char* text) {
      // Shortens the rows below, which differ only in the text typed into the size box with the
      // custom size chosen.
      return QString("answer:source.bin;click:101;tick:801;size:%1;click:102").arg(text);
    };
    // A single letter counts in powers of 1024: 100M is 100 * 1048576, 1.5G is 1.5 * 1073741824.
    QTest::newRow("size 100M") << sized("100M") << QStringList{kSplitReport} << qint64(104857600);
    QTest::newRow("size 1.5G") << sized("1.5G") << QStringList{kSplitReport} << qint64(1610612736);
    // With a B after the letter the unit is decimal: 25MB is 25 * 1000000 bytes, not 25 * 1048576.
    QTest::newRow("size 25MB") << sized("25MB") << QStringList{kSplitReport} << qint64(25000000);
    QTest::newRow("size 512k") << sized("512k") << QStringList{kSplitReport} << qint64(524288);
    QTest::newRow("size 100.00") << sized("100.00") << QStringList{kSplitReport} << qint64(104857600);
    // The media names stand for fixed sizes: CD is 700 * 1048576, DVD is 4.7 * 10^9, and FAT32 is
    // 2^32 - 1, the largest file that file system can hold. Upper and lower case are equal, as the
    // "fat32" row shows.
    QTest::newRow("size CD") << sized("CD") << QStringList{kSplitReport} << qint64(734003200);
    QTest::newRow("size DVD") << sized("DVD") << QStringList{kSplitReport} << qint64(4700000000);
    QTest::newRow("size FAT32") << sized("FAT32") << QStringList{kSplitReport} << qint64(4294967295);
    QTest::newRow("size fat32") << sized("fat32") << QStringList{kSplitReport} << qint64(4294967295);
    QTest::newRow("size diskette") << sized("diskette") << QStringList{kSplitReport} << qint64(1447035);
    QTest::newRow("size 1,5 refused") << sized("1,5") << QStringList{kIllegal} << qint64(-1);
    QTest::newRow("size 1,5G refused") << sized("1,5G") << QStringList{kIllegal} << qint64(-1);
    QTest::newRow("size junk") << sized("junk") << QStringList{kIllegal} << qint64(-1);
    // A blank between number and unit is refused, whereas a blank before the number is accepted
    // further up.
    QTest::newRow("size 10 K") << sized("10 K") << QStringList{kIllegal} << qint64(-1);
    // 0.016 * 1024 is 16.384 bytes, still below 18 however it is rounded.
    QTest::newRow("size 17 bytes") << sized("0.016K") << QStringList{kIllegal} << qint64(-1);
    // Two messages are expected, in this order: the notice about the empty password is information
    // only and does not stop the split.
    QTest::newRow("empty password, split goes on")
        << "answer:source.bin;click:101;tick:301;tick:302;password:;click:102"
        << QStringList{QString::fromUtf8(
                           "Mensaje|information|No se tomara en cuenta su contraseña por estar vacia"),
                       kSplitReport}
        << qint64(1447035);
    // The block size is still expected, because only the operation can tell that the file is
    // smaller than a block; the request has been made by then.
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
    // A refused split gets a message of its own, without an "Archivo" line, since the error names
    // no file.
    QTest::newRow("split, refused before any work")
        << "answer:source.bin;click:101;outcome:refused;click:102"
        << QStringList{"Mensaje|warning|No se puede Dividir este archivo.\rDetalle: compression is "
                       "not available"}
        << qint64(1447035);

    // The join's wording is shorter than the split's for the same situation, so kGoneSplit cannot
    // be used here.
    QTest::newRow("join, chosen file gone") << "answer:gone.D01;click:103"
                                            << QStringList{"Mensaje|warning|El archivo \"%1\"\r\rNO EXISTE"}
                                            << qint64(-1);
    // Cancelling the dialog ends the command in silence, without a message and without a join.
    QTest::newRow("join, cancelled dialog") << "answer:cancel;click:103" << QStringList{} << qint64(-1);
    QTest::newRow("join ok") << "answer:set.bin.D01;click:103"
                             << QStringList{"Informe|information|Informe de union"} << qint64(-1);
    // Added lines name files without their folder and come before the list of blocks, pieces first
    // and notes after them.
    QTest::newRow("join after rebuilding pieces")
        << "answer:set.bin.D01;outcome:rebuilt;click:103"
        << QStringList{"Informe|information|Informe de union\rPiezas reconstruidas :\r   set.bin.D02\r   set.bin.R01\r"
                       "Notas :\r   una nota\r\rBLOQUES :\r   set.bin.D01 Size : 0.01 MB\r"}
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
    // The first piece is an empty file here and only the classic sentence is expected.
    // missingPieceIsNamed uses a real set, where the missing piece is also named.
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
    // One message is expected although the logic tries three times; the earlier failures are told
    // in the password dialog instead.
    QTest::newRow("join, wrong password") << "answer:set.bin.D01;outcome:wrong;click:103"
                                          << QStringList{"Mensaje|warning|El password ingresado es FALSO."}
                                          << qint64(-1);
    // The system's own part of the text comes from strerror, so the row does not depend on how the
    // platform words the error.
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
    // Done after the run, when the chosen path is known; rows without %1 are left as they are.
    for (QString& m : messages) m.replace("%1", path);
    QCOMPARE(rig.MessagesAsText(), messages);
    // A negative size means that no split may have been requested at all. The join rows use it
    // too, so they also prove that a join does not start a split.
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

  // The custom size is chosen and its text is junk, so reading it would lead to the message about
  // an illegal size. A count of zero reads shows that the missing file is found first.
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
    // Level 8 is the list's initial choice, number 1 or "Compresion Normal", plus the 7 that
    // levelFollowsTheList pins down. Without compression the index is 0 whatever the list shows.
    QTest::newRow("compression normal") << "tick:301" << 8 << "";
    QTest::newRow("password") << "tick:301;tick:302;password:abc" << 8 << "abc";
    QTest::newRow("password box off: none")
        << "tick:301;tick:302;password:abc;tick:302" << 8 << "";
    // The text "abc" is still in the password box; it is left out because unticking compression
    // also unticks the password option.
    QTest::newRow("compression off drops the password") << "tick:301;tick:302;password:abc;tick:301"
                                                        << 0 << "";
  }
  void splitRequest() {
    QFETCH(QString, steps);
    QFETCH(int, level);
    QFETCH(QString, password);
    Rig rig;
    // For the row without steps this gives two semicolons in a row, which Run skips.
    rig.Run("answer:source.bin;click:101;" + steps + ";click:102");
    QCOMPARE(rig.operations.Splits.size(), size_t(1));
    QCOMPARE(int(rig.operations.Splits[0].LevelIndex), level);
    QCOMPARE(QString::fromStdString(rig.operations.Splits[0].Password.Str()), password);
  }

  // The list's six choices are the three PPM levels, then the three zstd
  // levels, whatever the order of the staging table.
  void levelFollowsTheList() {
    // Written in the order of the list shown to the user, so that position in this array equals
    // the choice.
    const uint8_t codes[] = {clPpmFast, clPpmNormal, clPpmMax, clZstdFast, clZstdNormal, clZstdMax};
    for (int choice = 0; choice < 6; ++choice) {
      Rig rig;
      rig.ui.C(kIdLevel).Selected = choice;
      rig.Run("answer:source.bin;click:101;tick:301;click:102");
      // Two separate checks: the table entry must be the expected method, and the index must be
      // the choice plus 7. Choice 0 thus means index 7 and clPpmFast. Reordering the staging table
      // breaks the second even where the logic still finds the right method.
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
    // The third step unticks compression, which clears 302; the fourth makes 302 available again
    // but leaves it unticked, so 202 and 303 stay disabled.
    QTest::newRow("compress again does not tick it again")
        << "tick:301;tick:302;tick:301;tick:301" << "E- -- -- -- --";
    QTest::newRow("password unticked") << "tick:301;tick:302;tick:302" << "E- -- -- -- --";
    QTest::newRow("custom size") << "tick:801" << "-- -- -- E- E-";
    QTest::newRow("back to diskette") << "tick:801;tick:802" << "-- -- -- -- --";
    // No file is chosen, so this split ends with a warning before any work, and 104 is
    // nevertheless enabled afterwards while the diskette remains chosen.
    QTest::newRow("after a split ? is enabled also with diskette") << "click:102" << "-- -- -- E- --";
    QTest::newRow("after a join too") << "answer:cancel;click:103" << "-- -- -- E- --";
  }
  void enablingRules() {
    QFETCH(QString, steps);
    QFETCH(QString, state);
    Rig rig;
    // Set before the steps, so that the last check can show that disabling the password box keeps
    // what was typed in it.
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
    // Toggling the echo returns the focus to the password box, so the user can go on typing.
    QCOMPARE(rig.ui.Events.back(), std::string("focus 202"));
  }

  void busyDuringSplitAndProgressReachesTheBar() {
    Rig rig;
    rig.Run("answer:source.bin;click:101");
    // Choosing the file has already moved the bar and the focus; those events would spoil the
    // exact comparison at the end.
    rig.ui.Events.clear();
    // A failing check inside the lambda returns from the lambda only. This flag, set on its last
    // line, shows that the hook ran through to its end.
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
    // Each position is followed by its own "bar shown", so both calls on the sink reach the window
    // in step. The three buttons are repainted only after the last one, once the work is over.
    const std::vector<std::string> expected{"bar 0",      "bar shown",   "bar 50",      "bar shown",
                                            "bar 100",    "bar shown",   "repaint 102", "repaint 103",
                                            "repaint 105"};
    QCOMPARE(rig.ui.Events, expected);
    QCOMPARE(rig.ui.C(kIdStatus).Text, std::string());
  }

  // One dialog object serves both buttons, so a property that a command does not set keeps the
  // value from the one before. The three openings are "...", "Unir" and "..." again, and only the
  // first is answered.
  void fileDialogSettingsCarryOver() {
    Rig rig;
    rig.Run("answer:source.bin;click:101");
    rig.Run("answer:cancel;click:103");
    rig.Run("answer:cancel;click:101");
    QCOMPARE(rig.dialogs.size(), size_t(3));
    // The length is given because the filter contains NUL characters: 24 for the label, 1 NUL, 3
    // for the pattern and 2 closing NULs make 30. Without it the string would end at the first
    // NUL. The next one counts 25 + 1 + 5 + 2 = 33.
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
    // Put into the queue directly, because Run trims its steps and would lose the blank at the
    // end.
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
      // Each try is a complete new call of Join: three for a password that stays wrong, two when
      // the second is right.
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
    // For the split the file is chosen now. For the join the answer only waits in the queue, as
    // its file dialog opens when "Unir" is clicked further down.
    rig.Run(command == kIdSplit ? "answer:source.bin;click:101" : "answer:set.bin.D01");
    QVERIFY(!rig.logic.Working());
    // With no work running the call returns false at once and, as the next line checks, without a
    // question.
    QVERIFY(!rig.logic.AskToCancel());
    QVERIFY(rig.ui.Questions.empty());

    bool asked = false;
    // Runs inside the fake operation, so AskToCancel is called while the command is still on the
    // stack, as when the user closes the window during real work.
    const auto during = [&] {
      QVERIFY(rig.logic.Working());
      rig.ui.Answers.push_back(yes);
      QCOMPARE(rig.logic.AskToCancel(), yes);
      const CancelToken* token = command == kIdSplit ? rig.operations.SplitCancel : rig.operations.JoinCancel;
      QVERIFY(token);
      // The answer reaches the token before AskToCancel returns. After "Sí" the fake's own
      // CheckCancel ends the work as soon as this hook is left; after "No" the operation goes on
      // to its normal result.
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
      // Said once the work has stopped, with what was left untouched.
      QCOMPARE(rig.MessagesAsText(),
               QStringList{command == kIdSplit
                               ? QString::fromUtf8("Mensaje|information|Operación cancelada.\rNo se escribió ninguna "
                                                   "pieza: \"source.bin\" y las piezas que ya tuviera siguen como "
                                                   "estaban.")
                               : QString::fromUtf8("Mensaje|information|Operación cancelada.\rNo quedó ningún archivo "
                                                   "a medio escribir: \"set.bin\" no se creó.")});
      QVERIFY(std::find(rig.ui.Events.begin(), rig.ui.Events.end(), "bar 0") != rig.ui.Events.end());
    } else {
      QCOMPARE(rig.ui.Messages.size(), std::size_t(1));
      QCOMPARE(rig.ui.Messages[0].Caption, std::string("Informe"));
    }
    QVERIFY(!rig.logic.Working());
    QCOMPARE(rig.ui.C(kIdStatus).Text, std::string());
    for (int id : {kIdBrowse, kIdSizeHelp, kIdSplit, kIdJoin, kIdHelp}) QVERIFY(rig.ui.C(id).Enabled);
  }

  // The recovery choice reaches the split: none unless ticked, then the
  // percentage shown.
  void recoveryChoiceReachesTheSplit_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("percent");  // 0: no recovery pieces
    // A percentage alone asks for nothing: the number is used only while 304 is ticked.
    QTest::newRow("not ticked") << "percent:30" << 0;
    QTest::newRow("ticked, the default") << "tick:304" << 10;
    QTest::newRow("ticked, 25 %") << "tick:304;percent:25" << 25;
    QTest::newRow("ticked and unticked") << "tick:304;tick:304" << 0;
  }
  void recoveryChoiceReachesTheSplit() {
    QFETCH(QString, steps);
    QFETCH(int, percent);
    Rig rig;
    rig.Run("answer:source.bin;click:101;" + steps + ";click:102");
    QCOMPARE(rig.operations.Recoveries.size(), std::size_t(1));
    // An empty optional means no recovery pieces, which keeps that case apart from any percentage.
    const std::optional<RecoveryAmount>& asked = rig.operations.Recoveries[0];
    QCOMPARE(asked.has_value(), percent != 0);
    if (asked) {
      QVERIFY(asked->kind == RecoveryAmount::Kind::Percent);
      QCOMPARE(asked->value, percent);
    }
    // The percentage box is open to the user exactly while the option is ticked.
    QCOMPARE(rig.ui.C(kIdRecoveryPercent).Enabled, percent != 0);
  }

  // The split's report names the recovery pieces and the checksum file
  // before its list of pieces, lists the recovery pieces after it, and
  // offers the folder; a protection that failed is said first.
  void splitReportWithRecovery() {
    // "listed" has a list of blocks in its report and "unprotected" has none, so the two passes
    // cover both places where the recovery lines can go.
    for (const char* outcome : {"listed", "unprotected"}) {
      Rig rig;
      rig.Run(QString("answer:source.bin;click:101;tick:304;outcome:") + outcome + ";click:102");
      QStringList expected;
      if (QByteArray(outcome) == "unprotected") {
        expected << "Mensaje|warning|Las piezas se escribieron, pero no las piezas de " + QString::fromUtf8("recuperación") +
                        " ni el archivo de sumas de control.\rDetalle: /x/source.bin.R01: no queda espacio";
        // section(u'|', 2) drops the caption and icon and leaves the report's text. The recovery
        // lines follow it at the end, as there is no heading to put them before.
        expected << "Informe|information|" + kSplitReport.section(u'|', 2) + QString::fromUtf8(
                        "Piezas de recuperación : 2 (source.bin.R01 a source.bin.R02)\rSumas de control : "
                        "source.bin.sha256\r\rPIEZAS DE RECUPERACIÓN :\r   source.bin.R01\r   source.bin.R02\r");
      } else {
        expected << QString::fromUtf8(
            "Informe|information|Informe de division\rPiezas de recuperación : 2 (source.bin.R01 a source.bin.R02)\r"
            "Sumas de control : source.bin.sha256\rBLOQUES :\r   Bloque(1) x.D01\r\rPIEZAS DE RECUPERACIÓN :\r"
            "   source.bin.R01\r   source.bin.R02\r");
      }
      QCOMPARE(rig.MessagesAsText(), expected);
      QCOMPARE(rig.ui.Messages.back().Folder, std::string("/x"));
    }
  }

  // A join whose target exists asks before it replaces it, "No" the
  // default; "No" does nothing at all.
  void joinAsksBeforeItReplaces_data() {
    QTest::addColumn<bool>("targetThere");
    QTest::addColumn<bool>("yes");
    QTest::newRow("nothing to replace") << false << false;
    QTest::newRow("replace it: Sí") << true << true;
    QTest::newRow("replace it: No") << true << false;
  }
  void joinAsksBeforeItReplaces() {
    QFETCH(bool, targetThere);
    QFETCH(bool, yes);
    Rig rig;
    // The real split leaves its source beside the pieces, and that file is the target the join
    // would overwrite. The first row removes it.
    rig.MakeSet("real.bin", 3);
    if (!targetThere) QVERIFY(QFile::remove(rig.Path("real.bin")));
    // Queued for every row; without a target nothing is asked and the answer stays unused.
    rig.ui.Answers.push_back(yes);
    rig.Run("open:real.bin.D01;click:103");
    if (!targetThere) {
      QVERIFY(rig.ui.Questions.empty());
      QCOMPARE(rig.operations.JoinRequests.size(), std::size_t(1));
      QVERIFY(!rig.operations.JoinRequests[0].Replace);  // a file appearing meanwhile is kept
      return;
    }
    QCOMPARE(rig.ui.Questions, std::vector<std::string>{"Mensaje|El archivo \"" + rig.Path("real.bin").toStdString() +
                                                        "\" ya existe.\r¿Desea reemplazarlo?"});
    // Consent travels in the request's Replace flag. A refusal ends the command before any request
    // is made, and without a message.
    if (yes) {
      QCOMPARE(rig.operations.JoinRequests.size(), std::size_t(1));
      QVERIFY(rig.operations.JoinRequests[0].Replace);
      QCOMPARE(rig.MessagesAsText(), QStringList{"Informe|information|Informe de union"});
    } else {
      QVERIFY(rig.operations.JoinRequests.empty());
      QVERIFY(rig.ui.Messages.empty());
    }
    QVERIFY(!rig.logic.Working());
    QCOMPARE(rig.ui.C(kIdStatus).Text, std::string());
  }

  // When the pieces' folder cannot be written, the join asks for a folder
  // and joins there; a folder that cannot be written either is refused.
  void readOnlyFolderAsksWhereTheFileGoes_data() {
    QTest::addColumn<QStringList>("answers");     // the folder dialog's, "cancel" to cancel
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("joinedIn");        // empty: no join
    const QString readOnly = QString::fromUtf8(
        "Mensaje|information|No se puede escribir en la carpeta de las piezas:\r\"%1\"\rElija otra carpeta para el "
        "archivo unido.");
    // The line "Guardado en" is added by the logic, between the file's name and the list of
    // blocks, because the file is not beside its pieces.
    const QString joined = "Informe|information|Informe de union\rArchivo : set.bin\rGuardado en : /elsewhere\rBLOQUES :\r";
    QTest::newRow("a folder chosen") << QStringList{"/elsewhere"} << QStringList{readOnly, joined} << "/elsewhere";
    QTest::newRow("a read-only one first")
        << QStringList{"/media/cdrom", "/elsewhere"}
        << QStringList{readOnly,
                       "Mensaje|warning|No se puede escribir en la carpeta \"/media/cdrom\".\rElija otra carpeta.",
                       joined}
        << "/elsewhere";
    QTest::newRow("cancelled") << QStringList{"cancel"} << QStringList{readOnly} << "";
  }
  void readOnlyFolderAsksWhereTheFileGoes() {
    QFETCH(QStringList, answers);
    QFETCH(QStringList, messages);
    QFETCH(QString, joinedIn);
    Rig rig;
    // Both the folder of the pieces and the first choice of the second row are refused, so that
    // row needs two answers before the join may start.
    rig.operations.Unwritable = {rig.dir.path().toStdString(), "/media/cdrom"};
    for (const QString& a : answers)
      rig.ui.Folders.push_back(a == "cancel" ? std::nullopt : std::optional<std::string>(a.toStdString()));
    rig.Run("open:set.bin.D01;click:103");
    for (QString& m : messages) m.replace("%1", rig.dir.path());
    QCOMPARE(rig.MessagesAsText(), messages);
    QCOMPARE(rig.ui.FolderTitles.front(), std::string("Elija dónde guardar el archivo unido"));
    // Cancelling the folder dialog gives up the join altogether; there is no attempt in the folder
    // that cannot be written.
    if (joinedIn.isEmpty()) {
      QVERIFY(rig.operations.JoinRequests.empty());
    } else {
      QCOMPARE(rig.operations.JoinRequests.size(), std::size_t(1));
      QCOMPARE(QString::fromStdString(rig.operations.JoinRequests[0].OutputFolder), joinedIn);
    }
  }

  // After a wrong password the dialog says so, and how many tries remain.
  void wrongPasswordSaysTheTriesLeft() {
    Rig rig;
    rig.Run("open:set.bin.D01;outcome:wrong;click:103");
    QCOMPARE(rig.operations.Joins.size(), std::size_t(3));
    // Of three tries, 3 - 1 = 2 remain after the first failure and 3 - 2 = 1 after the second,
    // which takes the singular wording. The notice is empty before the first try and emptied again
    // at the end, so that a later join does not show an old one.
    const std::vector<std::string> notices{"", "El password ingresado es FALSO.\rLe quedan 2 intentos.",
                                           "El password ingresado es FALSO.\rLe queda 1 intento.", ""};
    QCOMPARE(rig.ui.Notices, notices);
    QCOMPARE(rig.MessagesAsText(), QStringList{"Mensaje|warning|El password ingresado es FALSO."});
  }

  // Given a later piece, "Unir" offers the set's first piece, or says it
  // is missing.
  void laterPieceOffersTheFirst_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");  // empty: none
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("joined");    // empty: no join
    // %1 is the chosen name and %2 what kind of piece it is; both are filled in one call of arg.
    const QString offer = QString::fromUtf8(
        "Mensaje|\"%1\" es %2 de un conjunto, y la unión empieza por su primera pieza.\r¿Desea unir el conjunto "
        "desde \"set.bin.D01\"?");
    QTest::newRow("a data piece, Sí") << "set.bin.D02" << true << offer.arg("set.bin.D02", "la pieza 2")
                                      << QStringList{"Informe|information|Informe de union"} << "set.bin.D01";
    QTest::newRow("a recovery piece, No")
        << "set.bin.R01" << false << offer.arg("set.bin.R01", QString::fromUtf8("una pieza de recuperación"))
        << QStringList{} << "";
    // The lower-case extension is recognised, yet the first piece is looked for as ".D01". Since
    // it is not there, no question is asked and the queued answer is left over.
    QTest::newRow("the first piece missing")
        << "lone.bin.d03" << true << ""
        << QStringList{"Mensaje|warning|\"lone.bin.d03\" es la pieza 3 de un conjunto, pero falta su primera pieza, "
                       "\"lone.bin.D01\".\rRecuerde colocar todos los archivos en la misma carpeta."}
        << "";
  }
  void laterPieceOffersTheFirst() {
    QFETCH(QString, chosen);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(QStringList, messages);
    QFETCH(QString, joined);
    Rig rig;
    // These files are empty, so what they are can be told only from their names.
    for (const char* name : {"set.bin.D02", "set.bin.R01", "lone.bin.d03"}) QFile(rig.Path(name)).open(QIODevice::WriteOnly);
    rig.ui.Answers.push_back(yes);
    rig.Run("open:" + chosen);
    QVERIFY(rig.logic.JoinsChosenFile());  // no file dialog
    rig.Run("click:103");
    QVERIFY(rig.dialogs.empty());
    QCOMPARE(rig.ui.Questions, question.isEmpty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{question.toStdString()});
    QCOMPARE(rig.MessagesAsText(), messages);
    QCOMPARE(rig.operations.Joins, joined.isEmpty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{rig.Path(joined).toStdString()});
    // After the user agrees, the first piece also becomes the chosen file in the window.
    if (!joined.isEmpty()) QCOMPARE(rig.logic.SelectedPath(), rig.Path(joined).toStdString());
  }

  // The missing-piece message names the first missing piece, and how many
  // more there are, below the classic sentence.
  void missingPieceIsNamed_data() {
    QTest::addColumn<std::vector<int>>("lost");
    QTest::addColumn<QString>("named");
    QTest::newRow("one") << std::vector<int>{3} << "Falta la pieza real.bin.D03.";
    // Three pieces are lost: the first is named and the other 3 - 1 = 2 are counted. D05 is the
    // last of the set, so the count cannot come from gaps between the pieces that are still there.
    QTest::newRow("three") << std::vector<int>{2, 4, 5} << QString::fromUtf8("Falta la pieza real.bin.D02 y 2 más.");
  }
  void missingPieceIsNamed() {
    QFETCH(std::vector<int>, lost);
    QFETCH(QString, named);
    Rig rig;
    rig.MakeSet("real.bin", 5, lost);
    // With the source gone there is no target to replace, so no question comes before the join.
    QVERIFY(QFile::remove(rig.Path("real.bin")));
    // The result "missing" comes from the fake operation, while the names in the message come from
    // the real set in the folder.
    rig.Run("open:real.bin.D01;outcome:missing;click:103");
    QCOMPARE(rig.MessagesAsText(),
             QStringList{"Mensaje|warning|No se puede unir los archivo por que falta un archivo.\rRecuerde colocar "
                         "todos los archivos en la misma carpeta.\r\r" + named});
  }

  // "Cancelar" stops the work at once, without a question, and is enabled
  // only while the work runs.
  void cancelButtonStopsTheWork() {
    for (int command : {int(kIdSplit), int(kIdJoin)}) {
      Rig rig;
      rig.Run(command == kIdSplit ? "answer:source.bin;click:101" : "open:set.bin.D01");
      QVERIFY(!rig.ui.C(kIdCancel).Enabled);
      bool enabled = false;
      // The state of the button is saved and compared after the run, because a failed check in
      // here would only leave the lambda.
      const auto during = [&] {
        enabled = rig.ui.C(kIdCancel).Enabled;
        rig.logic.HandleCommand(kIdCancel);
      };
      rig.operations.DuringSplit = [&](ProgressSink*) { during(); };
      rig.operations.DuringJoin = during;
      rig.Run("click:" + QString::number(command));
      QVERIFY(enabled);
      QVERIFY(!rig.ui.C(kIdCancel).Enabled);
      QVERIFY(rig.ui.Questions.empty());
      QCOMPARE(rig.ui.Messages.size(), std::size_t(1));
      // rfind with position 0 tests whether the text begins with this line; what follows differs
      // between split and join.
      QVERIFY(rig.ui.Messages[0].Text.rfind("Operación cancelada.\r", 0) == 0);
    }
  }

  // A job of 10 s or more is announced on the desktop as it ends, with the
  // first line of what the window says; a shorter one is not.
  void longJobsAreAnnounced() {
    for (int seconds : {9, 10}) {
      Rig rig;
      // The logic's clock is replaced by this variable, which the hook moves forward while the
      // split runs, so no real time passes. With 9 and 10 seconds the loop stands on both sides of
      // the limit and shows that 10 itself counts as long.
      auto now = std::chrono::steady_clock::time_point{};
      rig.logic.SetClock([&] { return now; });
      rig.operations.DuringSplit = [&](ProgressSink*) { now += std::chrono::seconds(seconds); };
      rig.Run("answer:source.bin;click:101;click:102");
      QCOMPARE(rig.ui.Notifications, seconds < 10 ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"Partexa|Informe de division"});
    }
  }

  // Pieces of an older, longer set of the same name are named after the
  // split's report, so that the user can remove them.
  void splitReportNamesStalePieces() {
    Rig rig;
    // Given with their folder, but expected in the message as plain file names, after the
    // unchanged report.
    rig.operations.StalePieces = {"/x/source.bin.D04", "/x/source.bin.D05"};
    rig.Run("answer:source.bin;click:101;click:102");
    QCOMPARE(rig.MessagesAsText(),
             QStringList{kSplitReport + "\rQuedan bloques de un juego anterior mas largo con el mismo nombre.\r"
                                        "No son parte de este juego; puede borrarlos :\r"
                                        "   source.bin.D04\r   source.bin.D05\r"});
  }

  void browseResetsTheBarAndHelpAndLink() {
    Rig rig;
    // 104 is disabled at this point, but Run gives the command straight to the logic, so its help
    // still opens.
    rig.Run("answer:source.bin;click:101;click:104;click:105;click:901");
    // Choosing a file selects and focuses the path box and sets the bar back to 0. The numbers
    // after "help" are the contexts passed to ShowHelp, not control identifiers.
    const std::vector<std::string> expected{"select 201", "focus 201", "bar 0", "help 101", "help 102",
                                            "open https://partexa.example.org"};
    QCOMPARE(rig.ui.Events, expected);
  }
};

QTEST_MAIN(LogicTest)
#include "logic_test.moc"
