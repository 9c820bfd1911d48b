#pragma once

#include "queue/SendPermission.h"

#include <optional>
#include <string>

// The opt-out list and the block lists, as the rules for received SMS use them: a keyword
// puts its sender on the opt-out list or takes it off, and an SMS from a blocked sender is
// stored as blocked instead of going to an account. Numbers are compared in the form the
// commands normalise receivers to; an entry of a block list may be a prefix.
// An account of std::nullopt stands for every account (the gateway-wide list).
// Threads: any number at once; a call may block for a short database transaction.
class INumberLists : public ISendPermission {
public:
  // Puts aNumber on the opt-out list of aAccount; aHow says how it got there (the keyword
  // and the rule, the page, the API). False when it was on it already.
  virtual bool optOut(const std::string& aNumber, std::optional<int> aAccount,
                      const std::string& aHow) = 0;
  // Takes aNumber off the opt-out list of aAccount and off the list of every account. False
  // when it was on neither.
  virtual bool optIn(const std::string& aNumber, std::optional<int> aAccount) = 0;
  // Whether SMS from aSender are dropped on arrival: for aAccount (its own list and the
  // gateway-wide one), or with std::nullopt for everyone (the gateway-wide list alone).
  virtual bool isBlockedSender(const std::string& aSender, std::optional<int> aAccount) = 0;
};
