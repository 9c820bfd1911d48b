/*
 * Reads the JSON API's options from the server's options file and wires the API module into the
 * running gateway. readApiOptions starts from the defaults of TApiOptions and replaces a value
 * only when the file holds a valid one, noting the others through TOptionsNotes. The constructor
 * builds the store, poster, webhook sender, authenticator, service, queue port and send limits in
 * declaration order, later ones borrowing earlier ones, and hooks them into the controller's path
 * handler, inbox, receive rules and commands; the destructor stops the webhooks and clears most of
 * those hooks. start loads the database settings and limits before connecting and starting the
 * senders.
 */
#include "api/ApiModule.h"

#include "common/RegistryFile.h"
#include "logging/KvLogger.h"
#include "server/OptionsNotes.h"
#include "server/ServerController.h"

#include <cstdlib>

namespace {

constexpr const char* SC_MODULE = "api";

// Notes are optional: without a notes object, problems pass silently.
void note(TOptionsNotes* aNotes, const char* aName, const std::string& aText) {
  if (aNotes != nullptr) {
    aNotes->noteProblem(aName, aText);
  }
}

// The text of an option; empty when it is missing or of another type than text (noted then).
std::string optionText(const registry::TRegistryFile& aFile, const char* aName,
                       TOptionsNotes* aNotes) {
  // Every name asked for is noted as read, whether or not the file holds it.
  if (aNotes != nullptr) {
    aNotes->noteRead(aName);
  }
  const registry::TRegValue* value = aFile.findValue(serverOptionsKeyPath(), aName);
  if (value == nullptr) {
    return {};
  }
  if (value->kind != registry::TRegValueKind::Text) {
    note(aNotes, aName, "not a text value; its default is used");
    return {};
  }
  return value->text;
}

// Seconds with an optional fraction ("0.25") as a duration; none for anything else.
std::optional<std::chrono::milliseconds> seconds(const std::string& aText) {
  if (aText.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(aText.c_str(), &end);
  // strtod must consume the whole text; negative values, NaN (which fails value >= 0) and more
  // than ten million seconds are refused.
  if (end == aText.c_str() || *end != '\0' || !(value >= 0) || value > 1e7) {
    return std::nullopt;
  }
  // "0.25" gives 250 ms; fractions below a millisecond are cut off, so "0.0005" gives 0 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(value * 1000));
}

// "0.25", "60": a duration in seconds as the options write it.
std::string secondsText(std::chrono::milliseconds aDuration) {
  const long long milliseconds = aDuration.count();
  std::string text = std::to_string(milliseconds / 1000);
  if (const long long fraction = milliseconds % 1000; fraction != 0) {
    // Adding 1000 pads the fraction to three digits before the leading 1 is dropped, then trailing
    // zeros are cut: 250 ms gives "0.25", 5 ms gives "0.005" and 5000 ms gives "5".
    std::string digits = std::to_string(1000 + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

std::string secondsList(const std::vector<std::chrono::milliseconds>& aDurations) {
  std::string text;
  for (const std::chrono::milliseconds duration : aDurations) {
    text += (text.empty() ? "" : ",") + secondsText(duration);
  }
  return text;
}

// A switch "0" or "1"; aDefault when missing or anything else (noted then).
bool optionSwitch(const registry::TRegistryFile& aFile, const char* aName, bool aDefault,
                  TOptionsNotes* aNotes) {
  const std::string text = optionText(aFile, aName, aNotes);
  if (text == "0" || text == "1") {
    return text == "1";
  }
  if (!text.empty()) {
    note(aNotes, aName,
         "\"" + text + "\" is neither 0 nor 1; " + (aDefault ? "1" : "0") + " is used");
  }
  return aDefault;
}

} // namespace

TApiOptions readApiOptions(const std::string& aOptionsFile, TOptionsNotes* aNotes) {
  TApiOptions options;
  registry::TRegistryFile file(aOptionsFile);
  // A file or key that cannot be opened keeps every default and notes nothing.
  if (file.open(serverOptionsKeyPath(), false) != registry::TRegOpenResult::Opened) {
    return options;
  }
  TWebhookTimings& timings = options.Webhooks;
  const std::string senders = optionText(file, "WebhookSenders", aNotes);
  // atoi turns text without leading digits into 0, which falls outside 1..32 and is noted.
  if (const int count = std::atoi(senders.c_str()); count >= 1 && count <= 32) {
    timings.Senders = count;
  } else if (!senders.empty()) {
    note(aNotes, "WebhookSenders",
         "\"" + senders + "\" is no number from 1 to 32; " + std::to_string(timings.Senders) +
             " is used");
  }
  const std::string pauses = optionText(file, "WebhookRetryPauses", aNotes);
  if (!pauses.empty()) {
    std::vector<std::chrono::milliseconds> read;
    std::size_t start = 0;
    bool valid = true;
    // Each comma-separated piece must be a duration, so an empty piece, as in "5,,15" or after a
    // trailing comma, spoils the whole list. For "5,15" the first pass reads "5" up to the comma;
    // the second reads "15" to the end and sets start past the size, which ends the loop.
    while (start <= pauses.size() && valid) {
      const std::size_t comma = pauses.find(',', start);
      const auto pause = seconds(pauses.substr(start, comma - start));
      valid = pause.has_value();
      if (valid) {
        read.push_back(*pause);
      }
      start = comma == std::string::npos ? pauses.size() + 1 : comma + 1;
    }
    // An invalid list keeps the whole default list; pieces read before the bad one are not used.
    if (valid && !read.empty()) {
      timings.Pauses = read;
    } else {
      note(aNotes, "WebhookRetryPauses",
           "\"" + pauses + "\" is no list of seconds; " + secondsList(timings.Pauses) + " is used");
    }
  }
  const std::string giveUpText = optionText(file, "WebhookGiveUpSeconds", aNotes);
  if (const auto giveUp = seconds(giveUpText)) {
    timings.GiveUpAfter = *giveUp;
  } else if (!giveUpText.empty()) {
    note(aNotes, "WebhookGiveUpSeconds",
         "\"" + giveUpText + "\" is no number of seconds; " + secondsText(timings.GiveUpAfter) +
             " is used");
  }
  const std::string claimText = optionText(file, "WebhookClaimSeconds", aNotes);
  // A lease below one second is refused. With "10", the answer timeout is cut to at most 5 s and
  // the connect timeout to at most the answer timeout.
  if (const auto claim = seconds(claimText); claim && *claim >= std::chrono::seconds(1)) {
    timings.ClaimLease = *claim;
    // A try must fit into a claim.
    timings.AnswerTimeout = std::min(timings.AnswerTimeout, *claim / 2);
    timings.ConnectTimeout = std::min(timings.ConnectTimeout, timings.AnswerTimeout);
  } else if (!claimText.empty()) {
    note(aNotes, "WebhookClaimSeconds",
         "\"" + claimText + "\" is no number of seconds of at least 1; " +
             secondsText(timings.ClaimLease) + " is used");
  }
  options.WebhookReach.Private =
      optionSwitch(file, "WebhookAllowPrivate", options.WebhookReach.Private, aNotes);
  options.WebhookReach.Loopback =
      optionSwitch(file, "WebhookAllowLoopback", options.WebhookReach.Loopback, aNotes);
  return options;
}

TSendLimitDecision TApiSendLimits::checkAndCountSend(int aAccountId) {
  try {
    const TSendLimitVerdict verdict = fStore.checkAndCountSend(aAccountId);
    return {verdict.Allowed, verdict.RetryAfterSeconds, verdict.Counted};
  } catch (const std::exception& e) {
    Logger().warn(SC_MODULE, "the send limits of accountid=" + std::to_string(aAccountId) +
                                 " could not be checked, the send is allowed: " + e.what());
    return {};
  }
}

void TApiSendLimits::uncountSend(int aAccountId, const TSendLimitDecision& aDecision) {
  // Passing the decision's Counted flag lets the store undo only a count that checkAndCountSend
  // actually made.
  fStore.uncountSendIfCounted(aAccountId, aDecision.Counted);
}

// Members are initialised in declaration order, which puts the store and poster before the sender,
// authenticator and service that take references to them.
TApiModule::TApiModule(TIWServerController& aController, const TApiOptions& aOptions)
    : fController(aController), fStore(std::make_unique<TApiStore>(TFbConnectionSettings{})),
      fPoster(aOptions.WebhookReach),
      fWebhooks(std::make_unique<TWebhookSender>(*fStore, fPoster, aOptions.Webhooks)),
      fAuthenticator(std::make_unique<TApiAuthenticator>(*fStore, aController.logonThrottle())),
      fService(std::make_unique<TApiService>(*fStore, *fAuthenticator, aController.database(),
                                             *fWebhooks)),
      fQueuePort(aController.sendQueue(),
                 [&aController] {
                   // The lambda reads the controller's modems each time it is called, so a later
                   // call sees the modems present then.
                   std::vector<std::string> names;
                   for (const auto& modem : aController.modems()) {
                     names.push_back(modem->name());
                   }
                   return names;
                 }),
      fSendLimits(*fStore) {
  fService->setQueue(&fQueuePort);
  fService->setNumberLists(&aController.numberLists());
  aController.registerPathHandler(SC_APIBASE,
                                  [this](const TWebRequest& aRequest, TWebResponse& aResponse) {
                                    fService->handle(aRequest, aResponse);
                                  });
  // This hook, the rule hook and the count hook capture this; the destructor sets each back to
  // nullptr.
  aController.inbox().OnStored = [this](std::int64_t aKey) { fWebhooks->raiseReceived(aKey); };
  fService->setRuleStore(&aController.ruleStore());
  aController.receiveRules().OnPost = [this](std::int64_t aKey, int aAccountId,
                                             const std::string& aRuleName) {
    fWebhooks->raiseRulePost(aKey, aAccountId, aRuleName);
  };
  aController.commands().setSendLimitCheck(&fSendLimits);
  aController.receiveRules().setSendLimits(&fSendLimits);
  aController.OnWebhookCounts = [this] {
    return TGatewayStatusSnapshot::TWebhooks{fWebhooks->attemptCount(), fWebhooks->failedTryCount(),
                                             fWebhooks->deadLetterCount()};
  };
}

TApiModule::~TApiModule() {
  // The senders stop first, so no webhook work runs while the hooks are cleared and the members
  // destroyed.
  stop();
  fService->setQueue(nullptr);
  fController.commands().setSendLimitCheck(nullptr);
  fController.receiveRules().setSendLimits(nullptr);
  fController.inbox().OnStored = nullptr;
  fController.receiveRules().OnPost = nullptr;
  fController.OnWebhookCounts = nullptr;
}

void TApiModule::start() {
  // Settings and limits are set before connecting, as the controller's options are read only by
  // the time start runs.
  fStore->setSettings(fController.databaseSettings());
  fService->setMaxSMSParts(fController.options().MaxSMSParts);
  fService->setMaxScheduleDays(fController.options().MaxScheduleDays);
  // Received SMS are caught up only when the connection succeeds; the senders start either way.
  if (fStore->connect()) {
    fWebhooks->catchUpReceived();
  }
  fWebhooks->start();
}

void TApiModule::stop() {
  fWebhooks->stop();
}
