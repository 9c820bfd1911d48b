#pragma once

#include "firebird/FbConnection.h"
#include "platform/Locks.h"
#include "platform/StoppableThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The event parameter block of Firebird's event interface: a version byte (1), then per name
// its length byte, the name and a four-byte little-endian count. Names longer than 255 bytes
// are cut to 255.
//   fbEventBlock({"A"}) == "\x01\x01" "A" "\0\0\0\0"
std::string fbEventBlock(const std::vector<std::string>& aNames,
                         const std::vector<std::uint32_t>& aCounts = {});
// The counts of a block, in the order of its names; what does not fit the format (a name or
// count cut short, another version) ends the reading. Pure; never throws.
std::vector<std::uint32_t> fbEventCounts(std::string_view aBlock);

// Waits for Firebird events (POST_EVENT in a trigger or a statement, delivered when the
// posting transaction commits) on an attachment of its own, through the OO API's
// IAttachment::queEvents with an IEventCallback. The callback only copies the counts the
// library hands over and wakes the listener's thread; that thread queues the events again,
// compares the counts and calls OnEvent for every name posted meanwhile. A lost attachment
// (the callback called empty, or a ping that fails) is attached again after RetryPause, and
// OnListening tells each time the events are queued anew: what was posted while nobody
// listened is not known, so its handler looks for itself once.
// Threads: start and stop on the owner's thread; OnEvent and OnListening on the listener's
// own thread, never on the library's. Lock: fCSEvents, a leaf, guards what the callback
// hands over.
class TFbEventListener {
public:
  struct TTimings {
    std::chrono::milliseconds RetryPause{1000}; // before attaching again after a failure
    std::chrono::milliseconds PingEvery{5000};  // how often the attachment is checked
  };

  TFbEventListener(TFbConnectionSettings aSettings, std::vector<std::string> aNames);
  ~TFbEventListener(); // stop()
  TFbEventListener(const TFbEventListener&) = delete;
  TFbEventListener& operator=(const TFbEventListener&) = delete;

  void setTimings(const TTimings& aTimings) { fTimings = aTimings; }
  // Set both before start.
  std::function<void(const std::string& aName, std::uint32_t aCount)> OnEvent;
  std::function<void()> OnListening;
  // Asked before each attachment; while it says no the listener only waits RetryPause. An
  // owner whose own connection is down keeps the listener from adding failed logins of its
  // own (the server slows every login from an address after a few failures).
  std::function<bool()> MayAttach;

  void start();
  // Cancels the queued events, detaches and joins the thread.
  void stop();
  // The events are queued on a live attachment now.
  bool isListening() const { return fListening; }
  // Times the events were queued anew after the attachment was lost or could not be made.
  std::uint64_t reattachCount() const { return fReattachCount; }

  struct TShared; // what the library's callback and the listener share

private:
  enum TWaitResult { wrFired, wrLost, wrStopped };
  void run(TStoppableThread& aThread);
  bool stopAsked();
  // One attachment's life: queue, wait, compare, queue again; returns when a stop was asked
  // for, raises or returns when the attachment is lost.
  void listen();
  // Waits for the library's callback, pinging the attachment meanwhile.
  TWaitResult waitForCallback(TFbDatabase& aDatabase, std::string& aBlock);

  const TFbConnectionSettings fSettings;
  const std::vector<std::string> fNames;
  std::shared_ptr<TShared> fShared;
  TTimings fTimings;
  std::atomic<bool> fListening{false};
  std::atomic<std::uint64_t> fReattachCount{0};
  TStoppableThread fThread; // last: its body uses the fields above
};
