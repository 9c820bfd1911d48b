// The serial modem driver against recorded AT transcripts, one test case per file in
// tests/data/modem/*.transcript, played on an in-memory serial line in random pieces and on
// a wait clock that lets time-outs pass without waiting for them.
//
// A transcript is a sequence of lines:
//   > bytes   the driver must write these next (writes may be cut anywhere)
//   < bytes   the modem sends these once the lines before are through (cut in random pieces)
//   ~ unplug  the device vanishes (or ~ plug: comes back) once the lines before are through,
//             also in the middle of an exchange; ~ later MS: the modem says nothing more
//             until MS have passed on the driver's clock, and the driver must not write
//             meanwhile (a modem that answers late)
//   ! action  the test does something: pin P, activate, deactivate, send NUMBER TEXT -> RESULT,
//             ussd CODE -> RESULT "ANSWER", store ok|fail|throw, reports ok|fail, poll,
//             unplug, plug, network-status-every MS (the polling cycle asks for signal,
//             registration and operator at most this often; never unless set),
//             receive-mode auto|direct|stored (before the activation; stored unless set)
//   = event   the next event of the polling thread must be this one: received SLOT SENDER
//             "TEXT", not-stored SLOT SENDER "TEXT" (SENDER - when empty), decode-error PDU,
//             deleted SLOT, read-error N, delete-error N, report REFERENCE RECIPIENT STATUS
//   ? check   identity VENDOR|MODEL|SERIAL|STORAGE-SIZE, notices SETTING (- for none),
//             waited MS (at least so much time passed on the driver's clock),
//             network SIGNAL|BER|REGISTRATION|USED/TOTAL (-1 for not known), operator NAME
//             (- for none or not known), state NAME,
//             capability NAME VALUE (store, stores, reports, acknowledge, restart,
//             first-index, by-slot, sim, pin-attempts, service, charsets, identity,
//             receive-mode),
//             recovery RESYNCS/RESTARTS/REOPENS
// In the bytes \r, \n, \\ and \xNN stand for their bytes; "#" starts a comment line.
#include "modem/VTSMSManagerSerialModem.h"
#include "tests/modem/MemorySerialLine.h"
#include "tests/support/TestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using modemtest::TManualWaitClock;
using modemtest::TMemorySerialLine;

struct TStep {
  char Kind = '#';
  std::string Text;
  int Line = 0;
};

std::string unescape(const std::string& aText) {
  std::string bytes;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\\' || i + 1 == aText.size()) {
      bytes += aText[i];
      continue;
    }
    const char c = aText[++i];
    if (c == 'r') {
      bytes += '\r';
    } else if (c == 'n') {
      bytes += '\n';
    } else if (c == 'x' && i + 2 < aText.size()) {
      bytes += static_cast<char>(std::stoi(aText.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

std::vector<TStep> loadTranscript(const std::string& aPath) {
  std::vector<TStep> steps;
  std::ifstream in(aPath);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.size() < 2 || line[1] != ' ' ||
        std::string("><~!=?").find(line[0]) == std::string::npos) {
      continue;
    }
    const bool bytes = line[0] == '>' || line[0] == '<';
    steps.push_back({line[0], bytes ? unescape(line.substr(2)) : line.substr(2), number});
  }
  return steps;
}

std::string printable(const std::string& aBytes) {
  std::string text;
  for (unsigned char c : aBytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// The modem's side of a transcript: one cursor over the steps, moved on by the driver's
// writes (">" steps), by itself over the modem's lines ("<" steps, queued on the line in
// random pieces), and by the test over the other steps. Lock: fCSPlayer before the line's.
class TTranscriptPlayer {
public:
  TTranscriptPlayer(std::vector<TStep> aSteps, std::shared_ptr<TMemorySerialLine> aLine,
                    unsigned aSeed, TManualWaitClock& aClock)
      : fSteps(std::move(aSteps)), fLine(std::move(aLine)), fClock(aClock), fRandom(aSeed) {
    fLine->OnWrite = [this](const std::string& aBytes) { written(aBytes); };
    TScopedLock lock(fCSPlayer);
    advance();
  }

  // The time of the modem's late answer on the clock, in ns; -1 when none is pending.
  std::int64_t laterDue() const EXCLUDES(fCSPlayer) {
    TScopedLock lock(fCSPlayer);
    return fLaterDue;
  }
  // The clock has come to the late answer: the modem goes on.
  void laterReached() EXCLUDES(fCSPlayer) {
    {
      TScopedLock lock(fCSPlayer);
      if (fLaterDue < 0 || fCursor >= fSteps.size() || fSteps[fCursor].Kind != '~') {
        return;
      }
      fLaterDue = -1;
      ++fCursor;
      advance();
    }
    fMoved.notifyAll();
  }

  // Waits until the cursor stands at step aIndex; false after a mismatch or a time-out.
  bool waitForStep(std::size_t aIndex) EXCLUDES(fCSPlayer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    TUniqueLock lock(fCSPlayer);
    while (fCursor != aIndex && fMismatch.empty()) {
      if (!fMoved.waitUntil(lock, deadline)) {
        break;
      }
    }
    return fCursor == aIndex && fMismatch.empty();
  }
  void pass(std::size_t aIndex) EXCLUDES(fCSPlayer) {
    {
      TScopedLock lock(fCSPlayer);
      if (fCursor == aIndex) {
        ++fCursor;
        advance();
      }
    }
    fMoved.notifyAll();
  }
  // The modem waits for the driver (or has nothing left to say, or the test's next step
  // waits for the test, which is busy with the driver).
  bool waitsForDriver() const EXCLUDES(fCSPlayer) {
    TScopedLock lock(fCSPlayer);
    // After a mismatch the modem says nothing more: the driver's waits run out, so that the
    // test ends with the mismatch instead of waiting for it.
    return fCursor == fSteps.size() || fSteps[fCursor].Kind == '>' || fLaterDue >= 0 ||
           !fMismatch.empty() ||
           (fTestBusy && fSteps[fCursor].Kind != '<' && fSteps[fCursor].Kind != '~');
  }
  // The test waits for the driver (in an action or for an event).
  void setTestBusy(bool aBusy) { fTestBusy = aBusy; }
  std::string mismatch() const EXCLUDES(fCSPlayer) {
    TScopedLock lock(fCSPlayer);
    return fMismatch;
  }
  std::string unmatched() const EXCLUDES(fCSPlayer) {
    TScopedLock lock(fCSPlayer);
    return fWritten;
  }
  const std::vector<TStep>& steps() const { return fSteps; }

private:
  void written(const std::string& aBytes) EXCLUDES(fCSPlayer) {
    {
      TScopedLock lock(fCSPlayer);
      if (fLaterDue >= 0 && fMismatch.empty()) {
        fMismatch = "line " + std::to_string(fSteps[fCursor].Line) + ": the driver wrote \"" +
                    printable(aBytes) + "\" before the modem's late answer";
      }
      fWritten += aBytes;
      advance();
    }
    fMoved.notifyAll();
  }

  void advance() REQUIRES(fCSPlayer) {
    while (fCursor < fSteps.size() && fMismatch.empty()) {
      const TStep& step = fSteps[fCursor];
      if (step.Kind == '<') {
        std::vector<std::string> pieces;
        for (std::size_t offset = 0; offset < step.Text.size();) {
          const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 9)(fRandom);
          pieces.push_back(step.Text.substr(offset, piece));
          offset += piece;
        }
        fLine->answer(pieces);
        ++fCursor;
        continue;
      }
      if (step.Kind == '~' && step.Text.rfind("later ", 0) == 0) {
        fLaterDue =
            fClock.now().time_since_epoch().count() + std::stoll(step.Text.substr(6)) * 1'000'000;
        return; // the clock moves the cursor on
      }
      if (step.Kind == '~') {
        if (step.Text == "unplug") {
          fLine->unplug();
        } else {
          fLine->plug();
        }
        ++fCursor;
        continue;
      }
      if (step.Kind != '>') {
        return; // the test's step
      }
      if (fWritten.size() >= step.Text.size()) {
        if (fWritten.compare(0, step.Text.size(), step.Text) != 0) {
          fMismatch = "line " + std::to_string(step.Line) + ": expected the driver to write \"" +
                      printable(step.Text) + "\", it wrote \"" + printable(fWritten) + "\"";
          return;
        }
        fWritten.erase(0, step.Text.size());
        ++fCursor;
        continue;
      }
      if (step.Text.compare(0, fWritten.size(), fWritten) != 0) {
        fMismatch = "line " + std::to_string(step.Line) + ": expected the driver to write \"" +
                    printable(step.Text) + "\", it wrote \"" + printable(fWritten) + "\"";
      }
      return; // the rest of the step is still to come
    }
  }

  std::vector<TStep> fSteps;
  std::shared_ptr<TMemorySerialLine> fLine;
  TManualWaitClock& fClock;
  mutable TCriticalSection fCSPlayer;
  std::int64_t fLaterDue GUARDED_BY(fCSPlayer) = -1;
  TConditionVariable fMoved;
  std::size_t fCursor GUARDED_BY(fCSPlayer) = 0;
  std::atomic<bool> fTestBusy{false};
  std::string fWritten GUARDED_BY(fCSPlayer);
  std::string fMismatch GUARDED_BY(fCSPlayer);
  std::mt19937 fRandom GUARDED_BY(fCSPlayer);
};

// What the polling thread reported, in order.
class TEventRecord {
public:
  void add(const std::string& aEvent) EXCLUDES(fCSEvents) {
    {
      TScopedLock lock(fCSEvents);
      fEvents.push_back(aEvent);
    }
    fAdded.notifyAll();
  }
  // The event number aIndex once it has come; empty after a time-out.
  std::string waitFor(std::size_t aIndex) EXCLUDES(fCSEvents) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    TUniqueLock lock(fCSEvents);
    while (fEvents.size() <= aIndex) {
      if (!fAdded.waitUntil(lock, deadline)) {
        return {};
      }
    }
    return fEvents[aIndex];
  }
  std::vector<std::string> all() EXCLUDES(fCSEvents) {
    TScopedLock lock(fCSEvents);
    return fEvents;
  }

private:
  TCriticalSection fCSEvents;
  TConditionVariable fAdded;
  std::vector<std::string> fEvents GUARDED_BY(fCSEvents);
};

std::vector<std::string> transcriptFiles() {
  std::vector<std::string> names;
  const std::string dir = testsupport::sourcePath("tests/data/modem");
  if (DIR* folder = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      const std::string suffix = ".transcript";
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        names.push_back(name.substr(0, name.size() - suffix.size()));
      }
    }
    ::closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SerialModemTranscriptTest : public ::testing::TestWithParam<std::string> {};

enum class TStoreOutcome { Stored, Refused, Throws };

std::string capability(const TVTModemCapabilities& aCaps, const std::string& aName) {
  auto joined = [](const std::vector<std::string>& aNames) {
    std::string text;
    for (const auto& name : aNames) {
      text += (text.empty() ? "" : ",") + name;
    }
    return text.empty() ? std::string("-") : text;
  };
  auto orDash = [](const std::string& aText) { return aText.empty() ? std::string("-") : aText; };
  if (aName == "store") {
    return aCaps.Store;
  }
  if (aName == "stores") {
    return joined(aCaps.Stores);
  }
  if (aName == "reports") {
    return orDash(aCaps.StatusReports);
  }
  if (aName == "acknowledge") {
    return aCaps.Acknowledge ? "yes" : "no";
  }
  if (aName == "restart") {
    return aCaps.Restart ? "yes" : "no";
  }
  if (aName == "first-index") {
    return std::to_string(aCaps.FirstIndex);
  }
  if (aName == "by-slot") {
    return aCaps.ListingBySlot ? "yes" : "no";
  }
  if (aName == "sim") {
    return orDash(aCaps.SubscriberId);
  }
  if (aName == "pin-attempts") {
    return std::to_string(aCaps.PinAttemptsLeft);
  }
  if (aName == "service") {
    return std::to_string(aCaps.MessageService);
  }
  if (aName == "charsets") {
    return joined(aCaps.CharacterSets);
  }
  if (aName == "identity") {
    return orDash(aCaps.Identity);
  }
  if (aName == "receive-mode") {
    return aCaps.ReceiveMode;
  }
  return "unknown capability " + aName;
}

void playTranscript(const std::vector<TStep>& aSteps, unsigned aSeed) {
  auto line = TMemorySerialLine::create();
  std::atomic<TTranscriptPlayer*> playing{nullptr};
  std::atomic<TVTSerialPort*> port{nullptr};
  TManualWaitClock clock([&] {
    return playing.load() != nullptr && playing.load()->waitsForDriver() && line->readerIdle() &&
           port.load() != nullptr && port.load()->undeliveredSize() == 0;
  });
  TTranscriptPlayer player(aSteps, line, aSeed, clock);
  playing = &player;
  clock.setTimedEvent([&] { return player.laterDue(); }, [&] { player.laterReached(); });
  TEventRecord events;
  std::atomic<TStoreOutcome> store{TStoreOutcome::Stored};
  std::atomic<bool> takeReports{true};
  TVTSMSManagerSerialModem driver(line->createDevice());
  port = &driver.serialPort();
  driver.OnSMSReceived = [&](TVTSMSManager*, const std::string& aSender, const std::string& aText,
                             const std::string&, const TVTSMSManagerMessage& aSMSInfo) {
    const TStoreOutcome mode = store;
    events.add((mode == TStoreOutcome::Stored ? "received " : "not-stored ") +
               std::to_string(aSMSInfo.getMessageIndex()) + " " +
               (aSender.empty() ? "-" : aSender) + " \"" + aText + "\"");
    if (mode == TStoreOutcome::Throws) {
      throw std::runtime_error("the store is gone");
    }
    return mode == TStoreOutcome::Stored;
  };
  driver.OnDecodeError = [&](TVTSMSManager*, const std::string& aPdu, const std::string&) {
    events.add("decode-error " + aPdu);
  };
  driver.OnSMSDeleted = [&](TVTSMSManager*, const TVTSMSManagerMessageList& aList) {
    for (const auto& message : aList) {
      events.add("deleted " + std::to_string(message->getMessageIndex()));
    }
  };
  driver.OnAutoReadSMSError = [&](TVTSMSManager*, int aCode) {
    events.add("read-error " + std::to_string(aCode));
  };
  driver.OnAutoDeleteSMSError = [&](TVTSMSManager*, int aCode) {
    events.add("delete-error " + std::to_string(aCode));
  };
  driver.OnSMSStatusReport = [&](TVTSMSManager*, const TSMSStatusReport& aReport) {
    const bool take = takeReports; // before the event: the test goes on once it has it
    events.add("report " + std::to_string(aReport.MessageReference) + " " + aReport.Recipient +
               " " + std::to_string(aReport.Status));
    return take;
  };
  driver.setWaitClock(clock);
  driver.setAutoDeleteSMS(true);
  driver.setSMSCheckIntervall(3'600'000); // full reads only at activation and when asked
  driver.serialPort().setDelayAutoConnect(20);
  TVTSerialModemTimings timings = driver.getTimings();
  timings.NetworkStatusIntervalMS = -1;
  driver.setTimings(timings);

  std::size_t nextEvent = 0;
  for (std::size_t i = 0; i < aSteps.size(); ++i) {
    const TStep& step = aSteps[i];
    if (step.Kind == '<' || step.Kind == '>' || step.Kind == '~') {
      continue;
    }
    SCOPED_TRACE("transcript line " + std::to_string(step.Line) + ": " + step.Kind + " " +
                 step.Text);
    ASSERT_TRUE(player.waitForStep(i)) << player.mismatch();
    std::istringstream words(step.Text);
    std::string verb;
    words >> verb;
    if (step.Kind == '=') {
      player.pass(i);
      player.setTestBusy(true);
      EXPECT_EQ(events.waitFor(nextEvent++), step.Text) << player.mismatch();
      player.setTestBusy(false);
      continue;
    }
    if (step.Kind == '?') {
      if (verb == "identity") {
        EXPECT_EQ(step.Text.substr(9), driver.getModemVendorInfo() + "|" +
                                           driver.getModemModelInfo() + "|" +
                                           driver.getModemSerialNumberInfo() + "|" +
                                           std::to_string(driver.getSMSMemorySizeDefaultStorage()));
      } else if (verb == "waited") { // at least so many ms passed on the driver's clock
        EXPECT_GE(clock.elapsed().count(), std::stol(step.Text.substr(7)));
      } else if (verb == "notices") {
        const std::string notices = driver.getNewMessageNotices();
        EXPECT_EQ(step.Text.substr(8), notices.empty() ? "-" : notices);
      } else if (verb == "state") {
        EXPECT_EQ(step.Text.substr(6), modemStateName(driver.getState()));
      } else if (verb == "capability") {
        std::string name;
        words >> name;
        EXPECT_EQ(step.Text.substr(12 + name.size()), capability(driver.getCapabilities(), name))
            << name;
      } else if (verb == "recovery") {
        const TVTModemRecoveryCounts counts = driver.getRecoveryCounts();
        EXPECT_EQ(step.Text.substr(9), std::to_string(counts.Resyncs) + "/" +
                                           std::to_string(counts.Restarts) + "/" +
                                           std::to_string(counts.Reopens));
      } else if (verb == "network") {
        const TVTModemNetworkStatus status = driver.getNetworkStatus();
        EXPECT_EQ(step.Text.substr(8), std::to_string(status.SignalQuality) + "|" +
                                           std::to_string(status.BitErrorRate) + "|" +
                                           std::to_string(status.Registration) + "|" +
                                           std::to_string(status.StorageUsed) + "/" +
                                           std::to_string(status.StorageTotal));
      } else if (verb == "operator") {
        const std::string name = driver.getNetworkStatus().Operator;
        EXPECT_EQ(step.Text.substr(9), name.empty() ? "-" : name);
      } else {
        ADD_FAILURE() << "unknown check";
      }
      player.pass(i);
      continue;
    }
    if (verb == "activate") {
      player.pass(i);
      player.setTestBusy(true);
      driver.setActive(true);
      player.setTestBusy(false);
    } else if (verb == "send") {
      std::string number;
      words >> number;
      const auto arrow = step.Text.rfind(" -> ");
      ASSERT_NE(arrow, std::string::npos);
      const auto textStart = step.Text.find(number) + number.size() + 1;
      const std::string text = step.Text.substr(textStart, arrow - textStart);
      const int expected = std::stoi(step.Text.substr(arrow + 4));
      player.pass(i);
      player.setTestBusy(true);
      EXPECT_EQ(driver.sendSMSText(number, text), expected) << player.mismatch();
      player.setTestBusy(false);
    } else if (verb == "ussd") {
      std::string code;
      words >> code;
      const auto arrow = step.Text.rfind(" -> ");
      ASSERT_NE(arrow, std::string::npos);
      const std::string expected = step.Text.substr(arrow + 4);
      player.pass(i);
      player.setTestBusy(true);
      std::string answer;
      const int result = driver.sendUSSD(code, answer);
      player.setTestBusy(false);
      EXPECT_EQ(std::to_string(result) + " \"" + answer + "\"", expected) << player.mismatch();
    } else {
      if (verb == "pin") {
        std::string pin;
        words >> pin;
        driver.setPIN(pin);
      } else if (verb == "deactivate") { // once a read under way is over
        TVTSMSManagerMessageList none;
        (void)driver.deleteSMSs(&none);
        driver.setActive(false);
      } else if (verb == "store") {
        std::string mode;
        words >> mode;
        store = mode == "ok"     ? TStoreOutcome::Stored
                : mode == "fail" ? TStoreOutcome::Refused
                                 : TStoreOutcome::Throws;
      } else if (verb == "reports") {
        std::string mode;
        words >> mode;
        takeReports = mode == "ok";
      } else if (verb == "receive-mode") {
        std::string mode;
        words >> mode;
        driver.setReceiveMode(mode == "auto" ? rmAuto : mode == "direct" ? rmDirect : rmStored);
      } else if (verb == "poll") {
        driver.requestFullRead();
      } else if (verb == "network-status-every") {
        int interval = 0;
        words >> interval;
        TVTSerialModemTimings changed = driver.getTimings();
        changed.NetworkStatusIntervalMS = interval;
        driver.setTimings(changed);
      } else if (verb == "unplug") {
        line->unplug();
      } else if (verb == "plug") {
        line->plug();
      } else {
        FAIL() << "unknown action";
      }
      player.pass(i);
    }
  }
  ASSERT_TRUE(player.waitForStep(aSteps.size())) << player.mismatch();
  TVTSMSManagerMessageList none;
  (void)driver.deleteSMSs(&none); // no traffic; returns once a read under way is over
  driver.setActive(false);
  EXPECT_EQ(player.mismatch(), "");
  EXPECT_EQ(printable(player.unmatched()), "") << "written beyond the transcript";
  const auto all = events.all();
  EXPECT_EQ(all.size(), nextEvent) << "events beyond the transcript, the first: "
                                   << (all.size() > nextEvent ? all[nextEvent] : "");
}

TEST_P(SerialModemTranscriptTest, PlaysWithAnswersInRandomPieces) {
  const auto steps =
      loadTranscript(testsupport::sourcePath("tests/data/modem/" + GetParam() + ".transcript"));
  ASSERT_FALSE(steps.empty());
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    playTranscript(steps, seed);
    if (HasFatalFailure()) {
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transcripts, SerialModemTranscriptTest,
                         ::testing::ValuesIn(transcriptFiles()),
                         [](const ::testing::TestParamInfo<std::string>& aInfo) {
                           std::string name = aInfo.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

} // namespace
