// The main window's commands and checks, written against WindowUi so that
// they run the same on the screen and in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "partexa/app/window_ui.h"
#include "partexa/dialogs/dialogos.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/platform/cancel.h"

namespace partexa::app {

// A split as the window asks for it: the request, and the recovery pieces
// (with the checksum file) to make beside the set, if any.
struct WindowSplit {
  SplitRequest Request;
  std::optional<RecoveryAmount> Recovery;
};
struct WindowSplitOutcome {
  SplitOutcome Split;
  ProtectOutcome Protection;  // with recovery pieces asked for and SplitOk
  // Not empty when the pieces were written but their checksums and recovery
  // pieces could not be: why, in the window's words.
  std::string ProtectionFailure;
};

// The piece-set operations the window calls; tests may put their own in place.
// Split and Join run on the window's worker thread. The split's cancel
// token is the request's; both check it at every step and throw
// OperationCancelled, leaving nothing behind.
class PieceSetOperations {
 public:
  virtual ~PieceSetOperations() = default;
  virtual WindowSplitOutcome Split(const WindowSplit& split, ProgressSink* progress) = 0;
  virtual JoinOutcome Join(const JoinRequest& request, PasswordPrompt* prompt, const CancelToken* cancel,
                           ProgressSink* progress) = 0;
  // Whether this program may create files in `folder` (asked on the
  // screen's thread before a join).
  virtual bool CanWriteIn(const std::string& folder);
};

// The real ones: SplitFile with a SetProtector when recovery pieces are
// asked for, and JoinPieceSet.
class LibraryPieceSetOperations : public PieceSetOperations {
 public:
  WindowSplitOutcome Split(const WindowSplit& split, ProgressSink* progress) override;
  JoinOutcome Join(const JoinRequest& request, PasswordPrompt* prompt, const CancelToken* cancel,
                   ProgressSink* progress) override;
};

// The progress bar as the split's progress sink.
class ProgressBarSink : public ProgressSink {
 public:
  explicit ProgressBarSink(WindowUi& ui) : ui_(ui) {}
  void SetPosition(int percent) override { ui_.SetProgress(percent); }
  void Show() override { ui_.ShowProgressNow(); }

 private:
  WindowUi& ui_;
};

inline constexpr char kWebAddress[] = "https://partexa.example.org";
inline constexpr int kPasswordBoxLimit = 16;  // characters typed for a split
inline constexpr int kSizeBoxLimit = 8;
inline constexpr int kTextReadLimit = 255;   // characters read from a box
inline constexpr int kPasswordTries = 3;     // asked at most so often at a join
inline constexpr int kDefaultRecoveryPercent = 10;
// A job that takes this long is announced by a desktop notification when
// the window is not the active one.
inline constexpr std::chrono::seconds kNotifiedWork{10};

// The entries of the size list: the classic ones, then today's media.
inline constexpr const char* kSizeEntries[] = {"0.50", "1.00",   "1.38", "2.00", "3.00",
                                               "10.00", "100.00", "CD",   "DVD",  "FAT32"};

// Block size in bytes for the text of the size box, or -1 when the text is
// not a usable size: none of the forms of ParseSizeText (size_text.h; the
// decimal comma is not one of them here), or below 18 bytes. Sizes above
// 7 MB and of 2048 MB and more make sets with the extended header.
int64_t BlockSizeFromSizeText(const std::string& text);

// The names under which the window's choices are remembered.
namespace settings {
inline constexpr char kFolder[] = "folder";           // of the last file chosen
inline constexpr char kCustomSize[] = "custom_size";  // "1": "Personalizado"
inline constexpr char kSizeText[] = "size";           // the size box's text
inline constexpr char kCompress[] = "compress";       // "1": "Comprimir" ticked
inline constexpr char kLevel[] = "level";             // the compression list's entry, 0..2
inline constexpr char kRecovery[] = "recovery";       // "1": recovery pieces
inline constexpr char kRecoveryPercent[] = "recovery_percent";
}  // namespace settings

class TMainWindowLogic {
 public:
  TMainWindowLogic(WindowUi& ui, ui::TDialogosComunes& files, PasswordPrompt& prompt,
                   PieceSetOperations& operations)
      : ui_(ui), files_(files), prompt_(prompt), operations_(operations) {}

  // The controls' initial state: limits, lists, choices and what is disabled.
  void InitControls();
  // The choices remembered from an earlier start, where there are any,
  // over the initial state; and remembering them now. A password is never
  // remembered.
  void LoadSettings();
  void SaveSettings();

  // A command from control `id` (a click, a box ticked or unticked, a radio
  // button chosen, the link clicked).
  void HandleCommand(int id);

  // The busy state: the five buttons disabled and "Procesando..." shown.
  void SetBusy(bool busy);

  // True while a split or a join runs (on the worker thread).
  bool Working() const { return cancel_ != nullptr; }
  // The user wants to stop (closing the window, Escape). While work runs:
  // asks "¿Cancelar la operación en curso?"; "Sí" cancels it (it stops at
  // its next step and removes what it made, leaving an older set and the
  // target as they were) and gives true; "No" gives false and the work goes
  // on. Idle: false, nothing asked. Once the work has stopped the window
  // says "Operación cancelada." and what was left untouched, unless
  // `closing` (the window closes instead).
  bool AskToCancel(bool closing = false);

  // Where the logic reads the time, for tests.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  const std::string& SelectedPath() const { return selectedPath_; }

  // A file given to the window: on its command line or dropped on it. It
  // becomes the chosen file, ready for "Dividir", or for "Unir" when it is
  // a piece of a set (NAME.D01, or a later piece NAME.D02, NAME.R01, in any
  // case): "Unir" then joins it without asking for it again.
  void OpenFile(const std::string& path);
  // The text of "Archivo" as typed or pasted: the chosen file, as above.
  void PathTyped(const std::string& text);
  // True when "Unir" joins the chosen file without the file dialog.
  bool JoinsChosenFile() const { return joinChosen_; }

 private:
  void Browse();
  void Split();
  void Join();
  void CompressChanged();
  void AddPasswordChanged();
  void ShowPasswordChanged();
  void Warn(const std::string& text);
  void Inform(const std::string& text);
  void Report(const std::string& text, const std::string& folder);
  void TakeChosenPath(const std::string& path);
  void RecoveryChanged();
  void CancelNow();
  // Runs the work, timed, with "Cancelar" enabled; the token is the work's.
  void Run(CancelToken& cancel, const std::function<void()>& work);
  // Which file the join starts from: the chosen one, or the first piece of
  // the set a later piece belongs to. std::nullopt: nothing to join.
  std::optional<std::string> FirstPieceToJoin();
  // Where the rebuilt file goes: the pieces' folder (empty), or one the
  // user chooses when that cannot be written. std::nullopt: cancelled.
  std::optional<std::string> OutputFolderFor(const std::string& firstPiece);
  void ShowJoinOutcome(const JoinOutcome& outcome, const std::string& firstPiece, const std::string& outputFolder);
  void ShowSplitOutcome(const WindowSplitOutcome& outcome, const SplitRequest& request);
  std::string CancelledText(const std::string& file, bool splitting) const;

  WindowUi& ui_;
  ui::TDialogosComunes& files_;
  PasswordPrompt& prompt_;
  PieceSetOperations& operations_;
  std::string selectedPath_;
  bool joinChosen_ = false;
  CancelToken* cancel_ = nullptr;  // the running work's token
  bool asking_ = false;            // the question to cancel is open
  bool closing_ = false;           // cancelled to close the window: nothing more is said
  bool notifyNext_ = false;        // the work took long: the next message is announced too
  Clock clock_ = std::chrono::steady_clock::now;
};

// The library's texts as the window shows them: the classic Spanish, with a
// capital where a text starts a line of a message (the list of bad pieces
// after a join its recovery pieces could not save).
std::string WindowText(const Text& text);

// True when the name ends in ".d01" in any case, the first piece of a set,
// or when it is the first part of a numbered set of another tool.
bool IsFirstPieceName(const std::string& path);

}  // namespace partexa::app
