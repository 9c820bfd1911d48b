// The probe's rules, each with its examples in one table: text in, text out.
#include "modem/VTModemCapabilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts the separator between items but not before the first, so {"MT","SM"} with " " gives "MT SM"
// and an empty list gives "".
std::string joined(const std::vector<std::string>& aItems, const char* aSeparator = " ") {
  std::string text;
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    text += (i == 0 ? "" : aSeparator) + aItems[i];
  }
  return text;
}

// Routes a rule name to the function under test and renders its result as one string, so every
// rule's examples fit the same text comparison. A name matching no branch returns "unknown rule",
// which no expected value equals, so a misspelt rule fails its row.
std::string applyRule(const std::string& aRule, const std::string& aInput) {
  if (aRule == "stores") {
    std::string text;
    // Each offered group becomes a parenthesised comma list, so three groups give
    // "(SM,ME,MT)(SM,ME,MT)(SM,ME,MT)". An answer with no groups, such as "OK" or the plain
    // "+CPMS: \"SM\",1,10", yields "".
    for (const auto& group : parseStoreOffer(aInput)) {
      text += "(" + joined(group, ",") + ")";
    }
    return text;
  }
  if (aRule == "read") {
    // The chosen stores come back in the order they are to be read, not the offered order: the
    // usual offer gives "MT SM ME".
    return joined(chooseReadStores(parseStoreOffer(aInput)));
  }
  if (aRule == "select") { // "<store>|<offer>"
    // The store is everything before the first bar and the offer everything after it. In "MT|" the
    // offer is empty, and the table expects that store repeated in all three places.
    const auto bar = aInput.find('|');
    return storeSelectCommand(aInput.substr(0, bar), parseStoreOffer(aInput.substr(bar + 1)));
  }
  if (aRule == "notices") {
    // Candidates are split by "; " because each candidate already contains commas, such as
    // "2,1,0,2,0".
    return joined(noticeSettingCandidates(aInput), "; ");
  }
  if (aRule == "reports") {
    // The report kind is followed by " forwarded" only when forwardsMessages holds, so "2,2,0,1,0"
    // gives "+CDS forwarded" and "2,1" gives "".
    return statusReportsOf(aInput) + (forwardsMessages(aInput) ? " forwarded" : "");
  }
  if (aRule == "direct") {
    return directNoticeSetting(aInput);
  }
  if (aRule == "services") {
    std::string text;
    for (const int service : parseMessageServiceOffer(aInput)) {
      // No comma goes before the first service because text is still empty then. A range such as
      // "(0-1)" is expected to come out expanded as "0,1".
      text += (text.empty() ? "" : ",") + std::to_string(service);
    }
    return text;
  }
  if (aRule == "late") {
    return isAcknowledgementNotExpected(aInput) ? "yes" : "no";
  }
  if (aRule == "class") {
    // The class is printed as a number. The rows expect -1 when the PDU names no class, is cut
    // short or is not hex.
    return std::to_string(deliverMessageClass(aInput));
  }
  if (aRule == "csms") {
    return std::to_string(parseMessageService(aInput));
  }
  if (aRule == "cscs") {
    return joined(parseCharacterSets(aInput), ",");
  }
  if (aRule == "cfun") {
    return offersRestart(aInput) ? "yes" : "no";
  }
  if (aRule == "sim") {
    // parseSimState's result indexes this array directly, so the names must stay in the order of
    // the values it returns, and that result must lie in 0 to 4. The rows show "+CREG: 1" landing
    // on "unknown" and a PH-SIM PIN on "other".
    static const char* const SC_SIMSTATES[] = {"unknown", "ready", "pin", "puk", "other"};
    return SC_SIMSTATES[parseSimState(aInput)];
  }
  if (aRule == "attempts") {
    // The count is printed as returned. The rows expect -1 for a PUK line, a READY line and an
    // unreadable count.
    return std::to_string(parsePinAttempts(aInput));
  }
  if (aRule == "pin") {
    return isValidPin(aInput) ? "yes" : "no";
  }
  if (aRule == "busy") {
    return isSimBusyError(aInput) ? "yes" : "no";
  }
  if (aRule == "full") {
    return isStoreFullSign(aInput) ? "yes" : "no";
  }
  if (aRule == "cdsi") {
    std::string store;
    // store and index are printed only when the parse succeeds, so their starting values never
    // show. A failed parse yields "no".
    int index = -1;
    return parseCDSINotice(aInput, store, index) ? store + "," + std::to_string(index) : "no";
  }
  if (aRule == "cusd") {
    // The three parts are joined with bars. The "+CUSD: 2" row expects "2||-1", that is an empty
    // text and a coding of -1 when only the status is given.
    int status = -1;
    std::string text;
    int coding = -1;
    return parseUSSDAnswer(aInput, status, text, coding)
               ? std::to_string(status) + "|" + text + "|" + std::to_string(coding)
               : "no";
  }
  if (aRule == "ussd") { // "<coding>|<text>"
    // The coding is taken from before the bar with std::stoi, which throws on a non-number. The
    // text after the bar is decoded under that coding.
    const auto bar = aInput.find('|');
    return decodeUSSDText(aInput.substr(bar + 1), std::stoi(aInput.substr(0, bar)));
  }
  if (aRule == "code") {
    return isUSSDCode(aInput) ? "yes" : "no";
  }
  return "unknown rule";
}

// Runs every example row through applyRule and compares the text it produces with the expected
// text.
TEST(VTModemCapabilitiesTest, TheRulesGiveTheirExamples) {
  // Rule names an applyRule branch; Input and Expected are the text in and the text out.
  struct TRow {
    const char* Rule;
    std::string Input;
    std::string Expected;
  };
  // A typical CPMS test answer offering SM, ME and MT in all three groups, shared by the stores,
  // read and select rows.
  const std::string usual =
      "+CPMS: (\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\")";
  // An empty Expected means the function is expected to find nothing. For notices the order of the
  // candidates is itself checked, so the preferred setting must come first.
  const TRow rows[] = {
      {"stores", usual, "(SM,ME,MT)(SM,ME,MT)(SM,ME,MT)"},
      {"stores", "+CPMS: (\"ME\",\"SM\",\"SR\"),(\"ME\",\"SM\"),(\"ME\")", "(ME,SM,SR)(ME,SM)(ME)"},
      {"stores", "+CPMS: \"SM\",1,10", ""},
      {"stores", "OK", ""},
      {"read", usual, "MT SM ME"},
      {"read", "+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")", "SM ME"},
      {"read", "+CPMS: (\"SM\",\"ME\",\"SR\"),(\"SM\"),(\"ME\")", "ME"},
      {"read", "+CPMS: (\"SM\"),(\"SM\"),(\"BM\")", "SM"}, // reads what it can
      {"read", "ERROR", "MT SM ME"},                       // no offer: try each
      {"select", "SM|" + usual, "AT+CPMS=\"SM\",\"SM\",\"SM\""},
      {"select", "ME|+CPMS: (\"SM\",\"ME\",\"SR\"),(\"SM\"),(\"ME\")",
       "AT+CPMS=\"ME\",\"SM\",\"ME\""},
      {"select", "MT|", "AT+CPMS=\"MT\",\"MT\",\"MT\""},
      {"notices", "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)",
       "2,1,0,2,0; 2,1,0,1,0; 2,1,0,0,0; 1,1,0,2,0; 1,1,0,1,0; 1,1,0,0,0; 2,2,0,2,0; 2,2,0,1,0"},
      {"notices", "+CNMI: (0,1),(0,2),(0),(0),(0)", "1,2,0,0,0"},
      {"notices", "+CNMI: (1,2),(0,1),(0),(0,1),(0)", "2,1,0,1,0; 2,1,0,0,0; 1,1,0,1,0; 1,1,0,0,0"},
      {"notices", "+CNMI: (0-3),(1),(2),(1),(1)", "2,1,2,1,1; 1,1,2,1,1; 3,1,2,1,1"},
      {"notices", "+CNMI: (3),(0-3)", "3,1; 3,2; 3,3"},
      {"notices", "+CNMI: (0),(0-3),(0),(0),(0)", ""},
      {"notices", "+CNMI: (0-2),(0),(0),(0),(0)", ""},
      {"notices", "+CNMI: (0-2)", ""},
      {"notices", "OK", ""},
      {"direct", "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)", "2,2,0,1,0"},
      {"direct", "+CNMI: (1),(0,2),(0),(0,2),(0)", "1,2,0,2,0"}, // reports stored
      {"direct", "+CNMI: (1,2),(0-2),(0),(0),(0)", "2,2,0,0,0"}, // no reports
      {"direct", "+CNMI: (3),(2)", "3,2"},
      {"direct", "+CNMI: (0-2),(0,1,3),(0),(0-2),(0)", ""}, // no mt 2
      {"direct", "+CNMI: (0),(0-3),(0),(0),(0)", ""},       // no mode that passes anything on
      {"direct", "OK", ""},
      {"late", "+CMS ERROR: 340", "yes"},
      {"late", "+CMS ERROR: 500", "no"},
      {"late", "OK", "no"},
      {"services", "+CSMS: (0,1)", "0,1"},
      {"services", "+CSMS: (0-1)", "0,1"},
      {"services", "+CSMS: (0)", "0"},
      {"services", "+CSMS: 1,1,1,1", ""}, // the answer to AT+CSMS?, not to the test
      {"services", "ERROR", ""},
      {"class",
       "0004"
       "0C91947111325476"
       "00"
       "12"
       "11305071409080"
       "05C8309BFD06",
       "2"},
      {"class",
       "0791947101670000"
       "04"
       "0C91947111325476"
       "00"
       "F2"
       "113050714090",
       "2"},
      {"class", "00040C9194711132547600001130507140908005C8309BFD06", "-1"}, // none named
      {"class",
       "0004"
       "0C91947111325476"
       "00"
       "10"
       "1130",
       "0"},
      {"class",
       "0004"
       "0D91947111325476F7"
       "00"
       "13",
       "3"}, // odd digit count
      {"class",
       "0004"
       "0C919471113254",
       "-1"}, // cut before the scheme
      {"class", "zz", "-1"},
      {"class", "", "-1"},
      {"reports", "2,1,0,2,0", "+CDSI"},
      {"reports", "2,2,0,1,0", "+CDS forwarded"},
      {"reports", "2,1", ""},
      {"csms", "+CSMS: 1,1,1,1", "1"},
      {"csms", "+CSMS: 0,1,1,1", "0"},
      {"csms", "+CSMS: x", "-1"},
      {"cscs", "+CSCS: (\"GSM\",\"IRA\",\"UCS2\")", "GSM,IRA,UCS2"},
      {"cscs", "+CSCS: \"IRA\",\"GSM\"", "IRA,GSM"},
      {"cfun", "+CFUN: (0,1,4),(0-1)", "yes"},
      {"cfun", "+CFUN: (0,1,4),(0)", "no"},
      {"cfun", "+CFUN: (0,1)", "no"},
      {"sim", "+CPIN: READY", "ready"},
      {"sim", "+CPIN: SIM PIN", "pin"},
      {"sim", "+CPIN: \"SIM PUK\"", "puk"},
      {"sim", "+CPIN: PH-SIM PIN", "other"},
      {"sim", "+CREG: 1", "unknown"},
      {"attempts", "+CPINR: SIM PIN,3,3", "3"},
      {"attempts", "+CPINR: \"SIM PIN\",1,3", "1"},
      {"attempts", "+CPINR: SIM PUK,10,10", "-1"},
      {"attempts", "^CPIN: SIM PIN,3,10,2,10,3", "2"},
      {"attempts", "^CPIN: READY,,10,3,10,3", "-1"},
      {"attempts", "+CPINR: SIM PIN,x,3", "-1"},
      {"pin", "1234", "yes"},
      {"pin", "12345678", "yes"},
      {"pin", "123", "no"},
      {"pin", "123456789", "no"},
      {"pin", "12a4", "no"},
      {"pin", "1234\r\nAT+CFUN=0", "no"},
      {"busy", "+CME ERROR: 14", "yes"},
      {"busy", "+CMS ERROR: 302", "yes"},
      {"busy", "+CMS ERROR: 314", "yes"},
      {"busy", "+CMS ERROR: 500", "no"},
      {"busy", "ERROR", "no"},
      {"full", "+CMS ERROR: 322", "yes"},
      {"full", "^SMMEMFULL: \"SM\"", "yes"},
      {"full", "+CMS ERROR: 321", "no"},
      {"cdsi", "+CDSI: \"SR\",3", "SR,3"},
      {"cdsi", "+CDSI: \"SM\",0", "SM,0"},
      {"cdsi", "+CDSI: \"SR\"", "no"},
      {"cdsi", "+CMTI: \"SM\",3", "no"},
      {"cusd", "+CUSD: 0,\"Guthaben: 1,50 EUR\",15", "0|Guthaben: 1,50 EUR|15"},
      {"cusd", "+CUSD: 2", "2||-1"},
      {"cusd", "+CUSD: 1,\"Say \"yes\"\",72", "1|Say \"yes\"|72"},
      {"cusd", "+CUSD: x", "no"},
      {"ussd", "15|C8329BFD06", "Hello"},
      {"ussd", "15|Guthaben 5 EUR", "Guthaben 5 EUR"},
      {"ussd", "15|C3F79C0E", "Cost"},
      {"ussd", "72|0048006900210436", "Hi!\xD0\xB6"},
      {"ussd", "0|31D98C56B3DD1A", "1234567"}, // seven septets and a CR in the spare bits
      {"ussd", "68|C8329BFD06", "C8329BFD06"}, // 8-bit data stays as it came
      {"code", "*100#", "yes"},
      {"code", "*101*1*0170123456#", "yes"},
      {"code", "", "no"},
      {"code", "*100#\r\nAT+CFUN=0", "no"},
      {"code", std::string(161, '1'), "no"},
  };
  // EXPECT_EQ rather than ASSERT keeps the loop going, so every failing row is reported, each
  // tagged with its rule and quoted input.
  for (const auto& row : rows) {
    EXPECT_EQ(applyRule(row.Rule, row.Input), row.Expected)
        << row.Rule << " \"" << row.Input << "\"";
  }
}

} // namespace
