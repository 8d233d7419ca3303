/*
 * Asks for a password in a modal, fixed-layout dialog and returns what was typed as UTF-8. Ask
 * creates the dialog on the stack, Build fills it from a template and connects the buttons to
 * accept and reject, and Ask then finds the edit box again by its object name. An optional notice
 * adds a red text row below the buttons and makes the dialog taller.
 */
#include "partexa/dialogs/password_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "partexa/dialogs/template.h"
#include "partexa/platform/memory.h"

namespace partexa::ui {

namespace {

// The dialog grows by this many units for a notice below its buttons.
constexpr int kNoticeHeight = 20;

DialogTemplate PasswordTemplate() {
  DialogTemplate t;
  t.Name = QStringLiteral("PASSWORDDLG");
  t.Caption = QStringLiteral("Password");
  t.Width = 175;
  t.Height = 74;
  t.FontFace = QStringLiteral("MS Sans Serif");
  t.PointSize = 8;
  t.Controls = {
      {kNoId, ControlKind::Label, QString::fromUtf8("El archivo esta protegido con una contraseña"),
       9, 9, 159, 13, kStyleCentred | kStyleSunken},
      {kNoId, ControlKind::Label, QString::fromUtf8("Contraseña "), 13, 28, 39, 8, 0},
      {kPasswordEditId, ControlKind::Edit, QString(), 57, 26, 111, 14,
       kStylePassword | kStyleHScroll},
      {kPasswordOkId, ControlKind::DefaultPushButton, QStringLiteral("Aceptar"), 31, 48, 54, 16, 0},
      {kPasswordCancelId, ControlKind::PushButton, QStringLiteral("Cancelar"), 90, 48, 54, 16, 0},
  };
  return t;
}

// Overwrites a string's characters before it is dropped.
void WipeQString(QString& s) {
  if (!s.isEmpty()) {
    s.detach();
    SecureWipe(s.data(), static_cast<size_t>(s.size()) * sizeof(QChar));
  }
  s.clear();
}

}  // namespace

void TPasswordDialog::Build(QDialog& dialog, const std::string& notice) {
  dialog.setObjectName(QStringLiteral("PASSWORDDLG"));
  // CustomizeWindowHint drops the default title bar buttons, so only the hints listed here apply.
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowStaysOnTopHint);
  dialog.setModal(true);
  DialogTemplate t = PasswordTemplate();
  if (!notice.empty()) {
    QString text = QString::fromUtf8(notice);
    // A label breaks plain text at line feeds, so carriage returns are turned into them; a CR LF
    // pair therefore gives two breaks.
    text.replace(u'\r', u'\n');
    // The row is placed from the height before it grows: y is 74 - 4 = 70, under the buttons that
    // end at 48 + 16 = 64, and it ends at 70 + 18 = 88 within the new height of 94.
    t.Controls.push_back({kPasswordNoticeId, ControlKind::Label, text, 9, t.Height - 4, 159, kNoticeHeight - 2,
                          kStyleCentred});
    t.Height += kNoticeHeight;
  }
  auto controls = BuildDialog(t, &dialog);
  // Without a notice the id is not in the map; find is used because operator[] would insert a null
  // entry.
  if (const auto it = controls.find(kPasswordNoticeId); it != controls.end()) {
    auto* label = static_cast<QLabel*>(it->second);
    label->setWordWrap(true);
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    label->setPalette(red);
  }
  auto* edit = static_cast<QLineEdit*>(controls[kPasswordEditId]);
  // Only the first 255 characters are read; the box itself takes more.
  edit->setMaxLength(32767);
  QObject::connect(static_cast<QPushButton*>(controls[kPasswordOkId]), &QPushButton::clicked,
                   &dialog, &QDialog::accept);
  QObject::connect(static_cast<QPushButton*>(controls[kPasswordCancelId]), &QPushButton::clicked,
                   &dialog, &QDialog::reject);
  // This needs the final size, which BuildDialog has set. Adding the screen's own origin keeps the
  // dialog on its screen when that is not the one at 0,0.
  if (QScreen* screen = dialog.screen()) {
    const QRect s = screen->geometry();
    dialog.move(s.x() + (s.width() - dialog.width()) / 2, s.y() + (s.height() - dialog.height()) / 2);
  }
  edit->setFocus();
}

std::optional<std::string> TPasswordDialog::Ask() {
  QDialog dialog(owner_);
  Build(dialog, notice_);
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("control%1").arg(kPasswordEditId));
  const int answer = dialog.exec();
  // No value means the dialog was cancelled; accepting an empty box gives an empty string instead,
  // so callers can tell the two apart.
  std::optional<std::string> result;
  if (answer == QDialog::Accepted && edit) {
    QString text = edit->text();
    // The limit counts UTF-16 units, so the UTF-8 result can hold more bytes than that.
    QString taken = text.left(kPasswordMaxRead);
    QByteArray utf8 = taken.toUtf8();
    result.emplace(utf8.constData(), static_cast<size_t>(utf8.size()));
    SecureWipe(utf8.data(), static_cast<size_t>(utf8.size()));
    WipeQString(taken);
    WipeQString(text);
  }
  if (edit) edit->clear();
  return result;
}

}  // namespace partexa::ui
