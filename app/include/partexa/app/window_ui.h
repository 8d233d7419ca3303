// What the main window's logic needs from the screen: its controls by
// identifier, message boxes, the progress bar, the desktop's handlers for
// addresses and folders, notifications, the help topics and the remembered
// choices. The Qt window provides it; tests use a stand-in that records
// what the logic did.
#pragma once

#include <functional>
#include <optional>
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
  // Spin boxes: the range of values and the value shown.
  virtual void SetRange(int id, int lowest, int highest) = 0;
  virtual void SetNumber(int id, int value) = 0;
  virtual int Number(int id) const = 0;
  // Has a control redraw itself now.
  virtual void Repaint(int id) = 0;

  // The progress bar (0..100) and its immediate repaint.
  virtual void SetProgress(int percent) = 0;
  virtual void ShowProgressNow() = 0;

  // A modal message with an OK button; lines are separated by '\r'.
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           MessageIcon icon) = 0;
  // A modal question with the buttons "Sí" and "No", "No" the default:
  // true for "Sí".
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // The report of a finished split or join: a modal message with OK and
  // "Abrir carpeta", which shows `folder` in the desktop's file manager.
  virtual void ShowReport(const std::string& text, const std::string& folder) = 0;
  // The desktop's folder dialog, titled `title`, starting in `start` (empty:
  // the user's home): the folder chosen, or std::nullopt when the user
  // cancels.
  virtual std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) = 0;
  // What the password dialog says below its own text the next times it
  // asks (empty: nothing). May be called from the work's thread.
  virtual void SetPasswordNotice(const std::string& notice) = 0;
  // A desktop notification, shown only while the window is not the active
  // one; nothing where the desktop has no notification service.
  virtual void Notify(const std::string& title, const std::string& text) = 0;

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

  // The choices remembered between starts, by name; empty when none is
  // kept (never a password).
  virtual std::string Setting(const std::string& name) const = 0;
  virtual void SetSetting(const std::string& name, const std::string& value) = 0;
};

}  // namespace partexa::app
