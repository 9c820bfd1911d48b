/*
 * Tests the HTTP command handler of the SMS gateway against a fake store, a fake modem and a queue
 * that sends at once. Each test builds a request, dispatches it through TSMSCommands and checks
 * the status, the body and the headers. It also checks what the fakes recorded: sends, checked
 * users, deletions and clears. The handler's clock is a time point the fixture owns, moved on an
 * hour after each dispatch, so a failure's hold is over before the next request unless a test sets
 * the clock itself. Fetched SMS are deleted through the response's OnWritten callback, so tests
 * either call run, which reports a whole write, or call runUnwritten and invoke OnWritten
 * themselves.
 */
#include "server/SMSCommands.h"

#include "common/AttributedDocument.h"
#include "common/TextEncoding.h"
#include "common/UniCodeTools.h"
#include "store/Accounts.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/fakes/FakeSMSQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using fakes::TFakeAccount;
using fakes::TFakeSMSModem;
using fakes::TFakeSMSStore;

// A request as the framework hands it over: a GET with a query, or a POST with a form body.
TWebRequest request(const std::string& aPath, const std::string& aQuery,
                    const std::string& aBody = "") {
  // Builds the request the dispatcher sees, with both the raw query text and its parsed fields.
  TWebRequest r;
  // An empty body makes a GET and any body a POST, so callers pick the method by passing a form
  // body or not.
  r.Method = aBody.empty() ? "GET" : "POST";
  r.Path = aPath;
  r.QueryText = aQuery;
  // The parsed fields are filled here because the tests only supply the query as text; for a POST
  // with an empty query they stay empty and the form comes from the body.
  r.QueryFields = parseWebFormFields(aQuery);
  r.Body = aBody;
  return r;
}

// The handler compares smspwd as this digest unless smspwdcoded says the password is plain, so
// most queries below pass the digest of "pw".
std::string digest(const std::string& aPassword) {
  return encodeMD5(aPassword);
}

class SMSCommandsTest : public testing::Test {
protected:
  SMSCommandsTest() {
    // The fourth field holds rights bits (anna 1|2, bert 2, nopat 1, admin IC_ACCOUNTTYPE_ADMIN)
    // and the fifth the receiver prefixes an account may send to; bert has a prefix but no send
    // bit, and nopat has the send bit but no prefix.
    fStore.Accounts = {
        {1, "anna", "pw", 1 | 2, {"49"}, {}}, // may send to 49..., may receive
        {2, "bert", "pw", 2, {"49"}, {}},     // receive only
        {3, "admin", "pw", IC_ACCOUNTTYPE_ADMIN, {""}, {}},
        {4, "nopat", "pw", 1, {}, {}}, // may send, but to nobody
    };
  }

  // One request, its answer written whole (its OnWritten runs with true); the next comes
  // after every slowing of a failure is over.
  TWebResponse run(const TWebRequest& aRequest) {
    // Only responses that wait on their write, such as a fetch that delivered SMS, carry
    // OnWritten; passing true reports the answer as fully written.
    TWebResponse response = runUnwritten(aRequest);
    if (response.OnWritten) {
      response.OnWritten(true);
    }
    return response;
  }
  // Leaves OnWritten uncalled, so delivered SMS stay pending until the test reports the write
  // itself.
  TWebResponse runUnwritten(const TWebRequest& aRequest) {
    TWebResponse response;
    fCommands.dispatch(aRequest, response);
    // An hour lies far past the longest hold the tests expect (16 s), so a failure in one request
    // never slows the next one through fNow.
    fNow += std::chrono::hours(1);
    return response;
  }

  TFakeSMSStore fStore;
  TFakeSMSModem fModem;
  // Must be declared after fModem and before fCommands: members are initialised in declaration
  // order and fCommands takes fQueue.Queue.
  fakes::TInlineQueue fQueue{fModem}; // sends what is queued at once
  std::chrono::steady_clock::time_point fNow{};
  // The lambda gives the handler the test's clock, so HoldUntil values can be compared with fNow
  // exactly.
  TSMSCommands fCommands{fStore, fModem, fQueue.Queue, commandSettings(), [this] { return fNow; }};

  static TSMSCommandSettings commandSettings() {
    TSMSCommandSettings settings;
    settings.UnreadBusyWait = std::chrono::milliseconds(0); // one thread: nothing would end
    return settings;
  }
};

// Each case resets the modem and the store's log of checked users, sends one /sendsms request and
// compares status, body and the recorded sends.
TEST_F(SMSCommandsTest, SendSMSAnswersEveryCase) {
  const std::string anna = "smsusr=anna&smspwd=" + digest("pw");
  struct TCase {
    const char* Name;
    std::string Query;
    int Status;
    std::string Body;
    std::string Sent; // kind:receiver:text-or-hex of the one send, "" for none
    // The "modem fails" case sets ModemResult to 1 and expects a 500 with an empty body, even
    // though the send was attempted.
    bool ModemActive = true;
    int ModemResult = 0;
  };
  // A plain "pw" is only accepted when smspwdcoded is "false" or "0". The receivers "+4917" (a '+'
  // decodes to a blank), "%2B4917" and "004917" all reach the modem as 4917. With coding base16
  // and type text, nothing decoded becomes text, so the text sent is empty.
  const TCase cases[] = {
      {"modem not active", anna + "&receiver=4917&message=Hi", 404, "", "", false},
      {"unknown account", "smsusr=nobody&smspwd=x&receiver=4917&message=Hi", 403, "401", ""},
      {"wrong password", "smsusr=anna&smspwd=" + digest("no") + "&receiver=4917&message=Hi", 403,
       "401", ""},
      {"plain password taken as digest", "smsusr=anna&smspwd=pw&receiver=4917&message=Hi", 403,
       "401", ""},
      {"plain password announced",
       "smsusr=anna&smspwd=pw&smspwdcoded=false&receiver=4917&message=Hi", 200, "200",
       "text:4917:Hi"},
      {"plain password announced by 0",
       "smsusr=anna&smspwd=pw&smspwdcoded=0&receiver=4917&message=Hi", 200, "200", "text:4917:Hi"},
      {"no send right", "smsusr=bert&smspwd=" + digest("pw") + "&receiver=4917&message=Hi", 403,
       "403", ""},
      {"receiver missing", anna + "&message=Hi", 400,
       "400:HTTP-Parameter <receiver> not found, but required.", ""},
      {"message missing", anna + "&receiver=4917&message=", 400,
       "400:HTTP-Parameter <message> not found, but required.", ""},
      {"no pattern matches", anna + "&receiver=4412&message=Hi", 403, "403:no rights to send", ""},
      {"no patterns at all", "smsusr=nopat&smspwd=" + digest("pw") + "&receiver=4917&message=Hi",
       403, "403:no rights to send", ""},
      {"encoded plus", anna + "&receiver=%2B4917&message=Hi", 200, "200", "text:4917:Hi"},
      {"plus as blank", anna + "&receiver=+4917&message=Hi", 200, "200", "text:4917:Hi"},
      {"leading 00", anna + "&receiver=004917&message=Hi", 200, "200", "text:4917:Hi"},
      {"binary from hex", anna + "&receiver=4917&message=48656C6C6F&coding=base16&type=BIN", 200,
       "200", "binary:4917:48656C6C6F"},
      {"push from base64", anna + "&receiver=4917&message=SGk%3D&coding=Base64&type=push", 200,
       "200", "push:4917:4869"},
      {"binary from plain text", anna + "&receiver=4917&message=%C4b&type=bin", 200, "200",
       "binary:4917:C462"},
      {"text from base64", anna + "&receiver=4917&message=SGk%3D&coding=base64&type=txt", 200,
       "200", "text:4917:Hi"},
      {"text from hex has no text", anna + "&receiver=4917&message=4869&coding=base16", 200, "200",
       "text:4917:"},
      {"unknown type sends text", anna + "&receiver=4917&message=Hi&type=fax", 200, "200",
       "text:4917:Hi"},
      {"modem fails", anna + "&receiver=4917&message=Hi", 500, "", "text:4917:Hi", true, 1},
      {"no hexadecimal text", anna + "&receiver=4917&message=xyz&coding=base16&type=bin", 500,
       "500:xyz is not a coded-pure-string (Byte)", ""},
  };
  // A fresh modem clears Sent, and clearing CheckedUsers lets the down-modem check see only this
  // case's lookups.
  for (const TCase& c : cases) {
    fModem = TFakeSMSModem();
    fModem.Active = c.ModemActive;
    fModem.Result = c.ModemResult;
    fStore.CheckedUsers.clear();
    const TWebResponse answer = run(request("/sendsms", c.Query));
    EXPECT_EQ(answer.Status, c.Status) << c.Name;
    EXPECT_EQ(answer.Body, c.Body) << c.Name;
    std::string sent;
    // Every send is concatenated, so a case that sent twice fails the comparison instead of
    // passing on its first send.
    for (const auto& send : fModem.Sent) {
      sent +=
          send.Kind + ":" + send.Receiver + ":" + (send.Kind == "text" ? send.Text : send.DataHex);
    }
    EXPECT_EQ(sent, c.Sent) << c.Name;
    // With the modem down, the handler answers 404 before it looks the account up.
    if (!c.ModemActive) {
      EXPECT_TRUE(fStore.CheckedUsers.empty()) << "no authentication while the modem is down";
    }
  }
}

// 400 Cyrillic letters need UCS2, at most 67 characters a part: 400 / 67 is about 5.97, so six
// parts, exactly the default maximum.
TEST_F(SMSCommandsTest, ATextGoesInAsManyPartsAsMaxSMSPartsAllows) {
  const std::string anna = "smsusr=anna&smspwd=" + digest("pw");
  std::string query = anna + "&receiver=4917&message=";
  std::string text;
  for (int i = 0; i < 400; ++i) {
    query += "%D0%96"; // Cyrillic: six UCS2 parts of at most 67 characters
    text += "\xD0\x96";
  }
  TWebResponse answer = run(request("/sendsms", query));
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, "200");
  ASSERT_EQ(fModem.Sent.size(), 1u);
  EXPECT_EQ(fModem.Sent[0].Text, text);
  // Sent counts messages and SubmittedPDUs counts parts, which is how the six parts are seen.
  EXPECT_EQ(fModem.SubmittedPDUs.size(), 6u) << "the default allows six";

  // With the maximum lowered to 5, the same six-part text is refused with 400 and a message naming
  // both numbers, and it is never sent.
  fCommands.setMaxSMSParts(5);
  answer = run(request("/sendsms", query));
  EXPECT_EQ(answer.Status, 400);
  EXPECT_EQ(answer.Body, "400:message too long: the text needs 6 SMS, at most 5 are allowed");
  EXPECT_EQ(fModem.Sent.size(), 1u) << "nothing sent";
}

// The limit check is consulted only for sends that passed the other checks; the request to 3312
// fails its receiver pattern first and is not counted.
TEST_F(SMSCommandsTest, SendSMSKeepsToTheSendLimits) {
  // Two sends a test's limit lets through, then a refusal for a minute.
  struct TTwoSends : ISendLimitCheck {
    std::vector<int> Checked;
    TSendLimitDecision checkAndCountSend(int aAccountId) override {
      // Records the account of each call, so the test can see which requests reached the limit.
      Checked.push_back(aAccountId);
      // A default decision lets the send through; the refusal carries 60, which comes back as the
      // Retry-After header.
      return Checked.size() <= 2 ? TSendLimitDecision{}
                                 : TSendLimitDecision{false, 60, std::nullopt};
    }
    // Left empty: this test only checks what is counted, not what is taken back.
    void uncountSend(int /*aAccountId*/, const TSendLimitDecision& /*aDecision*/) override {}
  } limits;
  fCommands.setSendLimitCheck(&limits);
  const std::string send = "smsusr=anna&smspwd=" + digest("pw") + "&message=Hi&receiver=";
  EXPECT_EQ(run(request("/sendsms", send + "4917")).Status, 200);
  EXPECT_EQ(run(request("/sendsms", send + "3312")).Status, 403) << "refused before the limit";
  EXPECT_EQ(run(request("/sendsms", send + "4917")).Status, 200);
  const TWebResponse refused = run(request("/sendsms", send + "4917"));
  EXPECT_EQ(refused.Status, 429);
  EXPECT_EQ(refused.Body, "429:rate limit");
  EXPECT_EQ(refused.getHeader("Retry-After"), "60");
  EXPECT_EQ(fModem.Sent.size(), 2u) << "nothing sent beyond the limit";
  // Three checks for anna (account 1): the first and third sends and the refused fourth.
  EXPECT_EQ(limits.Checked, (std::vector<int>{1, 1, 1}));
  // A null check removes the limit, and the next send goes through again.
  fCommands.setSendLimitCheck(nullptr);
  EXPECT_EQ(run(request("/sendsms", send + "4917")).Status, 200);
}

// With the store disconnected, the status is 403 while the body reads 500; "/SendSMS" shows the
// path is matched regardless of case.
TEST_F(SMSCommandsTest, AnswersCarryTheTextHeadersAndLatin1Bodies) {
  fStore.Connected = false;
  const TWebResponse answer = run(request("/SendSMS", "smsusr=anna&smspwd=x&receiver=1&message=1"));
  EXPECT_EQ(answer.Status, 403);
  EXPECT_EQ(answer.Body, "500:db not connected");
  EXPECT_EQ(answer.ContentType, "text/txt");
  // The Latin-1 charset is announced under two header names.
  EXPECT_EQ(answer.getHeader("Content-Encoding"), "ISO-8859-1");
  EXPECT_EQ(answer.getHeader("encoding"), "ISO-8859-1");

  // A path with an extra segment is an unknown command: status 501 with the body "404", still in
  // the text content type.
  const TWebResponse unknown = run(request("/sendsms/more", "smsusr=anna"));
  EXPECT_EQ(unknown.Status, 501);
  EXPECT_EQ(unknown.Body, "404");
  EXPECT_EQ(unknown.ContentType, "text/txt");

  fStore.Connected = true;
  // The fake store throws inside checkSMSForSend, so the failure surfaces from within the send
  // command.
  fStore.ThrowIn = "checkSMSForSend";
  const TWebResponse failed = run(
      request("/sendsms", "smsusr=anna&smspwd=" + digest("pw") + "&receiver=49&message=\xC3\xA4"));
  EXPECT_EQ(failed.Status, 500) << "the status the command had set";
  EXPECT_EQ(failed.Body, "500:store failed");
}

// The form field names come in mixed case and are still recognised; the text sent is lowercased,
// so the whole body is lowercased before its fields are read.
TEST_F(SMSCommandsTest, FormBodiesArriveInLowerCaseAndAQueryWins) {
  run(request("/sendsms", "",
              "SMSUSR=anna&SmsPwd=" + digest("pw") + "&receiver=4917&message=Hello"));
  ASSERT_EQ(fModem.Sent.size(), 1u);
  EXPECT_EQ(fModem.Sent[0].Text, "hello");

  // The body holds a message, but with a query present only the query is read, so the missing
  // password yields 401.
  const TWebResponse answer = run(request("/sendsms", "smsusr=anna", "message=ignored"));
  EXPECT_EQ(answer.Status, 403) << "a request with a query is never read from its body";
  EXPECT_EQ(answer.Body, "401");
}

// On /getnewsms a wrong password gives 401, and an account without the receive bit (nopat) gives
// 403.
TEST_F(SMSCommandsTest, GetNewSMSDeliversAndDeletesTheQueue) {
  const std::string anna = "smsusr=anna&smspwd=" + digest("pw");
  EXPECT_EQ(run(request("/getnewsms", "smsusr=bert&smspwd=" + digest("no"))).Body, "401");
  EXPECT_EQ(run(request("/getnewsms", "smsusr=nopat&smspwd=" + digest("pw"))).Body, "403");

  TWebResponse answer = run(request("/getnewsms", anna));
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, "200");
  // Even an empty queue is read under a fresh transaction, which the fake counts in CommitClaims.
  EXPECT_EQ(fStore.CommitClaims, 1) << "the queue is read in a fresh transaction";

  const TDateTime t0 = TDateTime::encode(2026, 1, 2, 3, 4, 5);
  // The fields are account, key, type, sender, text, data and two times; the second SMS belongs to
  // bert (account 2) and must not be delivered to anna.
  fStore.Unread = {{1, 11, VTSMSMMT_TEXT, "4930", "Grüße", "", t0, t0},
                   {2, 12, VTSMSMMT_TEXT, "4931", "bert's", "", t0, t0},
                   {1, 13, VTSMSMMT_DATA, "4932", "0102", "", t0, t0},
                   {1, 14, VTSMSMMT_TEXT, "4933", "third", "", t0, t0}};
  answer = run(request("/getnewsms", anna));
  EXPECT_EQ(answer.Status, 201);
  // The body is "201:" followed by the document in Latin-1, which is why it is converted back to
  // UTF-8 before parsing.
  ASSERT_EQ(answer.Body.rfind("201:", 0), 0u);
  TAttributedDocument document;
  document.setContent(latin1ToUtf8(answer.Body.substr(4)));
  ASSERT_EQ(document.getAttributeCount(), 3);
  const char* senders[] = {"4930", "4932", "4933"};
  for (int i = 0; i < 3; ++i) {
    TAbstractAttribute& record = document.getAttributes(i);
    // Records are keyed by their position from 0, in queue order.
    EXPECT_EQ(record.getAttributeID(), std::to_string(i));
    TAttributedDocument& sms = record.getValueAsRecord();
    EXPECT_EQ(sms.getAttributesByID("sender")->getValueAsString(), senders[i]);
    // Queued SMS carry msgindex -1.
    EXPECT_EQ(sms.getAttributesByID("msgindex")->getValueAsInteger(), -1);
  }
  TAttributedDocument& first = document.getAttributes(0).getValueAsRecord();
  EXPECT_EQ(first.getAttributesByID("message")->getValueAsString(), "Grüße");
  // msglength counts characters, so the five-letter text with two non-ASCII letters gives 5 and
  // not its byte count.
  EXPECT_EQ(first.getAttributesByID("msglength")->getValueAsInteger(), 5) << "characters";
  EXPECT_EQ(first.getAttributesByID("msgtime")->getValueAsDateTime(), t0);
  // A VTSMSMMT_DATA SMS carries msgtype 1.
  EXPECT_EQ(document.getAttributes(1)
                .getValueAsRecord()
                .getAttributesByID("msgtype")
                ->getValueAsInteger(),
            1);
  // Pairs of (key, account): only anna's three SMS are deleted.
  EXPECT_EQ(fStore.Deleted,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{11, 1}, {13, 1}, {14, 1}}));
  EXPECT_EQ(fStore.unreadOf(2).size(), 1u) << "bert's copy stays";
  // Once deleted, the next fetch finds nothing and answers 200.
  EXPECT_EQ(run(request("/getnewsms", anna)).Body, "200");
}

// Delivered SMS are deleted only once their answer went out whole; until then the account's
// next fetch delivers nothing, and an answer that did not go out whole leaves them queued
// for the next fetch.
TEST_F(SMSCommandsTest, GetNewSMSDeletesOnlyWhatAnAnswerWrittenWholeDelivered) {
  const std::string anna = "smsusr=anna&smspwd=" + digest("pw");
  const TDateTime t0 = TDateTime::encode(2026, 1, 2, 3, 4, 5);
  fStore.Unread = {{1, 11, VTSMSMMT_TEXT, "4930", "one", "", t0, t0},
                   {1, 12, VTSMSMMT_TEXT, "4931", "two", "", t0, t0}};
  // The write is never reported, so the delivered SMS must not be deleted yet.
  TWebResponse lost = runUnwritten(request("/getnewsms", anna));
  EXPECT_EQ(lost.Status, 201);
  ASSERT_TRUE(lost.OnWritten);
  EXPECT_TRUE(fStore.Deleted.empty());
  EXPECT_EQ(run(request("/getnewsms", anna)).Body, "200") << "on their way in the first answer";
  // false reports an answer that did not go out whole: nothing is deleted and both SMS stay
  // queued.
  lost.OnWritten(false);
  EXPECT_TRUE(fStore.Deleted.empty());
  EXPECT_EQ(fStore.unreadOf(1).size(), 2u);

  // The queue is delivered again after the failed write.
  TWebResponse again = runUnwritten(request("/getnewsms", anna));
  TAttributedDocument document;
  document.setContent(latin1ToUtf8(again.Body.substr(4)));
  EXPECT_EQ(document.getAttributeCount(), 2);
  // This SMS arrives after the answer was built, so it is not in it and must survive the deletion.
  fStore.Unread.push_back({1, 13, VTSMSMMT_TEXT, "4932", "three", "", t0, t0});
  again.OnWritten(true);
  EXPECT_EQ(fStore.Deleted, (std::vector<std::pair<std::int64_t, std::int64_t>>{{11, 1}, {12, 1}}));
  // DeletionsOfReadings counts the store's deletion transactions, so both keys went in one.
  EXPECT_EQ(fStore.DeletionsOfReadings, 1) << "in one transaction";
  EXPECT_EQ(fStore.unreadOf(1).size(), 1u) << "what arrived meanwhile stays";
  // A fetch that delivered nothing leaves no callback to wait for.
  EXPECT_FALSE(run(request("/getnewsms", "smsusr=bert&smspwd=" + digest("pw"))).OnWritten)
      << "nothing delivered, nothing to wait for";
}

// A second fetch of an account whose answer is on its way waits for it to end, and then
// delivers what is left.
TEST_F(SMSCommandsTest, ASecondFetchOfTheAccountWaitsForTheAnswerOnItsWay) {
  TSMSCommandSettings settings;
  settings.UnreadBusyWait = std::chrono::minutes(1);
  TSMSCommands commands(fStore, fModem, fQueue.Queue, settings);
  const std::string anna = "smsusr=anna&smspwd=" + digest("pw");
  const TDateTime t0 = TDateTime::encode(2026, 1, 2, 3, 4, 5);
  fStore.Unread = {{1, 11, VTSMSMMT_TEXT, "4930", "one", "", t0, t0}};
  auto first = std::make_unique<TWebResponse>();
  commands.dispatch(request("/getnewsms", anna), *first);
  ASSERT_EQ(first->Status, 201);
  TWebResponse second;
  std::atomic<bool> answered{false};
  // The second fetch runs on its own thread, since it can only return after the first answer is
  // reported written.
  std::thread fetch([&] {
    commands.dispatch(request("/getnewsms", anna), second);
    answered = true;
  });
  // Queued while the second fetch waits; it is read only after the first write releases the
  // account.
  fStore.Unread.push_back({1, 12, VTSMSMMT_TEXT, "4931", "two", "", t0, t0});
  // Reporting the write deletes "one" and lets the waiting fetch go on, so it delivers only "two".
  first->OnWritten(true);
  fetch.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(second.Status, 201);
  TAttributedDocument document;
  document.setContent(latin1ToUtf8(second.Body.substr(4)));
  ASSERT_EQ(document.getAttributeCount(), 1);
  EXPECT_EQ(
      document.getAttributes(0).getValueAsRecord().getAttributesByID("message")->getValueAsString(),
      "two");
}

// A queue held by another gateway process's answer is read again until it is free, within the
// wait; past it the fetch delivers nothing and the SMS stay queued.
TEST_F(SMSCommandsTest, AFetchWaitsForTheAnswerOfAnotherProcess) {
  const TDateTime t0 = TDateTime::encode(2026, 1, 2, 3, 4, 5);
  fStore.Unread = {{1, 11, VTSMSMMT_TEXT, "4930", "one", "", t0, t0}};
  const std::string anna = "smsusr=anna&smspwd=" + digest("pw");
  // The fake reports the queue held by another process; with the fixture's zero wait, the fetch
  // gives up at once with 200 and the SMS stays.
  fStore.HeldElsewhere = 1;
  EXPECT_EQ(run(request("/getnewsms", anna)).Status, 200) << "no time to wait";
  EXPECT_EQ(fStore.unreadOf(1).size(), 1u);

  TSMSCommandSettings settings;
  settings.UnreadBusyWait = std::chrono::minutes(1);
  TSMSCommands commands(fStore, fModem, fQueue.Queue, settings);
  // With a one-minute wait the fetch reads again and again; HeldElsewhere ending at 0 shows it
  // read until the fake stopped reporting the hold, and then delivered.
  fStore.HeldElsewhere = 3;
  TWebResponse waited;
  commands.dispatch(request("/getnewsms", anna), waited);
  EXPECT_EQ(waited.Status, 201);
  EXPECT_EQ(fStore.HeldElsewhere, 0);
}

// A queue longer than a page is written as it is read: the bytes are those of the whole
// document (and of the whole JSON), the SMS are deleted once all went out, and an answer cut
// off deletes nothing.
TEST_F(SMSCommandsTest, ALongQueueIsWrittenAsItIsReadWithTheBytesOfTheWholeDocument) {
  const TDateTime t0 = TDateTime::encode(2026, 1, 2, 3, 4, 5);
  TAttributedDocument whole;
  std::vector<TVTSMSManagerMessage> records;
  // Builds 250 queued SMS together with the document and the message objects a whole answer must
  // equal, each a second apart, with keys from 100.
  for (int i = 0; i < 250; ++i) {
    const TDateTime date = t0.addMilliseconds(i * 1000LL);
    const std::string text = "SMS " + std::to_string(i) +
                             " Gr\xC3\xBC\xC3\x9F"
                             "e";
    fStore.Unread.push_back({1, 100 + i, VTSMSMMT_TEXT, "4930", text, "", date, date});
    TAttributedDocument record;
    record.addStringAttribute("sender", "Sender", "4930");
    record.addStringAttribute("message", "Message", text);
    record.addStringAttribute("data", "Data", "");
    record.addIntegerAttribute("msgtype", "MsgType", 0);
    record.addIntegerAttribute("msgindex", "MsgIndex", -1);
    record.addIntegerAttribute("msgstate", "MsgState", -1);
    // msglength is the number of code points, as the handler counts it.
    record.addIntegerAttribute("msglength", "MsgLength",
                               static_cast<int>(utf8ToCodePoints(text).size()));
    record.addDateTimeAttribute("msgtime", "MsgTime", date);
    whole.addRecordAttribute(std::to_string(i), std::to_string(i), record);
    TVTSMSManagerMessage sms;
    sms.setRecipient("4930");
    sms.setTheMessage(text);
    sms.setMessageTimestamp(date);
    records.push_back(sms);
  }
  const std::string anna = "smsusr=anna&smspwd=" + digest("pw");

  // Cut off after the first piece: nothing deleted.
  TWebResponse cut = runUnwritten(request("/getnewsms", anna));
  // A queue this long comes with a BodyWriter instead of a filled Body.
  ASSERT_TRUE(cut.BodyWriter);
  int pieces = 0;
  // The sink accepts the first piece and refuses the second, so the writer reports false, as for a
  // connection lost mid-answer.
  EXPECT_FALSE(cut.BodyWriter([&](std::string_view) { return ++pieces < 2; }));
  // A cut answer deletes nothing: all 250 stay queued.
  cut.OnWritten(false);
  EXPECT_EQ(fStore.unreadOf(1).size(), 250u);

  // One round with the text document and one with JSON; each round refills the queue, with keys
  // from 1000, so the next round has the same texts.
  for (const bool json : {false, true}) {
    const std::size_t queued = fStore.unreadOf(1).size();
    TWebResponse answer = runUnwritten(request("/getnewsms", anna + (json ? "&format=json" : "")));
    EXPECT_EQ(answer.Status, 201);
    ASSERT_TRUE(answer.BodyWriter) << "longer than a page";
    EXPECT_TRUE(answer.Body.empty());
    // Runs the writer into Body, so the full answer can be compared byte for byte.
    ASSERT_TRUE(collectWebResponseBody(answer));
    // Deletion waits for OnWritten even after the whole body was produced.
    EXPECT_EQ(fStore.unreadOf(1).size(), queued) << "deleted only once written";
    answer.OnWritten(true);
    if (json) {
      std::vector<const TVTSMSManagerMessage*> pointers;
      pointers.reserve(records.size());
      for (const auto& record : records) {
        pointers.push_back(&record);
      }
      EXPECT_EQ(answer.ContentType, "application/json; charset=utf-8");
      EXPECT_EQ(answer.Body, unreadSMSAsJSON(pointers));
    } else {
      EXPECT_EQ(answer.ContentType, "text/txt");
      EXPECT_EQ(answer.Body, "201:" + whole.getContent());
    }
    EXPECT_TRUE(fStore.unreadOf(1).empty());
    for (int i = 0; i < 250; ++i) { // again for the JSON round
      const TDateTime date = t0.addMilliseconds(i * 1000LL);
      fStore.Unread.push_back({1, 1000 + i, VTSMSMMT_TEXT, "4930",
                               records[static_cast<std::size_t>(i)].getTheMessage(), "", date,
                               date});
    }
  }
  // Two whole answers, two deletion transactions; the cut one made none.
  EXPECT_EQ(fStore.DeletionsOfReadings, 2);
}

TEST_F(SMSCommandsTest, GetNewSMSAnswersJSONWhenAskedTo) {
  const std::string anna = "smsusr=anna&smspwd=" + digest("pw") + "&format=JSON";
  // An empty queue in JSON is an empty messages array with status 200.
  TWebResponse empty = run(request("/getnewsms", anna));
  EXPECT_EQ(empty.Status, 200);
  EXPECT_EQ(empty.ContentType, "application/json; charset=utf-8");
  EXPECT_EQ(empty.Body, "{\"messages\":[]}");

  const TDateTime t0 = TDateTime::encode(2026, 1, 2, 3, 4, 5, 6);
  fStore.Unread = {{1, 11, VTSMSMMT_TEXT, "4930", "Grüße \"x\"", "", t0, t0},
                   {1, 13, VTSMSMMT_DATA, "4932", "0102", "", t0, t0}};
  const TWebResponse answer = run(request("/getnewsms", anna));
  EXPECT_EQ(answer.Status, 201);
  // Quotes inside the text are escaped, msglength counts characters (9), and msgtime carries
  // milliseconds.
  EXPECT_EQ(answer.Body,
            "{\"messages\":[{\"sender\":\"4930\",\"message\":\"Grüße \\\"x\\\"\",\"data\":\"\","
            "\"msgtype\":0,\"msgindex\":-1,\"msgstate\":-1,\"msglength\":9,"
            "\"msgtime\":\"2026-01-02T03:04:05.006\"},{\"sender\":\"4932\",\"message\":\"0102\","
            "\"data\":\"\",\"msgtype\":1,\"msgindex\":-1,\"msgstate\":-1,\"msglength\":4,"
            "\"msgtime\":\"2026-01-02T03:04:05.006\"}]}");
  EXPECT_EQ(fStore.Deleted.size(), 2u);
  // Refusals stay the plain answers of every command.
  const TWebResponse refused = run(request("/getnewsms", "smsusr=anna&smspwd=wrong&format=json"));
  EXPECT_EQ(refused.Body, "401");
  EXPECT_EQ(refused.ContentType, "text/txt");
}

TEST_F(SMSCommandsTest, ClearMemoryNeedsTheDigestAndTheClearRight) {
  // On /clearmemoryserialmodem, smspwdcoded=false is ignored and the plain "pw" is compared as a
  // digest, so even admin gets 401.
  EXPECT_EQ(
      run(request("/clearmemoryserialmodem", "smsusr=admin&smspwd=pw&smspwdcoded=false")).Body,
      "401")
      << "the password is always a digest here";
  EXPECT_EQ(fStore.CheckedAsDigest.back(), true);
  // anna has no clear right: 403, and the modem is not cleared.
  EXPECT_EQ(run(request("/clearmemoryserialmodem", "smsusr=anna&smspwd=" + digest("pw"))).Body,
            "403");
  EXPECT_EQ(fModem.Clears, 0);

  fModem.Active = false; // clearing does not look at the run state
  TWebResponse answer =
      run(request("/clearmemoryserialmodem", "smsusr=admin&smspwd=" + digest("pw")));
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, "200");
  EXPECT_EQ(fModem.Clears, 1);
  // A ClearResult of 2 from the modem turns into status 404 with body "404".
  fModem.ClearResult = 2;
  answer = run(request("/clearmemoryserialmodem", "smsusr=admin&smspwd=" + digest("pw")));
  EXPECT_EQ(answer.Status, 404);
  EXPECT_EQ(answer.Body, "404");
}

// The queued SMS, the checks and the counters at the end show that no refused method ran a
// command.
TEST_F(SMSCommandsTest, OnlyGetAndPostRunACommand) {
  fStore.Unread = {{1, 11, VTSMSMMT_TEXT, "4930", "queued", "", TDateTime(), TDateTime()}};
  const std::string anna = "smsusr=anna&smspwd=" + digest("pw");
  const std::string admin = "smsusr=admin&smspwd=" + digest("pw");
  // Methods of HTTP other than GET and POST: 405; methods HTTP does not know: 501 "404", as an
  // unknown request.
  for (const char* method : {"HEAD", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT",
                             "PROPFIND", "FOO", "get"}) {
    // Methods HTTP defines get 405 with an Allow header; unknown ones, including the lowercase
    // "get", get 501 "404", as for an unknown path.
    const bool known = std::string(method) != "PROPFIND" && std::string(method) != "FOO" &&
                       std::string(method) != "get";
    for (const std::string& target :
         {"/getnewsms?" + anna, "/SendSMS?" + anna + "&receiver=4917&message=Hi",
          "/clearmemoryserialmodem?" + admin}) {
      // Each target is split at its '?' into path and query, as the framework would hand it over.
      TWebRequest r =
          request(target.substr(0, target.find('?')), target.substr(target.find('?') + 1));
      r.Method = method;
      const TWebResponse answer = run(r);
      EXPECT_EQ(answer.Status, known ? 405 : 501) << method << " " << target;
      EXPECT_EQ(answer.getHeader("Allow"), known ? "GET, POST" : "") << method << " " << target;
      EXPECT_EQ(answer.Body, known ? "405" : "404") << method << " " << target;
      EXPECT_EQ(answer.ContentType, "text/txt");
    }
    TWebRequest unknown = request("/nothing", "a=1");
    unknown.Method = method;
    const TWebResponse answer = run(unknown);
    EXPECT_EQ(answer.Status, 501) << method;
    EXPECT_EQ(answer.Body, "404") << method;
  }
  // No method here authenticated anyone, deleted, sent or cleared.
  EXPECT_TRUE(fStore.CheckedUsers.empty());
  EXPECT_TRUE(fStore.Deleted.empty());
  EXPECT_EQ(fStore.unreadOf(1).size(), 1u);
  EXPECT_TRUE(fModem.Sent.empty());
  EXPECT_EQ(fModem.Clears, 0);
}

TEST_F(SMSCommandsTest, WrongPasswordsAreSlowedAndARightOneFromElsewhereIsNot) {
  using namespace std::chrono_literals;
  // Dispatches directly without moving fNow, so a hold stays in force until the test moves the
  // clock.
  const auto attempt = [&](const std::string& aUser, const std::string& aPassword,
                           const std::string& aAddress) {
    TWebRequest r = request("/getnewsms", "smsusr=" + aUser + "&smspwd=" + digest(aPassword));
    r.RemoteAddr = aAddress;
    TWebResponse answer;
    fCommands.dispatch(r, answer);
    return answer;
  };
  const auto heldFor = [&](const TWebResponse& aAnswer) {
    // A default HoldUntil means the answer is not held; otherwise the hold is measured from the
    // current test time.
    return aAnswer.HoldUntil == std::chrono::steady_clock::time_point{} ? 0ms
                                                                        : aAnswer.HoldUntil - fNow;
  };
  // A right password is answered at once; bert's client has logged on from 127.0.0.2.
  TWebResponse answer = attempt("anna", "pw", "127.0.0.2");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(heldFor(answer), 0ms);
  EXPECT_EQ(attempt("bert", "pw", "127.0.0.2").Status, 200);

  // Each wrong one, sent once the one before was answered, waits longer, up to 16 s.
  for (const auto delay : {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 16000ms}) {
    if (answer.Status == 403) {
      // Moving the clock to the last HoldUntil makes each guess arrive just as the previous answer
      // was released.
      fNow = answer.HoldUntil; // the client waited for the answer before
    }
    answer = attempt("anna", "guess", "127.0.0.2");
    EXPECT_EQ(answer.Status, 403);
    EXPECT_EQ(answer.Body, "401");
    EXPECT_EQ(heldFor(answer), delay);
  }
  // Remembered so the test can show that the held requests below never reach the store.
  const std::size_t checks = fStore.CheckedUsers.size();
  // Meanwhile the guesser's address is refused unchecked until the delay is over, the right
  // password too, and for another name.
  fNow += 1s;
  for (const char* user : {"anna", "nobody"}) {
    answer = attempt(user, "pw", "127.0.0.2");
    EXPECT_EQ(answer.Body, "401") << user;
    EXPECT_EQ(heldFor(answer), 15s) << user;
  }
  EXPECT_EQ(fStore.CheckedUsers.size(), checks);
  // bert's client, known at that address, is checked: its right password is answered at
  // once, its wrong one as late as the failures of the address say.
  EXPECT_EQ(attempt("bert", "pw", "127.0.0.2").Status, 200);
  // His wrong password is held as long as the address's failures say (16 s), not as a first
  // failure.
  EXPECT_EQ(heldFor(attempt("bert", "guess", "127.0.0.2")), 16s);

  // The right password from elsewhere is checked and answered at once, again and again; a
  // wrong one from there waits as long as the account's failures everywhere say.
  for (int i = 0; i < 3; ++i) {
    answer = attempt("anna", "pw", "127.0.0.1");
    EXPECT_EQ(answer.Status, 200) << i;
    EXPECT_EQ(heldFor(answer), 0ms) << i;
  }
  // A wrong one there is held by the account's failures counted everywhere: 16 s.
  EXPECT_EQ(heldFor(attempt("anna", "guess", "127.0.0.1")), 16s);
  // That failure holds the new address too, so even the right password is refused, with a 500 ms
  // hold.
  answer = attempt("anna", "pw", "127.0.0.1");
  EXPECT_EQ(answer.Status, 403) << "its own failure slows the client at its address";
  EXPECT_EQ(heldFor(answer), 500ms);
  fNow += 500ms;
  EXPECT_EQ(attempt("anna", "pw", "127.0.0.1").Status, 200);

  // A name that is no name (a line break) counts on the address only.
  EXPECT_EQ(heldFor(attempt("carl%0A", "pw", "127.0.0.3")), 500ms);
  EXPECT_EQ(heldFor(attempt("carl", "pw", "127.0.0.3")), 500ms) << "refused: the address waits";
}

TEST_F(SMSCommandsTest, ParametersThatBreakTheirRulesGoNowhere) {
  const std::string pw = "&smspwd=" + digest("pw");
  const std::string anna = "smsusr=anna" + pw;
  struct TCase {
    const char* Name;
    std::string Target;
    int Status;
    std::string Body;
    std::string Sent = ""; // the text sent, "-" for none
  };
  // 101 characters is one over the limit; substr(1) gives exactly 100, which passes the rule and
  // is looked up but names no account, so 401 as well.
  const std::string longName(101, 'a');
  const TCase cases[] = {
      {"line break in the account name", "/sendsms?smsusr=anna%0D%0Aforged" + pw, 403, "401", "-"},
      {"NUL in the account name", "/getnewsms?smsusr=anna%00" + pw, 403, "401", "-"},
      {"ESC in the account name", "/getnewsms?smsusr=%1B%5B2Janna" + pw, 403, "401", "-"},
      {"account name over 100 characters", "/getnewsms?smsusr=" + longName + pw, 403, "401", "-"},
      {"account name of 100 characters", "/getnewsms?smsusr=" + longName.substr(1) + pw, 403, "401",
       "-"},
      {"NUL in the password", "/clearmemoryserialmodem?smsusr=admin&smspwd=a%00", 403, "401", "-"},
      {"password too long", "/getnewsms?smsusr=anna&smspwd=" + std::string(257, 'f'), 403, "401",
       "-"},
      {"line break in the receiver", "/sendsms?" + anna + "&receiver=4917%0D%0A1&message=Hi", 400,
       "400:HTTP-Parameter <receiver> holds control characters.", "-"},
      {"receiver too long",
       "/sendsms?" + anna + "&receiver=" + std::string(65, '4') + "&message=Hi", 400,
       "400:HTTP-Parameter <receiver> is too long.", "-"},
      {"ESC in the text", "/sendsms?" + anna + "&receiver=4917&message=a%1Bb", 400,
       "400:HTTP-Parameter <message> holds control characters.", "-"},
      {"NUL in the text", "/sendsms?" + anna + "&receiver=4917&message=a%00b", 400,
       "400:HTTP-Parameter <message> holds control characters.", "-"},
      {"NUL in a text from base64",
       "/sendsms?" + anna + "&receiver=4917&message=YQBi&coding=base64", 400,
       "400:HTTP-Parameter <message> holds control characters.", "-"},
      {"text too long", "/sendsms?" + anna + "&receiver=4917&message=" + std::string(4001, 'x'),
       400, "400:HTTP-Parameter <message> is too long.", "-"},
      {"control character in the type", "/sendsms?" + anna + "&receiver=4917&message=Hi&type=b%07",
       400, "400:HTTP-Parameter <type> holds control characters.", "-"},
      {"line breaks in a text are its lines",
       "/sendsms?" + anna + "&receiver=4917&message=a%0D%0Ab", 200, "200", "a\r\nb"},
      {"NUL in binary data from base64",
       "/sendsms?" + anna + "&receiver=4917&message=YQBi&coding=base64&type=bin", 200, "200",
       "610062"},
      {"control character in smspwdcoded", "/getnewsms?" + anna + "&smspwdcoded=true%0A", 400,
       "400:HTTP-Parameter <smspwdcoded> holds control characters.", "-"},
  };
  // Each case resets the modem and the checked users, so both reflect this case alone.
  for (const TCase& c : cases) {
    fModem = TFakeSMSModem();
    fStore.CheckedUsers.clear();
    const std::size_t question = c.Target.find('?');
    const TWebResponse answer =
        run(request(c.Target.substr(0, question), c.Target.substr(question + 1)));
    EXPECT_EQ(answer.Status, c.Status) << c.Name;
    EXPECT_EQ(answer.Body, c.Body) << c.Name;
    std::string sent = "-";
    if (!fModem.Sent.empty()) {
      // A text send is compared by its text and a binary one by its hex data, as in the Sent
      // column.
      sent = fModem.Sent[0].Kind == "text" ? fModem.Sent[0].Text : fModem.Sent[0].DataHex;
    }
    EXPECT_EQ(sent, c.Sent) << c.Name;
    // For the refused cases, only the 100-character name reaches the store's lookup; every other
    // rule break is refused before it.
    if (c.Status == 403) {
      const bool checked = !fStore.CheckedUsers.empty();
      EXPECT_EQ(checked, std::string(c.Name) == "account name of 100 characters")
          << c.Name << ": only a valid name is looked up";
    }
  }
}

TEST(SMSCommandsRequestDumpTest, ListsTheItemsInOrder) {
  // A null request gives a fixed text instead of a dump.
  EXPECT_EQ(describeWebRequest(nullptr), "Request is \"nil\"!");
  TWebRequest r = request("/x", "a=1");
  r.Headers = {{"User-Agent", "t"}};
  r.LocalPort = 8989;
  const std::string dump = describeWebRequest(&r);
  // The dump starts with the request's items in a fixed order, separated by ';'; ProtocolVersion
  // is empty because the helper never sets it.
  EXPECT_EQ(dump.rfind("Method=GET;ProtocolVersion=;URL=/x;Query=a=1;PathInfo=/x;", 0), 0u) << dump;
  EXPECT_NE(dump.find(";UserAgent=t;"), std::string::npos);
  EXPECT_NE(dump.find(";ServerPort=8989;InternalPathInfo=/x;InternalScriptName=;"),
            std::string::npos);
}

} // namespace
