/*
 * Pure functions that turn raw modem text into lines, sort those lines, and read the fields of
 * specific report lines. splitModemAnswer makes the lines and trimModemLine strips them.
 * modemFinalResult and modemUnsolicitedKind decide whether a line ends an answer or arrived
 * unasked. The parse functions cut fields with splitAtComma, reportFields and numberAfter, and
 * read numbers through smallNumberField or modemStrToIntDef. The only shared data are the constant
 * prefix tables, so any function may be called from any thread in any order.
 */
#include "modem/VTSerialModemAnswers.h"

#include "common/TextEncoding.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>

namespace {

// Bytes 0x80 and above count as neither blank nor control, so UTF-8 text survives trimming.
bool isBlankOrControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

// Always gives at least one field and pays no heed to quotes: "" gives {""}, and "a,,b" gives
// {"a","","b"}. With no comma left, comma - start is huge and substr takes the rest.
std::vector<std::string_view> splitAtComma(std::string_view aText) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto comma = aText.find(',', start);
    fields.push_back(aText.substr(start, comma - start));
    if (comma == std::string_view::npos) {
      return fields;
    }
    start = comma + 1;
  }
}

constexpr int IC_SENDRESULTUNKNOWNERROR = 1;
constexpr int IC_SENDRESULTMODEMERROR = 2;

// Unsolicited result codes of GSM 07.05/07.07 and common modems, by their start; every line
// starting with "^" counts as well.
constexpr std::array<const char*, 3> IC_UNSOLICITEDWITHPDU{"+CMT:", "+CDS:", "+CBM:"};
// Each entry is matched as a prefix of the trimmed line. "+CMTI:" does not start with "+CMT:", so
// the PDU table cannot take new-message notices.
constexpr std::array<const char*, 18> IC_UNSOLICITEDPREFIXES{
    "+CMTI:", "+CDSI:", "+CBMI:", "+CRING:", "+CLIP:", "+CCWA:", "+CREG:", "+CGREG:", "+CEREG:",
    "+CGEV:", "+CUSD:", "+CIEV:", "+CPIN:",  "+CFUN:", "+QIND:", "+CSQN:", "*EMRDY",  "+PBREADY"};
constexpr std::array<const char*, 3> IC_UNSOLICITEDWORDS{"RING", "NO CARRIER", "RDY"};

// substr clamps to the text, so text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.substr(0, aPrefix.size()) == aPrefix;
}

} // namespace

// "\r\nOK\r\n" gives "" and "OK". An LF followed by CR counts as two line ends, so "a\n\rb" gives
// "a", "" and "b". Text after the last line end becomes the final line.
std::vector<std::string> splitModemAnswer(std::string_view aText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < aText.size()) {
    const char c = aText[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.emplace_back(aText.substr(start, i - start));
    i += (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  if (start < aText.size()) {
    lines.emplace_back(aText.substr(start));
  }
  return lines;
}

// The last line gets CR LF too; no lines give the empty string.
std::string joinModemAnswer(const std::vector<std::string>& aLines) {
  std::string text;
  for (const auto& line : aLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// "AT" gives "AT\r\n" and "AT\r\n" stays as it is. Text shorter than two characters always gets CR
// LF appended.
std::string withModemLineEnd(std::string_view aText) {
  std::string text(aText);
  const bool ended = text.size() >= 2 && (text.back() == '\n' || text[text.size() - 2] == '\r');
  if (!ended) {
    text += "\r\n";
  }
  return text;
}

// Only spaces and tabs may come before the sign, and nothing may follow the digits: "12 " gives
// aDefault. This is why callers trim first. Empty text and a lone sign also give aDefault.
int modemStrToIntDef(std::string_view aText, int aDefault) {
  std::size_t i = 0;
  while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t')) {
    ++i;
  }
  bool negative = false;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) {
    negative = aText[i] == '-';
    ++i;
  }
  if (i == aText.size()) {
    return aDefault;
  }
  long long value = 0;
  for (; i < aText.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(aText[i]))) {
      return aDefault;
    }
    value = value * 10 + (aText[i] - '0');
    // A bound of INT_MAX + 1 lets "-2147483648" through to INT_MIN and stops the value growing
    // before long long could overflow. "2147483648" then fails the range check on the last line.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      return aDefault;
    }
  }
  value = negative ? -value : value;
  return value < INT_MIN || value > INT_MAX ? aDefault : static_cast<int>(value);
}

std::string_view trimModemLine(std::string_view aText) {
  while (!aText.empty() && isBlankOrControl(aText.front())) {
    aText.remove_prefix(1);
  }
  while (!aText.empty() && isBlankOrControl(aText.back())) {
    aText.remove_suffix(1);
  }
  return aText;
}

bool parseCPMSReport(std::string_view aLine, int& aDefaultStorage, int& aSendStorage,
                     int& aReceiveStorage) {
  // The eight characters skip "+CPMS" and three more. For +CPMS: "SM",3,30,"SM",3,30,"SM",3,30 the
  // fields are SM", 3, 30, "SM", 3, 30, "SM", 3 and 30, so fields 2, 5 and 8 all read 30.
  const auto marker = aLine.find("+CPMS");
  if (marker == std::string_view::npos || marker + 8 > aLine.size()) {
    return false;
  }
  const auto fields = splitAtComma(aLine.substr(marker + 8));
  if (fields.size() < 9) {
    return false;
  }
  aDefaultStorage = modemStrToIntDef(fields[2], 10);
  aSendStorage = modemStrToIntDef(fields[5], 10);
  aReceiveStorage = modemStrToIntDef(fields[8], 10);
  return true;
}

namespace {

// A field of digits only (blanks around it allowed), as a number up to 99999; -1 otherwise.
int smallNumberField(std::string_view aField) {
  const std::string_view field = trimModemLine(aField);
  // The five-digit cap keeps the value far from overflow. Signs fail the digit test, so "-1" and
  // "+3" give -1 like any other bad field.
  if (field.empty() || field.size() > 5 ||
      !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  return modemStrToIntDef(field, -1);
}

// The comma-separated fields after "<aPrefix>:" at the start of the trimmed line; none when
// the line does not start so.
std::vector<std::string_view> reportFields(std::string_view aLine, std::string_view aPrefix) {
  const std::string_view line = trimModemLine(aLine);
  // The colon must follow the prefix directly, so "+CSQN: 1" is no "+CSQ" report. "+CSQ: 21,99"
  // gives " 21" and "99".
  if (!startsWith(line, aPrefix) || line.size() <= aPrefix.size() || line[aPrefix.size()] != ':') {
    return {};
  }
  return splitAtComma(line.substr(aPrefix.size() + 1));
}

} // namespace

bool parseCPMSUsage(std::string_view aLine, int& aUsed, int& aTotal) {
  auto fields = reportFields(aLine, "+CPMS");
  // For +CPMS: "SM",3,30,... the quoted field is dropped, leaving 3 and 30 as used and total.
  if (!fields.empty() && trimModemLine(fields[0]).substr(0, 1) == "\"") {
    fields.erase(fields.begin()); // the storage's name of the AT+CPMS? form
  }
  if (fields.size() < 2) {
    return false;
  }
  const int used = smallNumberField(fields[0]);
  const int total = smallNumberField(fields[1]);
  if (used < 0 || total < 0) {
    return false;
  }
  aUsed = used;
  aTotal = total;
  return true;
}

bool parseCSQReport(std::string_view aLine, int& aRssi, int& aBitErrorRate) {
  const auto fields = reportFields(aLine, "+CSQ");
  if (fields.size() != 2) {
    return false;
  }
  const int rssi = smallNumberField(fields[0]);
  const int ber = smallNumberField(fields[1]);
  if (rssi < 0 || ber < 0) {
    return false;
  }
  aRssi = rssi;
  aBitErrorRate = ber;
  return true;
}

bool parseCREGReport(std::string_view aLine, int& aStatus) {
  const auto fields = reportFields(aLine, "+CREG");
  // "<stat>" alone (unsolicited) or "<n>,<stat>[,<lac>,<ci>[,<AcT>]]" (the query's answer).
  if (fields.empty() || fields.size() == 3) {
    return false;
  }
  const int status = smallNumberField(fields.size() == 1 ? fields[0] : fields[1]);
  if (status < 0 || (fields.size() > 1 && smallNumberField(fields[0]) < 0)) {
    return false;
  }
  aStatus = status;
  return true;
}

namespace {

// The operator's name as the dashboard and the status may show it: valid UTF-8 (stray bytes
// read as Latin-1), control characters out, blanks around it trimmed, cut to IC_COPSNAMEMAX.
std::string cleanOperatorName(std::string_view aName) {
  std::u32string name;
  for (const char32_t c : utf8ToCodePoints(aName)) {
    // This drops C0 controls, DEL and the C1 range 0x80–0x9F, tabs included, so only plain spaces
    // remain to be trimmed. The cut counts code points, not bytes.
    if (c >= 0x20 && !(c >= 0x7F && c < 0xA0)) {
      name.push_back(c);
    }
  }
  const auto first = name.find_first_not_of(U' ');
  const auto last = name.find_last_not_of(U' ');
  if (first == std::u32string::npos) {
    return {};
  }
  name = name.substr(first, std::min<std::size_t>(last - first + 1, IC_COPSNAMEMAX));
  return codePointsToUtf8(name);
}

} // namespace

bool parseCOPSReport(std::string_view aLine, TCOPSReport& aReport) {
  const std::string_view line = trimModemLine(aLine);
  constexpr std::string_view prefix = "+COPS:";
  if (!startsWith(line, prefix)) {
    return false;
  }
  std::string_view rest = line.substr(prefix.size());
  // The name may be quoted and hold commas: mode and format come first, the name is taken
  // as a whole, and only the access technology may follow it.
  auto comma = rest.find(',');
  TCOPSReport report;
  // "+COPS: 0" stops after this field with Mode 0 and the other members at their defaults. The
  // test answer fails here, because "(2" is not a number.
  report.Mode = smallNumberField(rest.substr(0, comma));
  if (report.Mode < 0) {
    return false;
  }
  if (comma == std::string_view::npos) {
    aReport = report;
    return true;
  }
  rest.remove_prefix(comma + 1);
  comma = rest.find(',');
  report.Format = smallNumberField(rest.substr(0, comma));
  if (report.Format < 0 || report.Format > 2) {
    return false;
  }
  // When no comma follows the format, the name is empty: "+COPS: 0,0" gives Mode 0, Format 0 and
  // an empty Operator.
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  rest = trimModemLine(rest);
  std::string_view name;
  if (startsWith(rest, "\"")) {
    // The name runs to the next quote and keeps any commas inside it; after the closing quote only
    // the end of the line or a comma may follow.
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) {
      return false;
    }
    name = rest.substr(1, close - 1);
    rest = trimModemLine(rest.substr(close + 1));
    if (!rest.empty() && rest.front() != ',') {
      return false;
    }
  } else {
    comma = rest.find(',');
    name = rest.substr(0, comma);
    // rest keeps the comma, so both branches leave rest either empty or starting with ','. A
    // trailing comma with nothing after it gives -1 below and rejects the line.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma);
    if (name.find('"') != std::string_view::npos) {
      return false;
    }
  }
  if (!rest.empty()) {
    report.AccessTechnology = smallNumberField(rest.substr(1));
    if (report.AccessTechnology < 0) {
      return false;
    }
  }
  report.Operator = cleanOperatorName(name);
  aReport = std::move(report);
  return true;
}

TCMGLHeader parseCMGLHeader(std::string_view aLine) {
  TCMGLHeader header;
  const auto marker = aLine.find("+CMGL");
  if (marker == std::string_view::npos) {
    return header;
  }
  // Skips "+CMGL:"; std::min keeps the start within the line. splitAtComma always gives a field 0.
  // "1,0,,23" takes Length from field 3, and "3,0,23" takes it from field 2. A leading blank is
  // fine, but a trailing one gives -1.
  const auto fields = splitAtComma(aLine.substr(std::min(marker + 6, aLine.size())));
  header.Index = modemStrToIntDef(fields[0], -1);
  if (fields.size() > 1) {
    header.State = modemStrToIntDef(fields[1], -1);
  }
  if (fields.size() > 3) {
    header.Length = modemStrToIntDef(fields[3], -1);
  } else if (fields.size() > 2) {
    header.Length = modemStrToIntDef(fields[2], -1);
  }
  return header;
}

int modemSendResult(std::string_view aLine) {
  // "+CMGS" anywhere means success, before any ERROR is checked. "ERROR 500" leaves " 500", which
  // reads as 500. "+CMS ERROR: 500" leaves ": 500", which is no number and gives 2; an empty line
  // gives 1.
  if (aLine.find("+CMGS") != std::string_view::npos) {
    return 0;
  }
  const auto error = aLine.find("ERROR");
  if (error == std::string_view::npos) {
    return IC_SENDRESULTUNKNOWNERROR;
  }
  // A modem's own error number is positive; "ERROR 0" must not read as success.
  const int number = modemStrToIntDef(aLine.substr(error + 5), IC_SENDRESULTMODEMERROR);
  return number > 0 ? number : IC_SENDRESULTMODEMERROR;
}

std::vector<TCMGLEntry> parseCMGLListing(const std::vector<std::string>& aLines) {
  std::vector<TCMGLEntry> entries;
  TCMGLHeader header;
  // A header closes on its first PDU, so further hex lines are skipped. A new header replaces one
  // still waiting for its PDU.
  bool headerOpen = false;
  for (const auto& line : aLines) {
    if (line.find("+CMGL") != std::string::npos) {
      header = parseCMGLHeader(line);
      headerOpen = true;
    } else if (headerOpen && isModemHexLine(trimModemLine(line))) {
      entries.push_back({header, std::string(trimModemLine(line))});
      headerOpen = false;
    }
  }
  return entries;
}

bool parseCMGRHeader(std::string_view aLine, TCMGLHeader& aHeader) {
  const std::string_view line = trimModemLine(aLine);
  if (!startsWith(line, "+CMGR:")) {
    return false;
  }
  const auto fields = splitAtComma(line.substr(6));
  // The header is reset first, so Index is -1 and a single field leaves Length -1. "+CMGR: 1,,24"
  // gives State 1 and Length 24 from the last field.
  aHeader = TCMGLHeader();
  aHeader.State = modemStrToIntDef(fields[0], -1);
  if (fields.size() > 1) {
    aHeader.Length = modemStrToIntDef(fields.back(), -1);
  }
  return true;
}

bool isModemHexLine(std::string_view aLine) {
  // Nothing is trimmed here, so a blank or CR makes the line fail; callers pass trimmed text.
  if (aLine.size() < 2 || aLine.size() % 2 != 0) {
    return false;
  }
  return std::all_of(aLine.begin(), aLine.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

TModemFinalKind modemFinalResult(std::string_view aLine) {
  const std::string_view line = trimModemLine(aLine);
  if (line == "OK") {
    return mfOK;
  }
  // The "ERROR" prefix also covers "ERROR 500"; the other endings must match the trimmed line
  // exactly.
  if (startsWith(line, "ERROR") || startsWith(line, "+CMS ERROR") ||
      startsWith(line, "+CME ERROR") || line == "COMMAND NOT SUPPORT") {
    return mfError;
  }
  return mfNone;
}

TModemUnsolicitedKind modemUnsolicitedKind(std::string_view aLine,
                                           std::string_view aExpectedPrefix) {
  const std::string_view line = trimModemLine(aLine);
  // A line with the expected prefix is an answer even when a table lists it: "+CPIN: READY" with
  // prefix "+CPIN" gives muNone. Carriers of a PDU are checked first. The words must match the
  // whole line, so "RINGING" is none.
  if (line.empty() || (!aExpectedPrefix.empty() && startsWith(line, aExpectedPrefix))) {
    return muNone;
  }
  for (const char* prefix : IC_UNSOLICITEDWITHPDU) {
    if (startsWith(line, prefix)) {
      return muWithPdu;
    }
  }
  if (line.front() == '^') {
    return muPlain;
  }
  for (const char* prefix : IC_UNSOLICITEDPREFIXES) {
    if (startsWith(line, prefix)) {
      return muPlain;
    }
  }
  for (const char* word : IC_UNSOLICITEDWORDS) {
    if (line == word) {
      return muPlain;
    }
  }
  return muNone;
}

bool isModemPrompt(std::string_view aPartialLine) {
  return trimModemLine(aPartialLine) == ">";
}

bool modemNeedsStartup(std::string_view aLine) {
  const std::string_view line = trimModemLine(aLine);
  // The matches are exact after trimming: "+CME ERROR: 110" does not count as "+CME ERROR: 11".
  return line == "RDY" || startsWith(line, "^SYSSTART") || line == "+CPIN: SIM PIN" ||
         line == "+CMS ERROR: 311" || line == "+CME ERROR: 11" ||
         line == "+CME ERROR: SIM PIN required";
}

bool parseCMTINotice(std::string_view aLine, std::string& aMemory, int& aIndex) {
  const std::string_view line = trimModemLine(aLine);
  if (!startsWith(line, "+CMTI:")) {
    return false;
  }
  const auto fields = splitAtComma(line.substr(6));
  if (fields.size() < 2) {
    return false;
  }
  const int index = modemStrToIntDef(fields[1], -1);
  if (index < 0) {
    return false;
  }
  std::string_view memory = trimModemLine(fields[0]);
  // Quotes are removed only when both ends have one: "+CMTI: "SM",3" gives SM and 3.
  if (memory.size() >= 2 && memory.front() == '"' && memory.back() == '"') {
    memory = memory.substr(1, memory.size() - 2);
  }
  aMemory = std::string(memory);
  aIndex = index;
  return true;
}

int parseCMTLength(std::string_view aLine) {
  const std::string_view line = trimModemLine(aLine);
  if (!startsWith(line, "+CMT:")) {
    return -1;
  }
  // "+CMT: ,24" gives the fields "" and " 24" and so 24; "+CMT:" alone gives one empty field and
  // -1.
  return modemStrToIntDef(trimModemLine(splitAtComma(line.substr(5)).back()), -1);
}

std::vector<std::vector<int>> parseModemValueGroups(std::string_view aText) {
  constexpr std::size_t IC_MAXGROUPVALUES = 256;
  std::vector<std::vector<int>> groups;
  std::size_t i = 0;
  while (i < aText.size()) {
    // Blanks and commas between groups are skipped. A "(" with no ")" ends the parse, and the rest
    // of the text is lost.
    while (i < aText.size() && (aText[i] == ' ' || aText[i] == ',')) {
      ++i;
    }
    if (i == aText.size()) {
      break;
    }
    std::string_view group;
    if (aText[i] == '(') {
      const auto close = aText.find(')', i);
      if (close == std::string_view::npos) {
        break;
      }
      group = aText.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const auto comma = aText.find(',', i);
      group = aText.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
      i = comma == std::string_view::npos ? aText.size() : comma;
    }
    std::vector<int> values;
    for (const auto item : splitAtComma(group)) {
      // "a-b" is a range and a single number stands for itself. A reversed range like "3-1", a bad
      // or negative low end, or a bad high end (-1) adds nothing. The long long counter keeps ++v
      // from overflowing when high is INT_MAX.
      const auto dash = item.find('-');
      const int low = modemStrToIntDef(item.substr(0, dash), -1);
      const int high =
          dash == std::string_view::npos ? low : modemStrToIntDef(item.substr(dash + 1), -1);
      // The 256-value cap counts across all items of the group, not per item.
      for (long long v = low; v >= 0 && v <= high && values.size() < IC_MAXGROUPVALUES; ++v) {
        values.push_back(static_cast<int>(v));
      }
    }
    groups.push_back(std::move(values));
  }
  return groups;
}

namespace {

// The non-negative number after aPrefix at the start of the trimmed line, up to a comma or
// the end; -1 when there is none.
int numberAfter(std::string_view aLine, std::string_view aPrefix) {
  const std::string_view line = trimModemLine(aLine);
  if (line.substr(0, aPrefix.size()) != aPrefix) {
    return -1;
  }
  std::string_view rest = line.substr(aPrefix.size());
  // Only the text before the first comma counts: "+CMGS: 12,"..."" gives 12. Trailing blanks are
  // trimmed, and the sign check rejects "+5" and "-5", which modemStrToIntDef would accept.
  rest = rest.substr(0, rest.find(','));
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
    rest.remove_suffix(1);
  }
  const int number = modemStrToIntDef(rest, -1);
  return rest.find_first_of("+-") == std::string_view::npos ? number : -1;
}

} // namespace

int parseCMGSReference(std::string_view aLine) {
  const int reference = numberAfter(aLine, "+CMGS:");
  // A reference above 255 gives -1, like a missing one.
  return reference <= 255 ? reference : -1;
}

int parseCMSError(std::string_view aLine) {
  return numberAfter(aLine, "+CMS ERROR:");
}
