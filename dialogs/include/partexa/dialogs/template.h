// Dialog templates kept as data and turned into Qt widgets.
//
// Positions and sizes are in dialog units: one horizontal unit is a quarter
// of the dialog font's average character width, one vertical unit an eighth
// of its character height, so a layout keeps its proportions whatever font
// the desktop gives us.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class QWidget;

namespace partexa::ui {

enum class ControlKind {
  Label,
  Edit,
  PushButton,
  DefaultPushButton,
  GroupBox,
  RadioButton,
  CheckBox,
  ComboEdit,     // combo box with an edit field
  DropDownList,  // combo box without an edit field
  ProgressBar,
  Picture,       // a label showing a picture resource (caption = resource path)
  SunkenFrame,
  SpinBox,       // a number with arrows (caption: the text after the number, such as " %")
};

// Style bits of a control.
enum ControlStyle : uint32_t {
  kStyleNone = 0,
  kStyleSunken = 1u << 0,         // sunken edge
  kStyleFlat = 1u << 1,           // flat button face
  kStyleReadOnly = 1u << 2,
  kStylePassword = 1u << 3,       // shows '*' for each character
  kStyleCentred = 1u << 4,        // centred text
  kStyleRightAligned = 1u << 5,   // check box: the box on the right of its text
  kStyleNotify = 1u << 6,         // label that reports clicks
  kStyleSorted = 1u << 7,         // sorted list
  kStyleHScroll = 1u << 8,        // edit field scrolls horizontally
  kStyleKeepSelection = 1u << 9,  // selection stays shown without the focus
};

inline constexpr int kNoId = -1;

struct ControlTemplate {
  int Id = kNoId;
  ControlKind Kind = ControlKind::Label;
  QString Caption;
  int X = 0, Y = 0, Width = 0, Height = 0;  // dialog units
  uint32_t Styles = kStyleNone;
};

struct DialogTemplate {
  QString Name;
  QString Caption;
  int Width = 0, Height = 0;  // dialog units
  QString FontFace;
  int PointSize = 8;
  std::vector<ControlTemplate> Controls;
};

// The font a template asks for; a face the desktop lacks ("MS Sans Serif" on
// Linux) falls back to the desktop's sans-serif font at the same size.
QFont TemplateFont(const QString& face, int pointSize);

// A font of the template's face with a given character height in pixels.
QFont TemplatePixelFont(const QString& face, int pixelHeight, bool bold, bool underline);

// Converts dialog units to pixels for one font.
class DialogUnits {
 public:
  DialogUnits(int baseWidth, int baseHeight) : baseWidth_(baseWidth), baseHeight_(baseHeight) {}
  // Base units from the font: average width of the 52 Latin letters
  // (rounded) and the character height.
  static DialogUnits ForFont(const QFont& font);

  int X(int units) const { return units * baseWidth_ / 4; }
  int Y(int units) const { return units * baseHeight_ / 8; }
  QRect ToPixels(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  int BaseWidth() const { return baseWidth_; }
  int BaseHeight() const { return baseHeight_; }

 private:
  int baseWidth_;
  int baseHeight_;
};

// Creates a widget for a control; returning nullptr lets the builder make
// its standard widget for the kind.
using ControlFactory = std::function<QWidget*(const ControlTemplate&, QWidget* parent)>;

// Builds the controls of `tmpl` into `dialog` (which gets the template's
// caption, font and fixed size). Returns the controls by identifier; controls
// without an identifier are created but not listed.
std::map<int, QWidget*> BuildDialog(const DialogTemplate& tmpl, QWidget* dialog,
                                    const ControlFactory& factory = nullptr);

}  // namespace partexa::ui
