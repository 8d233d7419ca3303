// The main window "MAINDLG" on Qt: builds the controls from the template,
// the pictures, fonts, tool tips and link, and forwards every command to
// TMainWindowLogic.
#pragma once

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "partexa/app/help.h"
#include "partexa/app/main_window_logic.h"
#include "partexa/app/window_ui.h"
#include "partexa/dialogs/dialogos.h"
#include "partexa/dialogs/password_dialog.h"

namespace partexa::ui {
class TLinkLabel;
}

namespace partexa::app {

// A push button with a picture drawn over its face at a fixed place; the
// picture's magenta is transparent.
class TPictureButton : public QPushButton {
 public:
  TPictureButton(const QString& text, const QString& picture, QPoint at, QWidget* parent);
  const QPixmap& Picture() const { return picture_; }
  QPoint PictureAt() const { return at_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
  QPoint at_;
};

// A picture resource with magenta made transparent.
QPixmap TransparentPicture(const QString& resource);

// A password prompt asked on the thread of `owner` (the screen's), from
// whichever thread it is called: the work thread waits for the answer.
class TScreenThreadPrompt : public PasswordPrompt {
 public:
  TScreenThreadPrompt(QObject* owner, PasswordPrompt& inner) : owner_(owner), inner_(inner) {}
  std::optional<std::string> Ask() override;

 private:
  QObject* owner_;
  PasswordPrompt& inner_;
};

// Where the window remembers the user's choices: partexa/partexa.conf in
// the user's configuration folder ($XDG_CONFIG_HOME, ~/.config).
std::unique_ptr<QSettings> UserSettings();

// Qt's own texts (the file and folder dialogs, the standard buttons) in the
// user's language, from Qt's translations (qtbase_LANG.qm) when they are
// installed. Gives true when a translation was loaded.
bool LoadQtTranslations(const QLocale& locale);

class TMainWindow : public QWidget, public WindowUi {
 public:
  // `operations` null: the library's split and join. `tempFolder` ends in
  // '/' and holds the help file. `settings` null: nothing is remembered
  // between starts (tests); otherwise the choices kept there are taken at
  // once and kept again as they change and when the window closes.
  explicit TMainWindow(std::string tempFolder, PieceSetOperations* operations = nullptr,
                       std::unique_ptr<QSettings> settings = nullptr);
  ~TMainWindow() override;

  TMainWindowLogic& Logic() { return *logic_; }
  ui::TDialogosComunes& FileDialog() { return files_; }
  THelpViewer& Help() { return help_; }
  QWidget* Control(int id) const;
  ui::TLinkLabel* WebLink() const;

  // WindowUi
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) const override;
  void SetChecked(int id, bool checked) override;
  bool IsChecked(int id) const override;
  void SetText(int id, const std::string& text) override;
  std::string Text(int id) const override;
  void SelectAll(int id) override;
  void Focus(int id) override;
  void SetPasswordEcho(int id, bool hidden) override;
  void SetMaxLength(int id, int characters) override;
  void SetItems(int id, const std::vector<std::string>& items, int selected) override;
  int SelectedIndex(int id) const override;
  void SetRange(int id, int lowest, int highest) override;
  void SetNumber(int id, int value) override;
  int Number(int id) const override;
  void Repaint(int id) override;
  void SetProgress(int percent) override;
  void ShowProgressNow() override;
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowReport(const std::string& text, const std::string& folder) override;
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override;
  void SetPasswordNotice(const std::string& notice) override;
  void Notify(const std::string& title, const std::string& text) override;
  void RunWork(const std::function<void()>& work) override;
  void OpenUrl(const std::string& url) override;
  void ShowHelp(int context) override;
  std::string Setting(const std::string& name) const override;
  void SetSetting(const std::string& name, const std::string& value) override;

  // The local file a drop or a paste names: a path, or a file:// URL.
  // Empty when it names none.
  static std::string LocalPath(const QString& text);

 protected:
  // A file dropped on the window is opened as one given on its command line.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // While work runs, closing asks whether to cancel it; "Sí" cancels it and
  // the window closes once the work has stopped. Idle, the window closes,
  // keeping the user's choices.
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void Connect();
  // A message with OK, and with "Abrir carpeta" when `folder` is not empty.
  void ShowBox(const std::string& text, const std::string& caption, MessageIcon icon, const std::string& folder);

  std::string tempFolder_;
  std::unique_ptr<QSettings> settings_;
  std::map<int, QWidget*> controls_;
  ui::TDialogosComunes files_;
  ui::TPasswordDialog password_;
  TScreenThreadPrompt screenPassword_;
  LibraryPieceSetOperations libraryOperations_;
  QShortcut* escape_ = nullptr;  // enabled while work runs: asks whether to cancel it
  bool closeAfterWork_ = false;  // the user closed the window and cancelled the work
  std::unique_ptr<TMainWindowLogic> logic_;
  THelpViewer help_;
};

}  // namespace partexa::app
