/*
 * Builds the JSON-API panel of the accounts page and carries out its buttons through the
 * IAccountApiSettings object registered in gSettings, and through the server controller's number
 * lists for the transactional flag. showAccount must come first: it sets the account and the
 * visibility, and load() then refills the webhook state and the token list. Every save returns
 * early while the panel is hidden. Results go out through fOutput and confirmations through fAsk,
 * whose yes-callback runs in a later request. New secrets and tokens pass through showOnce, and
 * beforeRender clears them after one rendering.
 */
#include "web/AccountApiPanel.h"

#include "server/ServerController.h"
#include "web/Dashboard.h"

#include <atomic>
#include <charconv>

namespace {

// The pointer is atomic, so setting it and reading it from different threads needs no lock. While
// it is nullptr the panel stays hidden.
std::atomic<IAccountApiSettings*> gSettings{nullptr};

// This is the upper bound for both limits. It has 7 digits, which matches the MaxLength of 7 on
// both limit edits.
constexpr int IC_MAXLIMIT = 1000000;

// A limit as typed: blank is 0 (none); false for anything but 0..IC_MAXLIMIT.
bool parseLimit(std::string aText, int& aValue) {
  // Every blank is removed, inner ones too, so "1 000" reads as 1000.
  std::erase_if(aText, [](char c) { return c == ' '; });
  if (aText.empty()) {
    aValue = 0;
    return true;
  }
  // from_chars accepts a leading '-' but no '+'. "-5" parses and then fails the >= 0 test, "+5"
  // fails to parse, and a value beyond int gives an error code.
  const auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
  return ec == std::errc() && end == aText.data() + aText.size() && aValue >= 0 &&
         aValue <= IC_MAXLIMIT;
}

// For example "Nr. 7 „CI“, erstellt <time>, nie benutzt". The quoted label part is left out when
// the label is empty.
std::string tokenText(const TAccountApiToken& aToken) {
  return "Nr. " + std::to_string(aToken.Id) +
         (aToken.Label.empty() ? "" : " „" + aToken.Label + "“") + ", erstellt " +
         dashboardTime(aToken.Created) + ", " +
         (aToken.LastUsed ? "zuletzt benutzt " + dashboardTime(*aToken.LastUsed)
                          : std::string("nie benutzt"));
}

// "Letzter Zustellversuch 14.12.2026 09:30:00: fehlgeschlagen („HTTP 503“); 3 Ereignisse
// warten auf ihre Zustellung."
std::string deliveryText(const TAccountWebhookDelivery& aDelivery) {
  std::string text = "Noch kein Zustellversuch";
  if (aDelivery.LastAttempt) {
    text = "Letzter Zustellversuch " + dashboardTime(*aDelivery.LastAttempt) + ": " +
           (aDelivery.LastError.empty() ? std::string("angenommen")
                                        : "fehlgeschlagen („" + aDelivery.LastError + "“)");
  }
  // Waiting chooses between the singular and plural texts. Any value other than 0 or 1, negatives
  // included, takes the plural branch.
  switch (aDelivery.Waiting) {
  case 0:
    return text + "; kein Ereignis wartet.";
  case 1:
    return text + "; 1 Ereignis wartet auf seine Zustellung.";
  default:
    return text + "; " + std::to_string(aDelivery.Waiting) +
           " Ereignisse warten auf ihre Zustellung.";
  }
}

} // namespace

void setAccountApiSettings(IAccountApiSettings* aSettings) {
  gSettings = aSettings;
}

IAccountApiSettings* accountApiSettings() {
  return gSettings;
}

// The panel starts hidden, and showAccount makes it visible. The helper lambdas capture aPage by
// reference and are used only while the constructor runs.
TAccountApiPanel::TAccountApiPanel(TWebPage& aPage, TWebRegion& aParent, TOutput aOutput, TAsk aAsk)
    : fPage(aPage), fOutput(std::move(aOutput)), fAsk(std::move(aAsk)) {
  rgnApi = &aPage.add<TWebRegion>("rgnApi", &aParent);
  rgnApi->CssClass = "panel apipanel";
  rgnApi->Visible = false;
  auto& title = aPage.add<TWebLabel>("lblApi", rgnApi);
  title.Caption = "JSON-API";
  title.CssClass = "frametitle";

  const auto row = [&](const std::string& aName) {
    auto& region = aPage.add<TWebRegion>(aName, rgnApi);
    region.CssClass = "patternrow";
    return &region;
  };
  const auto button = [&](TWebRegion* aRow, const std::string& aName, const std::string& aCaption,
                          std::function<void()> aOnClick) {
    auto& b = aPage.add<TWebButton>(aName, aRow);
    b.Caption = aCaption;
    b.OnClick = std::move(aOnClick);
  };
  const auto label = [&](TWebRegion* aRow, const std::string& aName, const std::string& aCaption,
                         const std::string& aFor) {
    auto& l = aPage.add<TWebLabel>(aName, aRow);
    l.Caption = aCaption;
    l.ForControl = aFor;
    l.CssClass = "patterntitle";
  };

  TWebRegion* webhook = row("rgnWebhook");
  label(webhook, "lblWebhookURL", "Webhook-Adresse:", "edtWebhookURL");
  lblWebhookState = &aPage.add<TWebLabel>("lblWebhookState", webhook);
  lblWebhookState->CssClass = "apistate";
  lblWebhookDelivery = &aPage.add<TWebLabel>("lblWebhookDelivery", webhook);
  lblWebhookDelivery->CssClass = "apistate";
  edtWebhookURL = &aPage.add<TWebEdit>("edtWebhookURL", webhook);
  edtWebhookURL->Placeholder = "https://beispiel.de/sms";
  edtWebhookURL->MaxLength = 2000;
  edtWebhookURL->InputMode = "url";
  cbNewSecret = &aPage.add<TWebCheckBox>("cbNewSecret", webhook);
  cbNewSecret->Caption = "neues Geheimnis";
  // The handlers capture this, so the panel must outlive the buttons that can fire them.
  button(webhook, "btnSaveWebhook", "Webhook speichern", [this] { saveWebhook(); });
  button(webhook, "btnDeleteWebhook", "Webhook entfernen", [this] { removeWebhook(); });

  TWebRegion* limits = row("rgnLimits");
  label(limits, "lblPerMinute", "SMS je Minute (0: unbegrenzt):", "edtPerMinute");
  edtPerMinute = &aPage.add<TWebEdit>("edtPerMinute", limits);
  edtPerMinute->InputMode = "numeric";
  edtPerMinute->MaxLength = 7;
  label(limits, "lblPerDay", "SMS je Tag (0: unbegrenzt):", "edtPerDay");
  edtPerDay = &aPage.add<TWebEdit>("edtPerDay", limits);
  edtPerDay->InputMode = "numeric";
  edtPerDay->MaxLength = 7;
  button(limits, "btnSaveLimits", "Limits speichern", [this] { saveLimits(); });

  TWebRegion* smpp = row("rgnSMPP");
  label(smpp, "lblSMPP", "SMPP-Port:", ""); // the box has a label of its own
  cbSMPPAllowed = &aPage.add<TWebCheckBox>("cbSMPPAllowed", smpp);
  cbSMPPAllowed->Caption = "SMPP erlaubt";
  button(smpp, "btnSaveSMPP", "SMPP speichern", [this] { saveSMPP(); });
  lblSMPPHint = &aPage.add<TWebLabel>("lblSMPPHint", smpp);
  lblSMPPHint->Caption =
      "Ist das Feld angekreuzt, darf sich das Konto über den SMPP-Port anmelden.";
  lblSMPPHint->CssClass = "apistate";

  TWebRegion* transactional = row("rgnTransactional");
  label(transactional, "lblTransactional", "Transaktionale SMS:", "");
  cbTransactional = &aPage.add<TWebCheckBox>("cbTransactional", transactional);
  cbTransactional->Caption = "Transaktional erlaubt";
  button(transactional, "btnSaveTransactional", "Transaktional speichern",
         [this] { saveTransactional(); });
  lblTransactionalHint = &aPage.add<TWebLabel>("lblTransactionalHint", transactional);
  lblTransactionalHint->Caption =
      "Ist das Feld angekreuzt, darf das Konto SMS als transaktional kennzeichnen; sie gehen "
      "auch an abgemeldete Nummern, nie an gesperrte.";
  lblTransactionalHint->CssClass = "apistate";

  TWebRegion* tokens = row("rgnTokens");
  label(tokens, "lblTokens", "API-Tokens:", "lbTokens");
  lbTokens = &aPage.add<TWebListBox>("lbTokens", tokens);
  lbTokens->VisibleRows = 3;
  label(tokens, "lblTokenLabel", "Bezeichnung des neuen Tokens:", "edtTokenLabel");
  edtTokenLabel = &aPage.add<TWebEdit>("edtTokenLabel", tokens);
  edtTokenLabel->MaxLength = 100;
  button(tokens, "btnCreateToken", "Token erstellen", [this] { createToken(); });
  button(tokens, "btnRevokeToken", "Token widerrufen", [this] { revokeToken(); });
  // This label sits directly in rgnApi, below the rows, and is where showOnce puts secrets and
  // tokens.
  lblShownOnce = &aPage.add<TWebLabel>("lblShownOnce", rgnApi);
  lblShownOnce->CssClass = "shownonce";
}

IAccountApiSettings* TAccountApiPanel::settings() const {
  return gSettings;
}

void TAccountApiPanel::showAccount(int aAccountId, const std::string&) {
  fAccountId = aAccountId;
  // Visibility is set before load(), which returns early when the panel is hidden. With no
  // settings registered, the panel stays hidden even for a real account.
  rgnApi->Visible = aAccountId >= 0 && settings() != nullptr;
  edtTokenLabel->Text.clear();
  cbNewSecret->Checked = false;
  // A caption left by an action on the previous account must not survive the switch.
  lblShownOnce->Caption.clear();
  load();
  if (rgnApi->Visible) {
    const std::optional<std::string> url = settings()->webhookURL(fAccountId);
    edtWebhookURL->Text = url.value_or("");
    const auto [perMinute, perDay] = settings()->limits(fAccountId);
    edtPerMinute->Text = std::to_string(perMinute);
    edtPerDay->Text = std::to_string(perDay);
    cbSMPPAllowed->Checked = settings()->smppAllowed(fAccountId);
    // This flag comes from the server controller, not from the settings object.
    cbTransactional->Checked = transactionalAllowed();
  }
}

void TAccountApiPanel::load() {
  // The list and fTokens are emptied first, so a hidden panel holds nothing of an earlier account.
  // It also keeps lbTokens indexes in step with fTokens.
  fTokens.clear();
  lbTokens->Items.clear();
  lbTokens->ItemIndex = -1;
  if (!rgnApi->Visible) {
    return;
  }
  const std::optional<std::string> url = settings()->webhookURL(fAccountId);
  lblWebhookState->Caption =
      url ? "eingerichtet, Ereignisse gehen an " + *url : std::string("kein Webhook eingerichtet");
  // Delivery state is shown only when a webhook exists; otherwise the label is blank.
  lblWebhookDelivery->Caption =
      url ? deliveryText(settings()->webhookDelivery(fAccountId)) : std::string();
  fTokens = settings()->tokens(fAccountId);
  for (const TAccountApiToken& token : fTokens) {
    lbTokens->Items.push_back(tokenText(token));
  }
}

// fFresh marks a caption set during this request. The first render keeps the caption and resets
// the flag, and the next render (a reload) clears it. Example: createToken sets the token, this
// render shows it, and a reload shows an empty line.
void TAccountApiPanel::beforeRender() {
  if (!fFresh) {
    lblShownOnce->Caption.clear();
  }
  fFresh = false;
}

void TAccountApiPanel::showOnce(const std::string& aText) {
  lblShownOnce->Caption = aText;
  fFresh = true;
}

void TAccountApiPanel::saveWebhook() {
  if (!rgnApi->Visible) {
    return;
  }
  std::string url = edtWebhookURL->Text;
  // Each pass drops one blank: from the end while the end is blank, otherwise from the front. "  x
  // " becomes "  x", then " x", then "x".
  while (!url.empty() && (url.back() == ' ' || url.front() == ' ')) {
    url.erase(url.back() == ' ' ? url.size() - 1 : 0, 1);
  }
  // The settings object decides whether the address is valid. Its fault text is not shown; one
  // fixed message is shown instead.
  if (!settings()->webhookURLFault(url).empty()) {
    fOutput("Die Webhook-Adresse muss eine vollständige http- oder https-Adresse ohne "
            "Leerzeichen sein (höchstens 2000 Zeichen).",
            false);
    return;
  }
  // A first webhook always gets a secret. An existing webhook keeps its secret unless cbNewSecret
  // asks for a new one.
  const bool hadWebhook = settings()->webhookURL(fAccountId).has_value();
  std::string secret;
  if (!hadWebhook || cbNewSecret->Checked) {
    secret = settings()->newWebhookSecret();
    // An empty secret means no random bytes could be had. Returning before setWebhook leaves the
    // stored webhook unchanged.
    if (secret.empty()) {
      fOutput("Es konnte kein Geheimnis erzeugt werden; der Webhook bleibt, wie er war.", false);
      return;
    }
  }
  // When no new secret was made, secret is empty, which tells setWebhook to keep the stored one.
  settings()->setWebhook(fAccountId, url, secret);
  cbNewSecret->Checked = false;
  // The trimmed address is written back into the box.
  edtWebhookURL->Text = url;
  fOutput("Der Webhook wurde gespeichert.", true);
  if (!secret.empty()) {
    showOnce("Geheimnis zum Prüfen der Signatur (nur jetzt sichtbar, bitte notieren): " + secret);
  }
  // load() refreshes the state line so it shows the new address.
  load();
}

void TAccountApiPanel::removeWebhook() {
  if (!rgnApi->Visible) {
    return;
  }
  // Nothing is deleted until the user answers yes. The callback then reports whether a webhook
  // existed and reloads the panel.
  fAsk("Den Webhook dieses Kontos entfernen? Seine Ereignisse gehen dann nirgends mehr hin.",
       [this] {
         if (settings()->deleteWebhook(fAccountId)) {
           edtWebhookURL->Text.clear();
           fOutput("Der Webhook wurde entfernt.", true);
         } else {
           fOutput("Das Konto hat keinen Webhook.", false);
         }
         load();
       });
}

void TAccountApiPanel::saveLimits() {
  if (!rgnApi->Visible) {
    return;
  }
  int perMinute = 0;
  int perDay = 0;
  // Both values are checked before either is saved, so a bad day limit also leaves the minute
  // limit unsaved.
  if (!parseLimit(edtPerMinute->Text, perMinute) || !parseLimit(edtPerDay->Text, perDay)) {
    fOutput("Limits sind ganze Zahlen von 0 bis " + std::to_string(IC_MAXLIMIT) +
                " (0: unbegrenzt).",
            false);
    return;
  }
  settings()->setLimits(fAccountId, perMinute, perDay);
  // The parsed numbers are written back, so a blank box now shows 0.
  edtPerMinute->Text = std::to_string(perMinute);
  edtPerDay->Text = std::to_string(perDay);
  fOutput("Die Limits wurden gespeichert: " + std::to_string(perMinute) + " je Minute, " +
              std::to_string(perDay) + " je Tag.",
          true);
}

void TAccountApiPanel::saveSMPP() {
  if (!rgnApi->Visible) {
    return;
  }
  const bool allowed = cbSMPPAllowed->Checked;
  settings()->setSMPPAllowed(fAccountId, allowed);
  fOutput(allowed ? "Das Konto darf sich jetzt über den SMPP-Port anmelden."
                  : "Das Konto darf sich jetzt nicht über den SMPP-Port anmelden.",
          true);
}

bool TAccountApiPanel::transactionalAllowed() const {
  if (!hasIWServerController()) {
    return false;
  }
  try {
    // Without a server controller the flag reads false. Any exception also shows the flag
    // unchecked.
    return IWServerController().numberLists().transactionalAllowed(fAccountId);
  } catch (const std::exception&) {
    return false; // the database out of reach: shown as not allowed
  }
}

void TAccountApiPanel::saveTransactional() {
  // This needs both a visible panel and a server controller; the settings object plays no part.
  if (!rgnApi->Visible || !hasIWServerController()) {
    return;
  }
  const bool allowed = cbTransactional->Checked;
  // If the write fails, an error is reported and the success text is skipped.
  try {
    IWServerController().numberLists().setTransactionalAllowed(fAccountId, allowed);
  } catch (const std::exception&) {
    fOutput("Die Datenbank ist nicht erreichbar; nichts wurde gespeichert.", false);
    return;
  }
  fOutput(allowed ? "Das Konto darf SMS jetzt als transaktional kennzeichnen."
                  : "Das Konto darf SMS jetzt nicht als transaktional kennzeichnen.",
          true);
}

void TAccountApiPanel::createToken() {
  if (!rgnApi->Visible) {
    return;
  }
  // The returned token is known only at this point, so it goes straight to showOnce. The reloaded
  // list shows the token's entry, which tokenText builds without the token itself.
  const std::string token = settings()->createToken(fAccountId, edtTokenLabel->Text);
  edtTokenLabel->Text.clear();
  fOutput("Ein neues Token wurde erstellt.", true);
  showOnce("Neues Token (nur jetzt sichtbar, bitte notieren): " + token);
  load();
}

void TAccountApiPanel::revokeToken() {
  // The index is checked against fTokens, which load() fills in the same order as the list items.
  const int index = lbTokens->ItemIndex;
  if (!rgnApi->Visible || index < 0 || index >= static_cast<int>(fTokens.size())) {
    fOutput("Bitte zuerst ein Token in der Liste wählen.", false);
    return;
  }
  // The token is copied so that the question and the callback still have it after load() replaces
  // fTokens.
  const TAccountApiToken token = fTokens[static_cast<std::size_t>(index)];
  fAsk("Das Token " + tokenText(token) + " widerrufen? Wer es benutzt, wird abgewiesen.",
       [this, token] {
         // A false result is reported as the token no longer existing.
         if (settings()->revokeToken(fAccountId, token.Id)) {
           fOutput("Das Token Nr. " + std::to_string(token.Id) + " wurde widerrufen.", true);
         } else {
           fOutput("Das Token Nr. " + std::to_string(token.Id) + " gibt es nicht mehr.", false);
         }
         load();
       });
}
