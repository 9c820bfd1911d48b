#pragma once

#include <functional>

// SIGTERM and SIGINT as a program's stop request, taken by one waiting thread instead of a
// signal handler, so that the shutdown runs as ordinary code.
namespace platform {

// Blocks both signals in the calling thread and in every thread it starts afterwards; call
// it before any thread is started.
void blockStopSignals();

// Waits until one of them arrives (they must be blocked); returns its number.
int waitForStopSignal();

// SIGHUP as the request to read files again (a service manager's reload): blocked like the
// stop signals, in the calling thread and every thread it starts afterwards, so that it no
// longer ends the program. Call it with blockStopSignals, before any thread is started.
void blockReloadSignal();

// Waits for a stop signal as above; each SIGHUP before it runs aOnReload on the waiting
// thread. Returns the stop signal's number.
int waitForStopSignal(const std::function<void()>& aOnReload);

// The program asks itself to stop (SIGTERM to its own process): the waiting thread wakes as
// for a stop from outside.
void requestStop();

} // namespace platform
