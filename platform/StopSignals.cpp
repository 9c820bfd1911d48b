/*
 * Blocks SIGTERM and SIGINT, and SIGHUP where asked, with pthread_sigmask, then takes them
 * synchronously with sigwait. Blocking must come first: an unblocked signal gets its default
 * action instead of waking sigwait.
 */
#include "platform/StopSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

namespace platform {
namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

} // namespace

void blockStopSignals() {
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int waitForStopSignal() {
  const sigset_t signals = stopSignals();
  int received = 0;
  sigwait(&signals, &received);
  return received;
}

void blockReloadSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int waitForStopSignal(const std::function<void()>& aOnReload) {
  sigset_t signals = stopSignals();
  sigaddset(&signals, SIGHUP);
  for (;;) {
    int received = 0;
    // A failed wait is simply retried.
    if (sigwait(&signals, &received) != 0) {
      continue;
    }
    if (received != SIGHUP) {
      return received;
    }
    if (aOnReload) {
      aOnReload();
    }
  }
}

void requestStop() {
  ::kill(::getpid(), SIGTERM);
}

} // namespace platform
