/*
 * Puts the main window's logic on Qt widgets and carries the user's actions back to it. The
 * constructor builds the controls from a table, lets the logic set their state and then connects
 * the signals; from there the logic reaches each control by its identifier through controls_.
 * RunWork moves a long job to a second thread while a nested event loop keeps the window
 * answering, and calls from that thread to the screen are queued or wait for their answer. Closing
 * during work is put off through closeAfterWork_ until the command that started the work returns.
 */
#include "partexa/app/main_window.h"

#include <QAbstractButton>
#include <QBitmap>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QSpinBox>
#include <QThread>
#include <QTranslator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "partexa/app/ids.h"
#include "partexa/dialogs/link_label.h"
#include "partexa/dialogs/template.h"

namespace partexa::app {

namespace {

// Reports of more lines than this are shown in a scrolling box.
constexpr int kScrolledReportLines = 30;

const QString kDialogFace = QStringLiteral("MS Sans Serif");

// Each row gives identifier, kind, text, x, y, width, height and style, in the same dialog units
// as the window's own size. The rows must fit together by hand: "Cancelar" ends at 112 + 18 = 130,
// level with the options group at 70 + 60, and the progress bar starts below both at 133. Labels
// that nobody looks up carry kNoId.
ui::DialogTemplate MainTemplate() {
  using ui::ControlKind;
  ui::DialogTemplate t;
  t.Name = QStringLiteral("MAINDLG");
  t.Caption = QStringLiteral("Partexa v0.1");
  // The classic 264 x 141 units, one row taller for the recovery pieces.
  t.Width = 264;
  t.Height = 157;
  t.FontFace = kDialogFace;
  t.PointSize = 8;
  t.Controls = {
      {kIdFileLabel, ControlKind::Label, QStringLiteral("Archivo :"), 7, 8, 30, 8, 0},
      {kIdPath, ControlKind::Edit, QString(), 39, 7, 202, 12,
       ui::kStyleHScroll | ui::kStyleKeepSelection},
      {kIdBrowse, ControlKind::PushButton, QStringLiteral("..."), 242, 7, 16, 12, ui::kStyleSunken},
      {kIdSizeGroup, ControlKind::GroupBox, QString::fromUtf8(" Tamaño de Bloques "), 7, 23, 189,
       47, 0},
      {kIdCustomSize, ControlKind::RadioButton, QStringLiteral("Personalizado"), 16, 38, 60, 10, 0},
      {kIdDiskette, ControlKind::RadioButton, QStringLiteral("Para Diskette"), 16, 53, 59, 10, 0},
      {kIdSize, ControlKind::ComboEdit, QString(), 79, 37, 78, 52, ui::kStyleSorted},
      {ui::kNoId, ControlKind::Label, QStringLiteral("MB"), 159, 39, 12, 8, 0},
      {kIdSizeHelp, ControlKind::PushButton, QStringLiteral("?"), 172, 37, 16, 13, ui::kStyleFlat},
      {kIdSplit, ControlKind::PushButton, QStringLiteral("Dividir"), 199, 26, 59, 20,
       ui::kStyleSunken},
      {kIdJoin, ControlKind::PushButton, QStringLiteral("Unir"), 199, 49, 60, 20, ui::kStyleSunken},
      {kIdOptionsGroup, ControlKind::GroupBox, QString(), 7, 70, 189, 60, 0},
      {kIdCompress, ControlKind::CheckBox, QStringLiteral("Comprimir"), 17, 80, 76, 10, 0},
      {kIdLevel, ControlKind::DropDownList, QString(), 94, 79, 93, 55, 0},
      {kIdAddPassword, ControlKind::CheckBox, QStringLiteral("Agregar Password"), 17, 97, 75, 10, 0},
      {kIdPassword, ControlKind::Edit, QString(), 94, 95, 68, 13,
       ui::kStylePassword | ui::kStyleHScroll},
      {kIdShowPassword, ControlKind::CheckBox, QStringLiteral("ver"), 162, 95, 25, 13,
       ui::kStyleFlat | ui::kStyleSunken | ui::kStyleRightAligned},
      {kIdHelp, ControlKind::PushButton, QStringLiteral("Ayuda"), 199, 91, 60, 18, ui::kStyleSunken},
      // The row added below the classic ones: recovery pieces, and the
      // button that stops the work, beside the bar.
      {kIdRecovery, ControlKind::CheckBox, QString::fromUtf8("Piezas de recuperación"), 17, 114, 103, 10, 0},
      {kIdRecoveryPercent, ControlKind::SpinBox, QStringLiteral(" %"), 122, 112, 40, 13, 0},
      {kIdCancel, ControlKind::PushButton, QStringLiteral("Cancelar"), 199, 112, 60, 18, ui::kStyleSunken},
      {kIdProgress, ControlKind::ProgressBar, QString(), 7, 133, 252, 6, 0},
      {ui::kNoId, ControlKind::Label, QStringLiteral("Visit :"), 7, 141, 18, 8, 0},
      {kIdWebLink, ControlKind::Label, QString::fromUtf8(kWebAddress), 26, 141, 118, 9,
       ui::kStyleNotify},
      {kIdStatus, ControlKind::Label, QString(), 160, 140, 99, 10,
       ui::kStyleCentred | ui::kStyleSunken},
  };
  return t;
}

// A button of the template that gets a picture. `At` is in pixels from the button's top left
// corner, not in dialog units.
struct PictureOnButton {
  int Id;
  const char* Resource;
  QPoint At;
};
const PictureOnButton kPictures[] = {
    {kIdSplit, ":/partexa/BMPDIV.png", {2, 7}},
    {kIdJoin, ":/partexa/BMPUNIR.png", {10, 7}},
    {kIdHelp, ":/partexa/BMPHelp.png", {6, 5}},
};

// A tool tip in UTF-8. BuildControls uses the control without a null check, so each Id here must
// also be in MainTemplate.
struct Tip {
  int Id;
  const char* Text;
};
const Tip kToolTips[] = {
    {kIdBrowse, "Buscar Archivo"},
    {kIdSizeHelp, "Ayuda sobre metricas de almacenaje"},
    {kIdShowPassword, "Ver contraseña"},
    {kIdWebLink, "Visita mi magriguera. :-p"},
    {kIdSplit, "Dividir archivos"},
    {kIdJoin, "Unir archivos"},
    {kIdHelp, "Ayuda de Partexa"},
    {kIdRecovery, "Crear piezas de recuperación y un archivo de sumas de control"},
    {kIdRecoveryPercent, "Piezas de recuperación, en porcentaje de las piezas del conjunto"},
    {kIdCancel, "Cancelar la operación en curso"},
};

// The logic separates lines with '\r', Qt's widgets with '\n'. ShowBox counts the lines of the
// converted text.
QString ForDisplay(const std::string& text) {
  QString s = QString::fromUtf8(text);
  s.replace(u'\r', u'\n');
  return s;
}

}  // namespace

std::unique_ptr<QSettings> UserSettings() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("partexa"),
                                     QStringLiteral("partexa"));
}

// Needs the application object to exist, since it becomes the translator's parent. When nothing is
// loaded the unique_ptr deletes the translator; once installed it is released and lives as long as
// the application.
bool LoadQtTranslations(const QLocale& locale) {
  auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  QCoreApplication::installTranslator(translator.release());
  return true;
}

// Only pixels of exactly (255, 0, 255) become transparent; a near magenta stays visible. A picture
// that could not be loaded is returned null, and drawing it paints nothing.
QPixmap TransparentPicture(const QString& resource) {
  QPixmap picture(resource);
  if (!picture.isNull())
    picture.setMask(picture.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
  return picture;
}

TPictureButton::TPictureButton(const QString& text, const QString& picture, QPoint at,
                               QWidget* parent)
    : QPushButton(text, parent), picture_(TransparentPicture(picture)), at_(at) {}

void TPictureButton::paintEvent(QPaintEvent* event) {
  // The face first, then the picture over it, pressed or not.
  QPushButton::paintEvent(event);
  QPainter painter(this);
  painter.drawPixmap(at_, picture_);
}

// The members are set up in the order of the class declaration, so tempFolder_ is filled before
// help_ uses it and password_ exists before the prompt that refers to it. An empty folder gives an
// empty help path, which cannot be opened and so leads to the built-in topics; adding the file
// name would have named a file in the current directory.
TMainWindow::TMainWindow(std::string tempFolder, PieceSetOperations* operations,
                         std::unique_ptr<QSettings> settings)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint),
      tempFolder_(std::move(tempFolder)),
      settings_(std::move(settings)),
      password_(this),
      screenPassword_(this, password_),
      help_(this, tempFolder_.empty() ? std::string() : tempFolder_ + kHelpFileName) {
  setObjectName(QStringLiteral("MAINDLG"));
  setWindowIcon(QIcon(QStringLiteral(":/partexa/ICONO02.png")));
  BuildControls();
  // The bar says how far the work is, in words too.
  if (auto* bar = qobject_cast<QProgressBar*>(Control(kIdProgress))) {
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
  }
  files_.Owner = this;
  // The logic keeps references to this window, files_ and the prompt, and is declared after those
  // members, so it is destroyed before them.
  logic_ = std::make_unique<TMainWindowLogic>(
      *this, files_, screenPassword_, operations ? *operations : libraryOperations_);
  // The initial state comes first because the remembered choices are laid over it; the other way
  // round they would be lost.
  logic_->InitControls();
  logic_->LoadSettings();
  Connect();
  if (QScreen* s = screen()) {
    const QRect g = s->geometry();
    // The screen's origin is added so that the window is centred on its own screen: on a second
    // screen starting at x 1920 and 1920 wide, a window of 400 goes to 1920 + 760 = 2680.
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
  }
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::BuildControls() {
  const QFont bold = ui::TemplatePixelFont(kDialogFace, 12, true, false);
  const QFont plain = ui::TemplatePixelFont(kDialogFace, 12, false, false);
  const QFont underlined = ui::TemplatePixelFont(kDialogFace, 12, false, true);
  // The callback is asked for each control and returns a widget of its own for the picture buttons
  // and the link; null leaves the choice to BuildDialog.
  controls_ = ui::BuildDialog(MainTemplate(), this,
                              [&](const ui::ControlTemplate& c, QWidget* parent) -> QWidget* {
                                for (const PictureOnButton& p : kPictures)
                                  if (p.Id == c.Id)
                                    return new TPictureButton(c.Caption,
                                                              QString::fromLatin1(p.Resource),
                                                              p.At, parent);
                                if (c.Id == kIdWebLink)
                                  return new ui::TLinkLabel(c.Caption, plain, underlined, parent);
                                return nullptr;
                              });
  for (const Tip& tip : kToolTips) controls_[tip.Id]->setToolTip(QString::fromUtf8(tip.Text));
  for (int id : {kIdBrowse, kIdSizeHelp, kIdSplit, kIdJoin, kIdHelp, kIdCancel, kIdStatus})
    controls_[id]->setFont(bold);
  // The cast relies on kIdStatus being a Label row in MainTemplate.
  auto* status = static_cast<QLabel*>(controls_[kIdStatus]);
  QPalette red = status->palette();
  red.setColor(QPalette::WindowText, QColor(255, 0, 0));
  status->setPalette(red);
}

// The signals used, clicked and textEdited, come from the user and not from setChecked or setText.
// The logic can therefore change controls without being called back for its own changes.
void TMainWindow::Connect() {
  for (int id : {kIdBrowse, kIdSplit, kIdJoin, kIdSizeHelp, kIdHelp, kIdCompress, kIdAddPassword,
                 kIdShowPassword, kIdCustomSize, kIdDiskette, kIdRecovery, kIdCancel}) {
    // Unchecked cast: an identifier added to this list must belong to a push button, check box or
    // radio button.
    auto* button = static_cast<QAbstractButton*>(controls_[id]);
    QObject::connect(button, &QAbstractButton::clicked, this, [this, id] {
      // For "Dividir" and "Unir" this returns only after the work has ended, as RunWork runs its
      // own event loop inside it. A click on "Cancelar" is handled within that loop while
      // Working() is still true, so it is the outer call that closes the window.
      logic_->HandleCommand(id);
      // The window was closed during the work and the work cancelled.
      if (closeAfterWork_ && !logic_->Working()) close();
    });
  }
  // Escape during work asks whether to cancel it; idle it does nothing.
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Works whichever control has the focus. RunWork switches it on and off.
  escape_->setContext(Qt::WindowShortcut);
  escape_->setEnabled(false);
  QObject::connect(escape_, &QShortcut::activated, this, [this] { logic_->AskToCancel(); });
  QObject::connect(WebLink(), &ui::TLinkLabel::clicked, this,
                   [this] { logic_->HandleCommand(kIdWebLink); });
  // "Archivo" takes a typed or pasted path (or file:// URL) as the chosen file.
  QObject::connect(static_cast<QLineEdit*>(controls_[kIdPath]), &QLineEdit::textEdited, this,
                   [this](const QString& text) {
                     // LocalPath gives nothing for blank text or a file URL that is not local; the
                     // logic then gets the text as typed.
                     const std::string path = LocalPath(text);
                     logic_->PathTyped(path.empty() ? text.toStdString() : path);
                   });
  setAcceptDrops(true);
}

std::string TMainWindow::LocalPath(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.startsWith(QStringLiteral("file://"))) {
    const QUrl url(trimmed);
    return url.isLocalFile() ? QFile::encodeName(url.toLocalFile()).toStdString() : std::string();
  }
  return QFile::encodeName(trimmed).toStdString();
}

namespace {

// The one local file a drag carries, or empty.
std::string DraggedFile(const QMimeData* data) {
  // A drag of two or more files is refused whole instead of taking the first.
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().front();
  return url.isLocalFile() ? QFile::encodeName(url.toLocalFile()).toStdString() : std::string();
}

}  // namespace

void TMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // The state of "Dividir" stands for idle or busy, since the logic disables it while it is busy.
  // dropEvent asks again because that may change while the drag is over the window.
  if (!DraggedFile(event->mimeData()).empty() && IsEnabled(kIdSplit)) event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* event) {
  const std::string path = DraggedFile(event->mimeData());
  if (path.empty() || !IsEnabled(kIdSplit)) return;  // busy: the drop is not taken
  event->acceptProposedAction();
  logic_->OpenFile(path);
}

// Uses find, as operator[] would insert a null entry for an unknown identifier. Most methods below
// take the null as "no such control" and do nothing, while the progress bar and the link are
// expected to exist.
QWidget* TMainWindow::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

ui::TLinkLabel* TMainWindow::WebLink() const {
  return static_cast<ui::TLinkLabel*>(Control(kIdWebLink));
}

void TMainWindow::Enable(int id, bool enabled) {
  if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

bool TMainWindow::IsEnabled(int id) const {
  QWidget* w = Control(id);
  return w && w->isEnabled();
}

// Covers check boxes, radio buttons and push buttons alike; a control of another kind is left
// alone.
void TMainWindow::SetChecked(int id, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) b->setChecked(checked);
}

bool TMainWindow::IsChecked(int id) const {
  auto* b = qobject_cast<QAbstractButton*>(Control(id));
  return b && b->isChecked();
}

void TMainWindow::SetText(int id, const std::string& text) {
  QWidget* w = Control(id);
  const QString t = QString::fromUtf8(text);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(t);
    // Shows the start of a long path; setText leaves the cursor, and so the visible part, at the
    // end.
    edit->setCursorPosition(0);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    // Affects only a combo box with an edit field, and the text need not be one of its entries.
    combo->setEditText(t);
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(t);
    label->repaint();  // the status shows before a long operation starts
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(t);
  }
}

std::string TMainWindow::Text(int id) const {
  QWidget* w = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText().toStdString();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
  return {};
}

void TMainWindow::SelectAll(int id) {
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) edit->selectAll();
}

void TMainWindow::Focus(int id) {
  if (QWidget* w = Control(id)) w->setFocus();
}

void TMainWindow::SetPasswordEcho(int id, bool hidden) {
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id)))
    edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
}

void TMainWindow::SetMaxLength(int id, int characters) {
  QWidget* w = Control(id);
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    // A drop-down list has no edit field, so lineEdit() is null there and no limit is set.
    if (QLineEdit* edit = combo->lineEdit()) edit->setMaxLength(characters);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setMaxLength(characters);
  }
}

// `selected` counts from 0 in `items`; -1 selects nothing. The old entries go first, or the index
// would count them too.
void TMainWindow::SetItems(int id, const std::vector<std::string>& items, int selected) {
  if (auto* combo = qobject_cast<QComboBox*>(Control(id))) {
    combo->clear();
    for (const std::string& item : items) combo->addItem(QString::fromUtf8(item));
    combo->setCurrentIndex(selected);
  }
}

// -1 means either that nothing is selected or that the control is no combo box.
int TMainWindow::SelectedIndex(int id) const {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  return combo ? combo->currentIndex() : -1;
}

void TMainWindow::SetRange(int id, int lowest, int highest) {
  if (auto* spin = qobject_cast<QSpinBox*>(Control(id))) spin->setRange(lowest, highest);
}

// The spin box pulls the value into its range: with 1 to 50 set, 80 becomes 50. SetRange therefore
// has to come before SetNumber.
void TMainWindow::SetNumber(int id, int value) {
  if (auto* spin = qobject_cast<QSpinBox*>(Control(id))) spin->setValue(value);
}

int TMainWindow::Number(int id) const {
  auto* spin = qobject_cast<QSpinBox*>(Control(id));
  return spin ? spin->value() : 0;
}

void TMainWindow::Repaint(int id) {
  if (QWidget* w = Control(id)) w->update();
}

void TMainWindow::SetProgress(int percent) {
  auto* bar = static_cast<QProgressBar*>(Control(kIdProgress));
  // Widgets may be touched only on the screen's thread. The worker does not wait for the bar, so
  // frequent progress calls do not hold it up for a repaint.
  if (QThread::currentThread() == thread()) {
    bar->setValue(percent);
  } else {
    // From the work thread: queued to the screen's thread, in order.
    QMetaObject::invokeMethod(bar, [bar, percent] { bar->setValue(percent); }, Qt::QueuedConnection);
  }
}

void TMainWindow::ShowProgressNow() {
  // From the work thread the bar repaints as the queued value arrives.
  if (QThread::currentThread() == thread()) Control(kIdProgress)->repaint();
}

std::optional<std::string> TScreenThreadPrompt::Ask() {
  // On the owner's own thread the question is asked directly, since a blocking queued call to the
  // same thread would wait for itself for ever.
  if (QThread::currentThread() == owner_->thread()) return inner_.Ask();
  std::optional<std::string> answer;
  // The worker stands still until the lambda has run, so capturing `answer` by reference is sound.
  // The owner's thread must be serving events meanwhile, as RunWork does.
  QMetaObject::invokeMethod(owner_, [&] { answer = inner_.Ask(); }, Qt::BlockingQueuedConnection);
  return answer;
}

// During work this box runs its own loop inside that of RunWork. The work goes on behind it and
// may end before the user answers; RunWork still returns only after the box is closed.
bool TMainWindow::AskYesNo(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(caption), ForDisplay(text), QMessageBox::NoButton, this);
  box.setTextFormat(Qt::PlainText);
  // Alt+S and Alt+N answer from the keyboard.
  QPushButton* yes = box.addButton(QString::fromUtf8("&Sí"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  // Enter or Escape again lets the work go on.
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // Closing the box by its frame counts as the escape button, so it gives false.
  return box.clickedButton() == yes;
}

// The worker uses this function's local variables by reference, so the function must not return
// before the thread is joined. The join comes only after `done`, because the work may be waiting
// for an answer from this thread, and joining earlier would lock both.
void TMainWindow::RunWork(const std::function<void()>& work) {
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      // An exception that left the thread's function would end the program. It is kept here and
      // rethrown on the screen's thread after the join.
      failure = std::current_exception();
    }
    // Set before the quit is posted: the waiting loop below may be asleep, is woken by that event
    // and must then find `done` true.
    done.store(true);
    // Queued, so a job that ends before loop.exec() has started still stops the loop; a direct
    // quit at that moment would be lost.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  escape_->setEnabled(true);
  loop.exec();
  // Should the application have been told to quit meanwhile, the loop
  // returns early: the events are still served until the work ends.
  while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  worker.join();
  escape_->setEnabled(false);
  if (failure) std::rethrow_exception(failure);
}

// Reached twice when the user closes during work: first the event is ignored and the question
// asked, then the button handler in Connect calls close() once the work has stopped, and this time
// the choices are saved and the window closes.
void TMainWindow::closeEvent(QCloseEvent* event) {
  if (!logic_->Working()) {
    closeAfterWork_ = false;
    logic_->SaveSettings();
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  if (logic_->AskToCancel(true)) closeAfterWork_ = true;
}

void TMainWindow::ShowMessage(const std::string& text, const std::string& caption,
                              MessageIcon icon) {
  ShowBox(text, caption, icon, std::string());
}

void TMainWindow::ShowReport(const std::string& text, const std::string& folder) {
  ShowBox(text, "Informe", MessageIcon::Information, folder);
}

namespace {

const char kOpenFolder[] = "Abrir carpeta";

// Shows `folder` in the desktop's file manager.
void OpenFolder(const std::string& folder) {
  // `folder` holds the bytes of a file system path, so it is decoded as a file name and not as
  // UTF-8.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(folder))));
}

}  // namespace

void TMainWindow::ShowBox(const std::string& text, const std::string& caption, MessageIcon icon,
                          const std::string& folder) {
  const QString shown = ForDisplay(text);
  // Counts line breaks, not lines: 29 breaks, or 30 lines, still use the plain message box, while
  // 30 breaks, or 31 lines, go to the scrolling one.
  if (shown.count(QLatin1Char('\n')) >= kScrolledReportLines) {
    // A long report (a set of many pieces) in a box that fits the screen:
    // the text scrolls, OK stays in view.
    QDialog dialog(this);
    dialog.setWindowTitle(QString::fromUtf8(caption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new QHBoxLayout;
    // The message box's icon, beside the text as there.
    auto* picture = new QLabel(&dialog);
    picture->setObjectName(QStringLiteral("messageIcon"));
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    picture->setPixmap(style()
                           ->standardIcon(icon == MessageIcon::Warning ? QStyle::SP_MessageBoxWarning
                                                                       : QStyle::SP_MessageBoxInformation,
                                          nullptr, this)
                           .pixmap(side, side));
    picture->setAlignment(Qt::AlignTop);
    row->addWidget(picture);
    auto* view = new QPlainTextEdit(shown, &dialog);
    view->setReadOnly(true);
    // Without wrapping each line of the report takes one row, which the height worked out below
    // counts on.
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    row->addWidget(view, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    if (!folder.empty()) {
      QPushButton* open = buttons->addButton(QString::fromUtf8(kOpenFolder), QDialogButtonBox::ActionRole);
      // The dialog is on the stack but outlives the click, as exec() returns only later. Opening
      // the folder also closes the report, as in the short box.
      connect(open, &QPushButton::clicked, &dialog, [&dialog, folder] {
        OpenFolder(folder);
        dialog.accept();
      });
    }
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(buttons);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // At most four fifths of the usable screen height: 800 pixels of 1000. Without a screen, 600.
    const int room = screen ? screen->availableGeometry().height() * 4 / 5 : 600;
    const QFontMetrics metrics(view->font());
    // A report of 40 breaks with a line spacing of 16 wants 16 * 42 = 672, plus the buttons'
    // height and 48. The smaller of this and `room` is used.
    const int wanted = metrics.lineSpacing() * (static_cast<int>(shown.count(QLatin1Char('\n'))) + 2) +
                       buttons->sizeHint().height() + 48;
    dialog.resize(std::max(480, metrics.horizontalAdvance(QStringLiteral("M")) * 60), std::min(wanted, room));
    // 16777215 is Qt's own upper limit for a widget's size, so without a screen there is no limit.
    dialog.setMaximumHeight(screen ? screen->availableGeometry().height() : 16777215);
    dialog.exec();
    return;
  }
  QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                  QString::fromUtf8(caption), shown, QMessageBox::Ok, this);
  // Keeps a file name with angle brackets in it from being taken as markup.
  box.setTextFormat(Qt::PlainText);
  QAbstractButton* open =
      folder.empty() ? nullptr : box.addButton(QString::fromUtf8(kOpenFolder), QMessageBox::ActionRole);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
  // `open` is null when there is no folder, and the first test keeps that from matching a null
  // clicked button.
  if (open != nullptr && box.clickedButton() == open) OpenFolder(folder);
}

std::optional<std::string> TMainWindow::ChooseFolder(const std::string& title, const std::string& start) {
  // The title is UTF-8 but `start` is a file system path, hence the two ways of decoding. The
  // dialog returns an empty string when it is cancelled.
  const QString folder = QFileDialog::getExistingDirectory(
      this, QString::fromUtf8(title), start.empty() ? QDir::homePath() : QFile::decodeName(start.c_str()),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (folder.isEmpty()) return std::nullopt;
  return QFile::encodeName(folder).toStdString();
}

void TMainWindow::SetPasswordNotice(const std::string& notice) {
  // The direct call is needed here, as a blocking queued call to the same thread would never
  // return.
  if (QThread::currentThread() == thread()) {
    password_.SetNotice(notice);
  } else {
    // From the work thread: set before the next question, which is asked
    // on the screen's thread too.
    QMetaObject::invokeMethod(this, [this, notice] { password_.SetNotice(notice); }, Qt::BlockingQueuedConnection);
  }
}

void TMainWindow::Notify(const std::string& title, const std::string& text) {
  if (isActiveWindow()) return;  // the user is looking: the message says it
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // The argument types must match the service's signature: replaces_id is unsigned, hence 0u, and
  // 0 asks for a new notification. The -1 leaves the time shown to the service.
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  call << QStringLiteral("Partexa") << 0u << QStringLiteral("partexa") << QString::fromUtf8(title)
       << ForDisplay(text) << QStringList() << QVariantMap() << -1;
  bus.send(call);  // no answer awaited: without a notification service nothing happens
}

// A name never stored and a window without settings both give an empty string, so callers cannot
// tell them apart and must treat empty as "nothing remembered".
std::string TMainWindow::Setting(const std::string& name) const {
  if (!settings_) return {};
  return settings_->value(QString::fromUtf8(name)).toString().toStdString();
}

// QSettings keeps the value in memory and writes it out itself later, at the latest when it is
// destroyed.
void TMainWindow::SetSetting(const std::string& name, const std::string& value) {
  if (!settings_) return;
  settings_->setValue(QString::fromUtf8(name), QString::fromUtf8(value));
}

void TMainWindow::OpenUrl(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(url)));
}

void TMainWindow::ShowHelp(int context) { help_.Show(context); }

}  // namespace partexa::app
