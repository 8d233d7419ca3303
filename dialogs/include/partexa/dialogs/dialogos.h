// The open-file dialog of the window: Qt's own file dialog with our strip
// (a picture, the programmer's name and a mail link) under the file list,
// centred on the screen.
#pragma once

#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>

class QFileDialog;
class QWidget;

namespace partexa::ui {

// Flags that the window passes to Execute: hide read-only, hook, template,
// explorer style, resizable. Kept for the record of what the dialog offers;
// our dialog always behaves this way.
inline constexpr uint32_t kOpenDialogFlags = 0x880064;

class TDialogosComunes {
 public:
  // Shows the dialog for `self` and answers whether the user confirmed, the
  // chosen path then in self.FileName. Tests put their own in place.
  using Presenter = std::function<bool(TDialogosComunes& self, uint32_t flags)>;

  std::string Title;
  // Pairs of description and pattern, each ending in '\0', plus one more '\0'.
  std::string Filter;
  std::string FileName;    // in: initial name; out: the chosen path
  std::string DefaultExt;  // appended to a typed name without extension
  std::string InitialDir;  // empty: the dialog's own default
  QWidget* Owner = nullptr;

  // Shows the dialog; true when the user confirmed a file (then in FileName).
  // On cancel FileName keeps its value.
  bool Execute(uint32_t flags);

  void SetPresenter(Presenter presenter) { presenter_ = std::move(presenter); }

  // Builds (without showing) the dialog Execute shows; for tests and Execute.
  void Configure(QFileDialog& dialog) const;

 private:
  Presenter presenter_;
};

// Qt name filters for a filter list. "*.*" stands for every file, also
// names without a dot; patterns match regardless of case.
QStringList NameFiltersFromList(const std::string& filter);

// Builds the strip under the file list of `dialog` (the picture, the
// "Programmer :" and "E-mail :" lines, the mail link). The mail link opens
// a mail to us with `openUrl`.
QWidget* BuildDialogStrip(QWidget* parent, const std::function<void(const QString&)>& openUrl);

}  // namespace partexa::ui
