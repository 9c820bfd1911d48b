// SMS-STATUS-REPORT units as the modem hands them over ("+CDS", or read from the "SR" or "SM"
// store), written from GSM 03.40 9.2.2.3 and 9.2.3.11: the time stamps carry their zones in
// quarter hours, and the record holds them as UTC.
#include "modem/SMSCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string SC_CENTRE = "0791947101670000";    // +491710760000
const std::string SC_RECIPIENT = "0C91947111325476"; // +491711234567
const std::string SC_TAKEN = "62303121430040";       // 2026-03-13 12:34:00, zone +1 h
const std::string SC_DONE = "62303121531040";        // 2026-03-13 12:35:01, zone +1 h

std::string report(const std::string& aRecipient, const std::string& aTaken,
                   const std::string& aDone, const std::string& aStatus) {
  // Joins the centre address, "06", "2A", the recipient, the two time stamps and the status
  // octets. The cases expect 42 as the message reference, and "ff" in place of "2A" gives 255.
  return SC_CENTRE + "06" + "2A" + aRecipient + aTaken + aDone + aStatus;
}

std::string utc(const TDateTime& aTime) {
  // Calendar fields as the record holds them; since it holds UTC, the text compares directly with
  // the expected UTC strings.
  const TDateTimeParts p = aTime.decode();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return text;
}

TEST(SMSStatusReportTest, DecodesReportsWithTheirTimesInUTC) {
  struct TCase {
    const char* Name;
    std::string PDU;
    int Reference;
    std::string Recipient;
    std::string Taken;
    std::string Done;
    int Status;
    TSMSReportOutcome Outcome;
  };
  // The stamps say 12:34 in zone +1 h, so UTC is 11:34. In the -5 h case, 12:34 local time becomes
  // 17:34 UTC. Status 0 is expected as delivered, 32 as pending, and 65 and 70 as failed.
  const std::vector<TCase> cases = {
      {"delivered", report(SC_RECIPIENT, SC_TAKEN, SC_DONE, "00"), 42, "+491711234567",
       "2026-03-13 11:34:00", "2026-03-13 11:35:01", 0, sroDelivered},
      {"no centre address, lower case", "0006ff0c91947111325476" + SC_TAKEN + SC_DONE + "00", 255,
       "+491711234567", "2026-03-13 11:34:00", "2026-03-13 11:35:01", 0, sroDelivered},
      // -5 h is 20 quarters: tens digit 2 with the sign bit, "0A" on the line.
      {"zone west of Greenwich", report(SC_RECIPIENT, "6230312143000A", "6230312153100A", "20"), 42,
       "+491711234567", "2026-03-13 17:34:00", "2026-03-13 17:35:01", 32, sroPending},
      {"local time past midnight", report(SC_RECIPIENT, SC_TAKEN, "62304100030040", "41"), 42,
       "+491711234567", "2026-03-13 11:34:00", "2026-03-13 23:30:00", 65, sroFailed},
      {"national number", report("0A811032547698", SC_TAKEN, SC_DONE, "46"), 42, "0123456789",
       "2026-03-13 11:34:00", "2026-03-13 11:35:01", 70, sroFailed},
      {"parameter indicator and more after the status",
       report(SC_RECIPIENT, SC_TAKEN, SC_DONE, "00") + "0300000548656C6C6F", 42, "+491711234567",
       "2026-03-13 11:34:00", "2026-03-13 11:35:01", 0, sroDelivered},
  };
  const TSMSCODEC codec;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(TSMSCODEC::IsStatusReport(c.PDU));
    // A codec error becomes a failure of this case alone, and the loop goes on with the next one.
    try {
      const TSMSStatusReport decoded = codec.DecodeStatusReport(c.PDU);
      EXPECT_EQ(decoded.MessageReference, c.Reference);
      EXPECT_EQ(decoded.Recipient, c.Recipient);
      EXPECT_EQ(utc(decoded.ServiceCentreTime), c.Taken);
      EXPECT_EQ(utc(decoded.DischargeTime), c.Done);
      EXPECT_EQ(decoded.Status, c.Status);
      EXPECT_EQ(reportOutcome(decoded.Status), c.Outcome);
    } catch (const ESMSCodecError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(SMSStatusReportTest, OtherUnitsAndBrokenReportsAreRefused) {
  const TSMSCODEC codec;
  const std::string good = report(SC_RECIPIENT, SC_TAKEN, SC_DONE, "00");
  // Each case must throw ESMSCodecError: a unit that is not a status report, cut fields, an
  // impossible month, a zone that is not digits, a recipient that is not hex, and empty input.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a received SMS", "00040C9194711132547600001130507140908005C8309BFD06"},
      {"no status", good.substr(0, good.size() - 2)},
      {"discharge time cut", good.substr(0, good.size() - 6)},
      {"month 13", report(SC_RECIPIENT, "62313121430040", SC_DONE, "00")},
      {"zone not a number", report(SC_RECIPIENT, "623031214300F4", SC_DONE, "00")},
      {"recipient not hex", report("0C9194711132547G", SC_TAKEN, SC_DONE, "00")},
      {"empty", ""},
  };
  for (const auto& [name, pdu] : cases) {
    EXPECT_THROW(codec.DecodeStatusReport(pdu), ESMSCodecError) << name;
  }
  // The received SMS, a bare centre address and text that is not hex are each rejected by the type
  // check as well.
  EXPECT_FALSE(TSMSCODEC::IsStatusReport(cases[0].second));
  EXPECT_FALSE(TSMSCODEC::IsStatusReport("07919471"));
  EXPECT_FALSE(TSMSCODEC::IsStatusReport("xx"));
  // Every cut of a report is decoded or refused, never read beyond.
  for (std::size_t length = 0; length <= good.size(); ++length) {
    // Every prefix of a good report, from empty to whole, must decode or throw ESMSCodecError; any
    // other exception fails the test.
    try {
      (void)codec.DecodeStatusReport(good.substr(0, length));
    } catch (const ESMSCodecError&) {
    }
  }
}

} // namespace
