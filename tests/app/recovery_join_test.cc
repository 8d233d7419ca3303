// The window's join of a set with recovery pieces, through the real piece-set
// operations and a stand-in window: what it says when the recovery pieces
// rebuild the set, and when they cannot.
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <random>
#include <string>

#include "fake_ui.h"
#include "partexa/app/ids.h"
#include "partexa/app/main_window_logic.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/staging.h"

using namespace partexa;
using namespace partexa::app;
using partexa::app::testing::FakeUi;

namespace {

// Gives no password when asked. The sets in this test are split without one, so a join that did
// ask would get no value instead of waiting for somebody to type.
class NoPrompt : public PasswordPrompt {
 public:
  std::optional<std::string> Ask() override { return std::nullopt; }
};

// Reads the raw bytes of a file in one go. A path that cannot be opened gives an empty string
// rather than an error, and the last comparison in the join test relies on that for a file that is
// not there.
std::string Read(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end of
// the statement and a Read straight after it sees the new bytes.
void Write(const QString& path, const std::string& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// One table-driven test: make a set with a single recovery piece, delete the source, harm the
// pieces as the row says, join through the window logic, then check both the message and the disk.
class RecoveryJoinTest : public QObject {
  Q_OBJECT

 private slots:
  void joinNamesWhatWasRebuiltOrIsBad_data() {
    // "lose:N" and "flip:N" steps on set.bin.DNN; "foreign:N": set.bin.RNN
    // is another set's recovery piece.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("start");           // the classic text the message starts with
    QTest::addColumn<QStringList>("lines");       // lines of the message, in this order
    QTest::addColumn<bool>("rebuilt");            // the file is back, byte for byte

    // The missing-piece text comes from the program's own table, while the damaged-set text is
    // spelt out here, so changing that wording means changing this line too.
    const QString piecesLost = QString::fromUtf8(texts::PieceMissing.Classic);
    const QString damaged = QString::fromUtf8("No se pudo unir los archivos: los datos estan dañados.");
    // One recovery piece can rebuild one piece. Two lost pieces are therefore the smallest loss
    // that cannot be repaired, and the message has to give both numbers, 2 and 1.
    QTest::newRow("a lost piece beyond repair")
        << "lose:2;lose:3" << "Mensaje" << true << piecesLost
        << QStringList{"Piezas defectuosas :", "  @set.bin.D02: falta", "  @set.bin.D03: falta",
                       "El conjunto tiene 2 piezas defectuosas; sus piezas de recuperación reconstruyen 1 como "
                       "máximo"}
        << false;
    QTest::newRow("a damaged piece beyond repair")
        << "flip:2;flip:4" << "Mensaje" << true << damaged
        << QStringList{"El conjunto está dañado y sus piezas de recuperación no pueden reconstruirlo:",
                       "  @set.bin.D02: dañada (no coincide con su suma de control)",
                       "  @set.bin.D04: dañada (no coincide con su suma de control)",
                       "El conjunto tiene 2 piezas defectuosas; sus piezas de recuperación reconstruyen 1 como "
                       "máximo"}
        << false;
    // With both kinds of harm the message opens with the missing-piece text, not the damaged one,
    // and the bad pieces are listed by number, D02 before D04, whatever is wrong with them.
    QTest::newRow("a lost and a damaged piece beyond repair")
        << "flip:2;lose:4" << "Mensaje" << true << piecesLost
        << QStringList{"Piezas defectuosas :", "  @set.bin.D02: dañada (no coincide con su suma de control)",
                       "  @set.bin.D04: falta"}
        << false;
    QTest::newRow("a repaired join")
        << "lose:3" << "Informe" << false << "La union concluyo CORRECTAMENTE."
        << QStringList{"Piezas reconstruidas :", "   set.bin.D03"} << true;
    // The foreign piece overwrites R01, the set's single recovery piece. No data piece is touched,
    // so the join still succeeds and the stray piece earns a note, not a warning.
    QTest::newRow("recovery pieces of another set")
        << "foreign:1" << "Informe" << false << "La union concluyo CORRECTAMENTE."
        << QStringList{"Notas :", "   @set.bin.R01: una pieza de recuperación de otro conjunto; no se usa"}
        << true;
  }

  void joinNamesWhatWasRebuiltOrIsBad() {
    QFETCH(QString, damage);
    QFETCH(QString, caption);
    QFETCH(bool, warning);
    QFETCH(QString, start);
    QFETCH(QStringList, lines);
    QFETCH(bool, rebuilt);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("set.bin");
    // The fixed seed gives the same 20000 bytes on each run, and random content makes the blocks
    // differ, so a block put back in the wrong place would show in the final comparison.
    std::string content(20000, '\0');
    std::mt19937 gen(11);
    for (char& c : content) c = static_cast<char>(gen());
    Write(source, content);
    // A set as the window makes it (stored), with one recovery piece.
    SplitRequest request;
    request.SourcePath = source.toStdString();
    request.BlockSize = 4000;
    request.Compress = true;
    request.LevelIndex = StagingLevelIndex(clNone);
    // The split gets the protector by pointer as its observer, so it has to exist before SplitFile
    // and outlive it. Finish comes after the split has succeeded and takes the path of the first
    // piece.
    SetProtector protector(request.SourcePath, RecoveryAmount{RecoveryAmount::Kind::Count, 1});
    request.Observer = &protector;
    QCOMPARE(SplitFile(request, nullptr).Result, SplitOk);
    protector.Finish(dir.filePath("set.bin.D01").toStdString(), nullptr);
    // With the source gone, a set.bin found at the end can only have come from the join.
    QVERIFY(QFile::remove(source));

    for (const QString& step : damage.split(u';')) {
      if (step.startsWith("foreign")) {
        // Builds a second, unrelated set in the same folder, then copies its R01 over the piece
        // named in the step. "foreign:1" is padded to two digits and so replaces set.bin.R01.
        const QString other = dir.filePath("other.bin");
        Write(other, std::string(9000, 'o'));
        SplitRequest split;
        split.SourcePath = other.toStdString();
        split.BlockSize = 4000;
        SetProtector otherProtector(split.SourcePath, RecoveryAmount{RecoveryAmount::Kind::Count, 1});
        split.Observer = &otherProtector;
        QCOMPARE(SplitFile(split, nullptr).Result, SplitOk);
        otherProtector.Finish(dir.filePath("other.bin.D01").toStdString(), nullptr);
        Write(dir.filePath(QString("set.bin.R%1").arg(step.section(u':', 1).toInt(), 2, 10, QChar(u'0'))),
              Read(dir.filePath("other.bin.R01")));
        continue;
      }
      const QString piece = dir.filePath(QString("set.bin.D%1").arg(step.section(u':', 1).toInt(), 2, 10, QChar(u'0')));
      if (step.startsWith("lose")) {
        QVERIFY(QFile::remove(piece));
      } else {
        std::string bytes = Read(piece);
        // Flips the lowest bit of the middle byte. The length of the piece stays the same, so the
        // damage shows in its content alone.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
        Write(piece, bytes);
      }
    }

    FakeUi ui;
    ui::TDialogosComunes files;
    NoPrompt prompt;
    LibraryPieceSetOperations operations;
    // The logic works on the four objects above it, which are declared first and so are destroyed
    // after it.
    TMainWindowLogic logic(ui, files, prompt, operations);
    logic.InitControls();
    logic.OpenFile(dir.filePath("set.bin.D01").toStdString());
    logic.HandleCommand(kIdJoin);

    // One message per join: a second box, or none at all, fails here before front() is used.
    QCOMPARE(ui.Messages.size(), std::size_t{1});
    const testing::ShownMessage& shown = ui.Messages.front();
    const QString text = QString::fromStdString(shown.Text);
    QCOMPARE(QString::fromStdString(shown.Caption), caption);
    QCOMPARE(shown.Icon == MessageIcon::Warning, warning);
    // Lines of a message are separated by a carriage return. Asking for it after the start text
    // makes that text the whole first line and not just a prefix of it.
    QVERIFY2(text.startsWith(start + "\r"), qPrintable(text));
    // Each line in its place, in Spanish ('@' stands for the set's folder).
    const QStringList shownLines = text.split(u'\r');
    qsizetype at = 0;
    for (QString line : lines) {
      line.replace(u'@', dir.path() + "/");
      const qsizetype found = shownLines.indexOf(line, at);
      QVERIFY2(found >= 0, qPrintable(line + "\n-- not after line " + QString::number(at) + " of --\n" + text));
      at = found + 1;
    }
    // These English words must not show up in the Spanish message, whichever row is running.
    for (const char* english : {"missing", "damaged", "bad pieces", "recovery pieces", "checksum"})
      QVERIFY2(!text.contains(QLatin1String(english)), qPrintable(text));
    // A missing source reads as empty and so differs from the 20000 bytes, which is what the rows
    // with rebuilt = false expect. The next check also rules out a partial file left behind.
    QCOMPARE(Read(source) == content, rebuilt);
    QCOMPARE(QFile::exists(source), rebuilt);  // nothing is left after a failure
  }
};

QTEST_MAIN(RecoveryJoinTest)
#include "recovery_join_test.moc"
