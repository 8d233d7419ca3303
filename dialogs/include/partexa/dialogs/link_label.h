// A label that acts as a link: plain black text, underlined and blue while
// the pointer is over it, a hand-shaped pointer, and a clicked() signal.
#pragma once

#include <QFont>
#include <QLabel>

namespace partexa::ui {

class TLinkLabel : public QLabel {
  Q_OBJECT

 public:
  TLinkLabel(const QString& text, const QFont& plain, const QFont& underlined,
             QWidget* parent = nullptr);

  // The pointer moved onto (true) or off (false) the label. The underline
  // follows a hover flag that starts set, so the first move anywhere else
  // gives the label its plain font; the colour follows the pointer.
  void PointerOver(bool over);
  bool HoverFlag() const { return hover_; }
  bool ShowsBlue() const { return blue_; }

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetBlue(bool blue);

  QFont plain_;
  QFont underlined_;
  bool hover_ = true;
  bool blue_ = false;
};

}  // namespace partexa::ui
