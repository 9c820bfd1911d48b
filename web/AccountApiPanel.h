#pragma once

#include "common/DateTime.h"
#include "webframework/WebPage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// An API token as the accounts page lists it (the token itself is never stored).
struct TAccountApiToken {
  std::int64_t Id = 0;
  std::string Label;
  TDateTime Created; // UTC
  std::optional<TDateTime> LastUsed;
};

// How the deliveries to an account's webhook go: the last try (none before one), why it
// failed ("" when the receiver took the event) and the events waiting for their delivery.
struct TAccountWebhookDelivery {
  std::optional<TDateTime> LastAttempt; // UTC
  std::string LastError;
  int Waiting = 0;
};

// What the accounts page needs of the JSON API for one account: its webhook, its send
// limits, its tokens and whether it may use the SMPP port. Implemented by the program over
// the API's store (its operations and checks, not copies of them); any operation may raise
// when the database cannot be reached.
class IAccountApiSettings {
public:
  virtual ~IAccountApiSettings() = default;
  // The webhook's address, none without a webhook.
  virtual std::optional<std::string> webhookURL(int aAccountId) = 0;
  // Why an address cannot be a webhook's ("" when it can).
  virtual std::string webhookURLFault(const std::string& aURL) = 0;
  virtual TAccountWebhookDelivery webhookDelivery(int aAccountId) = 0;
  // A new secret, of the one form the API makes too; empty when no random bytes could be had.
  virtual std::string newWebhookSecret() = 0;
  // Sets address and secret (aSecret empty: the one it has is kept).
  virtual void setWebhook(int aAccountId, const std::string& aURL, const std::string& aSecret) = 0;
  virtual bool deleteWebhook(int aAccountId) = 0;
  virtual std::pair<int, int> limits(int aAccountId) = 0; // per minute, per day; 0: none
  virtual void setLimits(int aAccountId, int aPerMinute, int aPerDay) = 0;
  // Whether the account may bind at the SMPP port (not unless allowed).
  virtual bool smppAllowed(int aAccountId) = 0;
  virtual void setSMPPAllowed(int aAccountId, bool aAllowed) = 0;
  virtual std::vector<TAccountApiToken> tokens(int aAccountId) = 0;
  // A new token; the only time it is known.
  virtual std::string createToken(int aAccountId, const std::string& aLabel) = 0;
  virtual bool revokeToken(int aAccountId, std::int64_t aTokenId) = 0;
};
// Set once by the program before its HTTP server starts (not owned; it outlives the pages);
// without it the accounts page shows no API settings.
void setAccountApiSettings(IAccountApiSettings* aSettings);
IAccountApiSettings* accountApiSettings();

// The JSON-API part of the accounts page for the loaded account: webhook address and secret
// (a new secret is made when a webhook is set up or when asked for, and shown once), how its
// deliveries go (the last try, its error, the events waiting), send limits per minute and per
// day, whether it may use the SMPP port, and tokens (made and shown once, revoked after a
// question the page asks). Outcomes go to the page's output line through aOutput (text, good).
// Threads: the requests of its session, one at a time.
class TAccountApiPanel {
public:
  using TOutput = std::function<void(const std::string& aText, bool aGood)>;
  using TAsk = std::function<void(const std::string& aQuestion, std::function<void()> aOnYes)>;

  TAccountApiPanel(TWebPage& aPage, TWebRegion& aParent, TOutput aOutput, TAsk aAsk);

  // Shows the settings of the account (aAccountId < 0: none, the panel is hidden).
  void showAccount(int aAccountId, const std::string& aName);
  // Called from the page's render hook: a secret or token made by this request is shown in
  // this delivery only; later deliveries (a reload) no longer carry it.
  void beforeRender();

  TWebRegion* rgnApi;
  TWebLabel* lblWebhookState;
  TWebLabel* lblWebhookDelivery;
  TWebEdit* edtWebhookURL;
  TWebCheckBox* cbNewSecret;
  TWebEdit* edtPerMinute;
  TWebEdit* edtPerDay;
  TWebCheckBox* cbSMPPAllowed;
  TWebLabel* lblSMPPHint;
  TWebCheckBox* cbTransactional;
  TWebLabel* lblTransactionalHint;
  TWebListBox* lbTokens;
  TWebEdit* edtTokenLabel;
  TWebLabel* lblShownOnce;

private:
  void load();
  void saveWebhook();
  void removeWebhook();
  void saveLimits();
  void saveSMPP();
  void saveTransactional();
  // Whether the account shown may mark messages transactional; false when the database cannot
  // tell.
  bool transactionalAllowed() const;
  void createToken();
  void revokeToken();
  void showOnce(const std::string& aText);
  IAccountApiSettings* settings() const;

  TWebPage& fPage;
  TOutput fOutput;
  TAsk fAsk;
  int fAccountId = -1;
  std::vector<TAccountApiToken> fTokens;
  bool fFresh = false; // lblShownOnce was set by this request
};
