/*
 * Tests the number lists in two layers. The text helpers normalise typed numbers and parse block
 * entries. The database store of opt-outs and blocks decides whether an account may send to a
 * receiver and whether a sender's SMS is held back. The store tests run once per database engine
 * on a fixture whose SetUp inserts two accounts, and SetUp stops early when the engine is skipped.
 * Several tests read the store's figures, which count the refusals mayReach has given, so the
 * calls made before reading them set the expected numbers.
 */
#include "rules/NumberListsStore.h"

#include "store/Accounts.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using dbtest::TDbEngine;

// Only digits are kept: a leading + or 00 is dropped, and blanks, brackets, dashes, slashes and
// dots are ignored. Letters, a second +, or the 21 digits of the last case yield an empty string,
// meaning no usable number. A leading 0 of a national number is kept, so 01711234567 and
// 491711234567 stay two entries.
TEST(NumberListsTextTest, NumbersTakeTheFormOfANormalisedReceiver) {
  const std::pair<const char*, const char*> cases[] = {
      {"+491711234567", "491711234567"},
      {"00491711234567", "491711234567"},
      {"491711234567", "491711234567"},
      {" 491711234567", "491711234567"}, // a "+" that came through a query string as a blank
      {"+49 171 123-4567", "491711234567"},
      {"0049 (171) 123/45.67", "491711234567"},
      {"01711234567", "01711234567"}, // national: not the same entry as its international form
      {"+", ""},
      {"00", ""},
      {"", ""},
      {"49171abc", ""},
      {"++49171", ""},
      {"123456789012345678901", ""}, // longer than any number
  };
  for (const auto& [typed, normalised] : cases) {
    EXPECT_EQ(normaliseListNumber(typed), normalised) << typed;
  }
}

// A trailing star, with blanks around it allowed, makes the entry a prefix of the digits before
// it. A star anywhere else, or a star with no digits at all, is refused. Each tuple holds the
// typed text, whether it parses, and the number and prefix flag, which are compared only when it
// parses.
TEST(NumberListsTextTest, BlockNumbersArePrefixesWhenTheyEndInAStar) {
  const std::tuple<const char*, bool, const char*, bool> cases[] = {
      {"+49171*", true, "49171", true},     {"49171", true, "49171", false},
      {"0049 171 * ", true, "49171", true}, {"*", false, "", true},
      {"49*1", false, "", false},
  };
  for (const auto& [typed, valid, number, prefix] : cases) {
    std::string parsed;
    bool isPrefix = false;
    EXPECT_EQ(parseBlockNumber(typed, parsed, isPrefix), valid) << typed;
    // After a refusal the out parameters are not checked, so their values then are no part of what
    // parseBlockNumber promises.
    if (valid) {
      EXPECT_EQ(parsed, number) << typed;
      EXPECT_EQ(isPrefix, prefix) << typed;
    }
  }
}

// The store runs on a real database and is built from the fixture's connection settings once the
// accounts exist.
class NumberListsStoreTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    for (int id = 1; id <= 2; ++id) {
      // Accounts 1 and 2 are the only accounts. The tests use std::nullopt for the list of every
      // account and -1 in mayReach for the send page.
      fDb->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                "ACCOUNTTYPE, CREATIONTIME, EXTRADATAID) values (:0, :1, :2, 'true', 3, "
                "current_timestamp, 0)",
                {id, "account" + std::to_string(id), encodeMD5("pw")});
    }
    // Created only when the engine is not skipped, so fStore stays null in a skipped test.
    fStore = std::make_unique<TNumberListsStore>(fDb->settings());
  }

  // Parse and store failures are non-fatal expectations, so a test goes on with whatever entry was
  // built. Callers that need the stored key take it from addBlock's own result.
  TBlockEntry block(const std::string& aTyped, std::optional<int> aAccount, int aDirections) {
    TBlockEntry entry;
    EXPECT_TRUE(parseBlockNumber(aTyped, entry.Number, entry.Prefix)) << aTyped;
    entry.Account = aAccount;
    entry.Directions = aDirections;
    EXPECT_TRUE(fStore->addBlock(entry).has_value()) << aTyped;
    return entry;
  }

  std::unique_ptr<TNumberListsStore> fStore;
};

// An opt-out on an account's list binds only that account, and one with no account binds every
// account. The send page, account -1, is bound only by the list of every account, and a
// transactional message passes any opt-out. Receivers are normalised before the lookup, so
// 0491710000002 is another number and a text that is no number is allowed.
TEST_P(NumberListsStoreTest, AnOptOutHoldsItsAccountOrEveryAccountUnlessTransactional) {
  ASSERT_TRUE(fStore->optOut("+491710000001", 1, "keyword STOP"));
  // The 00 form normalises to the number already on account 1's list, so nothing is added and
  // false comes back.
  EXPECT_FALSE(fStore->optOut("00491710000001", 1, "keyword STOPP")) << "on the list already";
  ASSERT_TRUE(fStore->optOut("491710000002", std::nullopt, "keyword STOP"));

  struct TCase {
    int Account;
    const char* Receiver;
    bool Transactional;
    TSendPermission Expected;
  };
  const TCase cases[] = {
      {1, "491710000001", false, TSendPermission::OptedOut},
      {1, "491710000001", true, TSendPermission::Allowed},
      {2, "491710000001", false, TSendPermission::Allowed},  // another account's list
      {-1, "491710000001", false, TSendPermission::Allowed}, // the send page: every account's only
      {1, "491710000002", false, TSendPermission::OptedOut},
      {2, "491710000002", false, TSendPermission::OptedOut},
      {2, "0491710000002", false, TSendPermission::Allowed}, // another number
      {-1, "491710000002", false, TSendPermission::OptedOut},
      {1, "491710000003", false, TSendPermission::Allowed},
      {1, "not a number", false, TSendPermission::Allowed},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(fStore->mayReach(c.Account, c.Receiver, c.Transactional), c.Expected)
        << c.Account << " to " << c.Receiver << (c.Transactional ? " transactional" : "");
  }
  // Two entries were stored, since the duplicate adds none. The four OptedOut answers above are
  // the refusals counted.
  const TNumberListFigures figures = fStore->figures();
  EXPECT_EQ(figures.OptOuts, 2);
  EXPECT_EQ(figures.RefusedOptedOut, 4);
  EXPECT_EQ(figures.RefusedBlocked, 0);
}

// optIn with an account takes the number off that account's list and the list of every account,
// but leaves other accounts' own entries. It returns false when neither of those lists held the
// number. optIn with std::nullopt then also clears account 2's entry, so nothing is left.
TEST_P(NumberListsStoreTest, OptingInTakesTheNumberOffItsAccountsAndTheSharedList) {
  ASSERT_TRUE(fStore->optOut("491710000001", 1, "keyword STOP"));
  ASSERT_TRUE(fStore->optOut("491710000001", 2, "keyword STOP"));
  ASSERT_TRUE(fStore->optOut("491710000001", std::nullopt, "page"));

  EXPECT_TRUE(fStore->optIn("+491710000001", 1));
  EXPECT_EQ(fStore->mayReach(1, "491710000001", false), TSendPermission::Allowed);
  EXPECT_EQ(fStore->mayReach(2, "491710000001", false), TSendPermission::OptedOut)
      << "account 2's own entry stays";
  EXPECT_FALSE(fStore->optIn("491710000001", 1)) << "on neither list any more";

  EXPECT_TRUE(fStore->optIn("491710000001", std::nullopt));
  EXPECT_EQ(fStore->mayReach(2, "491710000001", false), TSendPermission::Allowed);
  // An empty filter lists every opt-out.
  EXPECT_TRUE(fStore->optOuts({}).empty());
}

// Directions decide which way a block holds: bdSend stops mayReach, bdReceive stops
// isBlockedSender and bdBoth stops both. mayReach is asked with transactional set, since blocks
// hold for such messages too. A prefix entry matches its own digits and any number starting with
// them, while a plain number matches only itself.
TEST_P(NumberListsStoreTest, BlocksHoldByNumberOrPrefixListAndDirectionAlsoTransactional) {
  block("+49170*", std::nullopt, bdSend);     // gateway-wide prefix, sending only
  block("491715555555", 1, bdBoth);           // account 1's number
  block("0049160*", std::nullopt, bdReceive); // receiving only

  struct TCase {
    int Account;
    const char* Receiver;
    TSendPermission Expected;
  };
  const TCase cases[] = {
      {1, "491701234567", TSendPermission::Blocked},  {2, "491701234567", TSendPermission::Blocked},
      {-1, "49170", TSendPermission::Blocked},        {1, "49171", TSendPermission::Allowed},
      {1, "491715555555", TSendPermission::Blocked},  {2, "491715555555", TSendPermission::Allowed},
      {1, "4917155555551", TSendPermission::Allowed}, // a number is no prefix
      {1, "491601234567", TSendPermission::Allowed},  // blocked for receiving only
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(fStore->mayReach(c.Account, c.Receiver, true), c.Expected)
        << c.Account << " to " << c.Receiver;
  }
  // With std::nullopt only the gateway-wide list is consulted. With an account, that account's
  // list applies, and the sender is normalised first.
  EXPECT_TRUE(fStore->isBlockedSender("491601234567", std::nullopt));
  EXPECT_TRUE(fStore->isBlockedSender("+491715555555", 1));
  EXPECT_FALSE(fStore->isBlockedSender("491715555555", 2));
  EXPECT_FALSE(fStore->isBlockedSender("491715555555", std::nullopt)) << "account 1's list alone";
  EXPECT_FALSE(fStore->isBlockedSender("491701234567", std::nullopt)) << "blocked for sending";
  // The four Blocked answers of mayReach above make up the count; the isBlockedSender calls add
  // none.
  EXPECT_EQ(fStore->figures().RefusedBlocked, 4);
}

// An entry is keyed on a list by its number and prefix flag. The same prefix again is refused,
// while the same digits as a plain number, or on the gateway-wide list, are new entries. Reading
// and removing go by the Id addBlock returned; a second removal fails, and a removed Id reads as
// nothing.
TEST_P(NumberListsStoreTest, AnEntryIsOnAListOnceAndGoesByItsKey) {
  TBlockEntry entry = block("49170*", 1, bdBoth);
  EXPECT_FALSE(fStore->addBlock(entry)) << "the same prefix on the same list";
  entry.Prefix = false;
  const std::optional<TBlockEntry> number = fStore->addBlock(entry);
  ASSERT_TRUE(number) << "the number beside its prefix";
  entry.Account = std::nullopt;
  ASSERT_TRUE(fStore->addBlock(entry)) << "the same number on the gateway-wide list";

  const std::optional<TBlockEntry> read = fStore->blockById(number->Id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Number, "49170");
  EXPECT_FALSE(read->Prefix);
  EXPECT_EQ(read->Account, std::optional<int>(1));
  EXPECT_EQ(read->Directions, bdBoth);
  EXPECT_TRUE(fStore->removeBlock(number->Id));
  EXPECT_FALSE(fStore->removeBlock(number->Id));
  EXPECT_FALSE(fStore->blockById(number->Id));

  // The free fields How, By and Note are stored and read back as given, together with the account.
  TOptOutEntry optOut;
  optOut.Number = "491710000009";
  optOut.Account = 2;
  optOut.How = "page";
  optOut.By = "admin";
  optOut.Note = "Beschwerde am Telefon";
  const std::optional<TOptOutEntry> added = fStore->addOptOut(optOut);
  ASSERT_TRUE(added);
  const std::optional<TOptOutEntry> stored = fStore->optOutById(added->Id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->How, "page");
  EXPECT_EQ(stored->By, "admin");
  EXPECT_EQ(stored->Note, "Beschwerde am Telefon");
  EXPECT_EQ(stored->Account, std::optional<int>(2));
  EXPECT_TRUE(fStore->removeOptOut(added->Id));
  EXPECT_FALSE(fStore->removeOptOut(added->Id));
}

// Listings come in the reverse order of adding. A filter with an account includes that account's
// entries and those of every account. A search matches the digits anywhere in the number, so
// "0000" fits all four numbers and "9172" only one.
TEST_P(NumberListsStoreTest, ListingsSearchByNumberKeepToTheAccountAndGoOnBeforeAKey) {
  ASSERT_TRUE(fStore->optOut("491710000001", 1, "api"));
  ASSERT_TRUE(fStore->optOut("491720000002", 2, "api"));
  ASSERT_TRUE(fStore->optOut("491730000003", std::nullopt, "api"));
  ASSERT_TRUE(fStore->optOut("491740000004", 1, "api"));

  const auto numbers = [](const std::vector<TOptOutEntry>& aEntries) {
    std::vector<std::string> result;
    result.reserve(aEntries.size());
    for (const TOptOutEntry& entry : aEntries) {
      result.push_back(entry.Number);
    }
    return result;
  };
  const auto search = [](const std::string& aDigits, std::optional<int> aAccount = std::nullopt) {
    TNumberListFilter filter;
    filter.Search = aDigits;
    filter.Account = aAccount;
    return filter;
  };
  using TNumbers = std::vector<std::string>;
  EXPECT_EQ(numbers(fStore->optOuts({})),
            (TNumbers{"491740000004", "491730000003", "491720000002", "491710000001"}));
  EXPECT_EQ(numbers(fStore->optOuts(search("0000", 1))),
            (TNumbers{"491740000004", "491730000003", "491710000001"}))
      << "account 1's and every account's";
  EXPECT_EQ(numbers(fStore->optOuts(search("9172"))), (TNumbers{"491720000002"}));

  // Limit 2 yields the entries for 4 and 3. Before set to the last Id then gives the remaining
  // two, so pages follow without overlap.
  TNumberListFilter page;
  page.Limit = 2;
  const std::vector<TOptOutEntry> first = fStore->optOuts(page);
  ASSERT_EQ(first.size(), 2U);
  page.Before = first.back().Id;
  EXPECT_EQ(numbers(fStore->optOuts(page)), (TNumbers{"491720000002", "491710000001"}));
}

// The permission is kept per account and starts off; switching account 1 leaves account 2
// untouched.
TEST_P(NumberListsStoreTest, OnlyAnAccountSwitchedOnMayMarkMessagesTransactional) {
  EXPECT_FALSE(fStore->transactionalAllowed(1)) << "off by default";
  fStore->setTransactionalAllowed(1, true);
  EXPECT_TRUE(fStore->transactionalAllowed(1));
  EXPECT_FALSE(fStore->transactionalAllowed(2));
  fStore->setTransactionalAllowed(1, false);
  EXPECT_FALSE(fStore->transactionalAllowed(1));
}

// A store whose database file is missing throws ENumberListsUnavailable from mayReach, so an
// unreachable list is never mistaken for an Allowed answer. figures, by contrast, answers -1
// counts.
TEST_P(NumberListsStoreTest, ADatabaseOutOfReachIsSaidAsSuch) {
  TFbConnectionSettings missing = fDb->settings();
  missing.Name = fDb->folder() + "/missing.fdb";
  TNumberListsStore store(missing);
  EXPECT_THROW(store.mayReach(1, "491710000001", false), ENumberListsUnavailable);
  EXPECT_EQ(store.figures().OptOuts, -1) << "the figures stay unknown, never raise";
}

// Each store test runs on the embedded and on the server engine, named by dbtest::engineName.
INSTANTIATE_TEST_SUITE_P(Engines, NumberListsStoreTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
