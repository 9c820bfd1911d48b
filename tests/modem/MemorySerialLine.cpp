/*
 * Implements the in-memory serial line and the manual wait clock declared in MemorySerialLine.h.
 * TMemorySerialDevice is the port's end of the line: each call takes the line's fCSLine and reads
 * or changes the shared flags and piece queue. waitForInput sleeps on fChanged until answer(),
 * plug(), unplug() or interruptWait() notifies it. Every device holds a shared_ptr to its line, so
 * the line outlives its devices; this is why create() returns a shared_ptr and createDevice()
 * relies on shared_from_this(). TManualWaitClock replaces real time: its waitUntil makes two short
 * real waits and then, if the idle check still holds, moves its counter forward to the deadline or
 * to an earlier timed event.
 */
#include "tests/modem/MemorySerialLine.h"

#include <algorithm>
#include <cerrno>

namespace modemtest {

// The port-side view of one TMemorySerialLine; all of its state lives in the line, so several
// devices made from one line share the queue and the flags.
class TMemorySerialDevice final : public platform::IVTSerialDevice {
public:
  explicit TMemorySerialDevice(std::shared_ptr<TMemorySerialLine> aLine)
      : fLine(std::move(aLine)) {}

  // Fails with ENOENT while unplugged. Otherwise it clears fStale, so a device that was dead since
  // an earlier unplug works again, and it drops any interrupt left from before.
  platform::TSerialResult open(const std::string&) override {
    TScopedLock lock(fLine->fCSLine);
    if (!fLine->fPlugged) {
      return platform::TSerialResult::failure(ENOENT);
    }
    fLine->fOpen = true;
    fLine->fStale = false;
    fLine->fInterrupted = false;
    return platform::TSerialResult::success();
  }
  platform::TSerialResult close() override {
    TScopedLock lock(fLine->fCSLine);
    fLine->fOpen = false;
    return platform::TSerialResult::success();
  }
  bool isOpen() const override {
    TScopedLock lock(fLine->fCSLine);
    return fLine->fOpen;
  }
  // Gives a fixed nonnegative number while open and -1 when closed; no file is behind it.
  int handle() const override { return isOpen() ? 3 : -1; }
  platform::TSerialResult applySettings(const platform::TSerialLineSettings&) override {
    return platform::TSerialResult::success();
  }
  // Reports only the size of the front piece, not the total. With pieces "OK" and "\r\n" queued,
  // the result is 2, which matches what the next read can return.
  platform::TSerialResult queuedInput() override {
    TScopedLock lock(fLine->fCSLine);
    if (fLine->gone()) {
      return platform::TSerialResult::failure(EIO);
    }
    return platform::TSerialResult::success(fLine->fPieces.empty() ? 0
                                                                   : fLine->fPieces.front().size());
  }
  // A negative timeout is clamped to zero, which puts the deadline at the current time.
  platform::TSerialResult waitForInput(int aTimeoutMs) override {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(aTimeoutMs, 0));
    TUniqueLock lock(fLine->fCSLine);
    // While this flag is set, readerIdle() treats the reader as blocked, which allows the manual
    // clock to jump.
    fLine->fReaderWaiting = true;
    while (fLine->fPieces.empty() && !fLine->gone() && !fLine->fInterrupted) {
      // A false result means the deadline passed; the code below then reports whatever state the
      // line is in.
      if (!fLine->fChanged.waitUntil(lock, deadline)) {
        break;
      }
    }
    fLine->fReaderWaiting = false;
    // An interrupt takes precedence over queued data: it is consumed and 0 is returned, even if
    // pieces arrived during the wait.
    if (fLine->fInterrupted) {
      fLine->fInterrupted = false;
      return platform::TSerialResult::success(0);
    }
    // A gone line counts as ready (1), so the caller goes on to read and gets EIO there.
    const bool ready = !fLine->fPieces.empty() || fLine->gone();
    return platform::TSerialResult::success(ready ? 1 : 0);
  }
  // The flag is set under the lock and the notification is sent after the lock is released, so the
  // woken waiter can take the lock at once.
  void interruptWait() override {
    {
      TScopedLock lock(fLine->fCSLine);
      fLine->fInterrupted = true;
    }
    fLine->fChanged.notifyAll();
  }
  platform::TSerialResult read(char* aBuffer, std::size_t aSize) override {
    TScopedLock lock(fLine->fCSLine);
    if (fLine->gone()) {
      return platform::TSerialResult::failure(EIO);
    }
    if (fLine->fPieces.empty()) {
      return platform::TSerialResult::success(0);
    }
    // Copies from the front piece only; a larger buffer never spans two pieces. With "AB" and "CD"
    // queued, a read of 10 returns "AB" with count 2.
    std::string& piece = fLine->fPieces.front();
    const std::size_t count = std::min(aSize, piece.size());
    std::copy_n(piece.data(), count, aBuffer);
    piece.erase(0, count);
    if (piece.empty()) {
      fLine->fPieces.pop_front();
    }
    return platform::TSerialResult::success(count);
  }
  // The lock is released before OnWrite runs, so the callback may call answer(), which takes
  // fCSLine itself. The timeout argument is ignored.
  platform::TSerialResult write(const char* aData, std::size_t aSize, int) override {
    {
      TScopedLock lock(fLine->fCSLine);
      if (fLine->gone() || !fLine->fOpen) {
        return platform::TSerialResult::failure(EIO);
      }
    }
    if (fLine->OnWrite) {
      fLine->OnWrite(std::string(aData, aSize));
    }
    return platform::TSerialResult::success(aSize);
  }
  platform::TSerialResult flushInput() override {
    TScopedLock lock(fLine->fCSLine);
    fLine->fPieces.clear();
    return platform::TSerialResult::success();
  }
  platform::TSerialResult flushOutput() override { return platform::TSerialResult::success(); }

private:
  std::shared_ptr<TMemorySerialLine> fLine;
};

// The constructor is private, so each line lives in a shared_ptr, which is what shared_from_this()
// in createDevice() requires.
std::shared_ptr<TMemorySerialLine> TMemorySerialLine::create() {
  return std::shared_ptr<TMemorySerialLine>(new TMemorySerialLine());
}

std::unique_ptr<platform::IVTSerialDevice> TMemorySerialLine::createDevice() {
  return std::make_unique<TMemorySerialDevice>(shared_from_this());
}

// Empty pieces are skipped because an empty front piece would make queuedInput report 0. Pieces
// given while the line is gone are dropped.
void TMemorySerialLine::answer(const std::vector<std::string>& aPieces) {
  {
    TScopedLock lock(fCSLine);
    for (const auto& piece : aPieces) {
      if (!piece.empty() && !gone()) {
        fPieces.push_back(piece);
      }
    }
  }
  fChanged.notifyAll();
}

void TMemorySerialLine::plug() {
  {
    TScopedLock lock(fCSLine);
    fPlugged = true;
  }
  fChanged.notifyAll();
}

// fStale is set only when a device was open at unplug time; that opening stays dead even after
// plug(). Queued answers are discarded.
void TMemorySerialLine::unplug() {
  {
    TScopedLock lock(fCSLine);
    fPlugged = false;
    fStale = fOpen;
    fPieces.clear();
  }
  fChanged.notifyAll();
}

bool TMemorySerialLine::readerIdle() const {
  TScopedLock lock(fCSLine);
  // True when nothing is queued and the reader cannot be expecting more soon: no device is open,
  // the line is gone, or the reader is blocked in waitForInput.
  return fPieces.empty() && (!fOpen || gone() || fReaderWaiting);
}

bool TManualWaitClock::passDueEvent() {
  if (!fDue) {
    return false;
  }
  const std::int64_t due = fDue();
  // A due value of -1 means nothing is scheduled; an event in the future is not reported.
  if (due < 0 || fElapsedNs.load() < due) {
    return false;
  }
  fReached();
  return true;
}

bool TManualWaitClock::waitUntil(TConditionVariable& aCondition, TUniqueLock& aLock,
                                 TTimePoint aDeadline) {
  // An event that sleepFor already carried the clock past fires here, before any waiting.
  if (passDueEvent()) {
    return true; // a sleep went past it
  }
  if (now() >= aDeadline) {
    return false;
  }
  // A short real wait lets an answer on its way come in; only a line that stays idle
  // across two of them lets the time jump. A notification ends the wait at once: the caller
  // looks at its condition before any time passes.
  for (int look = 0; look < 2; ++look) {
    // Both a notification and a line that is no longer idle end the wait without any time passing;
    // the true result makes the caller re-examine its condition.
    if (aCondition.waitFor(aLock, std::chrono::milliseconds(2)) || !fIdle()) {
      return true;
    }
  }
  std::int64_t wanted =
      std::chrono::duration_cast<std::chrono::nanoseconds>(aDeadline.time_since_epoch()).count();
  const std::int64_t due = fDue ? fDue() : -1;
  // Example: elapsed is 1 s, the deadline is 4 s and an event is due at 2.5 s; wanted becomes 2.5
  // s, the clock jumps there, fReached runs and true is returned.
  const bool stopsAtEvent = due >= 0 && due < wanted;
  if (stopsAtEvent) {
    wanted = due;
  }
  auto elapsed = fElapsedNs.load();
  // The compare-exchange loop only ever raises the counter. If another thread has already moved it
  // past wanted, its value is kept.
  while (elapsed < wanted && !fElapsedNs.compare_exchange_weak(elapsed, wanted)) {
  }
  if (stopsAtEvent) {
    (void)passDueEvent();
    return true;
  }
  // False reports a reached deadline, as a timed-out condition wait would.
  return false;
}

} // namespace modemtest
