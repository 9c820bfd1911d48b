#include "modem/VTModemCapabilities.h"

#include "common/TextEncoding.h"
#include "modem/SMSCodec.h"
#include "modem/VTSerialModemAnswers.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace {

constexpr std::size_t IC_MAXUSSDCODE = 160;
constexpr int IC_GSMCARRIAGERETURN = 0x0D;

bool startsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.substr(0, aPrefix.size()) == aPrefix;
}

// The text after "<aPrefix>:" of the trimmed line, blanks before it removed; false when the
// line does not start so.
bool reportBody(std::string_view aLine, std::string_view aPrefix, std::string_view& aBody) {
  const std::string_view line = trimModemLine(aLine);
  if (!startsWith(line, aPrefix) || line.size() <= aPrefix.size() || line[aPrefix.size()] != ':') {
    return false;
  }
  aBody = trimModemLine(line.substr(aPrefix.size() + 1));
  return true;
}

std::vector<std::string_view> splitAtComma(std::string_view aText) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto comma = aText.find(',', start);
    fields.push_back(trimModemLine(aText.substr(start, comma - start)));
    if (comma == std::string_view::npos) {
      return fields;
    }
    start = comma + 1;
  }
}

std::string_view unquoted(std::string_view aText) {
  aText = trimModemLine(aText);
  if (aText.size() >= 2 && aText.front() == '"' && aText.back() == '"') {
    return aText.substr(1, aText.size() - 2);
  }
  return aText;
}

bool contains(const std::vector<std::string>& aNames, const std::string& aName) {
  return std::find(aNames.begin(), aNames.end(), aName) != aNames.end();
}

bool contains(const std::vector<int>& aValues, int aValue) {
  return std::find(aValues.begin(), aValues.end(), aValue) != aValues.end();
}

// The quoted names of one test answer group "("SM","ME")" or of a bare list.
std::vector<std::string> quotedNames(std::string_view aGroup) {
  std::vector<std::string> names;
  for (const auto field : splitAtComma(aGroup)) {
    const std::string_view name = unquoted(field);
    if (!name.empty()) {
      names.emplace_back(name);
    }
  }
  return names;
}

// The offered values in the order of aWanted, then the others in their order.
std::vector<int> preferred(const std::vector<int>& aOffered, std::initializer_list<int> aWanted) {
  std::vector<int> values;
  for (int wanted : aWanted) {
    if (contains(aOffered, wanted)) {
      values.push_back(wanted);
    }
  }
  return values;
}

int lowestOrZero(const std::vector<int>& aOffered) {
  if (aOffered.empty() || contains(aOffered, 0)) {
    return 0;
  }
  return *std::min_element(aOffered.begin(), aOffered.end());
}

// The n-th value of a setting "2,1,0,2,0"; -1 where missing.
int settingValue(std::string_view aSetting, std::size_t aIndex) {
  const auto fields = splitAtComma(aSetting);
  return aIndex < fields.size() ? modemStrToIntDef(fields[aIndex], -1) : -1;
}

bool isHexText(std::string_view aText) {
  return !aText.empty() && std::all_of(aText.begin(), aText.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

bool isUCS2Coding(int aCoding) {
  return aCoding == 0x11 || (aCoding >= 0x40 && aCoding <= 0x7F && ((aCoding >> 2) & 0x3) == 2);
}

bool isSevenBitCoding(int aCoding) {
  return (aCoding >= 0x00 && aCoding <= 0x10) ||
         (aCoding >= 0x40 && aCoding <= 0x7F && ((aCoding >> 2) & 0x3) == 0);
}

} // namespace

std::vector<std::vector<std::string>> parseStoreOffer(std::string_view aLine) {
  std::string_view body;
  if (!reportBody(aLine, "+CPMS", body)) {
    return {};
  }
  std::vector<std::vector<std::string>> groups;
  std::size_t i = 0;
  while ((i = body.find('(', i)) != std::string_view::npos) {
    const auto close = body.find(')', i);
    if (close == std::string_view::npos) {
      break;
    }
    groups.push_back(quotedNames(body.substr(i + 1, close - i - 1)));
    i = close + 1;
  }
  return groups;
}

std::vector<std::string> chooseReadStores(const std::vector<std::vector<std::string>>& aOffer) {
  std::vector<std::string> stores;
  for (const char* store : {"MT", "SM", "ME"}) {
    const bool readable = aOffer.empty() || contains(aOffer[0], store);
    const bool receiving = aOffer.size() < 3 || contains(aOffer[2], store);
    if (readable && receiving) {
      stores.emplace_back(store);
    }
  }
  if (stores.empty() && !aOffer.empty() && !aOffer[0].empty()) {
    for (const char* store : {"MT", "SM", "ME"}) {
      if (contains(aOffer[0], store)) {
        stores.emplace_back(store); // readable, though new messages may go elsewhere
      }
    }
  }
  return stores;
}

std::string storeSelectCommand(const std::string& aStore,
                               const std::vector<std::vector<std::string>>& aOffer) {
  std::string command = "AT+CPMS=";
  for (std::size_t use = 0; use < 3; ++use) {
    std::string store = aStore;
    if (use < aOffer.size() && !aOffer[use].empty() && !contains(aOffer[use], aStore)) {
      store = aOffer[use].front();
    }
    command += (use == 0 ? "\"" : ",\"") + store + "\"";
  }
  return command;
}

std::vector<std::string> noticeSettingCandidates(std::string_view aTestAnswer) {
  std::string_view body;
  if (!reportBody(aTestAnswer, "+CNMI", body)) {
    return {};
  }
  const auto groups = parseModemValueGroups(body);
  if (groups.size() < 2) {
    return {};
  }
  const std::vector<int> modes = preferred(groups[0], {2, 1, 3});
  const std::vector<int> deliveries = preferred(groups[1], {1, 2, 3});
  std::vector<int> reports{0};
  if (groups.size() > 3 && !groups[3].empty()) {
    reports = preferred(groups[3], {2, 1, 0});
    if (reports.empty()) {
      reports.push_back(lowestOrZero(groups[3]));
    }
  }
  std::vector<std::string> candidates;
  for (int mt : deliveries) {
    for (int mode : modes) {
      for (int ds : reports) {
        std::string setting = std::to_string(mode) + "," + std::to_string(mt);
        for (std::size_t i = 2; i < groups.size() && i < 5; ++i) {
          if (groups[i].empty()) {
            break;
          }
          setting += "," + std::to_string(i == 3 ? ds : lowestOrZero(groups[i]));
        }
        if (candidates.size() < IC_MAXNOTICESETTINGS) {
          candidates.push_back(std::move(setting));
        }
      }
    }
  }
  return candidates;
}

std::string statusReportsOf(std::string_view aSetting) {
  switch (settingValue(aSetting, 3)) {
  case 1:
    return "+CDS";
  case 2:
    return "+CDSI";
  default:
    return {};
  }
}

bool forwardsMessages(std::string_view aSetting) {
  const int mt = settingValue(aSetting, 1);
  return mt == 2 || mt == 3;
}

int parseMessageService(std::string_view aLine) {
  std::string_view body;
  if (!reportBody(aLine, "+CSMS", body)) {
    return -1;
  }
  const int service = modemStrToIntDef(splitAtComma(body).front(), -1);
  return service >= 0 && service <= 127 ? service : -1;
}

std::vector<int> parseMessageServiceOffer(std::string_view aLine) {
  std::string_view body;
  if (!reportBody(aLine, "+CSMS", body) || body.empty() || body.front() != '(') {
    return {};
  }
  const auto groups = parseModemValueGroups(body);
  return groups.empty() ? std::vector<int>() : groups.front();
}

std::string directNoticeSetting(std::string_view aTestAnswer) {
  std::string_view body;
  if (!reportBody(aTestAnswer, "+CNMI", body)) {
    return {};
  }
  const auto groups = parseModemValueGroups(body);
  if (groups.size() < 2 || !contains(groups[1], 2)) {
    return {};
  }
  const std::vector<int> modes = preferred(groups[0], {2, 1, 3});
  if (modes.empty()) {
    return {};
  }
  std::string setting = std::to_string(modes.front()) + ",2";
  for (std::size_t i = 2; i < groups.size() && i < 5; ++i) {
    if (groups[i].empty()) {
      break;
    }
    int value = lowestOrZero(groups[i]);
    if (i == 3) {
      const std::vector<int> reports = preferred(groups[3], {1, 2, 0});
      value = reports.empty() ? value : reports.front();
    }
    setting += "," + std::to_string(value);
  }
  return setting;
}

int deliverMessageClass(std::string_view aPdu) {
  auto octet = [&](std::size_t aIndex) {
    const std::size_t at = aIndex * 2;
    if (at + 2 > aPdu.size() || !isHexText(aPdu.substr(at, 2))) {
      return -1;
    }
    return static_cast<int>(std::stoul(std::string(aPdu.substr(at, 2)), nullptr, 16));
  };
  const int smscLength = octet(0);
  if (smscLength < 0) {
    return -1;
  }
  std::size_t at = 1 + static_cast<std::size_t>(smscLength) + 1; // past the first octet
  const int addressDigits = octet(at);
  if (addressDigits < 0) {
    return -1;
  }
  at += 2 + (static_cast<std::size_t>(addressDigits) + 1) / 2; // length, type, digits
  const int dcs = octet(at + 1);                               // past TP-PID
  if (dcs < 0) {
    return -1;
  }
  if ((dcs & 0xC0) == 0x00 && (dcs & 0x10) != 0) {
    return dcs & 0x03;
  }
  if ((dcs & 0xF0) == 0xF0) {
    return dcs & 0x03;
  }
  return -1;
}

std::vector<std::string> parseCharacterSets(std::string_view aLine) {
  std::string_view body;
  if (!reportBody(aLine, "+CSCS", body)) {
    return {};
  }
  if (!body.empty() && body.front() == '(') {
    body = body.substr(1, body.find(')') == std::string_view::npos ? std::string_view::npos
                                                                   : body.find(')') - 1);
  }
  return quotedNames(body);
}

bool offersRestart(std::string_view aLine) {
  std::string_view body;
  if (!reportBody(aLine, "+CFUN", body)) {
    return false;
  }
  const auto groups = parseModemValueGroups(body);
  return groups.size() >= 2 && contains(groups[1], 1);
}

TVTSimState parseSimState(std::string_view aLine) {
  std::string_view body;
  if (!reportBody(aLine, "+CPIN", body)) {
    return ssUnknown;
  }
  body = unquoted(body);
  if (body == "READY") {
    return ssReady;
  }
  if (body == "SIM PIN") {
    return ssPin;
  }
  if (body == "SIM PUK") {
    return ssPuk;
  }
  return ssOther;
}

int parsePinAttempts(std::string_view aLine) {
  std::string_view body;
  std::size_t field = 0;
  if (reportBody(aLine, "+CPINR", body)) {
    field = 1;
  } else if (reportBody(aLine, "^CPIN", body)) {
    field = 3;
  } else {
    return -1;
  }
  const auto fields = splitAtComma(body);
  if (fields.size() <= field || unquoted(fields[0]) != "SIM PIN") {
    return -1;
  }
  const int attempts = modemStrToIntDef(fields[field], -1);
  return attempts >= 0 && attempts <= 99 ? attempts : -1;
}

bool isValidPin(std::string_view aPin) {
  return aPin.size() >= 4 && aPin.size() <= 8 &&
         std::all_of(aPin.begin(), aPin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isSimBusyError(std::string_view aLine) {
  const std::string_view line = trimModemLine(aLine);
  for (const char* busy :
       {"+CME ERROR: 14", "+CME ERROR: SIM busy", "+CME ERROR: 515", "+CMS ERROR: 302",
        "+CMS ERROR: 303", "+CMS ERROR: 304", "+CMS ERROR: 314"}) {
    if (line == busy) {
      return true;
    }
  }
  return false;
}

bool isAcknowledgementNotExpected(std::string_view aLine) {
  return trimModemLine(aLine) == "+CMS ERROR: 340";
}

bool isStoreFullSign(std::string_view aLine) {
  const std::string_view line = trimModemLine(aLine);
  return line == "+CMS ERROR: 322" || startsWith(line, "^SMMEMFULL");
}

bool parseCDSINotice(std::string_view aLine, std::string& aStore, int& aIndex) {
  std::string_view body;
  if (!reportBody(aLine, "+CDSI", body)) {
    return false;
  }
  const auto fields = splitAtComma(body);
  if (fields.size() < 2) {
    return false;
  }
  const int index = modemStrToIntDef(fields[1], -1);
  if (index < 0) {
    return false;
  }
  aStore = std::string(unquoted(fields[0]));
  aIndex = index;
  return true;
}

bool parseUSSDAnswer(std::string_view aLine, int& aStatus, std::string& aText, int& aCoding) {
  std::string_view body;
  if (!reportBody(aLine, "+CUSD", body)) {
    return false;
  }
  const auto firstComma = body.find(',');
  const int status = modemStrToIntDef(body.substr(0, firstComma), -1);
  if (status < 0) {
    return false;
  }
  std::string text;
  int coding = -1;
  const auto open = body.find('"');
  const auto close = body.rfind('"');
  if (open != std::string_view::npos && close > open) {
    text = std::string(body.substr(open + 1, close - open - 1));
    const auto comma = body.find(',', close);
    if (comma != std::string_view::npos) {
      coding = modemStrToIntDef(trimModemLine(body.substr(comma + 1)), -1);
    }
  }
  aStatus = status;
  aText = std::move(text);
  aCoding = coding;
  return true;
}

std::string decodeUSSDText(const std::string& aText, int aCoding) {
  if (!isHexText(aText) || aText.size() % 2 != 0) {
    return aText;
  }
  if (isUCS2Coding(aCoding) && aText.size() % 4 == 0) {
    std::u16string units;
    for (std::size_t i = 0; i + 4 <= aText.size(); i += 4) {
      units.push_back(static_cast<char16_t>(std::stoul(aText.substr(i, 4), nullptr, 16)));
    }
    return utf16ToUtf8(units);
  }
  if (!isSevenBitCoding(aCoding)) {
    return aText;
  }
  const std::size_t octets = aText.size() / 2;
  std::size_t septets = octets * 8 / 7;
  // Seven spare bits at the end are filled with a CR, which is no part of the text: the last
  // septet is then the top seven bits of the last octet.
  if (octets * 8 == septets * 7 &&
      (std::stoul(aText.substr(aText.size() - 2), nullptr, 16) >> 1) == IC_GSMCARRIAGERETURN) {
    --septets;
  }
  try {
    return TSMSCODEC().PDU7BIT2ASCII(aText, 0, static_cast<int>(septets));
  } catch (const ESMSCodecError&) {
    return aText;
  }
}

bool isUSSDCode(std::string_view aCode) {
  return !aCode.empty() && aCode.size() <= IC_MAXUSSDCODE &&
         std::all_of(aCode.begin(), aCode.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+';
         });
}
