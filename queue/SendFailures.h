#pragma once

#include "modem/VTSMSManager.h"

#include <chrono>
#include <string>
#include <vector>

// What a failed send means for the message: whether trying again can help. Pure.

enum TSendFailureClass {
  sfTemporary, // the network, the modem or the SIM could not take it now: try again later
  sfPermanent, // this SMS will never go (unassigned or barred number, invalid PDU): give up
  sfUncertain, // the PDU reached the modem and no answer came: the network may have it
};

struct TSendFailure {
  TSendFailureClass Class = sfTemporary;
  int Code = 0;     // the "+CMS ERROR" number when the modem gave one, else the driver's result
  std::string Text; // "+CMS ERROR: 1 (unassigned number)", "no prompt from the modem", ...
};

// The class of a "+CMS ERROR: <n>" number, from the table in SendFailures.cpp; numbers not
// in it count as temporary, so that an unknown cause costs retries, never the message.
TSendFailureClass cmsErrorClass(int aCode);
// The cause's name in the standards ("unassigned (unallocated) number"); "" when unknown.
std::string cmsErrorName(int aCode);

// What a submit that did not succeed (Result not 0) means. Uncertain: handed over without a
// final answer. Otherwise by the "+CMS ERROR" number, or by the number of an "ERROR <n>"
// answer; every other failure (no prompt, no modem, the modem restarting, "+CME ERROR", a
// plain "ERROR") is temporary.
TSendFailure classifySendFailure(const TSMSSubmitResult& aResult);

// The pauses between the attempts of a message the gateway owns: 10 s, 30 s, 1 min, 5 min,
// then 15 min for every further one.
std::vector<std::chrono::milliseconds> defaultRetryPauses();
// The pause after aFailedAttempts failed attempts (1 after the first): the pause of that
// number in aPauses, the last one for all beyond. 0 for an empty list.
std::chrono::milliseconds retryPause(const std::vector<std::chrono::milliseconds>& aPauses,
                                     int aFailedAttempts);

// A failure's text (TSendFailure::Text, as the queue keeps it) in German words for the pages:
// "+CMS ERROR: 1 (unassigned number)" -> "Nummer nicht vergeben (Fehler 1)", a cause without
// words of its own by its class ("vom Netz endgültig abgelehnt (Fehler 97)"), the sender's
// own texts in theirs; any other text as it is, "" for none.
std::string sendFailureWords(int aCode, const std::string& aText);

// The name of a TP-ST value of a status report ("no response from SME"); "" when unknown.
std::string reportStatusName(int aStatus);
