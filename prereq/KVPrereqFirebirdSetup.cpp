/*
 * Checks the Firebird prerequisites against the machine through the services: the client library
 * must load, and a server unit must run or the server port must accept. The "firebird"
 * prerequisite runs both checks and sets its actions, captions and download link; "firebirdclient"
 * runs the library check alone and sets nothing.
 */
#include "prereq/KVPrereqFirebirdSetup.h"

bool firebirdClientLoads(TKVPrereqServices& aServices, const TKVPrereqFirebirdSettings& aSettings) {
  return aServices.Libraries->canLoad(aSettings.ClientLibrary);
}

platform::TServiceState firebirdServerState(TKVPrereqServices& aServices,
                                            const TKVPrereqFirebirdSettings& aSettings) {
  // Keeps the first state that is not unknown; it is returned when no unit runs and the port does
  // not answer.
  platform::TServiceState found = platform::svsUnknown;
  for (const auto& unit : aSettings.ServerUnits) {
    const platform::TServiceState state = aServices.Services->serviceState(unit);
    if (state == platform::svsRunning) {
      return state;
    }
    if (found == platform::svsUnknown) {
      found = state;
    }
  }
  // Asked only after every unit was found not running; a null probe or port 0 skips it, and the
  // probe is given IC_FIREBIRDPORTWAITMS to wait.
  if (aServices.Ports != nullptr && aSettings.ServerPort > 0 &&
      aServices.Ports->accepts(aSettings.ServerHost, aSettings.ServerPort, IC_FIREBIRDPORTWAITMS)) {
    return platform::svsRunning;
  }
  return found;
}

std::string TKVPrereqFirebirdSetup::getCaptionLng(const std::string& aLanguageCode) const {
  return aLanguageCode == "en" ? "Firebird database server and client components"
                               : "Firebird Datenbank Server- und Clientkomponenten";
}

std::string TKVPrereqFirebirdSetup::getDescriptionLng(const std::string& aLanguageCode) const {
  return aLanguageCode == "en"
             ? "The firebird database system is needed. Server and client components lokal on "
               "this system.Please install firebird."
             : "Das Datenbanksystem \"Firebird\" wird für dieses Produkt benötigt. Bitte "
               "installieren Sie dieses vor der Installation des Produktes.";
}

std::string TKVPrereqFirebirdSetup::getCommand() const {
  return "firebird";
}

bool TKVPrereqFirebirdSetup::executeCheck(const std::string& /*aCommandParams*/) {
  fCanResolveDirect = true;
  fCanResolveUser = true;
  fCanResolveNone = true;
  fResolveCaptionDirect = "Installieren...";
  fResolveCaptionUser = "Selbst downloaden...";
  fURLUser = fSettings.URLUser;
  // The 64- or 32-bit installer link is picked on each check, so the direct action fetches the one
  // that matches the system.
  fDownloadLinkDirect =
      IsWindows64() ? fSettings.DownloadLinkDirect64 : fSettings.DownloadLinkDirect32;
  // Both checks run, so that the suggestion reflects each missing part.
  const bool clientLoads = firebirdClientLoads(fServices, fSettings);
  if (!clientLoads) {
    suggestInstall();
  }
  const bool serverRuns = firebirdServerState(fServices, fSettings) == platform::svsRunning;
  if (!serverRuns) {
    suggestInstall();
  }
  // Either missing part leads to the same install suggestion; satisfied only when both parts are
  // present.
  return clientLoads && serverRuns;
}

std::string
TKVPrereqFirebirdClientSetup::getCaptionLng(const std::string& /*aLanguageCode*/) const {
  return {};
}

std::string
TKVPrereqFirebirdClientSetup::getDescriptionLng(const std::string& /*aLanguageCode*/) const {
  return {};
}

std::string TKVPrereqFirebirdClientSetup::getCommand() const {
  return "firebirdclient";
}

bool TKVPrereqFirebirdClientSetup::executeCheck(const std::string& /*aCommandParams*/) {
  // Sets no flags, so no action button shows for this prerequisite.
  return firebirdClientLoads(fServices, fSettings);
}
