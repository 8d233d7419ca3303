#include "partexa/app/main_window_logic.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include <unistd.h>

#include "partexa/app/ids.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/chosen_file.h"
#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/guidance.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/replace.h"
#include "partexa/pieceset/size_text.h"
#include "partexa/pieceset/staging.h"
#include "partexa/pieceset/transaction.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"

namespace partexa::app {

namespace {

constexpr int64_t kSmallestBlock = 18;  // a piece must hold more than the header

const char kCaptionMessage[] = "Mensaje";
const char kStatusBusy[] = "Procesando...";
const char kCancelQuestion[] = "¿Cancelar la operación en curso?";
const char kStaleHeading[] =
    "Quedan bloques de un juego anterior mas largo con el mismo nombre.\r"
    "No son parte de este juego; puede borrarlos :\r";

const char kNoFileChosen[] = "Debe abrir un archivo para dividirlo.";
const char* const kIllegalSize = texts::IllegalSize.Classic;
const char kSizeForms[] =
    "Se aceptan megabytes con punto decimal (1.5, no 1,5), un número con K, M, G o T (512K, 100M, 1.5G) o con "
    "KB, MB, GB o TB (25MB), y CD, DVD, FAT32 o Diskette.";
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

// Texts of this window newer than its classic ones.
const char kReplaceQuestion[] = "El archivo \"%s\" ya existe.\r¿Desea reemplazarlo?";
const char kLaterPieceOffer[] =
    "\"%s\" es %s de un conjunto, y la unión empieza por su primera pieza.\r¿Desea unir el conjunto desde "
    "\"%s\"?";
const char kLaterPieceFirstMissing[] =
    "\"%s\" es %s de un conjunto, pero falta su primera pieza, \"%s\".\rRecuerde colocar todos los archivos "
    "en la misma carpeta.";
const char kMissingOne[] = "Falta la pieza %s.";
const char kMissingMore[] = "Falta la pieza %s y %s más.";
const char kFolderNotWritable[] =
    "No se puede escribir en la carpeta de las piezas:\r\"%s\"\rElija otra carpeta para el archivo unido.";
const char kChosenFolderNotWritable[] = "No se puede escribir en la carpeta \"%s\".\rElija otra carpeta.";
const char kOutputFolderTitle[] = "Elija dónde guardar el archivo unido";
const char kTriesLeft[] = "El password ingresado es FALSO.\rLe quedan %s intentos.";
const char kLastTry[] = "El password ingresado es FALSO.\rLe queda 1 intento.";
const char kCancelled[] = "Operación cancelada.";
const char kSplitCancelled[] =
    "No se escribió ninguna pieza: \"%s\" y las piezas que ya tuviera siguen como estaban.";
const char kJoinCancelledKept[] = "No quedó ningún archivo a medio escribir: \"%s\" sigue como estaba.";
const char kJoinCancelledNone[] = "No quedó ningún archivo a medio escribir: \"%s\" no se creó.";
const char kProtectionFailed[] =
    "Las piezas se escribieron, pero no las piezas de recuperación ni el archivo de sumas de control.";
const char kRecoveryLine[] = "Piezas de recuperación : %s (%s)";
const char kChecksumLine[] = "Sumas de control : %s";
const char kRecoveryHeading[] = "PIEZAS DE RECUPERACIÓN :";
const char kRebuiltHeading[] = "Piezas reconstruidas :";
const char kJoinedInFolder[] = "Guardado en : %s";
const char kNotesHeading[] = "Notas :";
const char kNotifyTitle[] = "Partexa";

const char kAllFilesFilter[] = "Todos los Archivos (*.*)\0*.*\0";
const char kPieceSetFilter[] = "Todos los PARTEXA (*.d01)\0*.d01\0";
const char kOpenTitle[] = "Abrir Archivo";

// The level list's choices, in the order the list shows them: the three
// classic ones, then the three modern ones; and their names.
constexpr std::array<uint8_t, 6> kWindowLevels = {clPpmFast,  clPpmNormal,  clPpmMax,
                                                  clZstdFast, clZstdNormal, clZstdMax};
constexpr std::array<const char*, kWindowLevels.size()> kLevelEntries = {
    "Compresion Rapida",          "Compresion Normal",          "Compresion Maxima",
    "Compresión moderna: rápida", "Compresión moderna: normal", "Compresión moderna: máxima"};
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

bool On(const std::string& setting) { return setting == "1"; }

// A remembered whole number within [lowest, highest], or std::nullopt.
std::optional<int> SettingNumber(const std::string& text, int lowest, int highest) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int value = std::stoi(text);
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// The first line of a message, for a notification.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\r')); }

// `lines` (each ending in '\r') put into `report` before the first line
// that starts with `start`, or after that line; at the end when no line
// starts so.
std::string InsertAtLine(const std::string& report, const std::string& start, const std::string& lines,
                         bool after) {
  if (lines.empty()) return report;
  std::size_t at = std::string::npos;
  if (report.compare(0, start.size(), start) == 0) {
    at = 0;
  } else if (const std::size_t found = report.find("\r" + start); found != std::string::npos) {
    at = found + 1;
  }
  if (at != std::string::npos && after) {
    const std::size_t end = report.find('\r', at);
    at = end == std::string::npos ? report.size() : end + 1;
  }
  if (at == std::string::npos) return report + (report.empty() || report.back() == '\r' ? "" : "\r") + lines;
  return report.substr(0, at) + lines + report.substr(at);
}

// `lines` put before a report's list of pieces ("BLOQUES :").
std::string BeforePieceList(const std::string& report, const std::string& lines) {
  return InsertAtLine(report, texts::PiecesHeading.Classic, lines, false);
}

// The folder of a path, without its trailing '/' ("." for a bare name).
std::string FolderOf(const std::string& path) {
  std::string folder = ExtractFilePath(path);
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? "." : folder;
}

// The question "replace it?" as the window asks it.
class WindowReplaceQuestion : public ReplaceQuestion {
 public:
  explicit WindowReplaceQuestion(WindowUi& ui) : ui_(ui) {}
  bool AskReplace(const std::string& target) override {
    return ui_.AskYesNo(FillText(kReplaceQuestion, {target}), kCaptionMessage);
  }

 private:
  WindowUi& ui_;
};

}  // namespace

std::string WindowText(const Text& text) {
  if (&text == &texts::BadPiecesHeading) return "Piezas defectuosas :";  // as "Piezas reconstruidas :"
  std::string words = ClassicText(text);  // the form for its number, when it counts one
  for (const Text* opening : {&texts::CannotRebuild, &texts::CannotRepair, &texts::SetShortfall, &texts::GroupShortfall,
                              &texts::NoRecoveryPieces, &texts::NoRecoveryPieceLeft}) {
    if (text.English == opening->English && !words.empty() && words[0] >= 'a' && words[0] <= 'z') {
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

// Runs a step when a scope ends, however it ends.
template <class Step>
class AtExit {
 public:
  explicit AtExit(Step step) : step_(std::move(step)) {}
  ~AtExit() { step_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  Step step_;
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

bool PieceSetOperations::CanWriteIn(const std::string& folder) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

WindowSplitOutcome LibraryPieceSetOperations::Split(const WindowSplit& split, ProgressSink* progress) {
  WindowSplitOutcome outcome;
  if (!split.Recovery) {
    outcome.Split = SplitFile(split.Request, progress);
    return outcome;
  }
  // The checksums and recovery data are made from the pieces' bytes as
  // they are written, then the recovery pieces beside the set; the pieces,
  // the recovery pieces and the checksum file take their names together:
  // a failure leaves an older set of the same name as it was.
  SetProtector protector(split.Request.SourcePath, *split.Recovery, split.Request.OutputFolder);
  SplitRequest request = split.Request;
  request.Observer = &protector;
  request.CommitLater = true;
  outcome.Split = SplitFile(request, progress);
  if (outcome.Split.Result != SplitOk || outcome.Split.Pieces.empty()) return outcome;
  outcome.Protection =
      protector.Finish(outcome.Split.Pieces.front().Path, progress, request.Cancel, outcome.Split.Pending.get());
  CheckCancel(request.Cancel);  // the last moment: after this the set is made
  outcome.Split.Pending->Commit();
  outcome.Split.Pending.reset();
  return outcome;
}

JoinOutcome LibraryPieceSetOperations::Join(const JoinRequest& request, PasswordPrompt* prompt,
                                            const CancelToken* cancel, ProgressSink* progress) {
  // As every command that opens a set: a change a dead run left half made
  // is finished (or undone), and what dead runs left beside the set goes.
  SettleSet(request.FirstPiecePath);
  return JoinPieceSet(request, prompt, cancel, progress);
}

int64_t BlockSizeFromSizeText(const std::string& text) {
  // Blocks of any size are cut: beyond 7 MB the set takes the extended header.
  const std::optional<int64_t> bytes = ParseSizeText(text);
  if (!bytes || *bytes < kSmallestBlock) return -1;
  return *bytes;
}

void TMainWindowLogic::InitControls() {
  ui_.SetMaxLength(kIdPassword, kPasswordBoxLimit);
  for (int id : {kIdAddPassword, kIdPassword, kIdShowPassword, kIdSizeHelp, kIdSize, kIdRecoveryPercent, kIdCancel})
    ui_.Enable(id, false);
  ui_.SetChecked(kIdDiskette, true);
  ui_.SetChecked(kIdCustomSize, false);
  ui_.SetMaxLength(kIdSize, kSizeBoxLimit);
  ui_.SetItems(kIdSize, std::vector<std::string>(std::begin(kSizeEntries), std::end(kSizeEntries)), 2);
  ui_.SetItems(kIdLevel, std::vector<std::string>(kLevelEntries.begin(), kLevelEntries.end()), 1);
  ui_.SetChecked(kIdRecovery, false);
  ui_.SetRange(kIdRecoveryPercent, 1, 100);
  ui_.SetNumber(kIdRecoveryPercent, kDefaultRecoveryPercent);
  ui_.SetProgress(0);
}

void TMainWindowLogic::LoadSettings() {
  if (On(ui_.Setting(settings::kCustomSize))) {
    ui_.SetChecked(kIdCustomSize, true);
    ui_.SetChecked(kIdDiskette, false);
    HandleCommand(kIdCustomSize);
  }
  const std::string size = ui_.Setting(settings::kSizeText);
  if (!size.empty()) ui_.SetText(kIdSize, LeftCharacters(size, kSizeBoxLimit));
  if (const std::optional<int> level =
          SettingNumber(ui_.Setting(settings::kLevel), 0, static_cast<int>(kLevelEntries.size()) - 1)) {
    ui_.SetItems(kIdLevel, std::vector<std::string>(kLevelEntries.begin(), kLevelEntries.end()), *level);
  }
  if (On(ui_.Setting(settings::kCompress))) {
    ui_.SetChecked(kIdCompress, true);
    CompressChanged();
  }
  if (const std::optional<int> percent = SettingNumber(ui_.Setting(settings::kRecoveryPercent), 1, 100)) {
    ui_.SetNumber(kIdRecoveryPercent, *percent);
  }
  if (On(ui_.Setting(settings::kRecovery))) {
    ui_.SetChecked(kIdRecovery, true);
    RecoveryChanged();
  }
}

void TMainWindowLogic::SaveSettings() {
  ui_.SetSetting(settings::kCustomSize, ui_.IsChecked(kIdCustomSize) ? "1" : "0");
  ui_.SetSetting(settings::kSizeText, LeftCharacters(ui_.Text(kIdSize), kSizeBoxLimit));
  ui_.SetSetting(settings::kCompress, ui_.IsChecked(kIdCompress) ? "1" : "0");
  ui_.SetSetting(settings::kLevel, std::to_string(ui_.SelectedIndex(kIdLevel)));
  ui_.SetSetting(settings::kRecovery, ui_.IsChecked(kIdRecovery) ? "1" : "0");
  ui_.SetSetting(settings::kRecoveryPercent, std::to_string(ui_.Number(kIdRecoveryPercent)));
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
    case kIdCancel:
      CancelNow();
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
    case kIdRecovery:
      RecoveryChanged();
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
  notifyNext_ = false;  // only the end of a long job is announced
  for (int id : {kIdBrowse, kIdSizeHelp, kIdSplit, kIdJoin, kIdHelp}) ui_.Enable(id, !busy);
  if (busy) {
    ui_.SetText(kIdStatus, kStatusBusy);
  } else {
    for (int id : {kIdSplit, kIdJoin, kIdHelp}) ui_.Repaint(id);
    ui_.SetText(kIdStatus, "");
  }
}

bool TMainWindowLogic::AskToCancel(bool closing) {
  if (!Working() || asking_) return false;  // asked once at a time
  asking_ = true;
  const bool yes = ui_.AskYesNo(kCancelQuestion, kCaptionMessage);
  asking_ = false;
  if (!yes) return false;
  // The work may have ended while the question was open.
  if (cancel_) {
    closing_ = closing;
    cancel_->Cancel();
  }
  return true;
}

void TMainWindowLogic::CancelNow() {
  // "Cancelar" is the user's plain word: no question.
  if (cancel_) cancel_->Cancel();
}

void TMainWindowLogic::Warn(const std::string& text) {
  if (std::exchange(notifyNext_, false)) ui_.Notify(kNotifyTitle, FirstLine(text));
  ui_.ShowMessage(text, kCaptionMessage, MessageIcon::Warning);
}

void TMainWindowLogic::Inform(const std::string& text) {
  if (std::exchange(notifyNext_, false)) ui_.Notify(kNotifyTitle, FirstLine(text));
  ui_.ShowMessage(text, kCaptionMessage, MessageIcon::Information);
}

void TMainWindowLogic::Report(const std::string& text, const std::string& folder) {
  if (std::exchange(notifyNext_, false)) ui_.Notify(kNotifyTitle, FirstLine(text));
  ui_.ShowReport(text, folder);
}

void TMainWindowLogic::TakeChosenPath(const std::string& path) {
  selectedPath_ = path;
  ui_.SetText(kIdPath, selectedPath_);
  ui_.SelectAll(kIdPath);
  ui_.Focus(kIdPath);
  // The file dialogs start in its folder next time, also after a restart.
  if (!Trim(path).empty()) ui_.SetSetting(settings::kFolder, FolderOf(path));
}

bool IsFirstPieceName(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The first part of a numbered set of another tool is joined as well.
  return end == ".d01" || IsForeignFirstPart(path);
}

namespace {

// Whether "Unir" takes the file as it is: a piece of a set by its name.
bool IsPieceName(const std::string& path) { return IsFirstPieceName(path) || AsLaterPiece(path).has_value(); }

}  // namespace

void TMainWindowLogic::OpenFile(const std::string& path) {
  TakeChosenPath(path);
  joinChosen_ = IsPieceName(path);
  ui_.SetProgress(0);
  ui_.Focus(joinChosen_ ? kIdJoin : kIdSplit);
}

void TMainWindowLogic::PathTyped(const std::string& text) {
  selectedPath_ = Trim(text);
  joinChosen_ = IsPieceName(selectedPath_);
}

void TMainWindowLogic::Browse() {
  files_.FileName = "*.*";
  files_.Filter = FilterList(kAllFilesFilter);
  files_.Title = kOpenTitle;
  files_.InitialDir = ui_.Setting(settings::kFolder);
  if (!files_.Execute(ui::kOpenDialogFlags)) return;
  TakeChosenPath(files_.FileName);
  joinChosen_ = false;
  ui_.SetProgress(0);
}

void TMainWindowLogic::Run(CancelToken& cancel, const std::function<void()>& work) {
  closing_ = false;
  const auto started = clock_();
  WorkScope scope(cancel_, cancel);
  ui_.Enable(kIdCancel, true);
  const AtExit ended([&] {
    ui_.Enable(kIdCancel, false);
    notifyNext_ = clock_() - started >= kNotifiedWork;
  });
  ui_.RunWork(work);
}

std::string TMainWindowLogic::CancelledText(const std::string& file, bool splitting) const {
  const std::string name = ExtractFileName(file);
  if (splitting) return std::string(kCancelled) + "\r" + FillText(kSplitCancelled, {name});
  return std::string(kCancelled) + "\r" + FillText(FileExists(file) ? kJoinCancelledKept : kJoinCancelledNone, {name});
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

  WindowSplit split;
  SplitRequest& request = split.Request;
  request.SourcePath = selectedPath_;
  if (ui_.IsChecked(kIdCustomSize)) {
    request.BlockSize = BlockSizeFromSizeText(LeftCharacters(ui_.Text(kIdSize), kTextReadLimit));
    if (request.BlockSize < 0) {
      Warn(std::string(kIllegalSize) + "\r" + kSizeForms);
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
  if (ui_.IsChecked(kIdRecovery)) {
    split.Recovery = RecoveryAmount{RecoveryAmount::Kind::Percent,
                                    std::clamp(ui_.Number(kIdRecoveryPercent), 1, 100)};
  }
  SaveSettings();

  ProgressBarSink sink(ui_);
  CancelToken cancel;
  request.Cancel = &cancel;
  std::optional<WindowSplitOutcome> outcome;
  try {
    Run(cancel, [&] { outcome = operations_.Split(split, &sink); });
  } catch (const OperationCancelled&) {
    // Stopped at the user's request: nothing was made.
    ui_.SetProgress(0);
    if (!closing_) Inform(CancelledText(request.SourcePath, true));
  } catch (const PieceSetError& e) {
    Warn(FailureText(e, true));
  } catch (const std::bad_alloc&) {
    Warn("No hay memoria suficiente para dividir el archivo.");
  } catch (const std::exception& e) {
    Warn(std::string("No se pudo dividir el archivo.\rDetalle: ") + ExceptionText(e, WindowText));
  }
  if (outcome) ShowSplitOutcome(*outcome, request);
}

void TMainWindowLogic::ShowSplitOutcome(const WindowSplitOutcome& outcome, const SplitRequest& request) {
  switch (outcome.Split.Result) {
    case SplitOk: {
      const ProtectOutcome& protection = outcome.Protection;
      if (!outcome.ProtectionFailure.empty()) Warn(std::string(kProtectionFailed) + "\rDetalle: " + outcome.ProtectionFailure);
      // The recovery pieces and the checksum file are named before the
      // list of pieces, where a long report still shows them, and listed
      // after it.
      std::string head, tail;
      const std::vector<std::string>& recovery = protection.RecoveryPaths;
      if (!recovery.empty()) {
        const std::string range = recovery.size() == 1 ? ExtractFileName(recovery.front())
                                                       : ExtractFileName(recovery.front()) + " a " +
                                                             ExtractFileName(recovery.back());
        head += FillText(kRecoveryLine, {std::to_string(recovery.size()), range}) + "\r";
        tail += std::string("\r") + kRecoveryHeading + "\r";
        for (const std::string& path : recovery) tail += "   " + ExtractFileName(path) + "\r";
      }
      if (!protection.ChecksumPath.empty())
        head += FillText(kChecksumLine, {ExtractFileName(protection.ChecksumPath)}) + "\r";
      // Pieces of an older, longer set of the same name are left alone (a
      // join goes by the header's count); the user is told they remain.
      std::string stale;
      for (const std::string& path : outcome.Split.StalePieces) stale += "   " + ExtractFileName(path) + "\r";
      std::string report = BeforePieceList(outcome.Split.Report, head) + tail;
      if (!stale.empty()) report += std::string("\r") + kStaleHeading + stale;
      const std::string& anyPiece = outcome.Split.Pieces.empty() ? request.SourcePath
                                                                 : outcome.Split.Pieces.front().Path;
      Report(report, FolderOf(anyPiece));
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

std::optional<std::string> TMainWindowLogic::FirstPieceToJoin() {
  const std::optional<LaterPiece> later = AsLaterPiece(selectedPath_);
  if (!later) return selectedPath_;
  const std::string chosen = ExtractFileName(selectedPath_);
  const std::string which =
      later->Recovery ? std::string("una pieza de recuperación") : "la pieza " + std::to_string(later->Number);
  const std::string first = ExtractFileName(later->FirstPiece);
  if (!later->FirstPieceFound) {
    Warn(FillText(kLaterPieceFirstMissing, {chosen, which, first}));
    return std::nullopt;
  }
  if (!ui_.AskYesNo(FillText(kLaterPieceOffer, {chosen, which, first}), kCaptionMessage)) return std::nullopt;
  TakeChosenPath(later->FirstPiece);
  return later->FirstPiece;
}

std::optional<std::string> TMainWindowLogic::OutputFolderFor(const std::string& firstPiece) {
  const std::string pieces = FolderOf(firstPiece);
  if (operations_.CanWriteIn(pieces)) return std::string();
  // Read-only media: the rebuilt file and its temporary file go elsewhere.
  Inform(FillText(kFolderNotWritable, {pieces}));
  for (;;) {
    const std::optional<std::string> folder = ui_.ChooseFolder(kOutputFolderTitle, std::string());
    if (!folder) return std::nullopt;
    if (operations_.CanWriteIn(*folder)) return folder;
    Warn(FillText(kChosenFolderNotWritable, {*folder}));
  }
}

void TMainWindowLogic::Join() {
  BusyScope busy(*this);
  if (!joinChosen_) {
    files_.FileName.clear();
    files_.DefaultExt = "d01";
    files_.Filter = FilterList(kPieceSetFilter);
    files_.Title = kOpenTitle;
    files_.InitialDir = ui_.Setting(settings::kFolder);
    if (!files_.Execute(ui::kOpenDialogFlags)) return;
    TakeChosenPath(Trim(files_.FileName));
  }
  if (!FileExists(selectedPath_)) {
    Warn(GoneMessage(selectedPath_, kJoinGoneEnd));
    return;
  }
  const std::optional<std::string> firstPiece = FirstPieceToJoin();
  if (!firstPiece) return;
  const std::optional<std::string> folder = OutputFolderFor(*firstPiece);
  if (!folder) return;

  JoinRequest request;
  request.FirstPiecePath = *firstPiece;
  request.OutputFolder = *folder;
  request.Words = WindowText;
  // Nothing the user has is replaced without their say.
  WindowReplaceQuestion question(ui_);
  const std::string target = JoinTarget(*firstPiece, *folder);  // a numbered set's too
  switch (DecideReplace(*firstPiece, target, false, &question)) {
    case ReplaceDecision::Replace:
      request.Replace = true;
      break;
    case ReplaceDecision::Join:
      request.Replace = false;
      break;
    case ReplaceDecision::Declined:
    case ReplaceDecision::Refused:
      return;
  }
  SaveSettings();

  ProgressBarSink sink(ui_);
  CancelToken cancel;
  std::optional<JoinOutcome> outcome;
  try {
    Run(cancel, [&] {
      // A wrong password is asked for again, up to kPasswordTries times in
      // all; the dialog says how many tries remain.
      const AtExit noNotice([&] { ui_.SetPasswordNotice(std::string()); });
      JoinOutcome last;
      for (int tries = 1;; ++tries) {
        const int left = kPasswordTries - tries + 1;
        ui_.SetPasswordNotice(tries == 1 ? std::string()
                                         : left == 1 ? std::string(kLastTry)
                                                     : FillText(kTriesLeft, {std::to_string(left)}));
        last = operations_.Join(request, &prompt_, &cancel, &sink);
        if (last.Result != JoinWrongPassword || tries == kPasswordTries) break;
      }
      outcome = std::move(last);
    });
  } catch (const OperationCancelled&) {
    ui_.SetProgress(0);
    if (!closing_) Inform(CancelledText(target, false));
  } catch (const PieceSetError& e) {
    Warn(FailureText(e, false));
  } catch (const std::bad_alloc&) {
    Warn("No hay memoria suficiente para unir los archivos.");
  } catch (const std::exception& e) {
    Warn(std::string("No se pudo unir los archivos.\rDetalle: ") + ExceptionText(e, WindowText));
  }
  if (outcome) ShowJoinOutcome(*outcome, *firstPiece, request.OutputFolder);
}

void TMainWindowLogic::ShowJoinOutcome(const JoinOutcome& outcome, const std::string& firstPiece,
                                       const std::string& outputFolder) {
  switch (outcome.Result) {
    case JoinOk: {
      // The pieces rebuilt from the recovery pieces before the join, and the
      // files beside the set that were not used, come before the list of
      // pieces, where a long report still shows them; where the file went,
      // when not beside the pieces, after its name.
      std::string head;
      if (!outcome.Rebuilt.empty()) head += std::string(kRebuiltHeading) + "\r";
      for (const std::string& path : outcome.Rebuilt) head += "   " + ExtractFileName(path) + "\r";
      if (!outcome.Notes.empty()) head += std::string(kNotesHeading) + "\r";
      for (const std::string& note : outcome.Notes) head += "   " + note + "\r";
      if (!head.empty()) head += "\r";
      std::string report = BeforePieceList(outcome.Report, head);
      if (!outputFolder.empty()) {
        const std::string fileLine = FillText(texts::ReportFile.Classic, {""});
        report = InsertAtLine(report, fileLine, FillText(kJoinedInFolder, {outputFolder}) + "\r", true);
      }
      Report(report, FolderOf(outcome.RebuiltPath.empty() ? firstPiece : outcome.RebuiltPath));
      break;
    }
    case JoinNotPieceSet:
      // The classic message, and below it the file and why it is none.
      Warn(outcome.Why.empty() ? std::string(kNotPieceSet) : std::string(kNotPieceSet) + "\r\r" + outcome.Why);
      break;
    case JoinPieceMissing: {
      // After a repair that could not be done, the report names every bad
      // piece; otherwise the first missing piece is named, and how many more.
      if (!outcome.Report.empty()) {
        Warn(std::string(kPieceMissing) + "\r\r" + outcome.Report);
        break;
      }
      int total = 0;
      const std::vector<std::string> missing = MissingPieces(firstPiece, 1, total);
      std::string text = kPieceMissing;
      if (!missing.empty()) {
        const std::string name = ExtractFileName(missing.front());
        text += "\r\r" + (total == 1 ? FillText(kMissingOne, {name})
                                      : FillText(kMissingMore, {name, std::to_string(total - 1)}));
      }
      Warn(text);
      break;
    }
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

void TMainWindowLogic::RecoveryChanged() { ui_.Enable(kIdRecoveryPercent, ui_.IsChecked(kIdRecovery)); }

}  // namespace partexa::app
