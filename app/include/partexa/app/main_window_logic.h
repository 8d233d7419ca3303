// The main window's commands and checks, written against WindowUi so that
// they run the same on the screen and in tests.
#pragma once

#include <cstdint>
#include <string>

#include "partexa/app/window_ui.h"
#include "partexa/dialogs/dialogos.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/cancel.h"

namespace partexa::app {

// The piece-set operations the window calls; tests may put their own in place.
// They run on the window's worker thread. The split's cancel token is the
// request's; both check it at every step and throw OperationCancelled,
// leaving nothing behind.
class PieceSetOperations {
 public:
  virtual ~PieceSetOperations() = default;
  virtual SplitOutcome Split(const SplitRequest& request, ProgressSink* progress) = 0;
  virtual JoinOutcome Join(const std::string& firstPiece, PasswordPrompt* prompt, const CancelToken* cancel,
                           ProgressSink* progress) = 0;
};

// The real ones: SplitFile and JoinPieceSet.
class LibraryPieceSetOperations : public PieceSetOperations {
 public:
  SplitOutcome Split(const SplitRequest& request, ProgressSink* progress) override;
  JoinOutcome Join(const std::string& firstPiece, PasswordPrompt* prompt, const CancelToken* cancel,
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

// Block size in bytes for the text of the size box, or -1 when the text is
// not a usable size: not a number, or below 18 bytes. Sizes above 7 MB and
// of 2048 MB and more make sets with the extended header.
int64_t BlockSizeFromSizeText(const std::string& text);

class TMainWindowLogic {
 public:
  TMainWindowLogic(WindowUi& ui, ui::TDialogosComunes& files, PasswordPrompt& prompt,
                   PieceSetOperations& operations)
      : ui_(ui), files_(files), prompt_(prompt), operations_(operations) {}

  // The controls' initial state: limits, lists, choices and what is disabled.
  void InitControls();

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
  // on. Idle: false, nothing asked.
  bool AskToCancel();

  const std::string& SelectedPath() const { return selectedPath_; }

  // A file given to the window: on its command line or dropped on it. It
  // becomes the chosen file, ready for "Dividir", or for "Unir" when it is
  // a first piece (NAME.D01, in any case): "Unir" then joins it without
  // asking for it again.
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
  void TakeChosenPath(const std::string& path);

  WindowUi& ui_;
  ui::TDialogosComunes& files_;
  PasswordPrompt& prompt_;
  PieceSetOperations& operations_;
  std::string selectedPath_;
  bool joinChosen_ = false;
  CancelToken* cancel_ = nullptr;  // the running work's token
  bool asking_ = false;            // the question to cancel is open
};

// The library's texts as the window shows them: the classic Spanish, with a
// capital where a text starts a line of a message (the list of bad pieces
// after a join its recovery pieces could not save).
std::string WindowText(const Text& text);

// True when the name ends in ".d01" in any case, the first piece of a set,
// or when it is the first part of a numbered set of another tool.
bool IsFirstPieceName(const std::string& path);

}  // namespace partexa::app
