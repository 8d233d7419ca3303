// What the main window's logic needs from the screen: its controls by
// identifier, message boxes, the progress bar, the desktop's handlers for
// addresses, and the help topics. The Qt window provides it; tests use a
// stand-in that records what the logic did.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace partexa::app {

enum class MessageIcon { Information, Warning };

class WindowUi {
 public:
  virtual ~WindowUi() = default;

  virtual void Enable(int id, bool enabled) = 0;
  virtual bool IsEnabled(int id) const = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual bool IsChecked(int id) const = 0;
  // Texts are UTF-8. For a combo box: the text of its edit field.
  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string Text(int id) const = 0;
  virtual void SelectAll(int id) = 0;
  virtual void Focus(int id) = 0;
  // Password boxes: true shows '*' for each character.
  virtual void SetPasswordEcho(int id, bool hidden) = 0;
  // Edit boxes, and the edit field of a combo box: the most characters typed.
  virtual void SetMaxLength(int id, int characters) = 0;
  // List and combo boxes: replace the entries and select one.
  virtual void SetItems(int id, const std::vector<std::string>& items, int selected) = 0;
  virtual int SelectedIndex(int id) const = 0;
  // Has a control redraw itself now.
  virtual void Repaint(int id) = 0;

  // The progress bar (0..100) and its immediate repaint.
  virtual void SetProgress(int percent) = 0;
  virtual void ShowProgressNow() = 0;

  // A modal message with an OK button; lines are separated by '\r'.
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           MessageIcon icon) = 0;
  // A modal question with the buttons "Sí" and "No": true for "Sí".
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;

  // Runs `work` away from the screen's thread and returns once it has
  // ended, rethrowing what it threw; meanwhile the screen keeps answering
  // (repaints, the progress bar, closing the window, Escape). The work may
  // call SetProgress and ShowProgressNow, and a PasswordPrompt handed out
  // by the screen, from its thread.
  virtual void RunWork(const std::function<void()>& work) = 0;
  // Opens a web address or a mailto: link with the desktop's default handler.
  virtual void OpenUrl(const std::string& url) = 0;
  // Shows the help topic with this context number (102 in the help window,
  // 101 as a pop-up).
  virtual void ShowHelp(int context) = 0;
};

}  // namespace partexa::app
