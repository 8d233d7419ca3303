/*
 * Asks the user for a file through Qt's own dialog, extended with a strip that shows a picture, a
 * name and a mail link. Execute passes the request to a presenter if one is set; otherwise it has
 * Configure prepare a QFileDialog from the public fields, runs it and stores the chosen path in
 * FileName. The fields must therefore be filled in before Execute is called. Configure also
 * translates the filter list, puts the strip into the dialog's grid and installs an event filter
 * that centres the window.
 */
#include "partexa/dialogs/dialogos.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QUrl>

#include "partexa/dialogs/author.h"
#include "partexa/dialogs/link_label.h"
#include "partexa/dialogs/template.h"

namespace partexa::ui {

namespace {

constexpr int kMailLinkId = 1001;
constexpr int kProgrammerId = 1002;
constexpr int kEmailId = 1003;
constexpr int kFileNameCapacity = 260;  // characters, with room for the end mark

// Controls with kNoId do not appear in the map that BuildDialog returns, so only the three that
// BuildDialogStrip changes afterwards have an identifier.
DialogTemplate StripTemplate() {
  DialogTemplate t;
  t.Name = QStringLiteral("DLGTOOL");
  t.Width = 292;
  t.Height = 33;
  t.FontFace = QStringLiteral("MS Sans Serif");
  t.PointSize = 8;
  t.Controls = {
      {kNoId, ControlKind::Picture, QStringLiteral(":/partexa/1050.png"), 2, 1, 125, 30, 0},
      {kNoId, ControlKind::SunkenFrame, QString(), 129, 1, 151, 31, 0},
      {kProgrammerId, ControlKind::Label, QStringLiteral("Programmer :"), 133, 5, 52, 8, 0},
      {kNoId, ControlKind::Label, QString::fromUtf8(kAuthorName), 189, 5, 79, 8, 0},
      {kEmailId, ControlKind::Label, QStringLiteral("E-mail :"), 155, 19, 30, 8, 0},
      {kMailLinkId, ControlKind::Label, QString::fromUtf8(kAuthorEmail), 189, 19, 80, 8,
       kStyleNotify},
  };
  return t;
}

// Moves a window to the middle of its screen when it is first shown,
// keeping its size.
class CentreOnShow : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Waits for the Show event because the final size is known by then. On a screen 1920 wide
  // starting at x = 0, a window 800 wide goes to 960 - 400 = 560. Returning false lets the dialog
  // handle the event as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* w = static_cast<QWidget*>(watched);
      if (QScreen* screen = w->screen()) {
        const QRect s = screen->geometry();
        const QSize size = w->frameGeometry().size();
        w->move(s.x() + s.width() / 2 - size.width() / 2, s.y() + s.height() / 2 - size.height() / 2);
      }
      // Centres once; if the window is hidden and shown again, it stays where the user moved it.
      watched->removeEventFilter(this);
    }
    return false;
  }
};

}  // namespace

QWidget* BuildDialogStrip(QWidget* parent, const std::function<void(const QString&)>& openUrl) {
  auto* strip = new QWidget(parent);
  strip->setObjectName(QStringLiteral("DLGTOOL"));
  const QString face = QStringLiteral("MS Sans Serif");
  const QFont bold = TemplatePixelFont(face, 12, true, false);
  const QFont plain = TemplatePixelFont(face, 12, false, false);
  const QFont underlined = TemplatePixelFont(face, 12, false, true);
  auto controls = BuildDialog(StripTemplate(), strip, [&](const ControlTemplate& c, QWidget* p) -> QWidget* {
    // nullptr asks the builder for its standard widget, so only the mail address becomes a link.
    if (c.Id != kMailLinkId) return nullptr;
    auto* link = new TLinkLabel(c.Caption, plain, underlined, p);
    // openUrl is captured by copy because the click comes long after this function and its
    // reference argument are gone.
    QObject::connect(link, &TLinkLabel::clicked, link, [openUrl] {
      openUrl(QStringLiteral("mailto:") + QString::fromUtf8(kAuthorEmail));
    });
    return link;
  });
  // The map's [] would insert a null pointer for an unknown identifier, so the template must keep
  // the controls looked up here and below.
  controls[kProgrammerId]->setFont(bold);
  controls[kEmailId]->setFont(bold);
  // The address is wider than its box with most desktop fonts: widen the
  // box, the frame around it and the strip rather than cut the address off.
  QWidget* link = controls[kMailLinkId];
  const int extra = link->sizeHint().width() - link->width();
  if (extra > 0) {
    link->resize(link->width() + extra, link->height());
    // QLabel is itself a QFrame, so labels have to be left out or they would be widened along with
    // the sunken frame.
    for (QFrame* frame : strip->findChildren<QFrame*>())
      if (!qobject_cast<QLabel*>(frame)) frame->resize(frame->width() + extra, frame->height());
    strip->setFixedWidth(strip->width() + extra);
  }
  for (QLabel* picture : strip->findChildren<QLabel*>())
    if (!picture->pixmap().isNull()) picture->setScaledContents(true);
  return strip;
}

// Walks the '\0'-separated pairs and turns each into one Qt entry: "Text", '\0', "*.txt;*.*", '\0'
// becomes "Text (*.txt *)". An empty description ends the list, a description without a pattern is
// dropped, and a last pattern without its end mark is still taken.
QStringList NameFiltersFromList(const std::string& filter) {
  QStringList result;
  size_t pos = 0;
  while (pos < filter.size() && filter[pos] != '\0') {
    const size_t descEnd = filter.find('\0', pos);
    if (descEnd == std::string::npos) break;
    const size_t patEnd = filter.find('\0', descEnd + 1);
    const std::string desc = filter.substr(pos, descEnd - pos);
    const std::string patterns =
        filter.substr(descEnd + 1, (patEnd == std::string::npos ? filter.size() : patEnd) - descEnd - 1);
    QStringList qtPatterns;
    for (const QString& p : QString::fromUtf8(patterns).split(u';', Qt::SkipEmptyParts)) {
      const QString trimmed = p.trimmed();
      qtPatterns << (trimmed == QStringLiteral("*.*") ? QStringLiteral("*") : trimmed);
    }
    // Qt reads the patterns from the last parentheses of the entry; the
    // dialog shows only the description (details hidden).
    result << QString::fromUtf8(desc) + QStringLiteral(" (") + qtPatterns.join(u' ') + u')';
    if (patEnd == std::string::npos) break;
    pos = patEnd + 1;
  }
  return result;
}

void TDialogosComunes::Configure(QFileDialog& dialog) const {
  // The strip needs Qt's own dialog, since a native one has no Qt layout to add it to.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // An open dialog that also takes a typed name of a file that is not there:
  // the window itself says when the chosen file does not exist.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setWindowTitle(QString::fromUtf8(Title));
  dialog.setFilter((dialog.filter() | QDir::AllEntries | QDir::Hidden) & ~QDir::CaseSensitive);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setNameFilters(NameFiltersFromList(Filter));
  dialog.setDefaultSuffix(QString::fromUtf8(DefaultExt));
  // Set before selectFile, so that a plain file name is proposed in this directory.
  if (!InitialDir.empty()) dialog.setDirectory(QString::fromUtf8(InitialDir));
  const QString initial = QString::fromUtf8(FileName).left(kFileNameCapacity - 1);
  // A wildcard name only repeats the filter; a real name is proposed.
  if (!initial.isEmpty() && !initial.contains(u'*') && !initial.contains(u'?'))
    dialog.selectFile(initial);

  // If the dialog's layout is not a grid, it simply appears without the strip. The new row below
  // the existing ones spans all columns.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    QWidget* strip = BuildDialogStrip(&dialog, [](const QString& url) {
      QDesktopServices::openUrl(QUrl(url));
    });
    grid->addWidget(strip, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
  }
  // The filter is a child of the dialog and is deleted with it.
  dialog.installEventFilter(new CentreOnShow(&dialog));
}

bool TDialogosComunes::Execute(uint32_t flags) {
  // flags go no further than the presenter; the Qt dialog does not use them.
  if (presenter_) return presenter_(*this, flags);
  QFileDialog dialog(Owner);
  Configure(dialog);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  // Leaves FileName untouched, as cancelling does.
  if (chosen.isEmpty()) return false;
  FileName = chosen.first().toStdString();
  return true;
}

}  // namespace partexa::ui
