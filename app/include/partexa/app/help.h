// The help file: written once into the private temporary folder from the
// embedded copy, read back by topic (context number), shown in a help window
// (the main topic) or a small pop-up (the sizes topic).
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <string>

class QUrl;
class QWidget;

namespace partexa::app {

inline constexpr char kHelpFileName[] = "pxhelp.hlp";

// The embedded help file's content.
QByteArray BuiltInHelp();

// Writes the help file into `folder` (ending in '/') unless an entry of that
// name is already there, which is then left untouched. The file is created
// under a fresh name and renamed into place without replacing anything.
// Returns the help file's path; a failure to write leaves the folder as it
// was (the built-in copy is shown instead).
std::string EnsureHelpFile(const std::string& folder);

// The HTML of one topic of a help file's content; empty when it has none.
QString TopicFromHelp(const QByteArray& help, int context);

// The topic read from the help file at `path`. A path that is not a regular
// file (a link, a folder), or that cannot be read or lacks the topic, gives
// the built-in topic instead.
QString ReadHelpTopic(const std::string& path, int context);

// Shows the topics for the main window.
class THelpViewer {
 public:
  THelpViewer(QWidget* owner, std::string helpPath)
      : owner_(owner), helpPath_(std::move(helpPath)) {}
  ~THelpViewer();

  void Show(int context);
  QDialog* Window() const { return window_; }  // the help window, once shown
  QFrame* Popup() const { return popup_; }      // the last pop-up, while open

 private:
  void ShowWindow(int context);
  void ShowPopup(int context);
  void FollowLink(const QUrl& url);

  QWidget* owner_;
  std::string helpPath_;
  QPointer<QDialog> window_;
  QPointer<QFrame> popup_;
};

}  // namespace partexa::app
