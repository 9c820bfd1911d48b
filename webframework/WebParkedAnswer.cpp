#include "webframework/WebParkedAnswer.h"

bool TWebParkedAnswer::answer(TWebResponse aResponse) {
  TScopedLock lock(fCSAnswer);
  if (fAnswer || fDropped) {
    return false;
  }
  fAnswer = std::move(aResponse);
  if (fWake) {
    fWake();
  }
  return true;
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
  TScopedLock lock(fCSAnswer);
  const TWebResponse& answer = fAnswer ? *fAnswer : TimeoutAnswer;
  std::string text = fFormat ? fFormat(answer) : std::string();
  fDropped = true;
  fWake = nullptr;
  return text;
}

void TWebParkedAnswer::drop() {
  TScopedLock lock(fCSAnswer);
  fDropped = true;
  fWake = nullptr;
}
