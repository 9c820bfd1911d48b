// Values typed into a list page's grid come from the browser: reading them for any column
// must neither crash nor hang, and a value read and shown reads back as the same value.
// The first byte chooses the column (with 0x20 a time stamp kept in UTC, typed in Berlin's
// time with its changes to and from summer time), the rest is the typed text.
#include "platform/Clock.h"
#include "web/FbColumnValue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) {
    return 0;
  }
  // Type codes of the system tables: smallint, integer, bigint, float, double, char,
  // varchar, timestamp, date, boolean, blob.
  static const int IC_FIELDTYPES[] = {7, 8, 16, 10, 27, 14, 37, 35, 12, 23, 261};
  const int type = IC_FIELDTYPES[aData[0] % (sizeof IC_FIELDTYPES / sizeof IC_FIELDTYPES[0])];
  static const bool SC_ZONESET = platform::setProcessTimeZone("Europe/Berlin");
  if (!SC_ZONESET) {
    std::abort(); // the system has no zone files
  }
  TFbColumnInfo column =
      describeFbColumn("C", type, aData[0] & 0x80 ? -2 : 0, 8, (aData[0] & 0x40) != 0);
  column.StoredInUTC = (aData[0] & 0x20) != 0;
  const std::string text(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  TSQLValue value;
  std::string error;
  if (!parseColumnText(column, "Spalte", text, value, error)) {
    if (error.find("„Spalte“") == std::string::npos) {
      std::abort(); // every refusal names the column
    }
    return 0;
  }
  const std::string shown = formatColumnValue(column, value);
  TSQLValue again;
  if (!parseColumnText(column, "Spalte", shown, again, error) && !shown.empty()) {
    std::abort();
  }
  if (!shown.empty() && formatColumnValue(column, again) != shown) {
    std::abort();
  }
  return 0;
}
