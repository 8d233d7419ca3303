#include "partexa/app/main_window_logic.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <optional>

#include "partexa/app/ids.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"

namespace partexa::app {

namespace {

constexpr int64_t kMegabyte = 1048576;
constexpr int64_t kSmallestBlock = 18;  // a piece must hold more than the header

const char kCaptionMessage[] = "Mensaje";
const char kCaptionReport[] = "Informe";
const char kStatusBusy[] = "Procesando...";
const char kCancelQuestion[] = "¿Cancelar la operación en curso?";
const char kStaleHeading[] =
    "Quedan bloques de un juego anterior mas largo con el mismo nombre.\r"
    "No son parte de este juego; puede borrarlos :\r";

const char kNoFileChosen[] = "Debe abrir un archivo para dividirlo.";
const char* const kIllegalSize = texts::IllegalSize.Classic;
const char kEmptyPassword[] = "No se tomara en cuenta su contraseña por estar vacia";
const char kSplitGoneEnd[] = "NO EXISTE. asegurese de que el archivo no fue borrado.";
const char kJoinGoneEnd[] = "NO EXISTE";
// The result messages, shared with the command line (pieceset/messages.h).
const char* const kFileTooSmall = texts::FileTooSmall.Classic;
const char* const kBlockTooLarge = texts::BlockTooLarge.Classic;
const char* const kNotPieceSet = texts::NotPieceSet.Classic;
const char* const kPieceMissing = texts::PieceMissing.Classic;
const char* const kPasswordCancelled = texts::PasswordCancelled.Classic;
const char* const kWrongPassword = texts::WrongPassword.Classic;

const char kAllFilesFilter[] = "Todos los Archivos (*.*)\0*.*\0";
const char kPieceSetFilter[] = "Todos los PARTEXA (*.d01)\0*.d01\0";
const char kOpenTitle[] = "Abrir Archivo";

// The level list's choices, in the order the list shows them: the three
// classic ones, then the three modern ones.
constexpr std::array<uint8_t, 6> kWindowLevels = {clPpmFast,  clPpmNormal,  clPpmMax,
                                                  clZstdFast, clZstdNormal, clZstdMax};
uint8_t WindowLevelIndex(int choice) {
  const auto i = static_cast<std::size_t>(std::clamp(choice, 0, static_cast<int>(kWindowLevels.size()) - 1));
  return StagingLevelIndex(kWindowLevels[i]);
}

// A filter list from a literal with embedded zero characters, plus the
// closing zero.
template <size_t N>
std::string FilterList(const char (&literal)[N]) {
  return std::string(literal, N - 1) + '\0';
}

std::string GoneMessage(const std::string& path, const char* ending) {
  return std::string("El archivo \"") + path + "\"\r\r" + ending;
}

// The first `count` characters of a UTF-8 text.
std::string LeftCharacters(const std::string& text, int count) {
  size_t i = 0;
  for (int n = 0; n < count && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Blanks and control characters removed from both ends.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string WindowText(const Text& text) {
  if (&text == &texts::BadPiecesHeading) return "Piezas defectuosas :";  // as "Piezas reconstruidas :"
  std::string words = text.Classic;
  for (const Text* opening : {&texts::CannotRebuild, &texts::CannotRepair, &texts::SetShortfall, &texts::GroupShortfall,
                              &texts::NoRecoveryPieces, &texts::NoRecoveryPieceLeft}) {
    if (&text == opening && !words.empty() && words[0] >= 'a' && words[0] <= 'z') {
      words[0] = static_cast<char>(words[0] - 'a' + 'A');
    }
  }
  return words;
}

namespace {

std::string FailureText(const PieceSetError& e, bool splitting) {
  std::string head;
  switch (e.GetKind()) {
    case PieceSetError::Kind::Io:
      head = splitting ? "No se pudo dividir el archivo por un error de lectura o escritura."
                       : "No se pudo unir los archivos por un error de lectura o escritura.";
      break;
    case PieceSetError::Kind::DamagedData:
      head = splitting ? "No se pudo dividir el archivo: los datos estan dañados."
                       : "No se pudo unir los archivos: los datos estan dañados.";
      break;
    case PieceSetError::Kind::Refused:
      head = splitting ? "No se puede Dividir este archivo."
                       : "No se puede unir estos archivos.";
      break;
  }
  std::string text = head;
  if (!e.Path().empty()) text += "\rArchivo: \"" + e.Path() + "\"";
  // The library's own texts in the window's language; a detail of several
  // lines (the bad pieces of a set its recovery pieces cannot rebuild)
  // starts on a line of its own.
  const std::string detail = ErrorText(e, WindowText);
  if (!detail.empty()) text += (detail.find('\r') == std::string::npos ? "\rDetalle: " : "\rDetalle:\r") + detail;
  return text;
}

// The running work's cancel token, known to the logic while the work runs.
class WorkScope {
 public:
  WorkScope(CancelToken*& slot, CancelToken& token) : slot_(slot) { slot_ = &token; }
  ~WorkScope() { slot_ = nullptr; }
  WorkScope(const WorkScope&) = delete;
  WorkScope& operator=(const WorkScope&) = delete;

 private:
  CancelToken*& slot_;
};

// Ends the busy state when the command ends, however it ends.
class BusyScope {
 public:
  explicit BusyScope(TMainWindowLogic& logic) : logic_(logic) { logic_.SetBusy(true); }
  ~BusyScope() { logic_.SetBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  TMainWindowLogic& logic_;
};

}  // namespace

SplitOutcome LibraryPieceSetOperations::Split(const SplitRequest& request, ProgressSink* progress) {
  return SplitFile(request, progress);
}

JoinOutcome LibraryPieceSetOperations::Join(const std::string& firstPiece, PasswordPrompt* prompt,
                                            const CancelToken* cancel, ProgressSink* progress) {
  JoinRequest request;
  request.FirstPiecePath = firstPiece;
  request.Words = WindowText;
  return JoinPieceSet(request, prompt, cancel, progress);
}

int64_t BlockSizeFromSizeText(const std::string& text) {
  // Blocks of any size are cut: beyond 7 MB the set takes the extended header.
  const std::optional<int64_t> bytes = BlockSizeFromMegabytesText(text);
  if (!bytes || *bytes < kSmallestBlock) return -1;
  return *bytes;
}

void TMainWindowLogic::InitControls() {
  ui_.SetMaxLength(kIdPassword, kPasswordBoxLimit);
  for (int id : {kIdAddPassword, kIdPassword, kIdShowPassword, kIdSizeHelp, kIdSize})
    ui_.Enable(id, false);
  ui_.SetChecked(kIdDiskette, true);
  ui_.SetChecked(kIdCustomSize, false);
  ui_.SetMaxLength(kIdSize, kSizeBoxLimit);
  ui_.SetItems(kIdSize, {"0.50", "1.00", "1.38", "2.00", "3.00"}, 2);
  ui_.SetItems(kIdLevel,
               {"Compresion Rapida", "Compresion Normal", "Compresion Maxima", "Compresión moderna: rápida",
                "Compresión moderna: normal", "Compresión moderna: máxima"},
               1);
  ui_.SetProgress(0);
}

void TMainWindowLogic::HandleCommand(int id) {
  switch (id) {
    case kIdBrowse:
      Browse();
      break;
    case kIdSplit:
      Split();
      break;
    case kIdJoin:
      Join();
      break;
    case kIdSizeHelp:
      ui_.ShowHelp(kHelpSizes);
      break;
    case kIdHelp:
      ui_.ShowHelp(kHelpMain);
      break;
    case kIdCompress:
      CompressChanged();
      break;
    case kIdAddPassword:
      AddPasswordChanged();
      break;
    case kIdShowPassword:
      ShowPasswordChanged();
      break;
    case kIdCustomSize:
      if (ui_.IsChecked(kIdCustomSize)) {
        ui_.Enable(kIdSizeHelp, true);
        ui_.Enable(kIdSize, true);
      }
      break;
    case kIdDiskette:
      if (ui_.IsChecked(kIdDiskette)) {
        ui_.Enable(kIdSizeHelp, false);
        ui_.Enable(kIdSize, false);
      }
      break;
    case kIdWebLink:
      ui_.OpenUrl(kWebAddress);
      break;
    default:
      break;
  }
}

void TMainWindowLogic::SetBusy(bool busy) {
  for (int id : {kIdBrowse, kIdSizeHelp, kIdSplit, kIdJoin, kIdHelp}) ui_.Enable(id, !busy);
  if (busy) {
    ui_.SetText(kIdStatus, kStatusBusy);
  } else {
    for (int id : {kIdSplit, kIdJoin, kIdHelp}) ui_.Repaint(id);
    ui_.SetText(kIdStatus, "");
  }
}

bool TMainWindowLogic::AskToCancel() {
  if (!Working() || asking_) return false;  // asked once at a time
  asking_ = true;
  const bool yes = ui_.AskYesNo(kCancelQuestion, kCaptionMessage);
  asking_ = false;
  if (!yes) return false;
  // The work may have ended while the question was open.
  if (cancel_) cancel_->Cancel();
  return true;
}

void TMainWindowLogic::Warn(const std::string& text) {
  ui_.ShowMessage(text, kCaptionMessage, MessageIcon::Warning);
}

void TMainWindowLogic::Inform(const std::string& text) {
  ui_.ShowMessage(text, kCaptionMessage, MessageIcon::Information);
}

void TMainWindowLogic::TakeChosenPath(const std::string& path) {
  selectedPath_ = path;
  ui_.SetText(kIdPath, selectedPath_);
  ui_.SelectAll(kIdPath);
  ui_.Focus(kIdPath);
}

bool IsFirstPieceName(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".d01";
}

void TMainWindowLogic::OpenFile(const std::string& path) {
  TakeChosenPath(path);
  joinChosen_ = IsFirstPieceName(path);
  ui_.SetProgress(0);
  ui_.Focus(joinChosen_ ? kIdJoin : kIdSplit);
}

void TMainWindowLogic::PathTyped(const std::string& text) {
  selectedPath_ = Trim(text);
  joinChosen_ = IsFirstPieceName(selectedPath_);
}

void TMainWindowLogic::Browse() {
  files_.FileName = "*.*";
  files_.Filter = FilterList(kAllFilesFilter);
  files_.Title = kOpenTitle;
  if (!files_.Execute(ui::kOpenDialogFlags)) return;
  TakeChosenPath(files_.FileName);
  joinChosen_ = false;
  ui_.SetProgress(0);
}

void TMainWindowLogic::Split() {
  BusyScope busy(*this);
  if (Trim(selectedPath_).empty()) {
    Warn(kNoFileChosen);
    return;
  }
  if (!FileExists(selectedPath_)) {
    Warn(GoneMessage(selectedPath_, kSplitGoneEnd));
    return;
  }

  SplitRequest request;
  request.SourcePath = selectedPath_;
  if (ui_.IsChecked(kIdCustomSize)) {
    request.BlockSize = BlockSizeFromSizeText(LeftCharacters(ui_.Text(kIdSize), kTextReadLimit));
    if (request.BlockSize < 0) {
      Warn(kIllegalSize);
      return;
    }
  } else {
    request.BlockSize = DisketteBlockSize;
  }
  // The source is always staged; without "Comprimir" it is stored as it is.
  request.Compress = true;
  request.LevelIndex = ui_.IsChecked(kIdCompress) ? WindowLevelIndex(ui_.SelectedIndex(kIdLevel))
                                                  : StagingLevelIndex(clNone);
  if (ui_.IsChecked(kIdAddPassword)) {
    const SecretString password(LeftCharacters(ui_.Text(kIdPassword), kTextReadLimit));
    if (password.Empty())
      Inform(kEmptyPassword);
    else
      request.Password = password;
  }

  ProgressBarSink sink(ui_);
  CancelToken cancel;
  request.Cancel = &cancel;
  std::optional<SplitOutcome> outcome;
  try {
    WorkScope work(cancel_, cancel);
    ui_.RunWork([&] { outcome = operations_.Split(request, &sink); });
  } catch (const OperationCancelled&) {
    // Stopped at the user's request: nothing was made, nothing to say.
    ui_.SetProgress(0);
  } catch (const PieceSetError& e) {
    Warn(FailureText(e, true));
  } catch (const std::bad_alloc&) {
    Warn("No hay memoria suficiente para dividir el archivo.");
  } catch (const std::exception& e) {
    Warn(std::string("No se pudo dividir el archivo.\rDetalle: ") + ExceptionText(e, WindowText));
  }
  if (!outcome) return;
  switch (outcome->Result) {
    case SplitOk: {
      // Pieces of an older, longer set of the same name are left alone (a
      // join goes by the header's count); the user is told they remain.
      std::string stale;
      for (const std::string& path : outcome->StalePieces) stale += "   " + ExtractFileName(path) + "\r";
      ui_.ShowMessage(stale.empty() ? outcome->Report : outcome->Report + "\r" + kStaleHeading + stale,
                      kCaptionReport, MessageIcon::Information);
      break;
    }
    case SplitFileTooSmall:
      Warn(kFileTooSmall);
      break;
    case SplitBlockTooLarge:
      Warn(kBlockTooLarge);
      break;
    default:
      break;
  }
}

void TMainWindowLogic::Join() {
  BusyScope busy(*this);
  if (!joinChosen_) {
    files_.FileName.clear();
    files_.DefaultExt = "d01";
    files_.Filter = FilterList(kPieceSetFilter);
    files_.Title = kOpenTitle;
    if (!files_.Execute(ui::kOpenDialogFlags)) return;
    TakeChosenPath(Trim(files_.FileName));
  }
  if (!FileExists(selectedPath_)) {
    Warn(GoneMessage(selectedPath_, kJoinGoneEnd));
    return;
  }

  ProgressBarSink sink(ui_);
  CancelToken cancel;
  const std::string firstPiece = selectedPath_;
  std::optional<JoinOutcome> outcome;
  try {
    WorkScope work(cancel_, cancel);
    ui_.RunWork([&] {
      // A wrong password is asked for again, up to kPasswordTries times in all.
      JoinOutcome last;
      for (int tries = 1;; ++tries) {
        last = operations_.Join(firstPiece, &prompt_, &cancel, &sink);
        if (last.Result != JoinWrongPassword || tries == kPasswordTries) break;
      }
      outcome = std::move(last);
    });
  } catch (const OperationCancelled&) {
    ui_.SetProgress(0);
  } catch (const PieceSetError& e) {
    Warn(FailureText(e, false));
  } catch (const std::bad_alloc&) {
    Warn("No hay memoria suficiente para unir los archivos.");
  } catch (const std::exception& e) {
    Warn(std::string("No se pudo unir los archivos.\rDetalle: ") + ExceptionText(e, WindowText));
  }
  if (!outcome) return;
  switch (outcome->Result) {
    case JoinOk: {
      // Pieces rebuilt from the recovery pieces before the join are named,
      // and so are the files beside the set that were not used.
      std::string report = outcome->Report;
      if (!outcome->Rebuilt.empty()) report += "\rPiezas reconstruidas :\r";
      for (const std::string& path : outcome->Rebuilt) report += "   " + ExtractFileName(path) + "\r";
      if (!outcome->Notes.empty()) report += "\rNotas :\r";
      for (const std::string& note : outcome->Notes) report += "   " + note + "\r";
      ui_.ShowMessage(report, kCaptionReport, MessageIcon::Information);
      break;
    }
    case JoinNotPieceSet:
      Warn(kNotPieceSet);
      break;
    case JoinPieceMissing:
      // After a repair that could not be done, the report names every bad piece.
      Warn(outcome->Report.empty() ? std::string(kPieceMissing) : std::string(kPieceMissing) + "\r\r" + outcome->Report);
      break;
    case JoinPasswordCancelled:
      Warn(kPasswordCancelled);
      break;
    case JoinWrongPassword:
      Warn(kWrongPassword);
      break;
    default:
      break;
  }
}

void TMainWindowLogic::CompressChanged() {
  if (ui_.IsChecked(kIdCompress)) {
    ui_.Enable(kIdAddPassword, true);
  } else {
    ui_.SetChecked(kIdAddPassword, false);
    ui_.Enable(kIdAddPassword, false);
    ui_.Enable(kIdPassword, false);
    ui_.Enable(kIdShowPassword, false);
  }
}

void TMainWindowLogic::AddPasswordChanged() {
  const bool on = ui_.IsChecked(kIdAddPassword);
  ui_.Enable(kIdPassword, on);
  ui_.Enable(kIdShowPassword, on);
  if (on) {
    ui_.SelectAll(kIdPassword);
    ui_.Focus(kIdPassword);
  }
}

void TMainWindowLogic::ShowPasswordChanged() {
  ui_.SetPasswordEcho(kIdPassword, !ui_.IsChecked(kIdShowPassword));
  ui_.SelectAll(kIdPassword);
  ui_.Focus(kIdPassword);
}

}  // namespace partexa::app
