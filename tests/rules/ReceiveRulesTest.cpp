// The rules for received SMS on a real database: what they decide before an SMS is stored,
// what they do after, and the pause between automatic replies that every process keeps to.
#include "rules/ReceiveRules.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using dbtest::TDbEngine;

// The lists as a few sets; every call is noted.
class TFakeNumberLists : public INumberLists {
public:
  // Every receiver is allowed, so no reply here is refused by the lists.
  TSendPermission mayReach(int, const std::string&, bool) override {
    return TSendPermission::Allowed;
  }
  // Each opt-out is noted as text, with "all" for the list of every account, and succeeds.
  bool optOut(const std::string& aNumber, std::optional<int> aAccount,
              const std::string& aHow) override {
    Calls.push_back("optOut " + aNumber + " " + (aAccount ? std::to_string(*aAccount) : "all") +
                    " " + aHow);
    return true;
  }
  bool optIn(const std::string& aNumber, std::optional<int> aAccount) override {
    Calls.push_back("optIn " + aNumber + " " + (aAccount ? std::to_string(*aAccount) : "all"));
    return true;
  }
  // Unreachable makes every lookup throw. Otherwise a sender is blocked for an account only
  // through BlockedFor, and without an account only through BlockedEverywhere.
  bool isBlockedSender(const std::string& aSender, std::optional<int> aAccount) override {
    if (Unreachable) {
      throw std::runtime_error("the database is not reachable");
    }
    return aAccount ? BlockedFor.count({aSender, *aAccount}) != 0
                    : BlockedEverywhere.count(aSender) != 0;
  }

  std::set<std::string> BlockedEverywhere;
  std::set<std::pair<std::string, int>> BlockedFor;
  bool Unreachable = false;
  // Through fListsAtSend, the size of Calls shows how many list changes had happened when a reply
  // was queued.
  std::vector<std::string> Calls;
};

// Send limits of a number of sends per account; every count and every count taken back noted.
class TFakeSendLimits : public ISendLimitCheck {
public:
  // Allows Allowed sends per account and counts each one it allows, stamped with the fixture
  // clock's start time; a refusal counts nothing.
  TSendLimitDecision checkAndCountSend(int aAccountId) override {
    TSendLimitDecision decision;
    decision.Allowed = Counted[aAccountId] < Allowed;
    if (decision.Allowed) {
      ++Counted[aAccountId];
      decision.Counted = TDateTime(46000.5);
    }
    return decision;
  }
  // Takes one count back, as happens when the queue refuses a reply already counted. The decision
  // passed in is not looked at.
  void uncountSend(int aAccountId, const TSendLimitDecision&) override { --Counted[aAccountId]; }

  int Allowed = 1;
  std::map<int, int> Counted;
};

// The sender goes in through setRecipient, and the modem name is passed as both arguments of
// setModem.
TVTSMSManagerMessage received(const std::string& aSender, const std::string& aText,
                              const std::string& aModem = "sim1") {
  TVTSMSManagerMessage sms;
  sms.setRecipient(aSender);
  sms.setTheMessage(aText);
  sms.setModem(aModem, aModem);
  return sms;
}

class ReceiveRulesTest : public dbtest::TDatabaseTest {
protected:
  // Accounts 5, 7, 12 and 13 are active with no expiration time, so rules of these accounts are
  // not passed over.
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    for (const int account : {5, 7, 12, 13}) {
      addAccount(account, "true", TSQLValue());
    }
    // The store reads the time through fNow, so passMinutes moves the clock the reply pause is
    // measured on.
    fStore = std::make_unique<TRuleStore>(fDb->settings(), [this] { return fNow; });
    // Each reply request is kept in fSent and answered with fSubmitStatus. Its message Id is its
    // position in fSent, 1 for the first, which is the number the log lines show.
    fRules = std::make_unique<TReceiveRules>(
        *fStore,
        [this](const TSMSSendRequest& aRequest) {
          fSent.push_back(aRequest);
          // What the lists would do to a reply queued after the number went on them.
          fListsAtSend.push_back(fLists.Calls.size());
          TSubmitResult result;
          result.Status = fSubmitStatus;
          result.Message.Id = static_cast<std::int64_t>(fSent.size());
          return result;
        },
        [this](const std::string&) { return fPatternAccounts; }, &fLists);
    TReceiveRulesSettings settings;
    settings.OptOutConfirmation = "abgemeldet";
    settings.OptInConfirmation = "angemeldet";
    fRules->setSettings(settings);
    // Each post is noted as key, account and rule name in one string.
    fRules->OnPost = [this](std::int64_t aKey, int aAccount, const std::string& aName) {
      fPosts.push_back(std::to_string(aKey) + " " + std::to_string(aAccount) + " " + aName);
    };
  }

  TReceiveRule addRule(const std::string& aName, const std::string& aKeyword,
                       const std::string& aReply, TRuleDelivery aDelivery = rdNone,
                       int aAccount = 7) {
    TReceiveRule rule;
    rule.Name = aName;
    rule.Keyword = aKeyword;
    rule.ReplyText = aReply;
    rule.Delivery = aDelivery;
    rule.AccountId = aAccount;
    return fStore->add(rule);
  }

  void addAccount(int aId, const std::string& aActive, const TSQLValue& aExpiration) {
    fDb->exec("insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
              "accounttype, expirationtime) values (?, ?, 'x', ?, 3, ?)",
              {aId, "account" + std::to_string(aId), aActive, aExpiration});
  }

  // Decides and, as the inbox does after a commit, runs what comes after under key aKey.
  TReceivedCopies arrive(const TVTSMSManagerMessage& aSMS, std::int64_t aKey = 1) {
    const TReceivedDecision decision = fRules->decide(aSMS);
    // AfterStored is empty when nothing is left to run, as when the rules cannot be read.
    if (decision.AfterStored) {
      decision.AfterStored(aKey);
    }
    return decision.Copies;
  }

  // The clock steps in milliseconds, 60000 to a minute.
  void passMinutes(int aMinutes) { fNow = fNow.addMilliseconds(std::int64_t{aMinutes} * 60000); }

  TDateTime fNow = TDateTime(46000.5);
  std::unique_ptr<TRuleStore> fStore;
  std::unique_ptr<TReceiveRules> fRules;
  TFakeNumberLists fLists;
  // Account 3 stands for the accounts the number patterns deliver to.
  std::vector<int> fPatternAccounts{3};
  std::vector<TSMSSendRequest> fSent;
  std::vector<std::size_t> fListsAtSend;
  std::vector<std::string> fPosts;
  TSubmitStatus fSubmitStatus = ssAccepted; // what the queue answers a reply
};

// The reply and the pause use the sender as digits, while {sender} keeps the text as received.
// Within ten minutes of a reply the rule holds back another to the same sender but still answers
// others. After nine plus two minutes, the 00 form of the first sender, the same digits, gets a
// reply again. All four matches are counted on the rule, held back or not.
TEST_P(ReceiveRulesTest, AKeywordIsAnsweredOncePerPauseAndCounted) {
  dbtest::TCapturedLog log;
  const TReceiveRule info = addRule("Öffnungszeiten", "info", "Mo-Fr 9-17, {sender}");

  const TReceivedCopies copies = arrive(received("+491711234567", "INFO bitte"), 41);
  EXPECT_TRUE(copies.PatternsApply);
  EXPECT_TRUE(copies.ExtraAccounts.empty());
  ASSERT_EQ(fSent.size(), 1U);
  EXPECT_EQ(fSent[0].AccountId, 7);
  EXPECT_EQ(fSent[0].Receiver, "491711234567");
  EXPECT_EQ(fSent[0].Text, "Mo-Fr 9-17, +491711234567");
  EXPECT_FALSE(fSent[0].Waiting);
  EXPECT_TRUE(log.contains(KVLL_INFO, "rules",
                           "rule \"Öffnungszeiten\" (id " + std::to_string(info.Id) +
                               ") matched SMS id=41 from \"+491711234567\""))
      << log.dump();
  EXPECT_TRUE(log.contains(KVLL_INFO, "rules",
                           "reply of rule \"Öffnungszeiten\" to 491711234567 queued (message 1)"));

  // Nine minutes is still inside the ten-minute pause.
  passMinutes(9);
  arrive(received("+491711234567", "info"));
  EXPECT_EQ(fSent.size(), 1U) << "a second reply within the pause is held back";
  EXPECT_TRUE(log.contains(KVLL_INFO, "rules",
                           "reply of rule \"Öffnungszeiten\" to 491711234567 held back: one went "
                           "to it within the last 10 minutes"));
  arrive(received("+491520000000", "Info"));
  EXPECT_EQ(fSent.size(), 2U) << "another sender gets its reply";
  // Eleven minutes have now passed since the first reply.
  passMinutes(2);
  arrive(received("00491711234567", "info"));
  EXPECT_EQ(fSent.size(), 3U) << "after the pause the sender gets a reply again";

  EXPECT_EQ(fStore->rule(info.Id)->Matches, 4);
  EXPECT_EQ(fRules->figures().Replies, 3);
  EXPECT_EQ(fRules->figures().RepliesHeldBack, 1);
}

// Claims are kept in the database, so a second store on the same database sees the first store's
// claim. The opt-out guard constant takes the place of a rule of its own.
TEST_P(ReceiveRulesTest, TwoProcessesKeepToOnePause) {
  // A second process: its own store on the same database, its own rules.
  TRuleStore otherStore(fDb->settings(), [this] { return fNow; });
  const TReceiveRule echo = addRule("Echo", "ping", "pong");
  EXPECT_EQ(fStore->claimReply(echo.Id, "4930", std::chrono::minutes(10)), rcClaimed);
  EXPECT_EQ(otherStore.claimReply(echo.Id, "4930", std::chrono::minutes(10)), rcHeldBack);
  EXPECT_EQ(otherStore.claimReply(echo.Id, "4931", std::chrono::minutes(10)), rcClaimed);
  EXPECT_EQ(otherStore.claimReply(IC_OPTOUTREPLYGUARD, "4930", std::chrono::minutes(10)), rcClaimed)
      << "each rule has its own pause";
  // Once the pause is over, the rule's next reply takes the place of the old ones.
  passMinutes(11);
  EXPECT_EQ(otherStore.claimReply(echo.Id, "4932", std::chrono::minutes(10)), rcClaimed);
  EXPECT_EQ(fDb->scalar("select count(*) from RECEIVE_RULE_REPLIES where RULEID = ?", {echo.Id})
                .asInt64(),
            1);
  // The first store's old claim for 4930 is gone, so it may claim again.
  EXPECT_EQ(fStore->claimReply(echo.Id, "4930", std::chrono::minutes(10)), rcClaimed);
}

TEST_P(ReceiveRulesTest, AReplyLoopBetweenTwoRulesStopsAfterOneReply) {
  // Two gateways whose rules answer each other's answer: "ping" gives "pong", "pong" gives
  // "ping". Each side's reply is the other side's received SMS.
  addRule("Ping", "ping", "pong");
  addRule("Pong", "pong", "ping");
  std::string text = "ping";
  // Senders alternate between the two gateways' numbers, and six rounds bound the loop. Round 0
  // sends pong to 4930111, and round 1 sends ping to 4930222. Round 2 is held back, since Ping
  // answered 4930111 within the pause, and the loop breaks.
  for (int round = 0; round < 6; ++round) {
    const std::size_t before = fSent.size();
    arrive(received(round % 2 == 0 ? "+4930111" : "+4930222", text));
    if (fSent.size() == before) {
      break;
    }
    text = fSent.back().Text;
  }
  EXPECT_EQ(fSent.size(), 2U) << "one reply per rule and sender, then the loop ends";
}

// The limit is checked and counted for each reply. When the queue answers ssShareFull, the count
// is taken back. Once the limit of one is used, the next reply is held back and logged, and never
// reaches the queue.
TEST_P(ReceiveRulesTest, RepliesAreHeldToTheAccountsSendLimits) {
  dbtest::TCapturedLog log;
  TFakeSendLimits limits;
  fRules->setSendLimits(&limits);
  addRule("Info", "info", "Mo-Fr 9-17");

  fSubmitStatus = ssShareFull;
  arrive(received("+4930111", "info"));
  EXPECT_EQ(limits.Counted[7], 0) << "a reply the queue refused does not use up the limit";

  fSubmitStatus = ssAccepted;
  arrive(received("+4930222", "info"));
  arrive(received("+4930333", "info"));
  EXPECT_EQ(fSent.size(), 2U) << "the refused one and the one the limit allowed";
  EXPECT_EQ(fSent.back().Receiver, "4930222");
  EXPECT_EQ(limits.Counted[7], 1);
  EXPECT_TRUE(log.contains(KVLL_INFO, "rules",
                           "reply of rule \"Info\" to 4930333 held back: the account's send "
                           "limit allows no more now"))
      << log.dump();
  // The fake lives on the stack, so the rules are given nullptr before it goes.
  fRules->setSendLimits(nullptr);
}

// An rdInstead rule adds its account and turns the patterns off, while rdAdditionally adds its
// account beside them. Neither rule has a reply, so nothing is sent. An SMS no rule matches goes
// by the patterns alone.
TEST_P(ReceiveRulesTest, ADeliveryAddsOrReplacesTheAccountsOfThePatterns) {
  addRule("Service", "service", "", rdInstead, 12);
  addRule("Kopie", "kopie", "", rdAdditionally, 13);

  TReceivedCopies copies = arrive(received("+4930", "SERVICE Drucker kaputt"));
  EXPECT_FALSE(copies.PatternsApply);
  EXPECT_EQ(copies.ExtraAccounts, std::vector<int>{12});
  copies = arrive(received("+4930", "Kopie bitte"));
  EXPECT_TRUE(copies.PatternsApply);
  EXPECT_EQ(copies.ExtraAccounts, std::vector<int>{13});
  copies = arrive(received("+4930", "Hallo"));
  EXPECT_TRUE(copies.PatternsApply);
  EXPECT_TRUE(copies.ExtraAccounts.empty());
  EXPECT_TRUE(fSent.empty());
}

// Rules of an inactive account, an expired account or account 99, which was never inserted, are
// skipped when deciding but stay stored. The last rule added is the first of an account that may
// send.
TEST_P(ReceiveRulesTest, ARuleOfAnAccountThatMayNotSendIsPassedOver) {
  addAccount(20, "false", TSQLValue());
  addAccount(21, "true", TDateTime::encode(2020, 1, 1, 0, 0, 0));
  addRule("Inaktiv", "info", "nie", rdInstead, 20);
  addRule("Abgelaufen", "info", "nie", rdInstead, 21);
  addRule("Gelöscht", "info", "nie", rdInstead, 99);
  addRule("Info", "info", "Antwort", rdNone, 7);
  const TReceivedCopies copies = arrive(received("+4930", "info"));
  EXPECT_TRUE(copies.PatternsApply);
  ASSERT_EQ(fSent.size(), 1U);
  EXPECT_EQ(fSent[0].Text, "Antwort") << "the first rule whose account may send";
  EXPECT_EQ(fStore->rules().size(), 4U) << "the page and the API see every rule";
}

// A post hands OnPost the key the SMS was stored under, the rule's account and its name. This rule
// has a pattern and no reply.
TEST_P(ReceiveRulesTest, APostGoesToTheRulesAccountWithItsName) {
  TReceiveRule rule;
  rule.Name = "Bestellung";
  rule.Pattern = "^bestell";
  rule.Post = true;
  rule.AccountId = 5;
  fStore->add(rule);
  arrive(received("+4930", "Bestellung 3x Kaffee"), 77);
  EXPECT_EQ(fPosts, std::vector<std::string>{"77 5 Bestellung"});
}

// A sender blocked everywhere marks the SMS blocked, runs no rule and counts as dropped. A sender
// blocked only for account 3 leaves the SMS unblocked and excludes 3 of the pattern accounts 3 and
// 4. Lookups that throw leave the SMS neither blocked nor excluded.
TEST_P(ReceiveRulesTest, BlockedSendersReachNoAccount) {
  dbtest::TCapturedLog log;
  addRule("Info", "info", "Antwort");
  fLists.BlockedEverywhere.insert("491700000001");
  fLists.BlockedFor.insert({"491700000002", 3});
  fPatternAccounts = {3, 4};

  TReceivedCopies copies = arrive(received("+491700000001", "info"), 90);
  EXPECT_TRUE(copies.Blocked);
  EXPECT_TRUE(fSent.empty()) << "no rule applies to a blocked sender";
  EXPECT_TRUE(log.contains(KVLL_INFO, "rules",
                           "SMS id=90 from blocked sender \"+491700000001\" stored as blocked, "
                           "delivered to no account"))
      << log.dump();
  EXPECT_EQ(fRules->figures().Dropped, 1);

  copies = arrive(received("+491700000002", "Hallo"));
  EXPECT_FALSE(copies.Blocked);
  EXPECT_EQ(copies.Excluded, std::vector<int>{3}) << "only the account whose own list holds it";

  fLists.Unreachable = true;
  copies = arrive(received("+491700000001", "Hallo"));
  EXPECT_FALSE(copies.Blocked) << "lists that cannot be asked hold nothing back";
  EXPECT_TRUE(copies.Excluded.empty());
}

// The two queue rows make accounts 4 and 9 past senders to the number, with 9 the later by
// creation time. The opt-out goes to account 9's list, and the confirmation goes from account 9.
// The confirmation is queued before optOut is called, while the opt-in one is queued after optIn.
// The How text names the keyword in capitals and the SMS key.
TEST_P(ReceiveRulesTest, OptOutKeywordsPutTheSenderOnTheListOfTheAccountThatSentToIt) {
  dbtest::TCapturedLog log;
  addRule("Stop-Regel", "stop", "wird nie gesendet");
  fDb->exec("insert into SMSSERVER_QUEUE (ID, ACCOUNTID, STATE, KIND, RECEIVER, CREATED, EXPIRES, "
            "NEXT_ATTEMPT) values (1, 4, 'sent', 'text', '491711234567', ?, ?, ?)",
            {TDateTime(46000.1), TDateTime(46001.0), TDateTime(46000.1)});
  fDb->exec("insert into SMSSERVER_QUEUE (ID, ACCOUNTID, STATE, KIND, RECEIVER, CREATED, EXPIRES, "
            "NEXT_ATTEMPT) values (2, 9, 'sent', 'text', '491711234567', ?, ?, ?)",
            {TDateTime(46000.2), TDateTime(46001.0), TDateTime(46000.2)});

  arrive(received("+491711234567", "Stopp."), 50);
  ASSERT_EQ(fLists.Calls.size(), 1U);
  EXPECT_EQ(fLists.Calls[0], "optOut 491711234567 9 keyword STOPP (SMS id=50)")
      << "the latest sender to the number: account 9";
  ASSERT_EQ(fSent.size(), 1U) << "the confirmation, not the rule's reply";
  EXPECT_EQ(fSent[0].Text, "abgemeldet");
  EXPECT_EQ(fSent[0].AccountId, 9);
  EXPECT_EQ(fListsAtSend[0], 0U) << "queued before the number is on the list";
  EXPECT_TRUE(log.contains(KVLL_INFO, "rules",
                           "number 491711234567 opted out of account 9 by keyword STOPP (SMS "
                           "id=50)"))
      << log.dump();

  arrive(received("+491711234567", "start"), 51);
  ASSERT_EQ(fLists.Calls.size(), 2U);
  EXPECT_EQ(fLists.Calls[1], "optIn 491711234567 9");
  ASSERT_EQ(fSent.size(), 2U);
  EXPECT_EQ(fSent[1].Text, "angemeldet");
  EXPECT_EQ(fListsAtSend[1], 2U) << "queued once the number is off the list";

  arrive(received("Info-Dienst", "STOP"), 53);
  EXPECT_EQ(fLists.Calls.size(), 2U) << "a sender that is a name has no list to leave";

  // This number has no row in the queue, so the opt-out goes to every account and the confirmation
  // is sent from account -1.
  arrive(received("+491529999999", "ENDE"), 52);
  EXPECT_EQ(fLists.Calls.back(), "optOut 491529999999 all keyword ENDE (SMS id=52)")
      << "nobody sent to it: every account";
  EXPECT_EQ(fSent.back().AccountId, -1);
  EXPECT_EQ(fRules->figures().OptOuts, 2);
  EXPECT_EQ(fRules->figures().OptIns, 1);
}

// A store on a missing database file makes decide fall back: the patterns apply, nothing is
// blocked, no AfterStored is set, and a warning names the sender. This TReceiveRules is built
// without lists.
TEST_P(ReceiveRulesTest, RulesThatCannotBeReadLeaveTheSMSToThePatterns) {
  dbtest::TCapturedLog log;
  TFbConnectionSettings missing = fDb->settings();
  missing.Name = fDb->folder() + "/missing.fdb";
  TRuleStore unreachable(missing);
  TReceiveRules rules(
      unreachable, [](const TSMSSendRequest&) { return TSubmitResult(); },
      [](const std::string&) { return std::vector<int>{}; });
  const TReceivedDecision decision = rules.decide(received("+4930", "info"));
  EXPECT_TRUE(decision.Copies.PatternsApply);
  EXPECT_FALSE(decision.Copies.Blocked);
  EXPECT_FALSE(decision.AfterStored);
  bool warned = false;
  // The warning carries the database's own message between a fixed start and end, so only those
  // two parts are compared.
  for (const auto& line : log.lines()) {
    warned = warned || (line.Level == KVLL_WARN && line.Module == "rules" &&
                        line.Message.starts_with("the rules cannot be read (") &&
                        line.Message.ends_with("the SMS from \"+4930\" goes by the number "
                                               "patterns alone"));
  }
  EXPECT_TRUE(warned) << log.dump();
}

// move shifts a rule one place and fails for the first rule moved up or for an unknown Id. reorder
// needs every Id exactly once, and a second remove of the same rule fails. rules() lists them by
// position.
TEST_P(ReceiveRulesTest, RulesKeepTheirOrderWhenMoved) {
  const std::int64_t a = addRule("A", "a", "1").Id;
  const std::int64_t b = addRule("B", "b", "2").Id;
  const std::int64_t c = addRule("C", "c", "3").Id;
  const auto order = [this] {
    std::vector<std::int64_t> ids;
    for (const TReceiveRule& rule : fStore->rules()) {
      ids.push_back(rule.Id);
    }
    return ids;
  };
  EXPECT_EQ(order(), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_TRUE(fStore->move(c, -1));
  EXPECT_EQ(order(), (std::vector<std::int64_t>{a, c, b}));
  EXPECT_FALSE(fStore->move(a, -1)) << "first already";
  EXPECT_FALSE(fStore->move(999, 1));
  EXPECT_FALSE(fStore->reorder({b, a})) << "every rule must be named";
  EXPECT_FALSE(fStore->reorder({b, a, a}));
  EXPECT_TRUE(fStore->reorder({b, a, c}));
  EXPECT_EQ(order(), (std::vector<std::int64_t>{b, a, c}));
  EXPECT_TRUE(fStore->remove(a));
  EXPECT_FALSE(fStore->remove(a));
  EXPECT_EQ(order(), (std::vector<std::int64_t>{b, c}));
}

// Every test runs on the embedded and on the server engine.
INSTANTIATE_TEST_SUITE_P(Engines, ReceiveRulesTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
