/*
 * Builds and reads Firebird event parameter blocks, and runs a listener that keeps events queued
 * on an attachment of its own. The listener's thread runs run, which calls listen over and over.
 * Each listen opens a database, takes a new generation, queues the events with a TEventCallback
 * and waits in waitForCallback until the callback fires, a ping fails or a stop is asked for. The
 * callback and the thread share TShared under fCSEvents, and the generation number lets a callback
 * of an earlier attachment be ignored. Each answer block is queued next, and its counts are
 * compared with the previous ones to report every name posted meanwhile.
 */
#include "firebird/FbEvents.h"

#include "firebird/FbApi.h"

#include <memory>

namespace {

// The version byte that opens every block; fbEventCounts returns no counts for a block that opens
// with any other byte.
constexpr unsigned char IC_EPBVERSION = 1;
// A name's length is stored in one byte, so longer names are cut to fit.
constexpr std::size_t IC_MAXNAME = 255;

} // namespace

// Missing counts are zero: fbEventBlock({"A","B"}, {7}) gives A the count 7 and B the count 0.
std::string fbEventBlock(const std::vector<std::string>& aNames,
                         const std::vector<std::uint32_t>& aCounts) {
  std::string block(1, static_cast<char>(IC_EPBVERSION));
  for (std::size_t i = 0; i < aNames.size(); ++i) {
    const std::string name = aNames[i].substr(0, IC_MAXNAME);
    // This fits in a byte because name.size() is at most 255 after the cut.
    block += static_cast<char>(name.size());
    block += name;
    const std::uint32_t count = i < aCounts.size() ? aCounts[i] : 0;
    // Little-endian: the count 0x01020304 is written as the bytes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) {
      block += static_cast<char>((count >> shift) & 0xFF);
    }
  }
  return block;
}

// Walks the entries after the version byte; each entry takes 1 + length + 4 bytes.
std::vector<std::uint32_t> fbEventCounts(std::string_view aBlock) {
  std::vector<std::uint32_t> counts;
  if (aBlock.empty() || static_cast<unsigned char>(aBlock[0]) != IC_EPBVERSION) {
    return counts;
  }
  std::size_t at = 1;
  while (at < aBlock.size()) {
    const std::size_t length = static_cast<unsigned char>(aBlock[at]);
    // Checked as a remainder so the sum cannot pass the end. For a 7-byte block at 1 with length
    // 1, 6 bytes are left, enough for 1 + 1 + 4. With length 2 the reading ends, and the counts
    // read so far are returned.
    if (aBlock.size() - at < 1 + length + 4) {
      break;
    }
    at += 1 + length;
    std::uint32_t count = 0;
    for (int i = 0; i < 4; ++i) {
      count |= static_cast<std::uint32_t>(static_cast<unsigned char>(aBlock[at + i])) << (8 * i);
    }
    counts.push_back(count);
    at += 4;
  }
  return counts;
}

// What the library's callbacks hand to the listener's thread. A callback of an attachment
// that was given up carries an older generation and is not taken.
struct TFbEventListener::TShared {
  TCriticalSection fCSEvents;
  TConditionVariable fArrived;
  // Raised by listen for each new attachment; each callback carries the value that was current
  // when it was made.
  std::uint64_t Generation GUARDED_BY(fCSEvents) = 0;
  // Set by the callback and cleared by listen before each queueing; waitForCallback waits for it.
  bool Fired GUARDED_BY(fCSEvents) = false;
  std::string Block GUARDED_BY(fCSEvents); // empty when the library called with nothing
  // Set by stop and cleared by start; it ends both the waits and the run loop.
  bool Stop GUARDED_BY(fCSEvents) = false;
};

namespace {

// The library's callback: reference counted by the library and by the listener, it copies
// the block and wakes the listener. It never calls the library.
class TEventCallback final
    : public Firebird::IEventCallbackImpl<TEventCallback, Firebird::CheckStatusWrapper> {
public:
  // aGeneration is the value of TShared::Generation at the time listen made this callback.
  TEventCallback(std::shared_ptr<TFbEventListener::TShared> aShared, std::uint64_t aGeneration)
      : fShared(std::move(aShared)), fGeneration(aGeneration) {}

  void addRef() override { ++fReferences; }
  // Deletes itself at the last release. The count starts at 1 for the listener's reference, which
  // TCallbackReference gives back.
  int release() override {
    if (--fReferences == 0) {
      delete this;
      return 0;
    }
    return 1;
  }
  // Called on the library's thread. Generations are compared under the lock, so a late call from a
  // given-up attachment changes nothing. A null aEvents stores an empty block, which
  // waitForCallback reads as a lost attachment.
  void eventCallbackFunction(unsigned aLength, const unsigned char* aEvents) override {
    {
      TScopedLock lock(fShared->fCSEvents);
      if (fShared->Generation != fGeneration) {
        return;
      }
      fShared->Fired = true;
      fShared->Block.assign(reinterpret_cast<const char*>(aEvents),
                            aEvents == nullptr ? 0 : aLength);
    }
    // Waiters are woken after the lock has been released.
    fShared->fArrived.notifyAll();
  }

private:
  // Shared ownership keeps TShared alive while the library still holds the callback, even after
  // the listener is gone.
  std::shared_ptr<TFbEventListener::TShared> fShared;
  const std::uint64_t fGeneration;
  std::atomic<int> fReferences{1}; // the listener's own
};

// Gives the listener's reference to the callback back on every way out.
struct TCallbackReference {
  TEventCallback* Callback;
  // Runs at every exit of listen, whether by return or by exception.
  ~TCallbackReference() { Callback->release(); }
};

} // namespace

TFbEventListener::TFbEventListener(TFbConnectionSettings aSettings, std::vector<std::string> aNames)
    : fSettings(std::move(aSettings)), fNames(std::move(aNames)),
      fShared(std::make_shared<TShared>()) {}

// Joins the thread before the fields that run uses are destroyed.
TFbEventListener::~TFbEventListener() {
  stop();
}

// Stop is cleared before the thread starts, so the new run loop does not end at once on a Stop
// left set by an earlier stop.
void TFbEventListener::start() {
  {
    TScopedLock lock(fShared->fCSEvents);
    fShared->Stop = false;
  }
  fThread.start([this](TStoppableThread& aThread) { run(aThread); });
}

// Stop is set under the lock and waiters are woken before the join. waitForCallback then returns
// wrStopped, and listen cancels its queued events and returns.
void TFbEventListener::stop() {
  {
    TScopedLock lock(fShared->fCSEvents);
    fShared->Stop = true;
  }
  fShared->fArrived.notifyAll();
  fThread.stop();
  fListening = false;
}

bool TFbEventListener::stopAsked() {
  TScopedLock lock(fShared->fCSEvents);
  return fShared->Stop;
}

// Attaches again and again until a stop is asked for. Every pass after the first counts as a
// reattachment, even when the attach itself fails; passes refused by MayAttach do not count.
void TFbEventListener::run(TStoppableThread& aThread) {
  bool first = true;
  while (!stopAsked()) {
    // An unset MayAttach allows every attachment; a refusal only waits.
    if (MayAttach && !MayAttach()) {
      (void)aThread.waitFor(fTimings.RetryPause);
      continue;
    }
    if (!first) {
      ++fReattachCount;
    }
    first = false;
    try {
      listen();
    } catch (const std::exception&) {
      // attached again after the pause
    }
    // Reached after a lost attachment, a failure or a stop; in each case the events are no longer
    // queued.
    fListening = false;
    (void)aThread.waitFor(fTimings.RetryPause);
  }
}

// Returns wrFired with the callback's block. It returns wrLost when a ping fails or the callback
// came with nothing, and wrStopped when stop was asked for. Stop wins over a firing that arrived
// at the same time.
TFbEventListener::TWaitResult TFbEventListener::waitForCallback(TFbDatabase& aDatabase,
                                                                std::string& aBlock) {
  TUniqueLock lock(fShared->fCSEvents);
  while (!fShared->Fired && !fShared->Stop) {
    // A timeout with nothing fired pings the attachment. The lock is released across the ping, so
    // the callback is not held up by the network call.
    if (!fShared->fArrived.waitFor(lock, fTimings.PingEvery) && !fShared->Fired) {
      lock.unlock();
      fb::TStatus status;
      aDatabase.handle()->ping(status.get());
      lock.lock();
      if (status.failed()) {
        return wrLost;
      }
    }
  }
  if (fShared->Stop) {
    return wrStopped;
  }
  aBlock = fShared->Block;
  return aBlock.empty() ? wrLost : wrFired;
}

// Each pass of the loop queues the block, waits, then either releases the queued events and
// compares counts or cancels them and returns.
void TFbEventListener::listen() {
  TFbDatabase database;
  database.setDatabaseName(fbConnectionName(fSettings));
  database.params() = fbConnectionParams(fSettings);
  database.open();
  std::uint64_t generation = 0;
  {
    TScopedLock lock(fShared->fCSEvents);
    // The new generation makes callbacks of earlier attachments be ignored.
    generation = ++fShared->Generation;
  }
  // Made with one reference, the listener's; the library's references come through addRef.
  TEventCallback* callback = new TEventCallback(fShared, generation);
  TCallbackReference reference{callback};
  // The first block carries all counts as zero.
  std::string block = fbEventBlock(fNames);
  std::vector<std::uint32_t> counts;
  bool initialised = false;
  for (;;) {
    {
      TScopedLock lock(fShared->fCSEvents);
      // Cleared before queueing so that a firing from the previous round is not read as the answer
      // to this one.
      fShared->Fired = false;
    }
    fb::TStatus status;
    Firebird::IEvents* queued =
        database.handle()->queEvents(status.get(), callback, static_cast<unsigned>(block.size()),
                                     reinterpret_cast<const unsigned char*>(block.data()));
    status.throwIfFailed();
    std::string answer;
    const TWaitResult result = waitForCallback(database, answer);
    // On a stop or a lost attachment the queued events are cancelled. A failed cancel releases
    // them instead, so the reference is given back either way.
    if (result != wrFired) {
      fb::TStatus cancelled;
      queued->cancel(cancelled.get()); // releases it when it works
      if (cancelled.failed()) {
        queued->release();
      }
      return; // the database object detaches on its way out
    }
    queued->release(); // fired: the library is done with it
    // The first answer comes at once with the counts as they stand: the baseline.
    const std::vector<std::uint32_t> now = fbEventCounts(answer);
    // The first firing sets the baseline and reports no events; later firings report the
    // differences.
    if (!initialised) {
      initialised = true;
      fListening = true;
      if (OnListening) {
        OnListening();
      }
    } else {
      // Example: a count of 5 before and 8 now calls OnEvent(name, 3). Names whose count did not
      // change are not reported.
      for (std::size_t i = 0; i < now.size() && i < fNames.size(); ++i) {
        const std::uint32_t before = i < counts.size() ? counts[i] : 0;
        if (now[i] != before && OnEvent) {
          OnEvent(fNames[i], now[i] - before);
        }
      }
    }
    counts = now;
    // The answer is queued next, so the next firing is measured against these counts.
    block = answer;
  }
}
