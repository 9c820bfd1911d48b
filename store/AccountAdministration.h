#pragma once

#include "common/DateTime.h"
#include "store/BizDatabase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the accounts page needs of the core beyond the account operations: the accounts with
// their type and state, and the number patterns of an account. All work on the core's main
// connection under its database lock (taken here) and report false, with the "call of ...
// while db is not connected" warning, when the database is not connected; statement errors
// raise EFbError. Reads start the main transaction afresh, so that they see the changes
// other sessions committed; writes are committed at once.

// One account as the accounts page lists it.
struct TAccountSummary {
  int AccountID = 0;
  std::string Name;
  int Type = 0;
  bool Active = false;
  std::optional<TDateTime> Expiration;

  // Active and not past its expiration date, as the account check of the commands sees it.
  bool isUsable() const;
  // An administration account that can log on to the pages now.
  bool isActiveAdministrator() const;
};

// Every account, in the order of their IDs.
bool retrieveAccountSummaries(TBizDatabase& aDatabase, std::vector<TAccountSummary>& aAccounts);

// Which patterns: those of the numbers an account may send to (SMSSERVER_OUTPATTERNS) or of
// the senders whose SMS it receives (SMSSERVER_INPATTERNS).
enum TPatternKind { pkSend, pkReceive };

struct TAccountPattern {
  std::int64_t ID = 0;
  std::string Pattern; // "" for an empty or NULL pattern, which matches every number
};

// The patterns of one account, in the order of their IDs.
bool retrieveAccountPatterns(TBizDatabase& aDatabase, int aAccountID, TPatternKind aKind,
                             std::vector<TAccountPattern>& aPatterns);
// A new pattern; its key comes from the table's generator (made at connect).
bool addAccountPattern(TBizDatabase& aDatabase, int aAccountID, TPatternKind aKind,
                       const std::string& aPattern);
// Change and removal of a pattern of that account; false when it has no such pattern.
bool changeAccountPattern(TBizDatabase& aDatabase, int aAccountID, TPatternKind aKind,
                          std::int64_t aPatternID, const std::string& aPattern);
bool deleteAccountPattern(TBizDatabase& aDatabase, int aAccountID, TPatternKind aKind,
                          std::int64_t aPatternID);
