/*
 * Shows text that turns blue and switches to a second font while the pointer is over it, and
 * signals a left click. Enter and leave events both go through PointerOver, which changes the font
 * only when the hover state really changes but sets the colour every time.
 */
#include "partexa/dialogs/link_label.h"

#include <QMouseEvent>
#include <QPalette>

namespace partexa::ui {

TLinkLabel::TLinkLabel(const QString& text, const QFont& plain, const QFont& underlined,
                       QWidget* parent)
    : QLabel(text, parent), plain_(plain), underlined_(underlined) {
  setCursor(Qt::PointingHandCursor);
  setFont(plain_);
  SetBlue(false);
}

void TLinkLabel::PointerOver(bool over) {
  if (over && !hover_) {
    setFont(underlined_);
    hover_ = true;
  } else if (!over && hover_) {
    setFont(plain_);
    hover_ = false;
  }
  SetBlue(over);
}

void TLinkLabel::SetBlue(bool blue) {
  blue_ = blue;
  QPalette p = palette();
  p.setColor(QPalette::WindowText, blue ? QColor(0, 0, 255) : QColor(0, 0, 0));
  setPalette(p);
  update();
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  PointerOver(true);
}

void TLinkLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  PointerOver(false);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // A press dragged off the label and released outside it is not a click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

}  // namespace partexa::ui
