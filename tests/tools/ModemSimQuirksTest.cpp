// The simulator's options for the manners of real modems, for status reports and for USSD,
// each shown on the engine alone: bytes in, bytes out.
#include "tools/modemsim/ModemSimEngine.h"

#include <gtest/gtest.h>

namespace {

using modemsim::TModemSimEngine;
using modemsim::TModemSimOptions;
using modemsim::TSimOutput;

const char* const SC_HALLODELIVER = "00040C9194711132547600001130507140908005C8309BFD06";
const char* const SC_HALLOSUBMIT = "0001000C91947111325476000005C8309BFD06";
// The same with TP-SRR, a status report asked for.
const char* const SC_HALLOSUBMITREPORT = "0021000C91947111325476000005C8309BFD06";

// Joins the bytes of all chunks and drops their delays.
std::string joined(const std::vector<TSimOutput>& aOutputs) {
  std::string text;
  for (const auto& output : aOutputs) {
    text += output.Bytes;
  }
  return text;
}

std::string answer(TModemSimEngine& aEngine, const std::string& aInput) {
  return joined(aEngine.feed(aInput));
}

// Clears Smsc for every engine here, so PDUs carry the empty 00 service centre field. Then it
// turns echo off.
TModemSimEngine quietEngine(TModemSimOptions aOptions) {
  aOptions.Smsc = "";
  TModemSimEngine engine(std::move(aOptions));
  (void)engine.feed("ATE0\r");
  return engine;
}

// Expects the delivery to succeed. Returns what the modem printed at once, which is empty when
// nothing is announced.
std::string deliver(TModemSimEngine& aEngine) {
  std::string error;
  std::vector<TSimOutput> outputs;
  EXPECT_TRUE(aEngine.deliverPdu(SC_HALLODELIVER, error, outputs)) << error;
  return joined(outputs);
}

TEST(ModemSimQuirksTest, StoresTheirNamesAndNumbering) {
  TModemSimOptions options;
  // Stores names the stores offered for reading and writing; the first list of the =? answer adds
  // "SR" as well. ReceiveStore "ME" takes every new message whatever AT+CPMS selects, and
  // IndexFromZero numbers the slots from 0.
  options.Stores = "SM,ME";
  options.PhoneStorageSize = 5;
  options.ReceiveStore = "ME";
  options.IndexFromZero = true;
  TModemSimEngine engine = quietEngine(options);
  EXPECT_EQ(answer(engine, "AT+CPMS=?\r"),
            "\r\n+CPMS: (\"SM\",\"ME\",\"SR\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")\r\n\r\nOK\r\n");
  // "MT" is not among the offered stores, so it is refused with 302.
  EXPECT_EQ(answer(engine, "AT+CPMS=\"MT\",\"MT\",\"MT\"\r"), "\r\n+CMS ERROR: 302\r\n");
  EXPECT_EQ(answer(engine, "AT+CNMI=2,1,0,0,0\r"), "\r\nOK\r\n");
  // New messages go into "ME" and are announced there, whatever the gateway reads.
  EXPECT_EQ(deliver(engine), "\r\n+CMTI: \"ME\",0\r\n");
  // "SM" has 10 slots here, although only PhoneStorageSize was set.
  EXPECT_EQ(answer(engine, "AT+CPMS=\"SM\",\"SM\",\"SM\"\r"),
            "\r\n+CPMS: 0,10,0,10,0,10\r\n\r\nOK\r\n");
  // "SM" is empty, since the delivery went to "ME".
  EXPECT_EQ(answer(engine, "AT+CMGL=4\r"), "\r\nOK\r\n");
  // Naming one store changes only the first of the three. "ME" now holds 1 message of 5.
  EXPECT_EQ(answer(engine, "AT+CPMS=\"ME\"\r"), "\r\n+CPMS: 1,5,0,10,0,10\r\n\r\nOK\r\n");
  EXPECT_EQ(answer(engine, "AT+CMGR=0\r"),
            std::string("\r\n+CMGR: 0,,24\r\n") + SC_HALLODELIVER + "\r\n\r\nOK\r\n");
  // Slots are numbered from 0, so 5 is past the last slot, 4.
  EXPECT_EQ(answer(engine, "AT+CMGR=5\r"), "\r\n+CMS ERROR: 321\r\n");
  EXPECT_EQ(answer(engine, "AT+CMGD=0\r"), "\r\nOK\r\n");
  EXPECT_EQ(answer(engine, "AT+CPMS?\r"),
            "\r\n+CPMS: \"ME\",0,5,\"SM\",0,10,\"SM\",0,10\r\n\r\nOK\r\n");
}

TEST(ModemSimQuirksTest, AnswersAsTroublesomeModemsDo) {
  {
    TModemSimOptions options;
    // ListingHangs: AT+CMGL gets no answer at all, while other commands are still answered.
    options.ListingHangs = true;
    TModemSimEngine engine = quietEngine(options);
    EXPECT_EQ(answer(engine, "AT+CMGL=4\r"), "") << "a listing that never answers";
    EXPECT_EQ(answer(engine, "AT+CMGR=1\r"), "\r\nOK\r\n");
  }
  {
    TModemSimOptions options;
    // CnmiRefused lists settings, separated by ";", that are refused with 303 even though the
    // offer covers them.
    options.CnmiRefused = "2,1,0,0,0; 2,1,0,2,0";
    options.CpinWithoutOk = true;
    // SimBusyAnswers 2: the first two SIM commands get "busy" answers, CME 14 for +CPIN and CMS
    // 302 for +CPMS. The third command finds the SIM ready.
    options.SimBusyAnswers = 2;
    TModemSimEngine engine = quietEngine(options);
    EXPECT_EQ(answer(engine, "AT+CPIN?\r"), "\r\n+CME ERROR: 14\r\n");
    EXPECT_EQ(answer(engine, "AT+CPMS?\r"), "\r\n+CMS ERROR: 302\r\n");
    EXPECT_EQ(answer(engine, "AT+CPIN?\r"), "\r\n+CPIN: READY\r\n") << "no OK";
    EXPECT_EQ(answer(engine, "AT+CNMI=2,1,0,0,0\r"), "\r\n+CMS ERROR: 303\r\n") << "offered";
    EXPECT_EQ(answer(engine, "AT+CNMI=2,1,0,2,0\r"), "\r\n+CMS ERROR: 303\r\n");
    // Only the exact listed settings are refused: changing the first value is accepted.
    EXPECT_EQ(answer(engine, "AT+CNMI=1,1,0,2,0\r"), "\r\nOK\r\n");
    engine.powerCycle();
    (void)engine.feed("ATE0\r");
    // The busy count starts over after each power cycle.
    EXPECT_EQ(answer(engine, "AT+CPIN?\r"), "\r\n+CME ERROR: 14\r\n") << "busy after each start";
  }
  {
    TModemSimOptions options;
    options.StorageSize = 1;
    // StoreFullNotice: the first delivery that finds the single slot full prints 322, once.
    options.StoreFullNotice = true;
    TModemSimEngine engine = quietEngine(options);
    EXPECT_EQ(deliver(engine), "");
    EXPECT_EQ(deliver(engine), "\r\n+CMS ERROR: 322\r\n");
    EXPECT_EQ(deliver(engine), "") << "said once while it stays full";
    // Deliveries 2 and 3 are pending. Deleting slot 1 lets one of them in, so one still waits.
    EXPECT_EQ(answer(engine, "AT+CMGD=1\r"), "\r\nOK\r\n");
    EXPECT_EQ(engine.pendingCount(), 1u);
  }
}

TEST(ModemSimQuirksTest, TheSimCountsItsPinAttempts) {
  TModemSimOptions options;
  options.Pin = "1234";
  // PinAttempts 2: two wrong PINs lock the SIM and it asks for the PUK.
  options.PinAttempts = 2;
  TModemSimEngine engine = quietEngine(options);
  // The answer gives the attempts left and the maximum.
  EXPECT_EQ(answer(engine, "AT+CPINR=\"SIM PIN\"\r"), "\r\n+CPINR: SIM PIN,2,2\r\n\r\nOK\r\n");
  // Before the PIN is entered, +CIMI gets CME 11.
  EXPECT_EQ(answer(engine, "AT+CIMI\r"), "\r\n+CME ERROR: 11\r\n");
  EXPECT_EQ(answer(engine, "AT+CPIN=1111\r"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(answer(engine, "AT+CPINR=\"SIM PIN\"\r"), "\r\n+CPINR: SIM PIN,1,2\r\n\r\nOK\r\n");
  EXPECT_EQ(answer(engine, "AT+CPIN=2222\r"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(answer(engine, "AT+CPIN?\r"), "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n");
  // Once the SIM asks for the PUK, even the right PIN is refused with CME 12.
  EXPECT_EQ(answer(engine, "AT+CPIN=1234\r"), "\r\n+CME ERROR: 12\r\n") << "locked for good";
  engine.powerCycle();
  (void)engine.feed("ATE0\r");
  // The PUK lock survives a power cycle.
  EXPECT_EQ(answer(engine, "AT+CPIN?\r"), "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n");
  // quietEngine() took a copy of options, so this change reaches only the new engine.
  options.PinCount = false;
  TModemSimEngine silent = quietEngine(options);
  // PinCount false: +CPINR is unknown to the modem and answers ERROR.
  EXPECT_EQ(answer(silent, "AT+CPINR=\"SIM PIN\"\r"), "\r\nERROR\r\n");
}

// Reports of accepted SMS: to those that ask for one, as AT+CNMI asked (ds 1 forwarded, ds 2
// stored in "SR" or "SM"); forwarded ones wait for AT+CNMA under message service 1.
TEST(ModemSimQuirksTest, SendsStatusReportsAsAskedFor) {
  const modemsim::TSmsTimestamp now{2026, 3, 13, 12, 34, 0, 4};
  struct TCase {
    const char* Name;
    std::string Notices;
    std::string ReportStore;
    int MessageService;
    std::string Expected;
  };
  // Notices is the AT+CNMI setting; its fourth value (ds) decides what happens to a report. ds 1
  // forwards it as +CDS, ds 2 stores it in ReportStore and announces it with +CDSI, and ds 0 sends
  // nothing.
  const TCase cases[] = {
      {"forwarded", "2,1,0,1,0", "SR", 0,
       "\r\n+CDS: 25\r\n00060C0C91947111325476623031214300406230312143004000\r\n"},
      {"stored in SR", "2,1,0,2,0", "SR", 0, "\r\n+CDSI: \"SR\",1\r\n"},
      {"stored in SM", "2,1,0,2,0", "SM", 0, "\r\n+CDSI: \"SM\",1\r\n"},
      {"not asked for", "2,1,0,0,0", "SR", 0, ""},
  };
  for (const TCase& c : cases) {
    TModemSimOptions options;
    // The offer allows ds 0 to 2, so all four settings are accepted.
    options.CnmiOffer = "(0-2),(0-3),(0),(0-2),(0,1)";
    options.ReportStore = c.ReportStore;
    options.MessageService = c.MessageService;
    TModemSimEngine engine = quietEngine(options);
    ASSERT_EQ(answer(engine, "AT+CNMI=" + c.Notices + "\r"), "\r\nOK\r\n") << c.Name;
    // Twelve sends without a status report request take references 0 to 11 and produce no report.
    for (int i = 0; i < 12; ++i) { // references count up from 0: the report's is 12
      (void)engine.feed("AT+CMGS=18\r");
      (void)engine.feed(std::string(SC_HALLOSUBMIT) + "\x1a");
    }
    EXPECT_TRUE(engine.takeNewReports().empty()) << c.Name << ": none asked for";
    (void)engine.feed("AT+CMGS=18\r");
    (void)engine.feed(std::string(SC_HALLOSUBMITREPORT) + "\x1a");
    const auto reports = engine.takeNewReports();
    ASSERT_EQ(reports.size(), 1u) << c.Name;
    EXPECT_EQ(reports[0].Reference, 12);
    EXPECT_EQ(reports[0].Recipient, "+491711234567");
    std::vector<TSimOutput> outputs;
    // The report appears only when the test calls this, with the time it passes.
    engine.sendStatusReport(reports[0], now, outputs);
    EXPECT_EQ(joined(outputs), c.Expected) << c.Name;
  }
}

TEST(ModemSimQuirksTest, ForwardedOnesWaitForTheirAcknowledgement) {
  TModemSimOptions options;
  options.CnmiOffer = "(0-2),(0-3),(0),(0-2),(0,1)";
  // Message service 1 makes forwarded messages wait for AT+CNMA. ReportAll makes every submit
  // produce a report, even one that did not ask for it, as the submit below shows.
  options.MessageService = 1;
  options.ReportAll = true;
  TModemSimEngine engine = quietEngine(options);
  EXPECT_EQ(answer(engine, "AT+CSMS?\r"), "\r\n+CSMS: 1,1,1,1\r\n\r\nOK\r\n");
  ASSERT_EQ(answer(engine, "AT+CNMI=2,2,0,1,0\r"), "\r\nOK\r\n");
  // 340: no acknowledgement is expected yet.
  EXPECT_EQ(answer(engine, "AT+CNMA\r"), "\r\n+CMS ERROR: 340\r\n") << "nothing to acknowledge";
  EXPECT_EQ(deliver(engine), std::string("\r\n+CMT: ,24\r\n") + SC_HALLODELIVER + "\r\n");
  (void)engine.feed("AT+CMGS=18\r");
  (void)engine.feed(std::string(SC_HALLOSUBMIT) + "\x1a");
  std::vector<TSimOutput> outputs;
  // The +CMT forwarded above is still unacknowledged, so the report is held back.
  engine.sendStatusReport(engine.takeNewReports().at(0), {2026, 3, 13, 12, 34, 0, 0}, outputs);
  EXPECT_EQ(joined(outputs), "") << "held until the SMS before is acknowledged";
  const std::string acknowledged = answer(engine, "AT+CNMA\r");
  // The OK for AT+CNMA comes first, then the held report, in the same output.
  EXPECT_EQ(acknowledged.substr(0, 16), "\r\nOK\r\n\r\n+CDS: 25");
}

// Phase 2+: AT+CSMS=1 selects the message service that waits for AT+CNMA (refused by a
// phase 2 modem); a "+CMT" without its acknowledgement in time is handed over again, then
// stored and announced as the network's retry ends.
TEST(ModemSimQuirksTest, SelectsPhase2PlusAndHandsOverAgainWithoutAcknowledgement) {
  // Without Phase2Plus only message service 0 exists, and selecting 1 is refused with 303.
  TModemSimEngine old = quietEngine(TModemSimOptions());
  EXPECT_EQ(answer(old, "AT+CSMS=?\r"), "\r\n+CSMS: (0)\r\n\r\nOK\r\n");
  EXPECT_EQ(answer(old, "AT+CSMS=1\r"), "\r\n+CMS ERROR: 303\r\n");

  TModemSimOptions options;
  options.Phase2Plus = true;
  // AckRetries 1: after one timeout the message is handed over once more, and after a second
  // timeout it is stored.
  options.AckRetries = 1;
  TModemSimEngine engine = quietEngine(options);
  EXPECT_EQ(answer(engine, "AT+CSMS=?\r"), "\r\n+CSMS: (0,1)\r\n\r\nOK\r\n");
  // Selecting service 1 answers with three 1 values.
  EXPECT_EQ(answer(engine, "AT+CSMS=1\r"), "\r\n+CSMS: 1,1,1\r\n\r\nOK\r\n");
  EXPECT_EQ(answer(engine, "AT+CSMS?\r"), "\r\n+CSMS: 1,1,1,1\r\n\r\nOK\r\n");
  ASSERT_EQ(answer(engine, "AT+CNMI=2,2,0,1,0\r"), "\r\nOK\r\n");
  const std::string handedOver = std::string("\r\n+CMT: ,24\r\n") + SC_HALLODELIVER + "\r\n";
  // acknowledgementAwaited() is 0 while nothing waits; otherwise it is a value that changes with
  // each hand-over.
  EXPECT_EQ(engine.acknowledgementAwaited(), 0u);
  EXPECT_EQ(deliver(engine), handedOver);
  const std::uint64_t first = engine.acknowledgementAwaited();
  EXPECT_NE(first, 0u);

  std::vector<TSimOutput> outputs;
  // The test calls this in place of a timer running out.
  engine.acknowledgementTimedOut(outputs);
  EXPECT_EQ(joined(outputs), handedOver) << "handed over again";
  EXPECT_NE(engine.acknowledgementAwaited(), first) << "a new hand-over, timed anew";
  outputs.clear();
  engine.acknowledgementTimedOut(outputs);
  // Once the retry is used, the message goes to "SM" slot 1 and is announced there.
  EXPECT_EQ(joined(outputs), "\r\n+CMTI: \"SM\",1\r\n") << "the retries end in the store";
  EXPECT_EQ(engine.acknowledgementAwaited(), 0u);
  EXPECT_EQ(answer(engine, "AT+CNMA\r"), "\r\n+CMS ERROR: 340\r\n") << "nothing waits";
  // storage() index 0 is slot 1.
  ASSERT_TRUE(engine.storage()[0].has_value());
  EXPECT_EQ(engine.storage()[0]->Pdu, SC_HALLODELIVER);

  // Acknowledged in time: nothing more comes.
  EXPECT_EQ(deliver(engine), handedOver);
  EXPECT_EQ(answer(engine, "AT+CNMA\r"), "\r\nOK\r\n");
  EXPECT_EQ(engine.acknowledgementAwaited(), 0u);
  outputs.clear();
  // After an acknowledgement, a timeout has nothing left to act on.
  engine.acknowledgementTimedOut(outputs);
  EXPECT_EQ(joined(outputs), "");
}

TEST(ModemSimQuirksTest, AnswersUssdRequestsAndRestarts) {
  struct TCase {
    const char* Encoding;
    std::string Expected;
  };
  // UssdEncoding chooses how the answer text is sent: as plain text, as packed GSM septets in hex,
  // or as UCS2 hex. The last number in each answer is the data coding scheme.
  const TCase cases[] = {
      {"text", "\r\nOK\r\n\r\n+CUSD: 0,\"Hello\",15\r\n"},
      {"gsm7", "\r\nOK\r\n\r\n+CUSD: 0,\"C8329BFD06\",15\r\n"},
      {"ucs2", "\r\nOK\r\n\r\n+CUSD: 0,\"00480065006C006C006F\",72\r\n"},
  };
  for (const TCase& c : cases) {
    TModemSimOptions options;
    options.UssdAnswer = "Hello";
    options.UssdEncoding = c.Encoding;
    TModemSimEngine engine = quietEngine(options);
    // The OK comes first and the +CUSD answer after it, in the same output.
    EXPECT_EQ(answer(engine, "AT+CUSD=1,\"*100#\",15\r"), c.Expected) << c.Encoding;
    // Cancelling the session with 2 answers OK.
    EXPECT_EQ(answer(engine, "AT+CUSD=2\r"), "\r\nOK\r\n");
  }
  TModemSimOptions options;
  // UssdSilent: the request gets its OK but no +CUSD.
  options.UssdSilent = true;
  TModemSimEngine engine = quietEngine(options);
  EXPECT_EQ(answer(engine, "AT+CUSD=1,\"*100#\",15\r"), "\r\nOK\r\n");
  EXPECT_EQ(answer(engine, "AT+CFUN=?\r"), "\r\n+CFUN: (0,1,4),(0-1)\r\n\r\nOK\r\n");
  // AT+CFUN=1,1 restarts the modem: OK, then RDY as a separate chunk, and echo is on again as
  // after a power cycle.
  const auto restart = engine.feed("AT+CFUN=1,1\r");
  ASSERT_EQ(restart.size(), 2u);
  EXPECT_EQ(restart[0].Bytes, "\r\nOK\r\n");
  EXPECT_EQ(restart[1].Bytes, "\r\nRDY\r\n");
  EXPECT_TRUE(engine.echo()) << "restarted";
}

} // namespace
