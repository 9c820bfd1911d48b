/*
 * Wraps one Firebird attachment and the transactions on it through the client library's OO API.
 * Transactions and statements register raw pointers with their database. This lets close free the
 * statements and roll back the transactions before it detaches, and lets the destructor clear each
 * transaction's back pointer. Parameter blocks are built with IXpbBuilder: the database's block
 * from its "name=value" lines, a transaction's block from its read-only and lock-timeout settings.
 * Ending a transaction first closes the cursors registered with it.
 */
#include "firebird/FbDatabase.h"

#include "firebird/FbApi.h"
#include "firebird/FbStatement.h"

#include <algorithm>

namespace {

// The parameter-block tag of a connection parameter name.
unsigned char dpbTag(const std::string& aName) {
  // Any name other than these four throws, so open fails on an unknown parameter line.
  if (aName == "user_name") {
    return isc_dpb_user_name;
  }
  if (aName == "password") {
    return isc_dpb_password;
  }
  if (aName == "sql_role_name") {
    return isc_dpb_sql_role_name;
  }
  if (aName == "lc_ctype") {
    return isc_dpb_lc_ctype;
  }
  throw EFbError("unknown connection parameter \"" + aName + "\"");
}

// Releases a parameter-block builder on every way out.
struct TXpbBuilderHolder {
  Firebird::IXpbBuilder* Builder;
  // Dispose runs when throwIfFailed throws as well as on a normal return.
  ~TXpbBuilderHolder() { Builder->dispose(); }
};

} // namespace

TFbDatabase::~TFbDatabase() {
  try {
    // close drops the handle even when it throws, so swallowing the error leaves no attachment
    // behind.
    close();
  } catch (const EFbError&) {
    // The handle is released in any case; there is nobody left to report to.
  }
  // Linked transactions outlive the database; clearing their pointer keeps their destructors from
  // calling back into this object.
  for (TFbTransaction* transaction : fTransactions) {
    transaction->fDatabase = nullptr;
  }
}

void TFbDatabase::open() {
  if (connected()) {
    close();
  }
  fb::TStatus status;
  TXpbBuilderHolder dpb{
      fb::util()->getXpbBuilder(status.get(), Firebird::IXpbBuilder::DPB, nullptr, 0)};
  status.throwIfFailed();
  // A line without '=' gives the whole line as the name and an empty value; "lc_ctype=UTF8" gives
  // isc_dpb_lc_ctype and "UTF8".
  for (const std::string& line : fParams) {
    const std::size_t equals = line.find('=');
    const std::string name = line.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    dpb.Builder->insertString(status.get(), dpbTag(name), value.c_str());
    status.throwIfFailed();
  }
  const unsigned length = dpb.Builder->getBufferLength(status.get());
  const unsigned char* buffer = dpb.Builder->getBuffer(status.get());
  status.throwIfFailed();
  Firebird::IProvider* provider = fb::master()->getDispatcher();
  Firebird::IAttachment* attachment =
      provider->attachDatabase(status.get(), fDatabaseName.c_str(), length, buffer);
  // The provider is released before the status check, so a failed attach does not leak the
  // dispatcher reference.
  provider->release();
  status.throwIfFailed();
  // Set only after success, so a failed open leaves the database closed.
  fAttachment = attachment;
}

void TFbDatabase::close() {
  if (fAttachment == nullptr) {
    return;
  }
  // Freeing unregisters, so work on a copy.
  for (TFbStatement* statement : std::vector<TFbStatement*>(fStatements)) {
    statement->freeHandle();
  }
  // releaseHandle does not unlink, so the transactions stay linked and can start again after a
  // later open.
  for (TFbTransaction* transaction : fTransactions) {
    transaction->releaseHandle();
  }
  fb::TStatus status;
  fAttachment->detach(status.get());
  if (status.failed()) {
    // A broken connection cannot be detached cleanly; drop our reference all the same.
    fAttachment->release();
  }
  fAttachment = nullptr;
  status.throwIfFailed();
}

void TFbDatabase::executeCreateDatabase(const std::string& aStatement) {
  fb::TStatus status;
  FB_BOOLEAN isCreateDatabase = FB_FALSE;
  Firebird::IAttachment* attachment = fb::util()->executeCreateDatabase(
      status.get(), static_cast<unsigned>(aStatement.size()), aStatement.c_str(),
      static_cast<unsigned>(getSQLDialect()), &isCreateDatabase);
  status.throwIfFailed();
  // No error and no attachment means the text was not a CREATE DATABASE statement.
  if (attachment == nullptr) {
    throw EFbError("not a CREATE DATABASE statement: " + aStatement);
  }
  attachment->detach(status.get());
  if (status.failed()) {
    attachment->release();
  }
  status.throwIfFailed();
}

void TFbDatabase::addTransaction(TFbTransaction* aTransaction) {
  // A transaction is linked at most once; addStatement does no such check.
  if (std::find(fTransactions.begin(), fTransactions.end(), aTransaction) == fTransactions.end()) {
    fTransactions.push_back(aTransaction);
  }
}

void TFbDatabase::removeTransaction(TFbTransaction* aTransaction) {
  fTransactions.erase(std::remove(fTransactions.begin(), fTransactions.end(), aTransaction),
                      fTransactions.end());
}

void TFbDatabase::addStatement(TFbStatement* aStatement) {
  fStatements.push_back(aStatement);
}

void TFbDatabase::removeStatement(TFbStatement* aStatement) {
  fStatements.erase(std::remove(fStatements.begin(), fStatements.end(), aStatement),
                    fStatements.end());
}

TFbTransaction::TFbTransaction(TFbDatabase* aDefaultDatabase) {
  // Links this transaction into the database's list so that close can roll it back.
  setDefaultDatabase(aDefaultDatabase);
}

TFbTransaction::~TFbTransaction() {
  // Rolls back before unlinking, while fDatabase still points to the attachment.
  releaseHandle();
  if (fDatabase != nullptr) {
    fDatabase->removeTransaction(this);
  }
}

void TFbTransaction::setDefaultDatabase(TFbDatabase* aDatabase) {
  // The same database keeps an active transaction; a different one rolls it back first, since its
  // handle belongs to the old attachment.
  if (fDatabase == aDatabase) {
    return;
  }
  releaseHandle();
  if (fDatabase != nullptr) {
    fDatabase->removeTransaction(this);
  }
  fDatabase = aDatabase;
  if (fDatabase != nullptr) {
    fDatabase->addTransaction(this);
  }
}

void TFbTransaction::startTransaction() {
  if (inTransaction()) {
    throw EFbError("transaction is already active");
  }
  if (fDatabase == nullptr || !fDatabase->connected()) {
    throw EFbError("database not open");
  }
  fb::TStatus status;
  Firebird::ITransaction* transaction = nullptr;
  // Read-only takes precedence: the lock timeout is ignored for it.
  if (fReadOnly) {
    TXpbBuilderHolder tpb{
        fb::util()->getXpbBuilder(status.get(), Firebird::IXpbBuilder::TPB, nullptr, 0)};
    status.throwIfFailed();
    tpb.Builder->insertTag(status.get(), isc_tpb_read_committed);
    tpb.Builder->insertTag(status.get(), isc_tpb_rec_version);
    tpb.Builder->insertTag(status.get(), isc_tpb_read);
    tpb.Builder->insertTag(status.get(), isc_tpb_nowait);
    const unsigned length = tpb.Builder->getBufferLength(status.get());
    const unsigned char* buffer = tpb.Builder->getBuffer(status.get());
    status.throwIfFailed();
    transaction = fDatabase->handle()->startTransaction(status.get(), length, buffer);
  } else if (fLockTimeout != 0) {
    // The default parameters (concurrency, read-write, wait), with the wait bounded or none.
    TXpbBuilderHolder tpb{
        fb::util()->getXpbBuilder(status.get(), Firebird::IXpbBuilder::TPB, nullptr, 0)};
    status.throwIfFailed();
    tpb.Builder->insertTag(status.get(), isc_tpb_concurrency);
    tpb.Builder->insertTag(status.get(), isc_tpb_write);
    // A positive timeout bounds the wait, e.g. 5 waits up to 5 seconds; a negative one such as
    // IC_FBNOWAIT fails at once.
    if (fLockTimeout > 0) {
      tpb.Builder->insertTag(status.get(), isc_tpb_wait);
      tpb.Builder->insertInt(status.get(), isc_tpb_lock_timeout, fLockTimeout);
    } else {
      tpb.Builder->insertTag(status.get(), isc_tpb_nowait);
    }
    const unsigned length = tpb.Builder->getBufferLength(status.get());
    const unsigned char* buffer = tpb.Builder->getBuffer(status.get());
    status.throwIfFailed();
    transaction = fDatabase->handle()->startTransaction(status.get(), length, buffer);
  } else {
    // Not read-only with timeout 0: no parameter block, so the library's defaults apply.
    transaction = fDatabase->handle()->startTransaction(status.get(), 0, nullptr);
  }
  status.throwIfFailed();
  fTransaction = transaction;
}

void TFbTransaction::commit() {
  if (!inTransaction()) {
    throw EFbError("transaction is not active");
  }
  // Cursors are closed before the transaction they read from ends.
  closeCursors();
  fb::TStatus status;
  fTransaction->commit(status.get()); // releases the handle on success
  status.throwIfFailed();
  // After a failed commit the handle stays, so the transaction is still active and can be rolled
  // back.
  fTransaction = nullptr;
}

void TFbTransaction::rollback() {
  if (!inTransaction()) {
    throw EFbError("transaction is not active");
  }
  closeCursors();
  fb::TStatus status;
  fTransaction->rollback(status.get());
  if (status.failed()) {
    // A transaction that cannot be rolled back (lost connection) is gone all the same.
    fTransaction->release();
  }
  // Cleared before the error is raised, so the transaction reads as ended in every case.
  fTransaction = nullptr;
  status.throwIfFailed();
}

void TFbTransaction::releaseHandle() {
  if (!inTransaction()) {
    return;
  }
  try {
    rollback();
  } catch (const EFbError&) {
    // rollback released the handle; the work is lost with the connection anyway.
  }
}

void TFbTransaction::closeCursors() {
  for (TFbStatement* statement : std::vector<TFbStatement*>(fCursors)) {
    // An error on one cursor does not keep the others open; the list is emptied afterwards.
    try {
      statement->close();
    } catch (const EFbError&) {
      // The cursor is released in any case.
    }
  }
  fCursors.clear();
}

void TFbTransaction::addCursor(TFbStatement* aStatement) {
  fCursors.push_back(aStatement);
}

void TFbTransaction::removeCursor(TFbStatement* aStatement) {
  fCursors.erase(std::remove(fCursors.begin(), fCursors.end(), aStatement), fCursors.end());
}
