#pragma once

#include "firebird/FbDatabase.h"

#include <functional>

// One read-only, read-committed transaction kept open on a connection for its reads: each
// statement sees what others committed, and a read costs the server neither a transaction of
// its own nor a write at its end (nor does it hold back the collection of old record
// versions). Same threading rules as the database; the database outlives the reader.
class TFbReader {
public:
  explicit TFbReader(TFbDatabase& aDatabase);

  // Runs aWork in the reader, started when it is not. False when the connection was lost: the
  // reader has ended, and the caller connects again. Any other error of the database ends the
  // reader (the next read starts it afresh) and is raised; other exceptions leave it open.
  bool read(const std::function<void(TFbTransaction&)>& aWork);

private:
  TFbTransaction fTransaction;
};
