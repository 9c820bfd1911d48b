#include "server/Accounts.h"

#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "server/Digests.h"
#include "server/HTTPParams.h"

std::string encodeMD5(const std::string& aPassword) {
  return md5Hex(utf8ToCp1252(aPassword)); // empty when the library fails: matches no digest
}

bool accountAllows(int aType, TKVSMSSAction aAction) {
  const int bit = 1 << static_cast<int>(aAction);
  return (aType & bit) == bit;
}

bool readAccountActive(const std::string& aActive) {
  return readBooleanParam(aActive, false);
}

bool notExpired(const std::optional<TDateTime>& aExpiration) {
  return !aExpiration || NowLocal() <= *aExpiration;
}
