#pragma once

#include <string>
#include <vector>

// The text rules of the send page, pure functions the page and its tests share.

// The text an SMS of the send page carries: the memo's lines joined with CR LF between them
// (none after the last); no lines give the empty text.
std::string buildSMSMessageText(const std::vector<std::string>& aLines);

// What the page shows as the administrator types (its script writes the same text):
// "12 Zeichen, 1 SMS", with " (Unicode)" for a text that goes in UCS2 and
// " – zu lang, erlaubt sind höchstens 6 SMS" for one that needs more than aMaxParts SMS.
// Characters are counted as the administrator sees them (code points).
std::string describeSMSText(const std::string& aText, int aMaxParts);

// Why a send failed, in German, for the driver's result code of the send.
std::string sendFailureReason(int aResult);
