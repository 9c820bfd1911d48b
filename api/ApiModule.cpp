#include "api/ApiModule.h"

#include "common/RegistryFile.h"
#include "logging/KvLogger.h"
#include "server/ServerController.h"

#include <cstdlib>

namespace {

constexpr const char* SC_MODULE = "api";

std::string optionText(const registry::TRegistryFile& aFile, const char* aName) {
  const registry::TRegValue* value =
      aFile.findValue(std::string(SC_OPTIONSKEY) + "\\" + SC_OPTIONSSUBKEY, aName);
  return value != nullptr && value->kind == registry::TRegValueKind::Text ? value->text
                                                                          : std::string();
}

// Seconds with an optional fraction ("0.25") as a duration; none for anything else.
std::optional<std::chrono::milliseconds> seconds(const std::string& aText) {
  if (aText.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(aText.c_str(), &end);
  if (end == aText.c_str() || *end != '\0' || !(value >= 0) || value > 1e7) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(value * 1000));
}

} // namespace

TApiOptions readApiOptions(const std::string& aOptionsFile) {
  TApiOptions options;
  registry::TRegistryFile file(aOptionsFile);
  if (file.open(std::string(SC_OPTIONSKEY) + "\\" + SC_OPTIONSSUBKEY, false) !=
      registry::TRegOpenResult::Opened) {
    return options;
  }
  TWebhookTimings& timings = options.Webhooks;
  const std::string senders = optionText(file, "WebhookSenders");
  if (const int count = std::atoi(senders.c_str()); count >= 1 && count <= 32) {
    timings.Senders = count;
  }
  const std::string pauses = optionText(file, "WebhookRetryPauses");
  if (!pauses.empty()) {
    std::vector<std::chrono::milliseconds> read;
    std::size_t start = 0;
    bool valid = true;
    while (start <= pauses.size() && valid) {
      const std::size_t comma = pauses.find(',', start);
      const auto pause = seconds(pauses.substr(start, comma - start));
      valid = pause.has_value();
      if (valid) {
        read.push_back(*pause);
      }
      start = comma == std::string::npos ? pauses.size() + 1 : comma + 1;
    }
    if (valid && !read.empty()) {
      timings.Pauses = read;
    }
  }
  if (const auto giveUp = seconds(optionText(file, "WebhookGiveUpSeconds"))) {
    timings.GiveUpAfter = *giveUp;
  }
  if (const auto claim = seconds(optionText(file, "WebhookClaimSeconds"));
      claim && *claim >= std::chrono::seconds(1)) {
    timings.ClaimLease = *claim;
    // A try must fit into a claim.
    timings.AnswerTimeout = std::min(timings.AnswerTimeout, *claim / 2);
    timings.ConnectTimeout = std::min(timings.ConnectTimeout, timings.AnswerTimeout);
  }
  return options;
}

TSendLimitDecision TApiSendLimits::checkAndCountSend(int aAccountId) {
  try {
    const TSendLimitVerdict verdict = fStore.checkAndCountSend(aAccountId);
    return {verdict.Allowed, verdict.RetryAfterSeconds};
  } catch (const std::exception& e) {
    Logger().warn(SC_MODULE, "the send limits of accountid=" + std::to_string(aAccountId) +
                                 " could not be checked, the send is allowed: " + e.what());
    return {};
  }
}

TApiModule::TApiModule(TIWServerController& aController, const TApiOptions& aOptions)
    : fController(aController), fStore(std::make_unique<TApiStore>(TFbConnectionSettings{})),
      fWebhooks(std::make_unique<TWebhookSender>(*fStore, fPoster, aOptions.Webhooks)),
      fAuthenticator(std::make_unique<TApiAuthenticator>(*fStore, aController.logonThrottle())),
      fService(std::make_unique<TApiService>(*fStore, *fAuthenticator, aController.database(),
                                             *fWebhooks)),
      fQueuePort(aController.sendQueue(),
                 [&aController] {
                   std::vector<std::string> names;
                   for (const auto& modem : aController.modems()) {
                     names.push_back(modem->name());
                   }
                   return names;
                 }),
      fSendLimits(*fStore) {
  fService->setQueue(&fQueuePort);
  aController.registerPathHandler(SC_APIBASE,
                                  [this](const TWebRequest& aRequest, TWebResponse& aResponse) {
                                    fService->handle(aRequest, aResponse);
                                  });
  aController.inbox().OnStored = [this](std::int64_t aKey) { fWebhooks->raiseReceived(aKey); };
  aController.commands().setSendLimitCheck(&fSendLimits);
}

TApiModule::~TApiModule() {
  stop();
  fService->setQueue(nullptr);
  fController.commands().setSendLimitCheck(nullptr);
  fController.inbox().OnStored = nullptr;
}

void TApiModule::start() {
  fStore->setSettings(fController.databaseSettings());
  fService->setMaxSMSParts(fController.options().MaxSMSParts);
  if (fStore->connect()) {
    fWebhooks->catchUpReceived();
  }
  fWebhooks->start();
}

void TApiModule::stop() {
  fWebhooks->stop();
}
