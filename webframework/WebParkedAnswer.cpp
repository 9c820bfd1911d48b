/*
 * Implements the one-shot hand-off of an answer between the thread that gives it and the framework
 * that sends it, with all state guarded by fCSAnswer. Once takeEarly, takeText or drop sets
 * fDropped, later answer and attach calls do nothing, and whenAnswered no longer stores its
 * callback. The fAnswered callback is moved out with std::exchange under the lock and run after
 * leaving it, so it runs at most once. fWake, by contrast, is called while the lock is held.
 */
#include "webframework/WebParkedAnswer.h"

#include <utility>

bool TWebParkedAnswer::answer(TWebResponse aResponse) {
  std::function<void(int)> answered;
  int status = 0;
  {
    TScopedLock lock(fCSAnswer);
    if (fAnswer || fDropped) {
      return false;
    }
    fAnswer = std::move(aResponse);
    status = fAnswer->Status;
    // Because answer and takeText both exchange fAnswered under the lock, only one of them can
    // ever run it.
    answered = std::exchange(fAnswered, nullptr);
    if (fWake) {
      fWake();
    }
  }
  if (answered) {
    answered(status);
  }
  return true;
}

void TWebParkedAnswer::whenAnswered(std::function<void(int aStatus)> aDone) {
  int status = 0;
  {
    TScopedLock lock(fCSAnswer);
    if (!fAnswer) {
      if (!fDropped) {
        fAnswered = std::move(aDone);
      }
      return;
    }
    status = fAnswer->Status;
  }
  aDone(status);
}

bool TWebParkedAnswer::isAnswered() const {
  TScopedLock lock(fCSAnswer);
  return fAnswer.has_value();
}

std::optional<TWebResponse> TWebParkedAnswer::takeEarly() {
  TScopedLock lock(fCSAnswer);
  if (!fAnswer) {
    return std::nullopt;
  }
  std::optional<TWebResponse> answer = std::move(fAnswer);
  fAnswer.reset();
  fDropped = true; // it goes out now; nothing else can
  return answer;
}

void TWebParkedAnswer::bind(TFormat aFormat) {
  TScopedLock lock(fCSAnswer);
  fFormat = std::move(aFormat);
}

void TWebParkedAnswer::attach(std::function<void()> aWake) {
  TScopedLock lock(fCSAnswer);
  if (fDropped) {
    return;
  }
  fWake = std::move(aWake);
  if (fAnswer && fWake) {
    fWake();
  }
}

std::string TWebParkedAnswer::takeText() {
  std::function<void(int)> answered;
  std::string text;
  {
    TScopedLock lock(fCSAnswer);
    // With no answer given, the time-out's answer is formatted, and a still-set fAnswered hears
    // its status below.
    const TWebResponse& answer = fAnswer ? *fAnswer : TimeoutAnswer;
    text = fFormat ? fFormat(answer) : std::string();
    fDropped = true;
    fWake = nullptr;
    answered = std::exchange(fAnswered, nullptr); // set only while no answer was given
  }
  if (answered) {
    answered(TimeoutAnswer.Status);
  }
  return text;
}

void TWebParkedAnswer::drop() {
  TScopedLock lock(fCSAnswer);
  fDropped = true;
  fWake = nullptr;
  fAnswered = nullptr;
}
