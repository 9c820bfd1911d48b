/*
 * Wraps a prepared Firebird statement of the OO API. prepare turns named parameters into
 * positional ones and builds an output message whose columns are coerced into a few types.
 * execQuery builds an input message from the values set, then either opens a cursor and fetches
 * the first row or executes once and reads a singleton row. readRow turns each fetched message
 * into TSQLValue fields. The statement registers itself with the database it was prepared on and
 * an open cursor with its transaction; close and freeHandle undo both.
 */
#include "firebird/FbStatement.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "firebird/FbApi.h"
#include "firebird/FbSQLText.h"

#include <algorithm>
#include <cstring>

namespace {

// The largest text sent as a VARCHAR; longer texts go as blobs or are refused.
constexpr unsigned IC_MAXVARYINGLENGTH = 32765;
// Columns of other types (exact numerics of later versions and the like) are read as text.
constexpr unsigned IC_OTHERTYPETEXTLENGTH = 128;

bool isTextType(unsigned aType) {
  return aType == SQL_TEXT || aType == SQL_VARYING;
}

// The metadata object returned by the library holds a reference; this gives it back.
struct TMetadataHolder {
  Firebird::IMessageMetadata* Metadata = nullptr;
  ~TMetadataHolder() {
    if (Metadata != nullptr) {
      Metadata->release();
    }
  }
};

// The same for a metadata builder: it is released at scope end on any exit.
struct TBuilderHolder {
  Firebird::IMetadataBuilder* Builder = nullptr;
  ~TBuilderHolder() {
    if (Builder != nullptr) {
      Builder->release();
    }
  }
};

// Sets all five attributes of one field, with subtype and scale zeroed. The status is checked
// once, after all five calls.
void setField(Firebird::IMetadataBuilder* aBuilder, fb::TStatus& aStatus, unsigned aIndex,
              unsigned aType, unsigned aLength, unsigned aCharSet = 0) {
  aBuilder->setType(aStatus.get(), aIndex, aType);
  aBuilder->setSubType(aStatus.get(), aIndex, 0);
  aBuilder->setScale(aStatus.get(), aIndex, 0);
  aBuilder->setCharSet(aStatus.get(), aIndex, aCharSet);
  aBuilder->setLength(aStatus.get(), aIndex, aLength);
  aStatus.throwIfFailed();
}

// Copies through memcpy, so the message offset needs no alignment for T.
template <typename T>
void put(std::vector<unsigned char>& aBuffer, unsigned aOffset, const T& aValue) {
  std::memcpy(aBuffer.data() + aOffset, &aValue, sizeof(T));
}

template <typename T>
T take(const std::vector<unsigned char>& aBuffer, unsigned aOffset) {
  T value;
  std::memcpy(&value, aBuffer.data() + aOffset, sizeof(T));
  return value;
}

} // namespace

// A null transaction falls back to the database's default transaction when there is a database.
TFbStatement::TFbStatement(TFbDatabase* aDatabase, TFbTransaction* aTransaction)
    : fDatabase(aDatabase), fTransaction(aTransaction) {
  if (fTransaction == nullptr && fDatabase != nullptr) {
    fTransaction = fDatabase->getDefaultTransaction();
  }
}

TFbStatement::~TFbStatement() {
  try {
    freeHandle();
  } catch (const EFbError&) {
    // Freeing gives the handle back in every case.
  }
}

// Only a different database frees the handle; setting the same database keeps the prepared
// statement.
void TFbStatement::setDatabase(TFbDatabase* aDatabase) {
  if (aDatabase != fDatabase) {
    freeHandle();
    fDatabase = aDatabase;
  }
}

// Closes any open cursor of the old transaction but keeps the prepared handle.
void TFbStatement::setTransaction(TFbTransaction* aTransaction) {
  close();
  fTransaction = aTransaction;
}

// The same text keeps the prepared statement and its parameter values; new text frees both.
void TFbStatement::setSQL(const std::string& aSQL) {
  if (aSQL != fSQL) {
    freeHandle();
    fSQL = aSQL;
  }
}

// Frees first, so a failed prepare leaves the statement unprepared rather than holding the old
// handle.
void TFbStatement::prepare() {
  freeHandle();
  if (fDatabase == nullptr || !fDatabase->connected()) {
    throw EFbError("database not open");
  }
  if (fTransaction == nullptr || !fTransaction->inTransaction()) {
    throw EFbError("transaction is not active");
  }
  const TFbParsedSQL parsed = parseNamedParameters(fSQL);
  fb::TStatus status;
  // Sends the positional form of the text, prepared in the database's SQL dialect.
  Firebird::IStatement* statement = fDatabase->handle()->prepare(
      status.get(), fTransaction->handle(), static_cast<unsigned>(parsed.SQL.size()),
      parsed.SQL.c_str(), static_cast<unsigned>(fDatabase->getSQLDialect()),
      Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  status.throwIfFailed();
  // Recorded and registered before the rest, so the catch below can free the statement through
  // freeHandle.
  fStatement = statement;
  fPreparedOn = fDatabase;
  fDatabase->addStatement(this);
  try {
    const unsigned type = fStatement->getType(status.get());
    status.throwIfFailed();
    // Only select-type statements get a cursor; every other statement is executed once.
    fIsQuery = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
    fInputMetadata = fStatement->getInputMetadata(status.get());
    status.throwIfFailed();
    const unsigned count = fInputMetadata->getCount(status.get());
    status.throwIfFailed();
    fParamNames = parsed.Names;
    // Names are matched to described parameters by position, and names beyond count are dropped.
    fParamNames.resize(count); // a "?" the scanner did not see stays nameless
    fParams.assign(count, TSQLValue());
    setupOutput();
  } catch (...) {
    freeHandle();
    throw;
  }
}

// Copies the described output metadata into a builder and retypes the columns. readRow then meets
// only INT64, DOUBLE, VARYING, TIMESTAMP, BOOLEAN and BLOB, and reads anything else as NULL.
void TFbStatement::setupOutput() {
  fb::TStatus status;
  TMetadataHolder described{fStatement->getOutputMetadata(status.get())};
  status.throwIfFailed();
  const unsigned count = described.Metadata->getCount(status.get());
  status.throwIfFailed();
  fFieldNames.clear();
  // A statement that is no query but has output columns returns one row from execute, which
  // execQuery reads into fRow.
  fHasSingletonOutput = !fIsQuery && count > 0;
  if (count == 0) {
    return;
  }
  TBuilderHolder builder{described.Metadata->getBuilder(status.get())};
  status.throwIfFailed();
  for (unsigned i = 0; i < count; ++i) {
    const unsigned type = described.Metadata->getType(status.get(), i);
    const int scale = described.Metadata->getScale(status.get(), i);
    const unsigned length = described.Metadata->getLength(status.get(), i);
    const unsigned charSet = described.Metadata->getCharSet(status.get(), i);
    fFieldNames.emplace_back(described.Metadata->getAlias(status.get(), i));
    status.throwIfFailed();
    switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      // Scaled integers are read as doubles, with the scale applied by the database: a
      // NUMERIC(9,2) of 12.34 arrives as 12.34.
      if (scale == 0) {
        setField(builder.Builder, status, i, SQL_INT64, 8);
      } else {
        setField(builder.Builder, status, i, SQL_DOUBLE, 8);
      }
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      setField(builder.Builder, status, i, SQL_DOUBLE, 8);
      break;
    case SQL_TEXT:
    case SQL_VARYING:
      // Fixed-length text is read as a VARYING of the same length and character set, so readRow
      // takes the length from the message.
      setField(builder.Builder, status, i, SQL_VARYING, length, charSet);
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      // Dates, times and timestamps all come back as timestamps.
      setField(builder.Builder, status, i, SQL_TIMESTAMP, 8);
      break;
    case SQL_BOOLEAN:
    case SQL_BLOB:
    case SQL_ARRAY:
    case SQL_NULL:
      break; // read as described
    default:
      setField(builder.Builder, status, i, SQL_VARYING, IC_OTHERTYPETEXTLENGTH);
      break;
    }
  }
  // fOutputBuffer holds one row of this metadata and is reused by every fetch.
  fOutputMetadata = builder.Builder->getMetadata(status.get());
  status.throwIfFailed();
  const unsigned bufferLength = fOutputMetadata->getMessageLength(status.get());
  status.throwIfFailed();
  fOutputBuffer.assign(bufferLength, 0);
}

// Case-insensitive, and the first match wins; -1 when no column has that alias.
int TFbStatement::fieldIndex(std::string_view aName) const {
  for (std::size_t i = 0; i < fFieldNames.size(); ++i) {
    if (equalsIgnoreCase(fFieldNames[i], aName)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Valid only while a row is current: after execQuery found one and before next ran past the end.
const TSQLValue& TFbStatement::field(int aIndex) const {
  if (!fOpen || fEof) {
    throw EFbError("no current row");
  }
  if (aIndex < 0 || aIndex >= static_cast<int>(fRow.size())) {
    throw EFbError("column index " + std::to_string(aIndex) + " out of range");
  }
  return fRow[aIndex];
}

const TSQLValue& TFbStatement::fieldByName(std::string_view aName) const {
  const int index = fieldIndex(aName);
  if (index < 0) {
    throw EFbError("column \"" + std::string(aName) + "\" not found");
  }
  return field(index);
}

void TFbStatement::setParam(int aIndex, TSQLValue aValue) {
  requirePrepared();
  if (aIndex < 0 || aIndex >= paramCount()) {
    throw EFbError("parameter index " + std::to_string(aIndex) + " out of range (" +
                   std::to_string(paramCount()) + " parameters)");
  }
  fParams[aIndex] = std::move(aValue);
}

// Sets every parameter of that name, so ':id' used twice gets the value in both places.
void TFbStatement::setParamByName(std::string_view aName, const TSQLValue& aValue) {
  requirePrepared();
  bool found = false;
  for (int i = 0; i < paramCount(); ++i) {
    if (equalsIgnoreCase(fParamNames[i], aName)) {
      fParams[i] = aValue;
      found = true;
    }
  }
  if (!found) {
    throw EFbError("parameter \"" + std::string(aName) + "\" not found");
  }
}

// Keeps the parameter count and resets each value to a default TSQLValue.
void TFbStatement::clearParams() {
  fParams.assign(fParams.size(), TSQLValue());
}

// Lets the parameter setters and execQuery prepare on first use.
void TFbStatement::requirePrepared() {
  if (!isPrepared()) {
    prepare();
  }
}

namespace {

// How parameter aIndex goes to the database: with the type of its value, which the database
// converts to the described one (aDescribed). A text too long for a VARCHAR goes as a blob
// where a blob is described, and is refused elsewhere; a text keeps the character set of a
// text or blob parameter.
void describeParam(Firebird::IMetadataBuilder* aBuilder, Firebird::IMessageMetadata* aDescribed,
                   fb::TStatus& aStatus, unsigned aIndex, const TSQLValue& aValue) {
  // A null keeps the described type; every other kind is described by the type of its value.
  switch (aValue.kind()) {
  case TSQLValue::svkNull:
    break; // sent as described, with the null flag
  case TSQLValue::svkInteger:
    setField(aBuilder, aStatus, aIndex, SQL_LONG, 4);
    break;
  case TSQLValue::svkInt64:
    setField(aBuilder, aStatus, aIndex, SQL_INT64, 8);
    break;
  case TSQLValue::svkBoolean:
    setField(aBuilder, aStatus, aIndex, SQL_BOOLEAN, 1);
    break;
  case TSQLValue::svkDouble:
    setField(aBuilder, aStatus, aIndex, SQL_DOUBLE, 8);
    break;
  case TSQLValue::svkTimestamp:
    setField(aBuilder, aStatus, aIndex, SQL_TIMESTAMP, 8);
    break;
  case TSQLValue::svkText: {
    const std::size_t size = aValue.get<std::string>().size();
    const unsigned describedType = aDescribed->getType(aStatus.get(), aIndex);
    aStatus.throwIfFailed();
    // Example: a 40000-byte text for a BLOB parameter is described as a blob id with the
    // parameter's subtype and character set. The same text for a VARCHAR parameter is refused.
    if (size > IC_MAXVARYINGLENGTH && describedType == SQL_BLOB) {
      // Too long for a VARCHAR: written into a blob of its own, sent as its id.
      aBuilder->setType(aStatus.get(), aIndex, SQL_BLOB);
      aBuilder->setSubType(aStatus.get(), aIndex, aDescribed->getSubType(aStatus.get(), aIndex));
      aBuilder->setCharSet(aStatus.get(), aIndex, aDescribed->getCharSet(aStatus.get(), aIndex));
      aBuilder->setLength(aStatus.get(), aIndex, sizeof(ISC_QUAD));
      aStatus.throwIfFailed();
      break;
    }
    if (size > IC_MAXVARYINGLENGTH) {
      throw EFbError("text parameter " + std::to_string(aIndex + 1) + " too long (" +
                     std::to_string(size) + " bytes)");
    }
    // A text keeps the character set of a text parameter; for others the database converts.
    const unsigned charSet = isTextType(describedType) || describedType == SQL_BLOB
                                 ? aDescribed->getCharSet(aStatus.get(), aIndex)
                                 : 0;
    aStatus.throwIfFailed();
    // At least 1 in length: an empty text is described as VARCHAR(1), and putValue writes its
    // length 0.
    setField(aBuilder, aStatus, aIndex, SQL_VARYING, static_cast<unsigned>(size == 0 ? 1 : size),
             charSet);
    break;
  }
  }
}

// A value at aOffset of the message, as describeParam described it; a text as a VARCHAR (a
// text sent as a blob is written by the statement).
void putValue(std::vector<unsigned char>& aBuffer, unsigned aOffset, const TSQLValue& aValue) {
  switch (aValue.kind()) {
  case TSQLValue::svkNull:
    break;
  case TSQLValue::svkInteger:
    put<ISC_LONG>(aBuffer, aOffset, aValue.get<std::int32_t>());
    break;
  case TSQLValue::svkInt64:
    put<ISC_INT64>(aBuffer, aOffset, aValue.get<std::int64_t>());
    break;
  case TSQLValue::svkBoolean:
    put<FB_BOOLEAN>(aBuffer, aOffset, aValue.get<bool>() ? FB_TRUE : FB_FALSE);
    break;
  case TSQLValue::svkDouble:
    put<double>(aBuffer, aOffset, aValue.get<double>());
    break;
  case TSQLValue::svkTimestamp:
    put<ISC_TIMESTAMP>(aBuffer, aOffset,
                       fb::toTimestamp(aValue.get<TDateTime>().totalMilliseconds()));
    break;
  case TSQLValue::svkText: {
    const std::string& text = aValue.get<std::string>();
    // VARYING layout: a two-byte length, then the bytes.
    put<ISC_USHORT>(aBuffer, aOffset, static_cast<ISC_USHORT>(text.size()));
    std::memcpy(aBuffer.data() + aOffset + sizeof(ISC_USHORT), text.data(), text.size());
    break;
  }
  }
}

} // namespace

// Builds the input message. Every parameter is described by its value's type, the buffer is sized
// from the resulting metadata, and the null flags and values are written at the offsets it gives.
// The metadata goes to the caller, who releases it.
void TFbStatement::bindMessage(std::vector<unsigned char>& aBuffer,
                               Firebird::IMessageMetadata*& aMetadata) {
  fb::TStatus status;
  TBuilderHolder builder{fInputMetadata->getBuilder(status.get())};
  status.throwIfFailed();
  for (unsigned i = 0; i < fParams.size(); ++i) {
    describeParam(builder.Builder, fInputMetadata, status, i, fParams[i]);
  }
  TMetadataHolder metadata{builder.Builder->getMetadata(status.get())};
  status.throwIfFailed();
  aBuffer.assign(metadata.Metadata->getMessageLength(status.get()), 0);
  status.throwIfFailed();
  for (unsigned i = 0; i < fParams.size(); ++i) {
    const TSQLValue& value = fParams[i];
    const unsigned offset = metadata.Metadata->getOffset(status.get(), i);
    const unsigned nullOffset = metadata.Metadata->getNullOffset(status.get(), i);
    status.throwIfFailed();
    // A null flag of -1 marks NULL; only the flag is written for a null value.
    put<short>(aBuffer, nullOffset, value.isNull() ? -1 : 0);
    if (value.kind() == TSQLValue::svkText) {
      const unsigned type = metadata.Metadata->getType(status.get(), i);
      status.throwIfFailed();
      // A text described as a blob is first written into a new blob, and its id is stored in the
      // message.
      if (type == SQL_BLOB) {
        writeBlob(value.get<std::string>(), metadata.Metadata->getSubType(status.get(), i),
                  metadata.Metadata->getCharSet(status.get(), i), aBuffer.data() + offset);
        continue;
      }
    }
    putValue(aBuffer, offset, value);
  }
  aMetadata = metadata.Metadata;
  metadata.Metadata = nullptr; // handed to the caller
}

void TFbStatement::execQuery() {
  requirePrepared();
  // Closes any previous cursor before executing again.
  close();
  if (fTransaction == nullptr || !fTransaction->inTransaction()) {
    throw EFbError("transaction is not active");
  }
  std::vector<unsigned char> inputBuffer;
  TMetadataHolder input;
  // Without parameters there is no input message, and the metadata stays null.
  if (!fParams.empty()) {
    bindMessage(inputBuffer, input.Metadata);
  }
  fb::TStatus status;
  if (fIsQuery) {
    Firebird::IResultSet* resultSet = fStatement->openCursor(
        status.get(), fTransaction->handle(), input.Metadata,
        inputBuffer.empty() ? nullptr : inputBuffer.data(), fOutputMetadata, 0);
    status.throwIfFailed();
    fResultSet = resultSet;
    // Registered with the transaction it was opened in; close unregisters from that same one.
    fCursorIn = fTransaction;
    fCursorIn->addCursor(this);
    fOpen = true;
    // Fetches the first row at once, so field works right after execQuery and fEof tells of an
    // empty result.
    fetch();
    return;
  }
  fStatement->execute(status.get(), fTransaction->handle(), input.Metadata,
                      inputBuffer.empty() ? nullptr : inputBuffer.data(),
                      fHasSingletonOutput ? fOutputMetadata : nullptr,
                      fHasSingletonOutput ? fOutputBuffer.data() : nullptr);
  status.throwIfFailed();
  // The singleton row reads as an open result of one row; next then marks the end, since there is
  // no result set.
  if (fHasSingletonOutput) {
    readRow();
    fOpen = true;
    fEof = false;
  }
}

void TFbStatement::next() {
  if (!fOpen || fResultSet == nullptr) {
    fEof = true;
    return;
  }
  fetch();
}

void TFbStatement::fetch() {
  fb::TStatus status;
  const int result = fResultSet->fetchNext(status.get(), fOutputBuffer.data());
  status.throwIfFailed();
  // Anything other than RESULT_OK, such as the end of the cursor, sets fEof.
  fEof = result != Firebird::IStatus::RESULT_OK;
  if (!fEof) {
    readRow();
  }
}

void TFbStatement::readRow() {
  fb::TStatus status;
  // Each field starts as a default TSQLValue and stays so when its null flag is set.
  fRow.assign(fFieldNames.size(), TSQLValue());
  for (unsigned i = 0; i < fFieldNames.size(); ++i) {
    const unsigned offset = fOutputMetadata->getOffset(status.get(), i);
    const unsigned nullOffset = fOutputMetadata->getNullOffset(status.get(), i);
    const unsigned type = fOutputMetadata->getType(status.get(), i);
    status.throwIfFailed();
    // A nonzero null flag means NULL.
    if (take<short>(fOutputBuffer, nullOffset) != 0) {
      continue;
    }
    switch (type) {
    case SQL_INT64:
      fRow[i] = static_cast<std::int64_t>(take<ISC_INT64>(fOutputBuffer, offset));
      break;
    case SQL_DOUBLE:
      fRow[i] = take<double>(fOutputBuffer, offset);
      break;
    case SQL_VARYING: {
      const auto length = take<ISC_USHORT>(fOutputBuffer, offset);
      fRow[i] = std::string(
          reinterpret_cast<const char*>(fOutputBuffer.data() + offset + sizeof(ISC_USHORT)),
          length);
      break;
    }
    case SQL_TIMESTAMP:
      fRow[i] = TDateTime::fromMilliseconds(
          fb::fromTimestamp(take<ISC_TIMESTAMP>(fOutputBuffer, offset)));
      break;
    case SQL_BOOLEAN:
      fRow[i] = take<FB_BOOLEAN>(fOutputBuffer, offset) != FB_FALSE;
      break;
    case SQL_BLOB:
      // Blobs are read whole into text while the row is read.
      fRow[i] = readBlob(fOutputBuffer.data() + offset);
      break;
    default:
      break; // arrays and the like read as NULL
    }
  }
}

// Creates a blob in the statement's transaction, writes it in segments of at most 32768 bytes,
// closes it and stores its id at aBlobId. Example: 70000 bytes go as 32768, 32768 and 4464.
void TFbStatement::writeBlob(const std::string& aContent, int aSubType, unsigned aCharSet,
                             void* aBlobId) {
  // Written as it is: the blob's type and character set are the parameter's, so nothing is
  // converted on the way into the column.
  const unsigned char parameters[] = {isc_bpb_version1,
                                      isc_bpb_source_type,
                                      1,
                                      static_cast<unsigned char>(aSubType),
                                      isc_bpb_source_interp,
                                      1,
                                      static_cast<unsigned char>(aCharSet),
                                      isc_bpb_target_type,
                                      1,
                                      static_cast<unsigned char>(aSubType),
                                      isc_bpb_target_interp,
                                      1,
                                      static_cast<unsigned char>(aCharSet)};
  ISC_QUAD id{};
  fb::TStatus status;
  Firebird::IBlob* blob = fDatabase->handle()->createBlob(status.get(), fTransaction->handle(), &id,
                                                          sizeof(parameters), parameters);
  status.throwIfFailed();
  constexpr std::size_t IC_BLOBSEGMENT = 32768;
  for (std::size_t at = 0; at < aContent.size(); at += IC_BLOBSEGMENT) {
    const std::size_t length = std::min(IC_BLOBSEGMENT, aContent.size() - at);
    blob->putSegment(status.get(), static_cast<unsigned>(length), aContent.data() + at);
    if (status.failed()) {
      // The blob is released before the error is raised, so the handle is not left behind.
      blob->release();
      status.throwIfFailed();
    }
  }
  blob->close(status.get()); // releases the blob on success
  if (status.failed()) {
    blob->release();
    status.throwIfFailed();
  }
  std::memcpy(aBlobId, &id, sizeof(id));
}

// Reads segments of up to 8192 bytes until getSegment reports neither a whole nor a partial
// segment. A failed close only releases the handle, and the content read is still returned.
std::string TFbStatement::readBlob(const void* aBlobId) {
  ISC_QUAD id;
  std::memcpy(&id, aBlobId, sizeof(id));
  fb::TStatus status;
  Firebird::IBlob* blob =
      fDatabase->handle()->openBlob(status.get(), fTransaction->handle(), &id, 0, nullptr);
  status.throwIfFailed();
  std::string content;
  char segment[8192];
  for (;;) {
    unsigned length = 0;
    const int result = blob->getSegment(status.get(), sizeof(segment), segment, &length);
    if (status.failed()) {
      blob->release();
      status.throwIfFailed();
    }
    if (result != Firebird::IStatus::RESULT_OK && result != Firebird::IStatus::RESULT_SEGMENT) {
      break;
    }
    content.append(segment, length);
  }
  blob->close(status.get());
  if (status.failed()) {
    blob->release();
  }
  return content;
}

// Sums the inserted, updated and deleted records from the statement's info and skips other items.
// Returns 0 when unprepared or when the reply does not open with the records item.
std::int64_t TFbStatement::rowsAffected() {
  if (!isPrepared()) {
    return 0;
  }
  const unsigned char items[] = {isc_info_sql_records, isc_info_end};
  unsigned char buffer[64] = {};
  fb::TStatus status;
  fStatement->getInfo(status.get(), sizeof(items), items, sizeof(buffer), buffer);
  status.throwIfFailed();
  if (buffer[0] != isc_info_sql_records) {
    return 0;
  }
  std::int64_t count = 0;
  // Skips the item byte and its two-byte length to reach the first sub-item. Each sub-item is a
  // byte, a two-byte length and a value of that length.
  const unsigned char* p = buffer + 3;
  const unsigned char* end = buffer + sizeof(buffer);
  while (p + 3 <= end && *p != isc_info_end) {
    const unsigned char item = *p;
    const auto length = static_cast<short>(isc_portable_integer(p + 1, 2));
    // Stops at a length that would read past the buffer.
    if (length < 0 || p + 3 + length > end) {
      break;
    }
    const std::int64_t value = isc_portable_integer(p + 3, length);
    if (item == isc_info_req_insert_count || item == isc_info_req_update_count ||
        item == isc_info_req_delete_count) {
      count += value;
    }
    p += 3 + length;
  }
  return count;
}

void TFbStatement::close() {
  // Row state is reset first, so the statement reads as closed even when closing the cursor fails.
  fOpen = false;
  fEof = true;
  fRow.clear();
  if (fResultSet == nullptr) {
    return;
  }
  if (fCursorIn != nullptr) {
    fCursorIn->removeCursor(this);
    fCursorIn = nullptr;
  }
  fb::TStatus status;
  fResultSet->close(status.get()); // releases the cursor on success
  if (status.failed()) {
    fResultSet->release();
  }
  // Cleared before the error is raised, so the cursor is not closed twice.
  fResultSet = nullptr;
  status.throwIfFailed();
}

// Closes the cursor, releases both metadata objects and clears the parameters and columns, then
// unregisters from the database and frees the statement. When nothing is prepared it only clears
// the state.
void TFbStatement::freeHandle() {
  try {
    close();
  } catch (const EFbError&) {
    // The cursor is gone with the statement.
  }
  if (fOutputMetadata != nullptr) {
    fOutputMetadata->release();
    fOutputMetadata = nullptr;
  }
  if (fInputMetadata != nullptr) {
    fInputMetadata->release();
    fInputMetadata = nullptr;
  }
  fParamNames.clear();
  fParams.clear();
  fFieldNames.clear();
  fOutputBuffer.clear();
  fIsQuery = false;
  fHasSingletonOutput = false;
  if (fStatement == nullptr) {
    return;
  }
  if (fPreparedOn != nullptr) {
    fPreparedOn->removeStatement(this);
    fPreparedOn = nullptr;
  }
  fb::TStatus status;
  fStatement->free(status.get());
  // A failed free releases the handle instead, so the reference is given back either way.
  if (status.failed()) {
    fStatement->release();
  }
  fStatement = nullptr;
}
