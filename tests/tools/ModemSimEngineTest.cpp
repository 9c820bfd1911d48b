/*
 * Drives the simulated modem engine and its GSM helpers with plain byte strings and checks the
 * exact replies. Tests feed AT command text through feed(), which returns output chunks that each
 * carry bytes and a delay. answer() joins those bytes, and quietEngine() sends ATE0 first so that
 * replies hold no copy of the input. Messages from the network side enter through deliverPdu(),
 * and options() can be changed between commands to switch a behaviour in the middle of a dialogue.
 * The GSM tests build deliver PDUs, check them as hex, and decode them again with the gateway's
 * codec and concatenation joiner.
 */
#include "tools/modemsim/ModemSimEngine.h"

#include "modem/SMSConcatCollector.h"
#include "tools/modemsim/ModemSimControl.h"
#include "tools/modemsim/ModemSimGsm.h"

#include <gtest/gtest.h>

namespace {

using modemsim::TModemSimEngine;
using modemsim::TModemSimOptions;

// All bytes the modem answers to aInput, delays ignored.
std::string answer(TModemSimEngine& aEngine, const std::string& aInput) {
  // The delays are dropped here, so tests that check timing call feed() directly and read each
  // chunk's DelayMs.
  std::string text;
  for (const auto& output : aEngine.feed(aInput)) {
    text += output.Bytes;
  }
  return text;
}

// Takes the options by value and moves them into the engine. The reply to ATE0 is thrown away, so
// each test's first answer starts clean. Echo comes back after powerCycle(), so tests that power
// cycle send ATE0 again.
TModemSimEngine quietEngine(TModemSimOptions aOptions = {}) {
  TModemSimEngine engine(std::move(aOptions));
  (void)engine.feed("ATE0\r");
  return engine;
}

// 38 hex digits make 19 octets. The leading 00 is the empty service centre field, so AT+CMGS
// announces 18 octets for this unit.
const char* const SC_HALLOSUBMIT = "0001000C91947111325476000005C8309BFD06";
// "Hallo" from +491711234567, stamped 2011-03-05 17:04:09 +02:00.
const char* const SC_HALLODELIVER = "00040C9194711132547600001130507140908005C8309BFD06";

TEST(ModemSimGsmTest, BuildsDeliverUnitsAsTheNetworkDoes) {
  // The last field, 8, matches the +02:00 in the comment above when the offset is counted in
  // quarter hours (2 × 4).
  const modemsim::TSmsTimestamp time{2011, 3, 5, 17, 4, 9, 8};
  std::string pdu;
  std::string error;
  // An empty service centre gives the leading 00 octet, so the result must equal the constant byte
  // for byte.
  ASSERT_TRUE(modemsim::buildSmsDeliver("", "+491711234567", "Hallo", time, pdu, error));
  EXPECT_EQ(pdu, SC_HALLODELIVER);

  // With a service centre the unit starts with that address. "Info" is not a number, so it becomes
  // an alphanumeric sender. "[" needs an escape septet, so the three characters of "a[b" take four
  // septets.
  ASSERT_TRUE(modemsim::buildSmsDeliver("+491710760000", "Info", "a[b", time, pdu, error));
  // Service centre 07 91 ..., alphanumeric sender 07 D0 49B7F90D, 4 septets "E10D4F0C".
  EXPECT_EQ(pdu.substr(0, 16), "0791947101670000");
  EXPECT_NE(pdu.find("0407D049B7F90D0000"), std::string::npos);
  EXPECT_EQ(pdu.substr(pdu.size() - 10), "04E10D4F0C");

  // One character outside the GSM alphabet switches the whole text to UCS2. The two UTF-8 bytes
  // become one 16-bit unit, so the user data length is 2.
  ASSERT_TRUE(modemsim::buildSmsDeliver("", "12345", "\xd0\x96", time, pdu, error)); // Cyrillic
  EXPECT_EQ(pdu.substr(pdu.size() - 6), "020416"); // UCS2, 2 octets
  EXPECT_NE(pdu.find("05812143F5"), std::string::npos);

  // 161 septets exceed the 160 that fit one SMS without a header. buildSmsDeliver does not split
  // the text: it fails and fills error.
  EXPECT_FALSE(modemsim::buildSmsDeliver("", "+4917", std::string(161, 'a'), time, pdu, error));
  EXPECT_EQ(error, "text too long for one SMS");
  // Eight 7-bit values pack into seven octets (8 × 7 = 56 bits), with no fill bits left over.
  EXPECT_EQ(
      modemsim::toHex(modemsim::packSeptets({0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68})),
      "61F1985C369FD1");
}

// The simulator's parts, read by the gateway's own codec as a phone would join them.
TEST(ModemSimGsmTest, DeliversLongTextsAsTheNetworkDoesInParts) {
  const modemsim::TSmsTimestamp time{2026, 5, 6, 7, 8, 9, 0};
  std::string cyrillic;
  // 66 letters, then 2 surrogate units for the emoji, then 66 letters make 134 UTF-16 units. The
  // last case checks that the two halves of the emoji land in the same part.
  for (int i = 0; i < 66; ++i) {
    cyrillic += "\xD0\x96";
  }
  struct TCase {
    std::string Text;
    std::size_t Parts;
  };
  // For the escape pair: 152 "a" + 2 septets for "[" + 10 "b" make 164 septets, more than 160, so
  // the text is split. Part one could take the 152 "a" plus the escape septet (153), but that
  // would cut the pair, so the whole pair moves to part two. For the 400 "x": 153 + 153 + 94
  // septets make three parts.
  const TCase cases[] = {
      {std::string(160, 'a'), 1},                              // one SMS, no header
      {std::string(152, 'a') + "[" + std::string(10, 'b'), 2}, // the escape pair goes whole
      {std::string(400, 'x'), 3},
      {cyrillic + "\xF0\x9F\x98\x80" + cyrillic, 3}, // the surrogate pair goes whole
  };
  // The gateway's own decoder is used here, so what the simulator builds is checked against what
  // the gateway reads.
  const TSMSCODEC codec;
  for (const TCase& c : cases) {
    std::vector<std::string> pdus;
    std::string error;
    // 9 is the concatenation reference. The last check expects it in the decoded parts only when
    // the text is split.
    ASSERT_TRUE(
        modemsim::buildSmsDeliverParts("+491710760000", "+4917", c.Text, time, 9, pdus, error))
        << error;
    ASSERT_EQ(pdus.size(), c.Parts) << c.Text;
    std::vector<TSMSConcatPart> parts;
    for (const auto& pdu : pdus) {
      // Each part carries its decoded form next to the raw PDU. The time is left default.
      parts.push_back({codec.DecodeSMSFull(pdu), pdu, TDateTime()});
      EXPECT_GT(modemsim::tpduLength(pdu), 0);
    }
    const TSMSConcatMessage joined = joinSMSParts(parts);
    EXPECT_TRUE(joined.Complete) << c.Text;
    EXPECT_EQ(joined.Text, c.Text);
    // The decoded address drops the plus sign that was given to the builder.
    EXPECT_EQ(parts[0].Decoded.Address, "4917");
    // A text that fits one SMS has no concatenation header, so its decoded reference stays 0.
    EXPECT_EQ(parts[0].Decoded.Concat.Reference, c.Parts > 1 ? 9 : 0);
  }
  std::vector<std::string> pdus;
  std::string error;
  // 153 septets per part times 255 parts is the most the builder accepts. One more septet must be
  // refused, with the limit named in the error.
  EXPECT_FALSE(modemsim::buildSmsDeliverParts("", "+4917", std::string(153 * 255 + 1, 'z'), time, 1,
                                              pdus, error));
  EXPECT_EQ(error, "text too long for 255 SMS");
}

TEST(ModemSimEngineTest, ActivationDialogueWithPin) {
  TModemSimOptions options;
  options.Pin = "1234";
  options.StorageSize = 30;
  TModemSimEngine engine(options);
  // A fresh engine has echo on, so the first reply repeats the command up to its \r before the OK.
  EXPECT_EQ(answer(engine, "ATE0\r\n"), "ATE0\r\r\nOK\r\n"); // echo on until ATE0
  EXPECT_EQ(answer(engine, "AT+CPIN?\r\n"), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
  // Storage commands are refused with 311 (SIM PIN required) while the SIM waits for its PIN.
  EXPECT_EQ(answer(engine, "AT+CPMS?\r\n"), "\r\n+CMS ERROR: 311\r\n");
  // A wrong PIN gives CME 16 and leaves the SIM still waiting for the PIN.
  EXPECT_EQ(answer(engine, "AT+CPIN=9999\r\n"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(answer(engine, "AT+CPIN=1234\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(answer(engine, "AT+CGMI\r\n"), "\r\nParlino Simulated Modems\r\n\r\nOK\r\n");
  // Lower-case commands are accepted as well.
  EXPECT_EQ(answer(engine, "at+cgmm\r\n"), "\r\nPSM-900\r\n\r\nOK\r\n");
  EXPECT_EQ(answer(engine, "AT+CGSN\r\n"), "\r\n356938035643809\r\n\r\nOK\r\n");
  // StorageSize 30 shows as the total of all three stores, and "SM" is selected until AT+CPMS sets
  // a store.
  EXPECT_EQ(answer(engine, "AT+CPMS?\r\n"),
            "\r\n+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK\r\n");
  // Setting the stores answers with the used and total counts only, without the store names.
  EXPECT_EQ(answer(engine, "AT+CPMS=\"MT\",\"MT\",\"MT\"\r\n"),
            "\r\n+CPMS: 0,30,0,30,0,30\r\n\r\nOK\r\n");
  // An unknown store name is refused with 302.
  EXPECT_EQ(answer(engine, "AT+CPMS=\"XX\"\r\n"), "\r\n+CMS ERROR: 302\r\n");
  EXPECT_EQ(answer(engine, "AT+NOSUCH\r\n"), "\r\nERROR\r\n");
  // Input that does not start with AT is dropped without any answer.
  EXPECT_EQ(answer(engine, "garbage\r\n"), ""); // nothing without "AT"
  // A lone \r ends a command too.
  EXPECT_EQ(answer(engine, "AT\r"), "\r\nOK\r\n");
  // powerCycle() turns echo back on and asks for the PIN again, so the PIN entered earlier is
  // lost.
  engine.powerCycle();
  EXPECT_TRUE(engine.echo());
  EXPECT_EQ(answer(engine, "AT+CPIN?\r"), "AT+CPIN?\r\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
}

TEST(ModemSimEngineTest, SendChecksTheOctetCountAndInjectsFailures) {
  TModemSimOptions options;
  options.SendDelayMs = 700;
  options.FailEvery = 3;
  options.FailAnswer = "ERROR 500";
  // FailEvery 3 fails every third AT+CMGS with FailAnswer. The count includes sends that fail for
  // other reasons: below, the third send is the injected failure although the second was already
  // refused for its length.
  TModemSimEngine engine = quietEngine(options);
  // The prompt has no line end after "> ", so the PDU follows on the same line.
  EXPECT_EQ(answer(engine, "AT+CMGS=18\r\n"), "\r\n> ");
  // Ctrl-Z (\x1a) ends the PDU. The whole answer comes as one chunk that carries SendDelayMs, and
  // message references start at 0.
  const auto outputs = engine.feed(std::string(SC_HALLOSUBMIT) + "\x1a");
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].Bytes, "\r\n+CMGS: 0\r\n\r\nOK\r\n");
  EXPECT_EQ(outputs[0].DelayMs, 700);
  EXPECT_EQ(engine.lastSubmittedPdu(), SC_HALLOSUBMIT);

  (void)answer(engine, "AT+CMGS=17\r\n"); // one octet short
  EXPECT_EQ(answer(engine, std::string(SC_HALLOSUBMIT) + "\x1a"), "\r\n+CMS ERROR: 304\r\n");
  (void)answer(engine, "AT+CMGS=18\r\n"); // third send: injected failure
  EXPECT_EQ(answer(engine, std::string(SC_HALLOSUBMIT) + "\x1a"), "\r\nERROR 500\r\n");
  (void)answer(engine, "AT+CMGS=18\r\n");
  // ESC (\x1b) drops the typed PDU. The modem answers OK and counts nothing.
  EXPECT_EQ(answer(engine, "0001\x1b"), "\r\nOK\r\n"); // ESC abandons the PDU
  // Only the first send counts: the length error, the injected failure and the abandoned PDU do
  // not.
  EXPECT_EQ(engine.submittedCount(), 1);

  // options() can be assigned through, and the change affects the next command.
  engine.options().NoPrompt = true;
  // NoPrompt: the modem never sends "> ", so nothing comes back at all.
  EXPECT_EQ(answer(engine, "AT+CMGS=18\r\n"), "");
  engine.options().NoPrompt = false;
  engine.options().NoSendAnswer = true;
  EXPECT_EQ(answer(engine, "AT+CMGS=18\r\n"), "\r\n> ");
  // NoSendAnswer: the PDU is taken, but neither +CMGS nor OK follows.
  EXPECT_EQ(answer(engine, std::string(SC_HALLOSUBMIT) + "\x1a"), "");
}

// A network refuses SMS to one number, for a while (a temporary cause) or for good.
TEST(ModemSimEngineTest, RefusesSubmitsToANumberAsToldByCountAndAnswer) {
  TModemSimOptions options;
  modemsim::TNumberFailure rule;
  // The rule text has the form number:count:answer. The plus is dropped from the stored number,
  // and count 2 refuses the first two submits to it.
  ASSERT_TRUE(modemsim::parseNumberFailure("+491711234567:2:+CMS ERROR: 42", rule));
  EXPECT_EQ(rule.Number, "491711234567");
  options.SubmitFailures.set(rule);
  // Count 0 refuses every submit to that number.
  options.SubmitFailures.set({"4930", 0, "+CMS ERROR: 1"});
  TModemSimEngine engine = quietEngine(options);
  // "Hallo" to 4930: four digits
  const std::string to4930 = "00010004919403000005C8309BFD06";
  // The destination is read out of the submit PDU and given back with a plus.
  EXPECT_EQ(modemsim::submitDestination(SC_HALLOSUBMIT), "+491711234567");
  EXPECT_EQ(modemsim::submitDestination(to4930), "+4930");
  const auto submit = [&](const std::string& aPdu) {
    (void)answer(engine, "AT+CMGS=" + std::to_string(aPdu.size() / 2 - 1) + "\r");
    return answer(engine, aPdu + "\x1a");
  };
  EXPECT_EQ(submit(SC_HALLOSUBMIT), "\r\n+CMS ERROR: 42\r\n");
  EXPECT_EQ(submit(to4930), "\r\n+CMS ERROR: 1\r\n");
  EXPECT_EQ(submit(SC_HALLOSUBMIT), "\r\n+CMS ERROR: 42\r\n");
  // The third submit to the first number goes through: its count of 2 is used up, and the refusals
  // to 4930 in between do not touch it.
  EXPECT_EQ(submit(SC_HALLOSUBMIT), "\r\n+CMGS: 0\r\n\r\nOK\r\n") << "two refusals, then it goes";
  EXPECT_EQ(submit(to4930), "\r\n+CMS ERROR: 1\r\n") << "refused every time";
  // Refused submits are not counted, so only one submit counts.
  EXPECT_EQ(engine.submittedCount(), 1);

  // Refused in turn: a count that is not a number, an empty answer, missing fields, an empty
  // number and a negative count.
  for (const char* bad : {"4917:x:ERROR", "4917:2:", "4917", ":2:ERROR", "4917:-1:ERROR"}) {
    EXPECT_FALSE(modemsim::parseNumberFailure(bad, rule)) << bad;
  }
  // A PDU that ends inside the address gives an empty destination rather than part of one.
  EXPECT_EQ(modemsim::submitDestination("00010C9194"), "") << "cut short";
}

TEST(ModemSimEngineTest, ListingReadingAndDeletingTheStorage) {
  TModemSimOptions options;
  // Two slots. FailDeleteSlot 2 makes AT+CMGD on slot 2 fail with a plain ERROR.
  options.StorageSize = 2;
  options.Smsc = "";
  options.FailDeleteSlot = 2;
  TModemSimEngine engine = quietEngine(options);
  std::string error;
  std::vector<modemsim::TSimOutput> outputs;
  for (int i = 0; i < 3; ++i) {
    // Three deliveries go into two slots. The third still succeeds but is held as pending rather
    // than stored.
    ASSERT_TRUE(engine.deliverPdu(SC_HALLODELIVER, error, outputs));
  }
  // "0G" is not hex, so the delivery is refused.
  EXPECT_FALSE(engine.deliverPdu("0G", error, outputs));
  EXPECT_EQ(engine.pendingCount(), 1u); // storage full: the third waits
  const std::string entry = std::string("\r\n") + SC_HALLODELIVER + "\r\n";
  // Status 0 lists received unread messages. Each entry gives the slot, the status, an empty alpha
  // field and the TPDU length 24: the 25 octets of the hex, less the empty service centre octet.
  EXPECT_EQ(answer(engine, "AT+CMGL=0\r\n"),
            std::string("\r\n+CMGL: 1,0,,24") + entry + "+CMGL: 2,0,,24" + entry + "\r\nOK\r\n");
  // A listing marks its entries read, so asking again for unread ones finds nothing.
  EXPECT_EQ(answer(engine, "AT+CMGL=0\r\n"), "\r\nOK\r\n"); // listed ones are read now
  // Reading one message shows status 1, read.
  EXPECT_EQ(answer(engine, "AT+CMGR=2\r\n"), "\r\n+CMGR: 1,,24" + entry + "\r\nOK\r\n");
  EXPECT_EQ(answer(engine, "AT+CMGD=2\r\n"), "\r\nERROR\r\n");
  // Slot 3 is beyond the two slots, so the answer is 321, an invalid index.
  EXPECT_EQ(answer(engine, "AT+CMGD=3\r\n"), "\r\n+CMS ERROR: 321\r\n");
  EXPECT_EQ(answer(engine, "AT+CMGD=1\r\n"), "\r\nOK\r\n");
  // Freeing slot 1 moves the pending message into it at once.
  EXPECT_EQ(engine.pendingCount(), 0u); // the waiting one took the freed slot
  // Status 4 lists all messages: slot 1 holds the new arrival, unread (0), and slot 2 the earlier
  // one, read (1).
  EXPECT_EQ(answer(engine, "AT+CMGL=4\r\n"),
            std::string("\r\n+CMGL: 1,0,,24") + entry + "+CMGL: 2,1,,24" + entry + "\r\nOK\r\n");
}

TEST(ModemSimEngineTest, AnnouncesOrForwardsNewMessagesAsAtCnmiAsks) {
  TModemSimOptions options;
  options.Smsc = "";
  // This offer is what AT+CNMI=? reports. Settings outside it are refused.
  options.CnmiOffer = "(0-2),(0-2),(0),(0),(0)";
  TModemSimEngine engine = quietEngine(options);
  std::string error;
  std::vector<modemsim::TSimOutput> outputs;
  auto delivered = [&] {
    outputs.clear();
    EXPECT_TRUE(engine.deliverPdu(SC_HALLODELIVER, error, outputs));
    std::string text;
    for (const auto& output : outputs) {
      text += output.Bytes;
    }
    return text;
  };
  EXPECT_EQ(answer(engine, "AT+CNMI=?\r"), "\r\n+CNMI: (0-2),(0-2),(0),(0),(0)\r\n\r\nOK\r\n");
  // Until AT+CNMI sets a mode, a delivery is stored without any notice.
  EXPECT_EQ(delivered(), "") << "no indication asked for";
  EXPECT_EQ(answer(engine, "AT+CNMI=2,1,0,0,0\r"), "\r\nOK\r\n");
  // mt 1 announces the stored message by its slot. This is slot 2 because the first delivery took
  // slot 1.
  EXPECT_EQ(delivered(), "\r\n+CMTI: \"SM\",2\r\n");
  // mt 3 lies outside the offered (0-2), so it is refused with 303.
  EXPECT_EQ(answer(engine, "AT+CNMI=2,3,0,0,0\r"), "\r\n+CMS ERROR: 303\r\n") << "not offered";
  // Trailing values that are left out are taken as 0, as the query below shows.
  EXPECT_EQ(answer(engine, "AT+CNMI=1,2\r"), "\r\nOK\r\n");
  EXPECT_EQ(answer(engine, "AT+CNMI?\r"), "\r\n+CNMI: 1,2,0,0,0\r\n\r\nOK\r\n");
  // mt 2 hands the PDU over in +CMT with its length, and does not store it.
  EXPECT_EQ(delivered(), std::string("\r\n+CMT: ,24\r\n") + SC_HALLODELIVER + "\r\n");
  // storage() starts at index 0 for slot 1, so [2] is slot 3, which the forwarded message would
  // have taken.
  EXPECT_EQ(engine.storage()[2], std::nullopt) << "forwarded, not stored";
  // powerCycle() sets the indication mode back to 0.
  engine.powerCycle();
  EXPECT_EQ(engine.newMessageIndication(), 0);
}

TEST(ModemSimEngineTest, PutsInjectedCodesBetweenPromptAndPduAndInsideAnAnswer) {
  TModemSimOptions options;
  options.Smsc = "";
  // PromptDelayMs delays only the prompt chunk.
  options.PromptDelayMs = 1500;
  TModemSimEngine engine = quietEngine(options);
  // upAfterPrompt puts the line after the "> " prompt, as a chunk of its own, before any PDU is
  // typed.
  engine.injectUnsolicited(modemsim::upAfterPrompt, "+CMTI: \"SM\",4");
  const auto prompt = engine.feed("AT+CMGS=18\r");
  ASSERT_EQ(prompt.size(), 2u);
  EXPECT_EQ(prompt[0].DelayMs, 1500);
  EXPECT_EQ(prompt[0].Bytes, "\r\n> ");
  EXPECT_EQ(prompt[1].Bytes, "\r\n+CMTI: \"SM\",4\r\n");
  (void)engine.feed("\x1b");
  std::string error;
  std::vector<modemsim::TSimOutput> outputs;
  ASSERT_TRUE(engine.deliverPdu(SC_HALLODELIVER, error, outputs));
  // upInAnswer puts the line inside the next answer, here between the +CMGL header and its PDU.
  engine.injectUnsolicited(modemsim::upInAnswer, "^RSSI:9");
  EXPECT_EQ(answer(engine, "AT+CMGL=4\r"),
            std::string("\r\n+CMGL: 1,0,,24\r\n^RSSI:9\r\n") + SC_HALLODELIVER + "\r\n\r\nOK\r\n");
}

// AT+COPS: the name in the form AT+COPS=3,<format> chose (until a power cycle), none while
// not registered or without a name, and ERROR from a modem that does not know the command.
TEST(ModemSimEngineTest, NamesItsOperatorInTheFormAsked) {
  TModemSimOptions options;
  options.Operator = "Netz & Co";
  TModemSimEngine engine = quietEngine(options);
  EXPECT_EQ(answer(engine, "AT+COPS?\r"), "\r\n+COPS: 0,0,\"Netz & Co\",7\r\n\r\nOK\r\n");
  // Commands joined with ";" run in order on one line. Format 2 names the operator by its numeric
  // code.
  EXPECT_EQ(answer(engine, "AT+COPS=3,2;+COPS?\r"), "\r\n+COPS: 0,2,\"26201\",7\r\n\r\nOK\r\n");
  // The test offers formats (0-2), so format 7 is refused with CME 3.
  EXPECT_EQ(answer(engine, "AT+COPS=3,7\r"), "\r\n+CME ERROR: 3\r\n");
  EXPECT_EQ(answer(engine, "AT+COPS=?\r"),
            "\r\n+COPS: (2,\"Netz & Co\",\"Netz & Co\",\"26201\",7),,(0-4),(0-2)\r\n\r\nOK\r\n");
  // powerCycle() forgets the chosen format and turns echo back on, hence the second ATE0.
  engine.powerCycle();
  (void)engine.feed("ATE0\r");
  EXPECT_EQ(answer(engine, "AT+COPS?\r"), "\r\n+COPS: 0,0,\"Netz & Co\",7\r\n\r\nOK\r\n")
      << "the long form again after a restart";
  // Registration 2 counts as not registered, so only the mode is reported.
  engine.options().Registration = 2;
  EXPECT_EQ(answer(engine, "AT+COPS?\r"), "\r\n+COPS: 0\r\n\r\nOK\r\n");
  // The modem is registered again (5), but without an operator name the answer is again just the
  // mode.
  engine.options().Registration = 5;
  engine.options().Operator.clear();
  EXPECT_EQ(answer(engine, "AT+COPS?\r"), "\r\n+COPS: 0\r\n\r\nOK\r\n");
  // NoCops: the modem answers every form of +COPS with a plain ERROR.
  engine.options().NoCops = true;
  EXPECT_EQ(answer(engine, "AT+COPS=3,0\r"), "\r\nERROR\r\n");
  EXPECT_EQ(answer(engine, "AT+COPS?\r"), "\r\nERROR\r\n");
}

TEST(ModemSimControlTest, ParsesCommandsAndRejectsBadOnes) {
  modemsim::TControlCommand command;
  std::string error;
  // The double space inside the text is kept, the written \n becomes a real line break, and the
  // line's own trailing newline is dropped.
  ASSERT_TRUE(modemsim::parseControlCommand("deliver +4917 Hallo  du\\nda\n", command, error));
  EXPECT_EQ(command.Verb, modemsim::cvDeliver);
  EXPECT_EQ(command.Address, "+4917");
  EXPECT_EQ(command.Text, "Hallo  du\nda");
  // The count goes into Number, and the rest of the line, spaces included, goes into Text.
  ASSERT_TRUE(modemsim::parseControlCommand("fail-every 2 +CMS ERROR: 38", command, error));
  EXPECT_EQ(command.Number, 2);
  EXPECT_EQ(command.Text, "+CMS ERROR: 38");
  ASSERT_TRUE(modemsim::parseControlCommand("fail-number +4917 0 +CMS ERROR: 1", command, error));
  EXPECT_EQ(command.Verb, modemsim::cvFailNumber);
  EXPECT_EQ(command.Address, "+4917");
  EXPECT_EQ(command.Number, 0);
  EXPECT_EQ(command.Text, "+CMS ERROR: 1");
  // Flag stays false when a count is given; the word "off" below sets it.
  EXPECT_FALSE(command.Flag);
  ASSERT_TRUE(modemsim::parseControlCommand("fail-number 4917 off", command, error));
  EXPECT_TRUE(command.Flag);
  ASSERT_TRUE(modemsim::parseControlCommand("replug reset", command, error));
  EXPECT_TRUE(command.Flag);
  // "prompt" sets Flag and leaves the rest of the line as the code to inject.
  ASSERT_TRUE(modemsim::parseControlCommand("urc-at prompt +CMTI: \"SM\",3", command, error));
  EXPECT_TRUE(command.Flag);
  EXPECT_EQ(command.Text, "+CMTI: \"SM\",3");
  ASSERT_TRUE(modemsim::parseControlCommand("urc-every 400 ^RSSI:18", command, error));
  EXPECT_EQ(command.Number, 400);
  EXPECT_EQ(command.Text, "^RSSI:18");
  ASSERT_TRUE(modemsim::parseControlCommand("cnmi-offer (0,1),(0,2)", command, error));
  EXPECT_EQ(command.Text, "(0,1),(0,2)");
  ASSERT_TRUE(modemsim::parseControlCommand("relink /tmp/x/ttyUSB1", command, error));
  EXPECT_EQ(command.Verb, modemsim::cvRelink);
  EXPECT_EQ(command.Text, "/tmp/x/ttyUSB1");
  ASSERT_TRUE(modemsim::parseControlCommand("operator Netz & Co", command, error));
  EXPECT_EQ(command.Verb, modemsim::cvOperator);
  EXPECT_EQ(command.Text, "Netz & Co");
  // "operator" with nothing after it is accepted with empty text.
  ASSERT_TRUE(modemsim::parseControlCommand("operator", command, error));
  EXPECT_EQ(command.Text, "") << "no operator";
  ASSERT_TRUE(modemsim::parseControlCommand("no-cops on", command, error));
  EXPECT_EQ(command.Verb, modemsim::cvNoCops);
  EXPECT_TRUE(command.Flag);

  // Each must be refused with an error text: an empty line, an unknown verb, missing or extra
  // arguments, bad numbers, an unknown escape such as \q, and unknown words where "on", "off",
  // "reset" or "prompt" are expected.
  for (const char* bad : {"",
                          "fly",
                          "deliver",
                          "mute maybe",
                          "send-delay -5",
                          "unplug now",
                          "deliver x a\\q",
                          "replug soon",
                          "urc",
                          "urc-at later RING",
                          "urc-at prompt",
                          "prompt-delay x",
                          "power-cycle now",
                          "relink",
                          "relink /a /b",
                          "fail-number",
                          "fail-number 4917 2",
                          "fail-number 4917 x ERROR",
                          "no-cops",
                          "no-cops maybe"}) {
    EXPECT_FALSE(modemsim::parseControlCommand(bad, command, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

} // namespace
