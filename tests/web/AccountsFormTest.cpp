// The accounts page's rules over the embedded database: what it refuses, what it asks first,
// and the patterns editor. Its look and its main paths are tested in chromium (tests/e2e).
#include "web/AccountsForm.h"

#include "server/ServerController.h"
#include "store/Accounts.h"
#include "tests/support/FbTestDatabase.h"
#include "web/Navigation.h"
#include "web/UserSession.h"
#include "webframework/WebSessionStore.h"

#include <gtest/gtest.h>

namespace {

using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// Checks the rules the accounts page enforces on its data in the embedded database: refusals,
// confirmation questions and the send-pattern editor. SetUp inserts an active administrator admin,
// an inactive anna of type 3 and a second active administrator pflege, then connects the
// controller. It opens a session whose TIWUserSession is kept in fUser for logging on and off, and
// creates and initializes the page. Tests call the page's click handlers directly and answer the
// confirmation dialog through fireEvent. They judge the result by the output label's text and
// colour, the list's entries and row counts queried through count.
class AccountsFormTest : public testing::Test {
protected:
  void SetUp() override {
    addAccount(1, "admin", IC_ACCOUNTTYPE_ADMIN, "true");
    addAccount(2, "anna", 3, "false");
    addAccount(3, "pflege", IC_ACCOUNTTYPE_ADMIN, "true");
    fController.database().connect(fDatabase.settings());
    registerAdministrationPageClasses(fClasses);
    fClaim = fStore.create();
    fClaim->setPageClasses(&fClasses);
    auto data = std::make_unique<TIWUserSession>(*fClaim, fThrottle);
    fUser = data.get();
    fClaim->setData(std::move(data));
    fPage = &dynamic_cast<TAccountsForm&>(*fClaim->createPage("TAccountsForm"));
    fPage->doInitialize({});
  }
  void TearDown() override { fController.database().disconnect(); }

  // The password is the account name passed through encodeMD5, which is what lets the deletion
  // test log on as admin with the password admin.
  void addAccount(int aId, const std::string& aName, int aType, const char* aActive) {
    fDatabase.exec("insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
                   "accounttype) values (:0, :1, :2, :3, :4)",
                   {aId, aName, encodeMD5(aName), aActive, aType});
  }
  void select(const std::string& aName) {
    for (std::size_t i = 0; i < fPage->lbAccounts->Items.size(); ++i) {
      // Requiring the name followed by " –" matches the whole name, so selecting admin cannot land
      // on an entry for a longer name that starts with admin. A name that is not listed fails the
      // test without stopping it.
      if (fPage->lbAccounts->Items[i].rfind(aName + " \u2013", 0) == 0) {
        fPage->lbAccounts->ItemIndex = static_cast<int>(i);
        fPage->lbAccountsClick();
        return;
      }
    }
    ADD_FAILURE() << aName << " is not listed";
  }
  // aWhere is pasted into the SQL text as it stands; every caller here passes a literal condition
  // written in these tests.
  std::int64_t count(const std::string& aWhere) {
    return fDatabase.scalar("select count(*) from ACCOUNTS where " + aWhere).asInt64();
  }
  const std::string& output() const { return fPage->lblOutput->Caption; }
  // Errors are told apart from success messages only by the red font colour of lblOutput.
  bool isError() const { return fPage->lblOutput->Font.Color == "red"; }

  TTestDatabase fDatabase{TDbEngine::embedded};
  TIWServerController fController;
  TLogonThrottle fThrottle;
  TWebPageClasses fClasses;
  TWebSessionStore fStore{{std::chrono::minutes(15), 10}};
  TWebSessionStore::TClaim fClaim;
  TIWUserSession* fUser = nullptr;
  TAccountsForm* fPage = nullptr;
};

TEST_F(AccountsFormTest, TheListShowsEachAccountsTypeAndState) {
  EXPECT_EQ(fPage->lbAccounts->Items,
            (std::vector<std::string>{"admin \u2013 Administration, aktiv",
                                      "anna \u2013 senden und empfangen, inaktiv",
                                      "pflege \u2013 Administration, aktiv"}));
  // Of the three names only anna contains "an", so one entry is left after filtering.
  fPage->edtTextfilter->Text = "an";
  fPage->btnFilterClick();
  EXPECT_EQ(fPage->lbAccounts->Items.size(), 1u) << "the filter looks at the name only";
}

TEST_F(AccountsFormTest, DeletingAsksFirstAndSparesTheLoggedOnAndTheLastAdministrator) {
  // Logged on as admin, so the first delete hits the rule for the logged-on account.
  ASSERT_TRUE(fUser->login("admin", "admin", "127.0.0.1"));
  select("admin");
  fPage->btnDeleteAccountClick();
  EXPECT_EQ(output(), "Das Konto „admin“ ist das angemeldete Konto und kann nicht gelöscht "
                      "werden.");
  EXPECT_TRUE(isError());
  // The refusal comes before any question, so no confirmation is pending.
  EXPECT_FALSE(fPage->qstConfirm->isAsking());

  select("anna");
  fPage->btnDeleteAccountClick();
  ASSERT_TRUE(fPage->qstConfirm->isAsking());
  EXPECT_EQ(fPage->qstConfirm->getQuestion(), "Wollen Sie das Konto „anna“ wirklich löschen?");
  // Answering no must leave the row in place; the same button is then pressed again to ask anew.
  fPage->qstConfirm->fireEvent("no");
  EXPECT_EQ(count("accountname = 'anna'"), 1);
  fPage->btnDeleteAccountClick();
  fPage->qstConfirm->fireEvent("yes");
  // The success message quotes both name and id, and the list is refreshed to the two remaining
  // accounts.
  EXPECT_EQ(output(), "Das Konto \"anna (2)\" wurde gelöscht.");
  EXPECT_EQ(count("accountname = 'anna'"), 0);
  EXPECT_EQ(fPage->lbAccounts->Items.size(), 2u);

  // pflege may go while admin is left; then admin is the last one, logged on or not.
  select("pflege");
  fPage->btnDeleteAccountClick();
  fPage->qstConfirm->fireEvent("yes");
  // Both administrators were inserted with IC_ACCOUNTTYPE_ADMIN. This count of rows with type 255
  // dropping to one shows pflege went and admin is now the only administrator.
  EXPECT_EQ(count("accounttype = 255"), 1);
  fUser->logout();
  select("admin");
  // After logout the logged-on rule no longer applies, so this refusal comes from the
  // last-administrator rule alone.
  fPage->btnDeleteAccountClick();
  EXPECT_EQ(output(), "Das Konto „admin“ ist das letzte aktive Administrationskonto und kann "
                      "nicht gelöscht werden.");
  EXPECT_FALSE(fPage->qstConfirm->isAsking());
}

TEST_F(AccountsFormTest, TheLastActiveAdministratorKeepsItsRights) {
  // pflege is deactivated directly in the database, and updateAccountsView reloads the page, so
  // admin is now the last active administrator.
  fDatabase.exec("update ACCOUNTS set accountactive = 'false' where accountname = 'pflege'");
  fPage->updateAccountsView();
  select("admin");
  // Entries 0 and 3 of the type box are each refused with the same message, and the account is
  // left unchanged.
  for (const int entry : {0, 3}) { // no SMS rights; send and receive
    fPage->cbbAccountType->ItemIndex = entry;
    fPage->btnCommitAccountClick();
    EXPECT_EQ(output(), "Das Konto „admin“ ist das letzte aktive Administrationskonto: es muss "
                        "aktiv bleiben und den Typ „für Administration“ behalten. Das Konto "
                        "wurde nicht geändert.");
  }
  // Keeping entry 4 but clearing the active box is refused too; the query below confirms the row
  // is still active with type 255.
  fPage->cbbAccountType->ItemIndex = 4;
  fPage->cbAccountActive->Checked = false;
  fPage->btnCommitAccountClick();
  EXPECT_TRUE(isError());
  EXPECT_EQ(count("accountname = 'admin' and accountactive = 'true' and accounttype = 255"), 1);
  // With another active administrator it may change.
  fDatabase.exec("update ACCOUNTS set accountactive = 'true' where accountname = 'pflege'");
  // The page was not reloaded after pflege was reactivated, yet the commit now succeeds, so the
  // check reads the database at commit time. The form still holds entry 4 and the cleared active
  // box from above.
  fPage->btnCommitAccountClick();
  EXPECT_EQ(output(), "Das Konto \"admin\" wurde geändert.");
}

TEST_F(AccountsFormTest, NamesAreTakenWithoutBlanksAndWithoutHiddenCharacters) {
  // Password and type are filled in first, so only the name decides each outcome below.
  fPage->edtAccountPassword->Text = "start1";
  fPage->cbbAccountType->ItemIndex = 1;
  // Trimmed, this is anna, so it clashes with the existing account even though that account is
  // inactive.
  fPage->edtAccountName->Text = "  anna  ";
  fPage->btnAddAccountClick();
  EXPECT_EQ(output(), "Ein Konto mit dem Namen \"anna\" existiert bereits, ein weiteres kann "
                      "nicht angelegt werden.");
  // The zero-width space is invisible in the field, and the page refuses the name rather than
  // stripping it.
  fPage->edtAccountName->Text = "neu\u200b";
  fPage->btnAddAccountClick();
  EXPECT_EQ(output(), "Der Name enthält Steuerzeichen oder unsichtbare Zeichen; bitte geben Sie "
                      "ihn ohne diese an.");
  fPage->edtAccountName->Text = " neu ";
  fPage->btnAddAccountClick();
  EXPECT_EQ(output(), "Es wurde ein neues Konto \"neu\" angelegt.");
  // The name field is rewritten to the trimmed name that was stored.
  EXPECT_EQ(fPage->edtAccountName->Text, "neu");
  EXPECT_EQ(count("accountname = 'neu'"), 1);
}

TEST_F(AccountsFormTest, ThePatternsOfTheLoadedAccountAreEdited) {
  EXPECT_FALSE(fPage->rgnPatterns->Visible);
  select("anna");
  ASSERT_TRUE(fPage->rgnPatterns->Visible);
  auto& send = fPage->SendPatterns;
  // Each case pairs typed text with the message it must produce, and the cases run in order. The
  // third repeats the first once its blank is removed, so it is a duplicate. The last three are
  // refused and add nothing.
  struct TCase {
    const char* Typed;
    const char* Output;
  } cases[] = {
      {"+49 171", "Das Sende-Muster „+49171“ wurde hinzugefügt."},
      {"*", "Das Sende-Muster „*“ wurde hinzugefügt."},
      {"+49171", "Das Sende-Muster „+49171“ gibt es für dieses Konto bereits."},
      {"abc", "Das Muster „abc“ ist kein Nummernanfang. Erlaubt sind Ziffern, am Anfang auf "
              "Wunsch ein +, oder * für alle Nummern."},
      {"0049", "Das Muster „0049“ beginnt mit 00 und kann auf keine Nummer passen, denn die "
               "Nummern werden ohne 00 verglichen. Bitte schreiben Sie + statt 00, zum Beispiel "
               "+49171."},
      {"", "Bitte geben Sie ein Muster an: den Anfang einer Nummer, zum Beispiel +49171, oder * "
           "für alle Nummern."},
  };
  for (const TCase& c : cases) {
    send.Edit->Text = c.Typed;
    fPage->addPatternClick(send);
    EXPECT_EQ(output(), c.Output) << c.Typed;
  }
  EXPECT_EQ(send.List->Items, (std::vector<std::string>{"+49171", "* (alle Nummern)"}));
  // Account 2 is anna; with * among her send patterns, any number may be sent to.
  EXPECT_TRUE(fController.database().checkSMSForSend("4930", 2)) << "* sends anywhere";

  send.List->ItemIndex = 1;
  // Clicking the list entry loads the raw pattern into the edit field, without the " (alle
  // Nummern)" display suffix.
  fPage->patternClick(send);
  EXPECT_EQ(send.Edit->Text, "*");
  send.Edit->Text = "4930";
  fPage->changePatternClick(send);
  EXPECT_EQ(output(), "Das Sende-Muster „*“ wurde in „4930“ geändert.");
  // Neither +49171 nor 4930 is a start of 4989, so sending there is now refused.
  EXPECT_FALSE(fController.database().checkSMSForSend("4989", 2));

  send.List->ItemIndex = 0;
  fPage->removePatternClick(send);
  // Removal asks first, and the pattern stays until the answer is yes.
  ASSERT_TRUE(fPage->qstConfirm->isAsking());
  EXPECT_EQ(fPage->qstConfirm->getQuestion(),
            "Wollen Sie das Sende-Muster „+49171“ wirklich entfernen?");
  fPage->qstConfirm->fireEvent("yes");
  EXPECT_EQ(send.List->Items, std::vector<std::string>{"4930"});
  // Editing send patterns leaves the receive list untouched.
  EXPECT_TRUE(fPage->ReceivePatterns.List->Items.empty());

  // Another account shows its own patterns.
  select("pflege");
  // SendPatterns is the same object as before. Loading pflege replaces anna's entries with
  // pflege's own, of which there are none.
  EXPECT_TRUE(send.List->Items.empty());
}

} // namespace
