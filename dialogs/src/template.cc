/*
 * Turns a dialog template, measured in units that depend on the font, into Qt widgets at fixed
 * positions. BuildDialog picks the font, derives the units from it, sizes the dialog, then makes
 * each control through the caller's factory or MakeStandard. It returns the controls that have an
 * id, so that callers can connect and adjust them.
 */
#include "partexa/dialogs/template.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace partexa::ui {

QFont TemplateFont(const QString& face, int pointSize) {
  QFont font(face, pointSize);
  // Qt silently substitutes a missing face, so the resolved family is compared as well; on a
  // mismatch the system's general font is used at the requested size.
  if (!QFontInfo(font).exactMatch() || QFontInfo(font).family() != face) {
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(pointSize);
  }
  return font;
}

QFont TemplatePixelFont(const QString& face, int pixelHeight, bool bold, bool underline) {
  // The point size 8 is only a starting value: setPixelSize replaces it.
  QFont font = TemplateFont(face, 8);
  font.setPixelSize(pixelHeight);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  font.setUnderline(underline);
  return font;
}

DialogUnits DialogUnits::ForFont(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // For example, an alphabet 325 pixels wide gives 325 / 26 = 12 and (12 + 1) / 2 = 6, while 338
  // pixels gives 13 and then 7.
  const int width = (letters / 26 + 1) / 2;  // average over 52, rounded
  // Both base units are kept at 1 or more, even if the font reports no size.
  return DialogUnits(width > 0 ? width : 1, metrics.height() > 0 ? metrics.height() : 1);
}

namespace {

// Combo boxes are given the height of their open list; what shows on the
// dialog is the closed box, one edit line tall.
constexpr int kClosedComboHeight = 12;

// Makes the Qt widget for one control as a child of parent, which then owns it. Position, size and
// object name are left to BuildDialog.
QWidget* MakeStandard(const ControlTemplate& c, QWidget* parent) {
  switch (c.Kind) {
    case ControlKind::Label: {
      auto* label = new QLabel(c.Caption, parent);
      if (c.Styles & kStyleCentred) label->setAlignment(Qt::AlignCenter);
      if (c.Styles & kStyleSunken) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      return label;
    }
    case ControlKind::Edit: {
      auto* edit = new QLineEdit(c.Caption, parent);
      edit->setReadOnly(c.Styles & kStyleReadOnly);
      if (c.Styles & kStylePassword) edit->setEchoMode(QLineEdit::Password);
      return edit;
    }
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
      auto* button = new QPushButton(c.Caption, parent);
      button->setFlat(c.Styles & kStyleFlat);
      if (c.Kind == ControlKind::DefaultPushButton) button->setDefault(true);
      return button;
    }
    case ControlKind::GroupBox:
      return new QGroupBox(c.Caption, parent);
    case ControlKind::RadioButton:
      return new QRadioButton(c.Caption, parent);
    case ControlKind::CheckBox: {
      auto* box = new QCheckBox(c.Caption, parent);
      if (c.Styles & kStyleRightAligned) box->setLayoutDirection(Qt::RightToLeft);
      return box;
    }
    case ControlKind::ComboEdit:
    case ControlKind::DropDownList: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(c.Kind == ControlKind::ComboEdit);
      // Pressing Enter in an editable box would otherwise add the typed text to its list.
      if (combo->isEditable()) combo->setInsertPolicy(QComboBox::NoInsert);
      return combo;
    }
    case ControlKind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      bar->setTextVisible(false);
      return bar;
    }
    case ControlKind::Picture: {
      auto* label = new QLabel(parent);
      // For a picture the caption is the image's path, not text to show.
      label->setPixmap(QPixmap(c.Caption));
      return label;
    }
    case ControlKind::SunkenFrame: {
      auto* frame = new QFrame(parent);
      frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      return frame;
    }
    case ControlKind::SpinBox: {
      auto* spin = new QSpinBox(parent);
      // Here the caption is the text shown after the number.
      spin->setSuffix(c.Caption);
      return spin;
    }
  }
  return nullptr;
}

}  // namespace

std::map<int, QWidget*> BuildDialog(const DialogTemplate& tmpl, QWidget* dialog,
                                    const ControlFactory& factory) {
  const QFont font = TemplateFont(tmpl.FontFace, tmpl.PointSize);
  // Set before the controls are made; child widgets inherit it, so their text matches the units
  // computed from the same font.
  dialog->setFont(font);
  if (!tmpl.Caption.isEmpty()) dialog->setWindowTitle(tmpl.Caption);
  const DialogUnits units = DialogUnits::ForFont(font);
  dialog->setFixedSize(units.X(tmpl.Width), units.Y(tmpl.Height));

  std::map<int, QWidget*> controls;
  for (const ControlTemplate& c : tmpl.Controls) {
    // A factory can return null to leave a control to MakeStandard, so it need handle only the
    // special ones.
    QWidget* widget = factory ? factory(c, dialog) : nullptr;
    if (!widget) widget = MakeStandard(c, dialog);
    const bool combo = c.Kind == ControlKind::ComboEdit || c.Kind == ControlKind::DropDownList;
    widget->setGeometry(
        units.ToPixels(c.X, c.Y, c.Width, combo ? kClosedComboHeight : c.Height));
    // Controls without an id, such as fixed text, stay out of the map and get no object name. If
    // an id occurs twice, the map keeps the later widget. TPasswordDialog::Ask relies on this name
    // format to find its edit box.
    if (c.Id != kNoId) {
      widget->setObjectName(QStringLiteral("control%1").arg(c.Id));
      controls[c.Id] = widget;
    }
  }
  return controls;
}

}  // namespace partexa::ui
