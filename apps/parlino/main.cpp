// The server program: runs in the foreground until SIGTERM or SIGINT, then shuts down in order.
#include "ProgramArguments.h"
#include "api/ApiCrypto.h"
#include "api/ApiModule.h"
#include "api/ApiRequest.h"
#include "common/TextEncoding.h"
#include "logging/KvLogger.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/ProcessInfo.h"
#include "platform/ServiceNotify.h"
#include "platform/StopSignals.h"
#include "server/ConfigurationCheck.h"
#include "server/HTTPSOnly.h"
#include "server/ServerController.h"
#include "smpp/SMPPModule.h"
#include "web/AccountApiPanel.h"
#include "web/Navigation.h"
#include "web/QueueForm.h"
#include "webframework/WebApplication.h"
#include "webframework/WebServer.h"
#include "webframework/WebTls.h"

#include <cstdio>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The leak checker of clang 14 misreads the thread-local blocks the Firebird client leaves in
// a thread that attached the embedded engine, and crashes at exit while scanning them; in this
// program it does not follow pointers held only in thread-local storage.
extern "C" const char* __lsan_default_options() {
  return "use_tls=0";
}
#endif
#endif

namespace {

// The queue page's view of the JSON API's dead-letter list: the API's store and its sender,
// which is woken so that a letter sent again goes at once.
class TApiDeadLetters : public IWebhookDeadLetters {
public:
  explicit TApiDeadLetters(TApiModule& aApi) : fApi(aApi) {}

  std::vector<TWebhookDeadLetter> deadLetters() override {
    std::vector<TWebhookDeadLetter> letters;
    for (const TWebhookEvent& event : fApi.store().deadLetters(-1)) {
      letters.push_back(
          {event.Id, event.AccountId, event.Kind, event.Attempts, event.LastError, event.Created});
    }
    return letters;
  }
  bool redeliver(std::int64_t aEventId) override {
    if (!fApi.store().retryDeadLetter(aEventId, -1)) {
      return false;
    }
    fApi.webhooks().wake();
    return true;
  }

private:
  TApiModule& fApi;
};

// The accounts page's view of an account's API settings: the API's store and its checks.
class TApiAccountSettings : public IAccountApiSettings {
public:
  explicit TApiAccountSettings(TApiStore& aStore) : fStore(aStore) {}

  std::optional<std::string> webhookURL(int aAccountId) override {
    const std::optional<TWebhookSettings> webhook = fStore.webhook(aAccountId);
    return webhook ? std::optional<std::string>(webhook->URL) : std::nullopt;
  }
  std::string webhookURLFault(const std::string& aURL) override { return ::webhookURLFault(aURL); }
  TAccountWebhookDelivery webhookDelivery(int aAccountId) override {
    const TWebhookDeliveryState state = fStore.webhookDelivery(aAccountId);
    return {state.LastAttempt, state.LastError, state.Waiting};
  }
  std::string newWebhookSecret() override { return ::newWebhookSecret(); }
  void setWebhook(int aAccountId, const std::string& aURL, const std::string& aSecret) override {
    TWebhookSettings settings{aURL, aSecret};
    if (settings.Secret.empty()) {
      const std::optional<TWebhookSettings> old = fStore.webhook(aAccountId);
      settings.Secret = old ? old->Secret : std::string();
    }
    fStore.setWebhook(aAccountId, settings);
  }
  bool deleteWebhook(int aAccountId) override { return fStore.deleteWebhook(aAccountId); }
  std::pair<int, int> limits(int aAccountId) override {
    const TAccountLimits limits = fStore.limits(aAccountId);
    return {limits.PerMinute, limits.PerDay};
  }
  void setLimits(int aAccountId, int aPerMinute, int aPerDay) override {
    fStore.setLimits(aAccountId, {aPerMinute, aPerDay});
  }
  bool smppAllowed(int aAccountId) override { return fStore.smppAllowed(aAccountId); }
  void setSMPPAllowed(int aAccountId, bool aAllowed) override {
    fStore.setSMPPAllowed(aAccountId, aAllowed);
  }
  std::vector<TAccountApiToken> tokens(int aAccountId) override {
    std::vector<TAccountApiToken> tokens;
    for (const TApiTokenInfo& token : fStore.listTokens(aAccountId)) {
      tokens.push_back({token.Id, token.Label, token.Created, token.LastUsed});
    }
    return tokens;
  }
  std::string createToken(int aAccountId, const std::string& aLabel) override {
    return fStore.createToken(aAccountId, aLabel).Token;
  }
  bool revokeToken(int aAccountId, std::int64_t aTokenId) override {
    return fStore.revokeToken(aTokenId, aAccountId);
  }

private:
  TApiStore& fStore;
};

// The sites a page submission may come from besides the address and port it arrived at: the
// machine's own names and the public addresses of a proxy in front of the gateway.
TWebOwnSites ownSites(const TServerOptions& aOptions) {
  TWebOwnSites own;
  own.HostNames = {"localhost", lowerAscii(platform::computerName())};
  if (!aOptions.HTTPListen.empty()) {
    own.HostNames.push_back(lowerAscii(aOptions.HTTPListen));
  }
  for (const std::string& address : aOptions.PublicAddresses) {
    if (const std::optional<TWebSite> site = webSiteOfAddress(address)) {
      own.PublicSites.push_back(*site);
    }
  }
  return own;
}

// The images and style sheets of the pages: www/ beside the program in the build tree,
// share/parlino/www beside bin/ when installed.
std::string findDataDir(const TProgramArguments& aArguments) {
  if (!aArguments.DataDir.empty()) {
    return aArguments.DataDir;
  }
  const std::string programDir = platform::extractFileDir(platform::programPath());
  if (platform::directoryExists(programDir + "/www")) {
    return programDir + "/www";
  }
  return programDir + "/../share/parlino/www";
}

// HTTPSOnly: the plain port refuses the commands that carry passwords, "/status", "/metrics"
// and the JSON API with credentials, and the administration pages (the logon page and every
// page after it), naming the HTTPS port; the icon stays.
void keepPasswordsOffPlainHTTP(TWebApplicationRouter& aRouter, int aHTTPSPort) {
  aRouter.OnInvalidCommand = [next = std::move(aRouter.OnInvalidCommand),
                              aHTTPSPort](const TWebRequest& aRequest, TWebResponse& aResponse) {
    if (!aRequest.Secure && needsHTTPS(aRequest)) {
      refuseForHTTPS(aResponse, aHTTPSPort);
      return;
    }
    next(aRequest, aResponse);
  };
  aRouter.OnPageRequest = [next = std::move(aRouter.OnPageRequest),
                           aHTTPSPort](const TWebPageRoute& aRoute, const TWebRequest& aRequest,
                                       TWebResponse& aResponse) {
    if (!aRequest.Secure && aRoute.Kind != TWebPageRequest::Icon) {
      refuseForHTTPS(aResponse, aHTTPSPort);
      return;
    }
    next(aRoute, aRequest, aResponse);
  };
}

// The certificate and key of the HTTPS port; false (logged with the file) when they cannot
// be read.
bool loadCertificate(const TServerOptions& aOptions, TWebTlsContext& aTls) {
  TWebTlsResult loaded;
  if (aOptions.TLSCertificate.empty() || aOptions.TLSKey.empty()) {
    loaded = TWebTlsResult::failure(EINVAL, "the options TLSCertificate and TLSKey must name "
                                            "the certificate and key files");
  } else {
    loaded = aTls.load(aOptions.TLSCertificate, aOptions.TLSKey);
  }
  if (!loaded) {
    Logger().error("servercontroller", "HTTPS port " + std::to_string(aOptions.HTTPSPort) +
                                           " NOT opened: " + loaded.message());
  }
  return static_cast<bool>(loaded);
}

// SIGHUP: the HTTPS port's certificate and key are read again for the connections that begin
// afterwards; a pair that cannot be read leaves the one in force.
void reloadCertificate(TWebTlsContext& aTls) {
  if (!aTls.loaded()) {
    Logger().info("servercontroller", "SIGHUP: no HTTPS port, nothing to read again");
    return;
  }
  const TWebTlsResult reloaded = aTls.reload();
  if (reloaded) {
    Logger().info("servercontroller", "SIGHUP: certificate " + aTls.certificateFile() +
                                          " and key " + aTls.keyFile() +
                                          " read again, new connections use them");
  } else {
    Logger().error("servercontroller", "SIGHUP: " + reloaded.message() +
                                           "; the HTTPS port keeps the certificate it had");
  }
}

// The HTTP port of the options and, with HTTPSPort, the HTTPS port beside it: the framework's
// pages and the core's commands.
std::unique_ptr<TWebServer> startWebServer(TIWServerController& aController,
                                           TWebApplication& aPages,
                                           const std::shared_ptr<TWebTlsContext>& aTls) {
  const TServerOptions& options = aController.options();
  TWebServerSettings settings;
  settings.Port = options.HTTPPort;
  settings.Limits.JsonPaths = {SC_APIBASE}; // the JSON API's refusals are JSON too
  if (!options.HTTPListen.empty()) {
    settings.Address = options.HTTPListen;
  }
  if (options.HTTPSPort != 0) {
    if (!loadCertificate(options, *aTls)) {
      return nullptr;
    }
    settings.Tls = aTls;
    settings.TlsPort = options.HTTPSPort;
  }
  auto server = std::make_unique<TWebServer>(settings);
  TWebApplicationRouter& router = server->getRouter();
  router.setPaths({options.WebAppStartCmd, options.WebAppExecCmd, options.WebAppURLBase});
  router.OnInvalidCommand = [&aController](const TWebRequest& aRequest, TWebResponse& aResponse) {
    aController.IWServerControllerBaseInvalidCommand(aRequest, aResponse);
  };
  router.OnException = [&aController](const std::exception& aException, bool& aHandled) {
    aController.IWServerControllerBaseException(aException, aHandled);
  };
  aPages.attach(router);
  if (options.HTTPSOnly) {
    if (options.HTTPSPort == 0) {
      Logger().warn("servercontroller", "HTTPSOnly is set without an HTTPSPort: the plain port "
                                        "refuses the commands with passwords and the pages");
    }
    keepPasswordsOffPlainHTTP(router, options.HTTPSPort);
  }
  TWebStartResult started;
  try {
    started = server->start();
  } catch (const std::exception& e) { // no threads to be had, no memory
    started = {false, 0, e.what()};
  }
  if (!started) {
    Logger().error("servercontroller", "HTTP server NOT started on port " +
                                           std::to_string(settings.Port) + ": " +
                                           started.message());
    return nullptr;
  }
  Logger().info("servercontroller",
                "HTTP server listening on port " + std::to_string(server->getPort()));
  if (settings.Tls) {
    Logger().info("servercontroller",
                  "HTTPS server listening on port " + std::to_string(server->getTlsPort()));
  }
  Logger().info("servercontroller",
                "administration pages at http://localhost:" + std::to_string(server->getPort()) +
                    router.getStartPagePath());
  if (settings.Tls) {
    Logger().info("servercontroller", "administration pages at https://localhost:" +
                                          std::to_string(server->getTlsPort()) +
                                          router.getStartPagePath());
  }
  return server;
}

std::string optionsFileOf(const TProgramArguments& aArguments) {
  return aArguments.OptionsFile.empty() ? SC_DEFAULTOPTIONSFILE : aArguments.OptionsFile;
}

// The TimeZone option made the process's zone, in which the pages show times; without it the
// process keeps the zone it was started with (the system's, or TZ of its environment). Runs
// before any thread starts: every thread reads the environment and the C library's zone
// without a lock. Returns the warning to log for a zone the system does not know (the zone
// stays as it was).
std::string applyTimeZoneOption(const TProgramArguments& aArguments) {
  const std::string zone = readTimeZoneOption(optionsFileOf(aArguments));
  if (zone.empty() || platform::setProcessTimeZone(zone)) {
    return {};
  }
  return "TimeZone \"" + zone + "\" is no time zone of this system (none such in " +
         platform::SC_ZONEINFODIR + "); the pages show times in the system's zone";
}

int runServer(const TProgramArguments& aArguments, const std::string& aTimeZoneWarning) {
  TServerStartParameters parameters;
  if (!aArguments.OptionsFile.empty()) {
    parameters.OptionsFile = aArguments.OptionsFile;
  }
  parameters.StartupDelay = aArguments.StartupDelay;
  TIWServerController controller(parameters);

  std::atomic<bool> stopRequested{false};
  // The HTTPS port's certificate, read at its start and again at each SIGHUP.
  const auto tls = std::make_shared<TWebTlsContext>();
  std::thread signalWaiter([&] {
    platform::waitForStopSignal([&] { reloadCertificate(*tls); });
    stopRequested = true;
    controller.interruptStartupDelay();
  });

  // The JSON API below /api/v1/, in place before the modem reads its first SMS.
  TApiModule api(controller, readApiOptions(parameters.OptionsFile));
  // The SMPP port beside it, sharing its queue port.
  TSMPPModule smpp(controller, api.queuePort(), tls);
  try {
    controller.IWServerControllerBaseCreate();
  } catch (const std::exception& e) {
    bool handled = false;
    controller.IWServerControllerBaseException(e, handled);
  }
  if (!aTimeZoneWarning.empty()) {
    Logger().warn("servercontroller", aTimeZoneWarning); // in the log the options chose
  }
  api.start();
  // Its store at once, so that the receipts of messages that end from now on are made; its
  // ports, when the options name them.
  smpp.start();
  TApiDeadLetters deadLetters(api);
  setWebhookDeadLetters(&deadLetters);
  TApiAccountSettings accountSettings(api.store());
  setAccountApiSettings(&accountSettings);
  TAdministrationPages administration(controller.logonThrottle());
  TWebApplicationSettings pageSettings;
  pageSettings.FilesFolder = findDataDir(aArguments);
  pageSettings.Sessions.Timeout = aArguments.SessionTimeout;
  pageSettings.OwnSites = ownSites(controller.options());
  api.service().setOwnSites(pageSettings.OwnSites); // the API's, as the pages' own sites
  auto pages = std::make_unique<TWebApplication>(pageSettings);
  administration.registerWith(*pages, controller);
  pages->startSweeper(
      std::min<std::chrono::milliseconds>(std::chrono::seconds(30), aArguments.SessionTimeout / 4));
  int exitCode = 0;
  std::unique_ptr<TWebServer> webServer;
  if (!stopRequested) {
    webServer = startWebServer(controller, *pages, tls);
  }
  if (webServer) {
    platform::notifyServiceReady("listening on port " + std::to_string(webServer->getPort()));
  } else if (!stopRequested) {
    // Without its HTTP ports the gateway is of no use: it ends, and says so in its exit code.
    Logger().error("servercontroller", "the server ends: its HTTP port could not be opened");
    exitCode = 1;
    platform::requestStop();
  }
  signalWaiter.join(); // returns once a stop signal arrived
  platform::notifyServiceStopping();
  if (webServer) {
    webServer->stop(); // answers the requests under way, takes no new ones
  }
  pages.reset(); // the sessions' pages go while the core still stands
  setWebhookDeadLetters(nullptr);
  setAccountApiSettings(nullptr);
  smpp.stop();
  api.stop();
  controller.IWServerControllerBaseDestroy();
  return exitCode;
}

// `--check-config`: the options file and the home's Parlino.kvcfg read as the server reads
// them at start, the JSON API's options included; one line per problem, or one line saying
// that there is none. Exit code 0 when there is none, else 1.
int checkConfiguration(const TProgramArguments& aArguments) {
  const std::string optionsFile = optionsFileOf(aArguments);
  const std::string configurationFile = platform::programHome() + SC_CONFIGFILENAME;
  const TOptionsNoter apiOptions = [](const std::string& aFile, TOptionsNotes& aNotes) {
    readApiOptions(aFile, &aNotes);
  };
  std::vector<std::string> problems = checkServerOptions(optionsFile, {apiOptions});
  for (std::string& problem : checkServerConfiguration(configurationFile)) {
    problems.push_back(std::move(problem));
  }
  for (const std::string& problem : problems) {
    std::printf("%s\n", problem.c_str());
  }
  if (problems.empty()) {
    std::printf("the options %s and the configuration %s have no problems\n", optionsFile.c_str(),
                configurationFile.c_str());
  }
  return problems.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  const TProgramArguments arguments =
      parseProgramArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (arguments.ShowHelp) {
    std::fputs(programUsage().c_str(), stdout);
    return 0;
  }
  if (arguments.ShowVersion) {
    std::printf("%s\n", programVersion().c_str());
    return 0;
  }
  if (!arguments.Error.empty()) {
    std::fprintf(stderr, "parlino: %s\n%s", arguments.Error.c_str(), programUsage().c_str());
    return 2;
  }
  if (!arguments.Home.empty()) {
    platform::setProgramHome(arguments.Home);
  }
  if (arguments.CheckConfig) {
    return checkConfiguration(arguments);
  }
  const std::string timeZoneWarning = applyTimeZoneOption(arguments);
  platform::blockStopSignals();
  platform::blockReloadSignal();
  int exitCode = 1;
  try {
    exitCode = runServer(arguments, timeZoneWarning);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "parlino: %s\n", e.what());
  }
  finalizeLogging();
  return exitCode;
}
