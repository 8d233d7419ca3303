// Answers the next modal dialog from the test: waits (through the event
// loop) until a modal widget is up, then acts on it.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace partexa::app::testing {

inline void AnswerNextModal(std::function<void(QWidget*)> action, int triesLeft = 500) {
  QTimer::singleShot(10, qApp, [action = std::move(action), triesLeft]() mutable {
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
    } else if (triesLeft > 0) {
      AnswerNextModal(std::move(action), triesLeft - 1);
    }
  });
}

}  // namespace partexa::app::testing
