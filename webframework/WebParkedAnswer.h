#pragma once

#include "platform/Locks.h"
#include "webframework/WebRequest.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// An answer a handler gives later, when what it waits for is done (a send the modem has not
// answered yet). The handler makes one, puts it into its response (TWebResponse::Park), keeps
// it and calls answer() from any thread once it knows the answer. Meanwhile the request's
// connection is parked in the listener: it holds no worker thread, and its later requests
// wait behind it. An answer given before the handler returns is sent like any other.
//
// A parked request that gets no answer within its time-out is answered with TimeoutAnswer. A
// client that goes away drops its connection; a later answer() then does nothing.
//
// Threads: answer() from any thread; the framework's side (bind, attach, take) on its own.
// fCSAnswer is a leaf: the listener's wake, called under it, only writes to an event.
class TWebParkedAnswer {
public:
  using TFormat = std::function<std::string(const TWebResponse& aResponse)>;

  explicit TWebParkedAnswer(std::chrono::milliseconds aTimeout = std::chrono::hours(1))
      : fTimeout(aTimeout) {}
  TWebParkedAnswer(const TWebParkedAnswer&) = delete;
  TWebParkedAnswer& operator=(const TWebParkedAnswer&) = delete;

  // The answer; only the first call counts. True when it is taken (neither answered nor
  // dropped before).
  bool answer(TWebResponse aResponse) EXCLUDES(fCSAnswer);
  bool isAnswered() const EXCLUDES(fCSAnswer);
  std::chrono::milliseconds getTimeout() const { return fTimeout; }

  // Sent when the time-out passes first (set before the handler returns).
  TWebResponse TimeoutAnswer;

  // Runs once with the status of the answer that goes out (the given one, or the time-out's):
  // at once when the answer is given already, else on the thread that gives it. Runs without
  // the park's lock. Nothing runs for a connection that went away before its answer.
  void whenAnswered(std::function<void(int aStatus)> aDone) EXCLUDES(fCSAnswer);

  // The framework's side. The answer as given before the request was parked; none when it
  // was not.
  std::optional<TWebResponse> takeEarly() EXCLUDES(fCSAnswer);
  // The request is parked: aFormat turns the answer into the bytes to send.
  void bind(TFormat aFormat) EXCLUDES(fCSAnswer);
  // The listener holds the connection: aWake tells it that the answer is there (at once when
  // it is already).
  void attach(std::function<void()> aWake) EXCLUDES(fCSAnswer);
  // The bytes to send: the answer given, or the time-out's answer when none was; the park
  // is then dropped.
  std::string takeText() EXCLUDES(fCSAnswer);
  // The connection went away: later answers are dropped and nobody is woken.
  void drop() EXCLUDES(fCSAnswer);

private:
  std::chrono::milliseconds fTimeout;
  mutable TCriticalSection fCSAnswer;
  std::optional<TWebResponse> fAnswer GUARDED_BY(fCSAnswer);
  bool fDropped GUARDED_BY(fCSAnswer) = false;
  TFormat fFormat GUARDED_BY(fCSAnswer);
  std::function<void()> fWake GUARDED_BY(fCSAnswer);
  std::function<void(int)> fAnswered GUARDED_BY(fCSAnswer);
};
