/*
 * Writes the embedded help text to disk and shows single topics of it as HTML. Show chooses a
 * pop-up or the help window by context number; both take their text from ReadHelpTopic, which
 * reads the file anew at each call and turns to the embedded copy when the file gives nothing.
 * Links clicked in the window come back through FollowLink and open as pop-ups. A failed write
 * therefore costs nothing but the file.
 */
#include "partexa/app/help.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCursor>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "partexa/app/ids.h"
#include "partexa/platform/file.h"

namespace partexa::app {

namespace {

constexpr qint64 kLargestHelpFile = 1 << 20;

// One write may take fewer bytes than offered, so the loop goes on from `done`; an interrupted
// call is repeated.
bool WriteAll(int fd, const QByteArray& data) {
  qint64 done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += n;
  }
  return true;
}

// Reads a regular file without following a link; empty on any doubt.
QByteArray ReadRegularFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a named
  // pipe.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  struct stat st {};
  // Checked on the open descriptor, so what is checked is what is read. 1048576 bytes still pass,
  // one more does not.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestHelpFile)
    return {};
  QByteArray data;
  data.resize(static_cast<qsizetype>(st.st_size));
  qint64 done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd.Get(), data.data() + done, static_cast<size_t>(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    // The file may have shrunk since fstat; only the bytes really read are kept.
    if (n <= 0) break;
    done += n;
  }
  data.truncate(static_cast<qsizetype>(done));
  return data;
}

}  // namespace

QByteArray BuiltInHelp() {
  QFile file(QStringLiteral(":/partexa/MYHELP"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

std::string EnsureHelpFile(const std::string& folder) {
  const std::string path = folder + kHelpFileName;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return path;  // there already: never touched
  try {
    UniqueFile fresh = CreateUniqueFile(folder, "pxhelp");
    // Flushed before the rename, so the final name does not appear ahead of its content.
    const bool written = WriteAll(fresh.fd.Get(), BuiltInHelp()) && ::fsync(fresh.fd.Get()) == 0;
    fresh.fd.Reset();
    if (!written) {
      DeleteFile(fresh.path);
      return path;
    }
    // Needs its own try: the outer handler cannot see `fresh` to delete it.
    try {
      RenameFileNoReplace(fresh.path, path);
    } catch (const FileError&) {
      DeleteFile(fresh.path);  // someone else put one there first
    }
  } catch (const FileError&) {
    // No help file then; the built-in topics are shown.
  }
  return path;
}

// For context 102 the text between "<!--topic 102-->" and the next "<!--/topic-->". The "-->"
// after the number keeps 10 from matching 102.
QString TopicFromHelp(const QByteArray& help, int context) {
  const QByteArray begin = "<!--topic " + QByteArray::number(context) + "-->";
  const qsizetype start = help.indexOf(begin);
  if (start < 0) return {};
  const qsizetype from = start + begin.size();
  const qsizetype end = help.indexOf("<!--/topic-->", from);
  if (end < 0) return {};
  return QString::fromUtf8(help.mid(from, end - from)).trimmed();
}

QString ReadHelpTopic(const std::string& path, int context) {
  QString topic = TopicFromHelp(ReadRegularFile(path), context);
  if (topic.isEmpty()) topic = TopicFromHelp(BuiltInHelp(), context);
  return topic;
}

// The QPointers are null for widgets already gone, and deleting null does nothing.
THelpViewer::~THelpViewer() {
  delete popup_.data();
  delete window_.data();
}

void THelpViewer::Show(int context) {
  if (context == kHelpSizes)
    ShowPopup(context);
  else
    ShowWindow(context);
}

void THelpViewer::ShowWindow(int context) {
  // Built once; closing only hides it, so later calls just replace the text.
  if (!window_) {
    window_ = new QDialog(owner_, Qt::Window);
    window_->setObjectName(QStringLiteral("helpWindow"));
    window_->setWindowTitle(QStringLiteral("Ayuda de Partexa"));
    window_->resize(520, 460);
    auto* browser = new QTextBrowser(window_);
    browser->setObjectName(QStringLiteral("helpBrowser"));
    browser->setOpenLinks(false);
    QObject::connect(browser, &QTextBrowser::anchorClicked, window_,
                     [this](const QUrl& url) { FollowLink(url); });
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
  }
  window_->findChild<QTextBrowser*>()->setHtml(ReadHelpTopic(helpPath_, context));
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void THelpViewer::ShowPopup(int context) {
  // WA_DeleteOnClose may have deleted the old pop-up already, which clears the pointer.
  delete popup_.data();
  popup_ = new QFrame(owner_, Qt::Popup);
  popup_->setObjectName(QStringLiteral("helpPopup"));
  popup_->setAttribute(Qt::WA_DeleteOnClose);
  popup_->setFrameStyle(QFrame::Box | QFrame::Plain);
  popup_->setStyleSheet(QStringLiteral("QFrame#helpPopup { background: #ffffe1; }"));
  auto* label = new QLabel(ReadHelpTopic(helpPath_, context), popup_);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setFixedWidth(320);
  auto* layout = new QVBoxLayout(popup_);
  layout->addWidget(label);
  popup_->adjustSize();
  popup_->move(QCursor::pos() + QPoint(8, 8));
  popup_->show();
}

// "topic:101" has the path "101" and opens that topic; other schemes and non-numbers are ignored.
void THelpViewer::FollowLink(const QUrl& url) {
  if (url.scheme() == QStringLiteral("topic")) {
    bool ok = false;
    const int context = url.path().toInt(&ok);
    if (ok) ShowPopup(context);
  }
}

}  // namespace partexa::app
