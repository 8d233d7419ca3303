#include "interrupt.h"

#include <signal.h>

#include <csignal>

#include "cli_texts.h"
#include "common.h"
#include "i18n.h"

namespace partexa::cli {

namespace {

CancelToken g_cancel;
volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnCancelSignal(int signal) {
  g_signal = signal;
  g_cancel.Cancel();
}

}  // namespace

void InstallCancelSignals() {
  struct sigaction action{};
  action.sa_handler = OnCancelSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting on the terminal (a password) returns.
  // SA_RESETHAND: a second signal is not caught.
  action.sa_flags = SA_RESETHAND;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

const CancelToken& CommandCancel() { return g_cancel; }

int CancelSignal() { return g_signal; }

int CancelledExit() {
  PrintError(Translate(msg::kCancelled));
  return 128 + (g_signal != 0 ? static_cast<int>(g_signal) : SIGINT);
}

}  // namespace partexa::cli
