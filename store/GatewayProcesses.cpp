/*
 * Converts modem summaries to and from the JSON list stored for each gateway process.
 * modemSummariesJSON writes one object per modem with fixed keys, and parseModemSummaries reads
 * them back, skipping or defaulting on bad input instead of throwing.
 */
#include "store/GatewayProcesses.h"

#include <nlohmann/json.hpp>

namespace {

using TJson = nlohmann::ordered_json;

// A value that is absent or not an integer, such as 21.5 or "21", gives aDefault.
int intOr(const TJson& aObject, const char* aName, int aDefault) {
  const auto found = aObject.find(aName);
  return found != aObject.end() && found->is_number_integer() ? found->get<int>() : aDefault;
}

std::string textOr(const TJson& aObject, const char* aName) {
  const auto found = aObject.find(aName);
  return found != aObject.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

std::string modemSummariesJSON(const std::vector<TModemSummary>& aModems) {
  TJson list = TJson::array();
  for (const TModemSummary& modem : aModems) {
    list.push_back({{"name", modem.Name},
                    {"identity", modem.Identity},
                    {"port", modem.Port},
                    {"state", modem.State},
                    {"signal", modem.SignalQuality},
                    {"registration", modem.Registration},
                    {"queue", modem.Queue}});
  }
  // The output is compact, and invalid UTF-8 in a name or port is replaced instead of making dump
  // throw.
  return list.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

std::vector<TModemSummary> parseModemSummaries(const std::string& aJSON) {
  std::vector<TModemSummary> modems;
  // With exceptions off, bad text parses to a discarded value, which is not an array, so it gives
  // an empty list.
  const TJson list = TJson::parse(aJSON, nullptr, false);
  if (!list.is_array()) {
    return modems;
  }
  for (const TJson& item : list) {
    if (!item.is_object()) {
      continue;
    }
    TModemSummary modem;
    modem.Name = textOr(item, "name");
    modem.Identity = textOr(item, "identity");
    modem.Port = textOr(item, "port");
    const std::string state = textOr(item, "state");
    modem.State = state.empty() ? modem.State : state;
    modem.SignalQuality = intOr(item, "signal", -1);
    modem.Registration = intOr(item, "registration", -1);
    modem.Queue = intOr(item, "queue", 0);
    modems.push_back(std::move(modem));
  }
  return modems;
}
