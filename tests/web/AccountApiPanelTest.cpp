// The JSON-API part of the accounts page over a port in memory: how the webhook's deliveries
// go, and the secret it makes. Its look is tested in chromium (tests/e2e).
#include "web/AccountApiPanel.h"

#include "server/ServerController.h"
#include "store/Accounts.h"
#include "tests/support/FbTestDatabase.h"
#include "web/AccountsForm.h"
#include "web/Dashboard.h"
#include "web/Navigation.h"
#include "web/UserSession.h"
#include "webframework/WebSessionStore.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// Drives the API panel of the accounts page against an in-memory implementation of
// IAccountApiSettings, which SetUp registers globally and TearDown unregisters. The fixture seeds
// an administrator and anna in the embedded database, opens a session and builds the accounts
// page. showAnna then selects her row so the panel loads her settings. The tests either change
// fields of the in-memory settings, reload the panel and read its captions, or set the panel's
// controls, press its buttons and read back what reached the settings. SC_APISECRET is the fixed
// value the in-memory settings return as a new secret, so the test can find it again on the page.
constexpr const char* SC_APISECRET = "whsec_0123456789abcdef0123456789abcdef";

// The API's settings of one account in memory.
class TMemoryApiSettings : public IAccountApiSettings {
public:
  // An empty value means the account has no webhook; the first delivery case expects an empty
  // caption then, whatever the delivery data say.
  std::optional<std::string> URL;
  std::string Secret;
  TAccountWebhookDelivery Delivery;
  std::map<int, bool> SMPPAllowed; // by account

  std::optional<std::string> webhookURL(int /*aAccountId*/) override { return URL; }
  // Accepts any address whose text begins with "http" and returns an empty string for it, since
  // rfind from position 0 is a prefix test. Anything else gets a non-empty message.
  std::string webhookURLFault(const std::string& aURL) override {
    return aURL.rfind("http", 0) == 0 ? "" : "no http address";
  }
  TAccountWebhookDelivery webhookDelivery(int /*aAccountId*/) override { return Delivery; }
  std::string newWebhookSecret() override { return SC_APISECRET; }
  // An empty secret leaves the stored one as it was, so Secret only changes when the panel passes
  // a new one, as the secret test checks.
  void setWebhook(int /*aAccountId*/, const std::string& aURL,
                  const std::string& aSecret) override {
    URL = aURL;
    if (!aSecret.empty()) {
      Secret = aSecret;
    }
  }
  // Reports whether a webhook was set but leaves URL in place.
  bool deleteWebhook(int /*aAccountId*/) override { return URL.has_value(); }
  std::pair<int, int> limits(int /*aAccountId*/) override { return {0, 0}; }
  void setLimits(int /*aAccountId*/, int /*aPerMinute*/, int /*aPerDay*/) override {}
  // operator[] adds a false entry for an account not yet in the map. The SMPP test fills both
  // accounts first, so the lookup adds nothing and its whole-map comparison stays exact.
  bool smppAllowed(int aAccountId) override { return SMPPAllowed[aAccountId]; }
  void setSMPPAllowed(int aAccountId, bool aAllowed) override {
    SMPPAllowed[aAccountId] = aAllowed;
  }
  std::vector<TAccountApiToken> tokens(int /*aAccountId*/) override { return {}; }
  std::string createToken(int /*aAccountId*/, const std::string& /*aLabel*/) override {
    return "plt_token";
  }
  bool revokeToken(int /*aAccountId*/, std::int64_t /*aTokenId*/) override { return false; }
};

class AccountApiPanelTest : public testing::Test {
protected:
  // Anna gets type 3 rather than the administrator type, so the page has an ordinary account to
  // load. Both passwords are the account name passed through encodeMD5. The settings are
  // registered before the page is created and initialized.
  void SetUp() override {
    fDatabase.exec("insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
                   "accounttype) values (1, 'admin', :0, 'true', :1)",
                   {encodeMD5("admin"), IC_ACCOUNTTYPE_ADMIN});
    fDatabase.exec("insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
                   "accounttype) values (2, 'anna', :0, 'true', 3)",
                   {encodeMD5("anna")});
    fController.database().connect(fDatabase.settings());
    setAccountApiSettings(&fSettings);
    registerAdministrationPageClasses(fClasses);
    fClaim = fStore.create();
    fClaim->setPageClasses(&fClasses);
    fClaim->setData(std::make_unique<TIWUserSession>(*fClaim, fThrottle));
    fPage = &dynamic_cast<TAccountsForm&>(*fClaim->createPage("TAccountsForm"));
    fPage->doInitialize({});
  }
  void TearDown() override {
    // fSettings is destroyed with the fixture, so the registered pointer is reset here before that
    // happens.
    setAccountApiSettings(nullptr);
    fController.database().disconnect();
  }

  // Loads anna's settings into the panel, as a click on her in the list does.
  TAccountApiPanel& showAnna() {
    // Entries read "name – type, state". Matching the name followed by the en dash keeps an
    // account whose name merely starts with "anna" from being picked. Clicking runs the same
    // handler the list uses.
    for (std::size_t i = 0; i < fPage->lbAccounts->Items.size(); ++i) {
      if (fPage->lbAccounts->Items[i].rfind("anna \u2013", 0) == 0) {
        fPage->lbAccounts->ItemIndex = static_cast<int>(i);
        fPage->lbAccountsClick();
      }
    }
    // If anna was not found or the panel stayed hidden, this records a failure but still returns
    // the panel.
    EXPECT_TRUE(fPage->ApiPanel->rgnApi->Visible);
    return *fPage->ApiPanel;
  }

  TTestDatabase fDatabase{TDbEngine::embedded};
  TIWServerController fController;
  TMemoryApiSettings fSettings;
  TLogonThrottle fThrottle;
  TWebPageClasses fClasses;
  TWebSessionStore fStore{{std::chrono::minutes(15), 10}};
  TWebSessionStore::TClaim fClaim;
  TAccountsForm* fPage = nullptr;
};

TEST_F(AccountApiPanelTest, TheWebhooksLastTryItsErrorAndWhatWaitsAreShown) {
  const TDateTime tried = TDateTime::encode(2026, 12, 14, 9, 30, 0);
  struct TCase {
    std::optional<std::string> URL;
    TAccountWebhookDelivery Delivery;
    std::string Shown;
  };
  // Covers four cases: no webhook, where the caption is empty even with delivery data present; a
  // webhook never tried; a failed try with three events waiting; and an accepted try with one
  // waiting, which also checks singular against plural wording.
  const TCase cases[] = {
      {std::nullopt, {tried, "HTTP 503", 3}, ""},
      {"https://hooks.example.org/in",
       {std::nullopt, "", 0},
       "Noch kein Zustellversuch; kein Ereignis wartet."},
      {"https://hooks.example.org/in",
       {tried, "HTTP 503", 3},
       "Letzter Zustellversuch " + dashboardTime(tried) +
           ": fehlgeschlagen („HTTP 503“); 3 Ereignisse warten auf ihre Zustellung."},
      {"https://hooks.example.org/in",
       {tried, "", 1},
       "Letzter Zustellversuch " + dashboardTime(tried) +
           ": angenommen; 1 Ereignis wartet auf seine Zustellung."},
  };
  for (const TCase& c : cases) {
    // Each pass changes the in-memory settings and reloads anna, so the caption reflects only that
    // case.
    fSettings.URL = c.URL;
    fSettings.Delivery = c.Delivery;
    EXPECT_EQ(showAnna().lblWebhookDelivery->Caption, c.Shown) << c.URL.value_or("none");
  }
}

// The page and the API make secrets of one form: the one the API's port makes.
TEST_F(AccountApiPanelTest, ANewWebhookGetsASecretOfTheAPIsForm) {
  TAccountApiPanel& panel = showAnna();
  panel.edtWebhookURL->Text = "https://hooks.example.org/in";
  // The button is found by its control name; ASSERT stops the test if it is missing or not a
  // TWebButton.
  auto* save = dynamic_cast<TWebButton*>(fPage->findControl("btnSaveWebhook"));
  ASSERT_NE(save, nullptr);
  save->OnClick();
  // Only the URL was set, so the stored secret must be the one newWebhookSecret supplied, and the
  // shown-once label must contain it.
  EXPECT_EQ(fSettings.Secret, SC_APISECRET);
  EXPECT_NE(panel.lblShownOnce->Caption.find(SC_APISECRET), std::string::npos)
      << panel.lblShownOnce->Caption;
}

// The box shows the account's switch as stored, and its button stores the box for the account
// shown, whether it allows or forbids.
TEST_F(AccountApiPanelTest, TheSMPPSwitchOfTheAccountShownIsLoadedAndSaved) {
  for (const bool stored : {false, true}) {
    // Account 1 holds the opposite value, so a panel that read or wrote the wrong account would
    // fail either the checkbox check or the map comparison.
    fSettings.SMPPAllowed = {{1, !stored}, {2, stored}};
    TAccountApiPanel& panel = showAnna();
    EXPECT_EQ(panel.cbSMPPAllowed->Checked, stored) << "stored " << stored;
    panel.cbSMPPAllowed->Checked = !stored;
    auto* save = dynamic_cast<TWebButton*>(fPage->findControl("btnSaveSMPP"));
    ASSERT_NE(save, nullptr);
    save->OnClick();
    // Account 2 flips to !stored, and account 1 must keep the !stored it started with.
    EXPECT_EQ(fSettings.SMPPAllowed, (std::map<int, bool>{{1, !stored}, {2, !stored}}))
        << "stored " << stored;
  }
}

} // namespace
