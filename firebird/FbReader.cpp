/*
 * Runs work in one read-only transaction that stays open between calls. read starts the
 * transaction when needed. On a database error it rolls the transaction back, returns false for a
 * lost connection and raises any other error again.
 */
#include "firebird/FbReader.h"

#include "firebird/FbError.h"

TFbReader::TFbReader(TFbDatabase& aDatabase) : fTransaction(&aDatabase) {
  fTransaction.setReadOnly(true);
}

bool TFbReader::read(const std::function<void(TFbTransaction&)>& aWork) {
  try {
    if (!fTransaction.inTransaction()) {
      fTransaction.startTransaction();
    }
    aWork(fTransaction);
    return true;
  } catch (const EFbError& e) {
    if (fTransaction.inTransaction()) {
      try {
        fTransaction.rollback();
      } catch (const std::exception&) {
        // the connection may be gone; the transaction ends with it
      }
    }
    if (!e.isConnectionLost()) {
      throw;
    }
    return false;
  }
}
