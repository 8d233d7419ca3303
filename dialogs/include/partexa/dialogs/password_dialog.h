// The dialog that asks for the password of a protected piece set; it is the
// password prompt of the join.
#pragma once

#include <optional>
#include <string>

#include "partexa/pieceset/pieceset.h"

class QDialog;
class QWidget;

namespace partexa::ui {

inline constexpr int kPasswordEditId = 1001;
inline constexpr int kPasswordOkId = 1;
inline constexpr int kPasswordCancelId = 2;
inline constexpr int kPasswordMaxRead = 255;  // characters taken from the box

class TPasswordDialog : public PasswordPrompt {
 public:
  explicit TPasswordDialog(QWidget* owner = nullptr) : owner_(owner) {}

  // Shows the dialog modally. "Aceptar" gives the text (at most 255
  // characters, UTF-8, possibly empty); "Cancelar", closing the dialog or a
  // failure to show it gives std::nullopt. The box is emptied afterwards.
  std::optional<std::string> Ask() override;

  // Builds the dialog "PASSWORDDLG" (without showing it).
  static void Build(QDialog& dialog);

 private:
  QWidget* owner_;
};

}  // namespace partexa::ui
