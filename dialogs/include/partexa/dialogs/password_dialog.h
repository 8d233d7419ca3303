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
inline constexpr int kPasswordNoticeId = 1004;  // why it asks again, below the buttons
inline constexpr int kPasswordMaxRead = 255;  // characters taken from the box

class TPasswordDialog : public PasswordPrompt {
 public:
  explicit TPasswordDialog(QWidget* owner = nullptr) : owner_(owner) {}

  // Shows the dialog modally. "Aceptar" gives the text (at most 255
  // characters, UTF-8, possibly empty); "Cancelar", closing the dialog or a
  // failure to show it gives std::nullopt. The box is emptied afterwards.
  std::optional<std::string> Ask() override;

  // What the next questions say below the buttons (UTF-8, lines separated
  // by '\r'; empty: nothing, the classic dialog).
  void SetNotice(const std::string& notice) { notice_ = notice; }

  // Builds the dialog "PASSWORDDLG" (without showing it), with `notice`
  // below its buttons when there is one.
  static void Build(QDialog& dialog, const std::string& notice = std::string());

 private:
  QWidget* owner_;
  std::string notice_;
};

}  // namespace partexa::ui
