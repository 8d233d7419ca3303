// Answers the next modal dialog from the test: waits (through the event
// loop) until a modal widget is up, then acts on it.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace partexa::app::testing {

// How long a dialog may take to come up. The work before it runs on the
// window's worker thread, and a sanitized build on a busy machine can take
// tens of seconds over it; giving up early would leave the dialog open and
// the test waiting for ever.
inline constexpr int kModalWaitMs = 240'000;

inline void AnswerNextModal(std::function<void(QWidget*)> action,
                            QDeadlineTimer deadline = QDeadlineTimer(kModalWaitMs)) {
  QTimer::singleShot(10, qApp, [action = std::move(action), deadline]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      action(modal);
      // Not what the test expected (its checks have failed): close it so the
      // test goes on to report instead of waiting for an answer.
      if (modal->isVisible()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
          dialog->reject();
        else
          modal->close();
      }
    } else if (!deadline.hasExpired()) {
      AnswerNextModal(std::move(action), deadline);
    } else {
      qWarning("no modal dialog came up within %d s", kModalWaitMs / 1000);
    }
  });
}

}  // namespace partexa::app::testing
