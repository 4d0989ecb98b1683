/*
 * Turns a numeric engine error code into its message text or its constant name, both taken from
 * one constant table ordered by code. A lookup halves the table to find the row; the text builder
 * then walks that row's template and puts the next listed context value in place of each
 * placeholder, up to the length limit. The buffer form is a thin layer over the string form, so
 * both give the same text. No mutable state is kept: the result depends on the code and context
 * passed in, and the error number recorded inside the context is not consulted.
 */
#include "engine/storage/error_texts.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/foundation/error_codes.h"

namespace norvex {

namespace {

// Which context value fills a placeholder of a message text.
enum TErrorArg : uint8_t {
  // Has to keep the value zero: a row that lists fewer than four arguments leaves its remaining
  // slots zero-initialised, and those slots must read as "no value".
  kNone,
  // Also carries the name of a backup file in the texts that speak of a "table or backup file";
  // there is no separate argument for it.
  kTable,
  kField,
  kIndex,
  kDatabase,
  kUser,
  // Filled from FLastErrorRemoteName.
  kServer,
  kProcedure,
  kEvent,
  // Free text recorded with the error. NORVEX_REMOTEFILEPATH uses it for a file name instead of a
  // detail message.
  kMessage,
  // From here on the values are numbers, which ArgText turns into decimal digits before they join
  // the text.
  kLine,
  kColumn,
  kSessionID,
  kOSErrorNumber,
};

// One row of the error table. The pointers refer to string literals, so a row owns nothing and
// stays valid for the whole run of the program. A row may lack a constant, as 10243 does, or a
// text, as NORVEX_REMOTECALLBACK does, so code that reads a row has to test the pointer it uses.
struct TErrorEntry {
  // Search key. It must be larger than the code of the row before it, so a new row goes in at its
  // numeric place and not simply at the end of a related group.
  uint16_t Code;
  const char* Constant;  // nullptr: the code has no constant name
  // A null text has two meanings in GetErrorString: an empty result for NORVEX_NONE and the
  // general unknown-error text for another code.
  const char* Text;      // nullptr: no text of its own
  // The order follows the text, not the enum: NORVEX_INVALIDFILTER lists table, message, line,
  // column because its placeholders come in that order. A text with a fifth placeholder would need
  // a larger array here; the loop in GetErrorString takes its bound from this size.
  TErrorArg Args[4];     // fills the placeholders ("%s" or "%u") of Text in order
};

// Sorted by code.
constexpr TErrorEntry kErrors[] = {
    {NORVEX_NONE, "NORVEX_NONE", nullptr, {}},
    {NORVEX_BOF, "NORVEX_BOF", "Beginning of table '%s' unexpectedly encountered", {kTable}},
    {NORVEX_EOF, "NORVEX_EOF", "End of table '%s' unexpectedly encountered", {kTable}},
    {NORVEX_KEYORRECDELETED,
     "NORVEX_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'",
     {kTable}},
    {NORVEX_NOCURRREC, "NORVEX_NOCURRREC", "No current record in the table '%s'", {kTable}},
    {NORVEX_RECNOTFOUND, "NORVEX_RECNOTFOUND", "Record not found in the table '%s'", {kTable}},
    {NORVEX_ENDOFBLOB,
     "NORVEX_ENDOFBLOB",
     "End of BLOB field in the table '%s' reached prematurely",
     {kTable}},
    {NORVEX_HEADERCORRUPT, "NORVEX_HEADERCORRUPT", "Header information corrupt in the table '%s'", {kTable}},
    {NORVEX_FILECORRUPT, "NORVEX_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {kTable}},
    {NORVEX_MEMOCORRUPT, "NORVEX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {kTable}},
    {NORVEX_INDEXCORRUPT, "NORVEX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {kTable}},
    {NORVEX_READERR, "NORVEX_READERR", "Error reading from the table or backup file '%s'", {kTable}},
    {NORVEX_WRITEERR, "NORVEX_WRITEERR", "Error writing to the table or backup file '%s'", {kTable}},
    {NORVEX_RECTOOBIG, "NORVEX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {kTable}},
    {NORVEX_TABLEFULL,
     "NORVEX_TABLEFULL",
     "The table '%s' is full and cannot contain any more data",
     {kTable}},
    {NORVEX_DATABASEFULL,
     "NORVEX_DATABASEFULL",
     "The database '%s' is full and cannot contain any more tables",
     {kDatabase}},
    {NORVEX_INTERNALLIMIT, "NORVEX_INTERNALLIMIT", "Too many filters defined for the table '%s'", {kTable}},
    {NORVEX_INDEXLIMIT,
     "NORVEX_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an "
     "index exceeded in the table '%s'",
     {kTable}},
    {NORVEX_FLDLIMIT,
     "NORVEX_FLDLIMIT",
     "Maximum or minimum limits on number of fields exceeded in the table '%s'",
     {kTable}},
    {NORVEX_OPENBLOBLIMIT, "NORVEX_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {kTable}},
    {NORVEX_BLOBLIMIT,
     "NORVEX_BLOBLIMIT",
     "Too many BLOB fields or invalid BLOB block size specified for the table '%s'",
     {kTable}},
    {NORVEX_KEYVIOL,
     "NORVEX_KEYVIOL",
     "Duplicate key found in the index '%s' of the table '%s'",
     {kIndex, kTable}},
    {NORVEX_MINVALERR,
     "NORVEX_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {kField, kTable}},
    {NORVEX_MAXVALERR,
     "NORVEX_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {kField, kTable}},
    {NORVEX_REQDERR,
     "NORVEX_REQDERR",
     "A value must be provided for the field '%s' in the table '%s'",
     {kField, kTable}},
    {NORVEX_OUTOFRANGE,
     "NORVEX_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'",
     {kField, kTable}},
    {NORVEX_PRIMARYKEYREDEFINE,
     "NORVEX_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     {kTable}},
    {NORVEX_INVALIDBLOBOFFSET,
     "NORVEX_INVALIDBLOBOFFSET",
     "Invalid BLOB offset into the table '%s' specified",
     {kTable}},
    {NORVEX_INVALIDFLDTYPE,
     "NORVEX_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     {kField, kTable}},
    {NORVEX_INVALIDVCHKSTRUCT,
     "NORVEX_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'",
     {kField, kTable}},
    {NORVEX_INDEXNAMEREQUIRED,
     "NORVEX_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     {kTable}},
    {NORVEX_INVALIDPASSWORD,
     "NORVEX_INVALIDPASSWORD",
     "Password provided for the table '%s' is invalid",
     {kTable}},
    {NORVEX_INVALIDINDEXNAME,
     "NORVEX_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     {kIndex, kTable}},
    {NORVEX_INVALIDIDXDESC,
     "NORVEX_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {kField, kIndex, kTable}},
    {NORVEX_INVALIDKEY,
     "NORVEX_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'",
     {kIndex, kTable}},
    {NORVEX_INDEXEXISTS,
     "NORVEX_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'",
     {kIndex, kTable}},
    {NORVEX_INVALIDBLOBLEN, "NORVEX_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {kTable}},
    {NORVEX_INVALIDBLOBHANDLE,
     "NORVEX_INVALIDBLOBHANDLE",
     "Invalid BLOB handle for the table '%s' specified",
     {kTable}},
    {NORVEX_TABLEOPEN, "NORVEX_TABLEOPEN", "The table '%s' is already in use", {kTable}},
    {NORVEX_INVALIDFIELDNAME,
     "NORVEX_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     {kField, kTable}},
    {NORVEX_NOSUCHFILTER,
     "NORVEX_NOSUCHFILTER",
     "Invalid filter handle specified for the table '%s'",
     {kTable}},
    {NORVEX_INVALIDFILTER,
     "NORVEX_INVALIDFILTER",
     "Filter error for the table '%s' - %s at line %u, column %u",
     {kTable, kMessage, kLine, kColumn}},
    {NORVEX_LOCKREADLOCK,
     "NORVEX_LOCKREADLOCK",
     "Cannot read lock the lock file for the database '%s'",
     {kDatabase}},
    {NORVEX_LOCKREADUNLOCK,
     "NORVEX_LOCKREADUNLOCK",
     "Cannot read unlock the lock file for the database '%s'",
     {kDatabase}},
    {NORVEX_LOCKWRITELOCK,
     "NORVEX_LOCKWRITELOCK",
     "Cannot write lock the lock file for the database '%s'",
     {kDatabase}},
    {NORVEX_LOCKWRITEUNLOCK,
     "NORVEX_LOCKWRITEUNLOCK",
     "Cannot write unlock the lock file for the database '%s'",
     {kDatabase}},
    {NORVEX_READLOCK, "NORVEX_READLOCK", "Cannot read lock the table '%s'", {kTable}},
    {NORVEX_READUNLOCK, "NORVEX_READUNLOCK", "Cannot read unlock the table '%s'", {kTable}},
    {NORVEX_WRITELOCK, "NORVEX_WRITELOCK", "Cannot write lock the table '%s'", {kTable}},
    {NORVEX_WRITEUNLOCK, "NORVEX_WRITEUNLOCK", "Cannot write unlock the table '%s'", {kTable}},
    {NORVEX_TRANSLOCK, "NORVEX_TRANSLOCK", "Transaction cannot lock the database '%s'", {kDatabase}},
    {NORVEX_TRANSUNLOCK, "NORVEX_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {kDatabase}},
    {NORVEX_LOCKED, "NORVEX_LOCKED", "Cannot lock the table '%s'", {kTable}},
    {NORVEX_UNLOCKFAILED,
     "NORVEX_UNLOCKFAILED",
     "Cannot unlock the table or record in the table '%s'",
     {kTable}},
    {10243, nullptr, "Cannot lock the session (ID: %u)", {kSessionID}},
    {NORVEX_SERVERSTOPPING,
     "NORVEX_SERVERSTOPPING",
     "The wait for a lock on the database '%s' ended, the database server is stopping",
     {kDatabase}},
    {NORVEX_TRANSACTIONLOST,
     "NORVEX_TRANSACTIONLOST",
     "The transaction on the database '%s' was rolled back by the database server after the connection to "
     "the client was lost",
     {kDatabase}},
    {NORVEX_NEEDEXCLACCESS, "NORVEX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {kTable}},
    {NORVEX_RECLOCKFAILED, "NORVEX_RECLOCKFAILED", "Cannot lock record in the table '%s'", {kTable}},
    {NORVEX_NOTSUFFTABLERIGHTS,
     "NORVEX_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     {kTable}},
    {NORVEX_NOTABLOB,
     "NORVEX_NOTABLOB",
     "Invalid BLOB field '%s' specified for the table '%s'",
     {kField, kTable}},
    {NORVEX_OSENOENT, "NORVEX_OSENOENT", "Table or backup file '%s' does not exist", {kTable}},
    {NORVEX_OSEMFILE,
     "NORVEX_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     {kTable}},
    {NORVEX_OSEACCES, "NORVEX_OSEACCES", "Access denied to table or backup file '%s'", {kTable}},
    {NORVEX_OSEBADF, "NORVEX_OSEBADF", "Invalid operating system file handle for the table '%s'", {kTable}},
    {NORVEX_OSENOMEM,
     "NORVEX_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     {}},
    {NORVEX_OSENODEV,
     "NORVEX_OSENODEV",
     "Access denied to logical operating system device for the table '%s'",
     {kTable}},
    {NORVEX_OSENOTSAM, "NORVEX_OSENOTSAM", "The table or backup file '%s' has been moved", {kTable}},
    {NORVEX_OSUNKNOWN,
     "NORVEX_OSUNKNOWN",
     "An unknown operating system error %u occurred with the table or backup file '%s'",
     {kOSErrorNumber, kTable}},
    {NORVEX_REMOTECOMMLOST,
     "NORVEX_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost",
     {kServer}},
    {NORVEX_REMOTEENCRYPTREQ,
     "NORVEX_REMOTEENCRYPTREQ",
     "The database server at '%s' requires an encrypted connection",
     {kServer}},
    {NORVEX_REMOTEUNKNOWN,
     "NORVEX_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the "
     "server log",
     {kMessage, kServer}},
    {NORVEX_REMOTECONNECT,
     "NORVEX_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established",
     {kServer}},
    {NORVEX_REMOTENOLOGIN,
     "NORVEX_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not accepting new "
     "logins",
     {kServer}},
    {NORVEX_REMOTEMAXCONNECT,
     "NORVEX_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of server or "
     "user connections has been reached",
     {kServer}},
    {NORVEX_REMOTEADDRESSBLOCK,
     "NORVEX_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is blocked",
     {kServer}},
    {NORVEX_REMOTECALLBACK, "NORVEX_REMOTECALLBACK", nullptr, {}},
    {NORVEX_REMOTECALLBACKERR,
     "NORVEX_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     {kServer}},
    {NORVEX_REMOTEVERSION,
     "NORVEX_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the server",
     {kServer}},
    {NORVEX_REMOTEINVLOGIN,
     "NORVEX_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information provided is "
     "invalid",
     {kServer}},
    {NORVEX_REMOTENOTAUTH,
     "NORVEX_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database "
     "server at '%s'",
     {kUser, kDatabase, kServer}},
    {NORVEX_REMOTENOTADMIN,
     "NORVEX_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'",
     {kUser, kServer}},
    {NORVEX_REMOTEINVUSER, "NORVEX_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {NORVEX_REMOTENOUSER,
     "NORVEX_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'",
     {kUser, kServer}},
    {NORVEX_REMOTEDUPUSER,
     "NORVEX_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'",
     {kUser, kServer}},
    {NORVEX_REMOTEINVDB,
     "NORVEX_REMOTEINVDB",
     "The database name or directory is either invalid or blank",
     {}},
    {NORVEX_REMOTENODB,
     "NORVEX_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'",
     {kDatabase, kServer}},
    {NORVEX_REMOTEDUPDB,
     "NORVEX_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'",
     {kDatabase, kServer}},
    {NORVEX_REMOTEINVDBUSER,
     "NORVEX_REMOTEINVDBUSER",
     "The database user name is either invalid or blank",
     {}},
    {NORVEX_REMOTENODBUSER,
     "NORVEX_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     {kUser, kDatabase, kServer}},
    {NORVEX_REMOTEDUPDBUSER,
     "NORVEX_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     {kUser, kDatabase, kServer}},
    {11299, nullptr, "The procedure name is either invalid or blank", {}},
    {11300,
     nullptr,
     "The procedure '%s' does not exist on the database server at '%s'",
     {kProcedure, kServer}},
    {11301,
     nullptr,
     "The procedure '%s' already exists on the database server at '%s'",
     {kProcedure, kServer}},
    {11302, nullptr, "The procedure user name is either invalid or blank", {}},
    {11303,
     nullptr,
     "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'",
     {kUser, kProcedure, kServer}},
    {11304,
     nullptr,
     "The procedure user '%s' already exists for the database '%s' on the database server at '%s'",
     {kUser, kProcedure, kServer}},
    {11305, nullptr, "The event name is either invalid or blank", {}},
    {11306, nullptr, "The event '%s' does not exist on the database server at '%s'", {kEvent, kServer}},
    {11307, nullptr, "The event '%s' already exists on the database server at '%s'", {kEvent, kServer}},
    {NORVEX_REMOTEINVREQUEST,
     "NORVEX_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     {kServer}},
    {NORVEX_IMPORTERROR,
     "NORVEX_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s",
     {kTable, kMessage}},
    {NORVEX_EXPORTERROR,
     "NORVEX_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s",
     {kTable, kMessage}},
    {NORVEX_REMOTEFILEPATH,
     "NORVEX_REMOTEFILEPATH",
     "The file '%s' cannot be used with the database '%s' on the database server at '%s', the file must lie in "
     "the database's folder on the server and must not be one of its table files",
     {kMessage, kDatabase, kServer}},
    {NORVEX_LOADSTREAMERROR,
     "NORVEX_LOADSTREAMERROR",
     "An error occurred during the loading of a stream into the table '%s' - %s",
     {kTable, kMessage}},
    {NORVEX_SAVESTREAMERROR,
     "NORVEX_SAVESTREAMERROR",
     "An error occurred during the saving of the table '%s' to a stream - %s",
     {kTable, kMessage}},
    {NORVEX_TRIGGERERROR,
     "NORVEX_TRIGGERERROR",
     "An error occurred during a trigger on the table '%s' - %s",
     {kTable, kMessage}},
    {11315,
     nullptr,
     "An error occurred during a transaction trigger on the database '%s' - %s",
     {kDatabase, kMessage}},
    {11316,
     nullptr,
     "An error occurred during an SQL trigger on the database '%s' - %s",
     {kDatabase, kMessage}},
    {NORVEX_REMOTECERTIFICATE,
     "NORVEX_REMOTECERTIFICATE",
     "The database server at '%s' is not trusted: %s",
     {kServer, kMessage}},
    {NORVEX_SQLPARSE,
     "NORVEX_SQLPARSE",
     "SQL parsing error - %s at line %u, column %u",
     {kMessage, kLine, kColumn}},
    {NORVEX_SQLEXEC, "NORVEX_SQLEXEC", "SQL execution error - %s", {kMessage}},
    {NORVEX_OLDVERSION, "NORVEX_OLDVERSION", "The table '%s' is not the correct version", {kTable}},
    {NORVEX_BADSIGNATURE, "NORVEX_BADSIGNATURE", "The table or backup file '%s' is not valid", {kTable}},
    {NORVEX_SEARCHCOLREQD,
     "NORVEX_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {kField, kIndex, kTable}},
    {NORVEX_TABLEEXISTS, "NORVEX_TABLEEXISTS", "The table '%s' already exists", {kTable}},
    {NORVEX_COMPRESS, "NORVEX_COMPRESS", "Error compressing data", {}},
    {NORVEX_UNCOMPRESS, "NORVEX_UNCOMPRESS", "Error uncompressing data", {}},
    {NORVEX_CANNOTLOADLDDRV,
     "NORVEX_CANNOTLOADLDDRV",
     "The locale support for the table '%s' is not available or installed",
     {kTable}},
};

// Compares neighbouring rows. The comparison is strict, so two rows with the same code are refused
// as well as two rows in the wrong order.
constexpr bool SortedByCode() {
  // Starts at 1 because each step looks back at row i - 1.
  for (size_t i = 1; i < std::size(kErrors); ++i) {
    // A row 8706 followed by 8708 passes; 8708 followed by 8706, or 8706 twice, gives false.
    if (kErrors[i - 1].Code >= kErrors[i].Code) return false;
  }
  return true;
}
// A misplaced row stops the build here. Without this check FindError could miss a code that is in
// the table, and the mistake would show up only at run time as an unknown error.
static_assert(SortedByCode(), "the error table is searched by halving");

// Used both for a code that has no row and for a row without a text, NORVEX_NONE excepted.
constexpr char kUnknownError[] = "An unknown error occurred";

// Binary search over kErrors, which takes about seven steps for a table of this size. The result
// points into the constant table, so the caller must not free it; nullptr means that no row has
// this code.
const TErrorEntry* FindError(uint16_t code) {
  // Finds the first row whose code is not less than the wanted one. The comparator takes a row and
  // a bare number, so no dummy row has to be built for the search.
  auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), code,
                             [](const TErrorEntry& e, uint16_t c) { return e.Code < c; });
  // The row found may be just the next higher one: with 8706 and 8708 as neighbours, a search for
  // 8707 stops at 8708 and the equality test rejects it. A code above the last row gives the end
  // position, which must be tested first because it cannot be dereferenced.
  return (it != std::end(kErrors) && it->Code == code) ? it : nullptr;
}

// Returns one context value as text, so that GetErrorString can append names and numbers in the
// same way. Names come back exactly as recorded, without quoting or escaping; one that was not
// filled in gives an empty text and leaves an empty pair of quotes in the message.
std::string ArgText(TErrorArg arg, const TNORVEXErrorContext& c) {
  // With no default label, a compiler that checks switches over enums can warn when a new
  // TErrorArg value has no case here.
  switch (arg) {
    case kTable:
      return c.FLastErrorTableName;
    case kField:
      return c.FLastErrorFieldName;
    case kIndex:
      return c.FLastErrorIndexName;
    case kDatabase:
      return c.FLastErrorDatabaseName;
    case kUser:
      return c.FLastErrorUserName;
    case kServer:
      return c.FLastErrorRemoteName;
    case kProcedure:
      return c.FLastErrorProcedureName;
    case kEvent:
      return c.FLastErrorEventName;
    case kMessage:
      return c.FLastErrorMessage;
    case kLine:
      // The context holds a signed number while the texts show unsigned ones. Small values are
      // unaffected by the cast, 7 prints as 7, but -1 would print as 4294967295.
      return std::to_string(static_cast<uint32_t>(c.FLastErrorLine));
    case kColumn:
      return std::to_string(static_cast<uint32_t>(c.FLastErrorColumn));
    case kSessionID:
      // Here the cast matters for large IDs: 4000000000 is held in the signed field as -294967296,
      // and the cast brings 4000000000 back.
      return std::to_string(static_cast<uint32_t>(c.FLastErrorSessionID));
    case kOSErrorNumber:
      // Already unsigned in the context, so no cast is needed.
      return std::to_string(c.FLastOSErrorNumber);
    case kNone:
      // Leads to the empty text below, so a placeholder that meets an unused slot adds nothing to
      // the message.
      break;
  }
  return std::string();
}

}  // namespace

// Fills the template by hand instead of passing it to a printf function. The entry in Args decides
// which value is used, and the letter after the percent sign only marks the place, so "%s" and
// "%u" are handled alike and a text cannot disagree with the type of its value.
std::string GetErrorString(uint16_t code, const TNORVEXErrorContext& context) {
  const TErrorEntry* entry = FindError(code);
  // The null test on the row comes first, so Text is read only when a row exists.
  // NORVEX_REMOTECALLBACK has a row but no text and ends here; NORVEX_NONE also has no text and is
  // let through to the next line.
  if (entry == nullptr || (entry->Text == nullptr && code != NORVEX_NONE)) return kUnknownError;
  // Only NORVEX_NONE arrives here with a null text. It has to return before the loop, which
  // dereferences the text pointer.
  if (entry->Text == nullptr) return std::string();
  // One pass over the text: a filled-in value is never scanned for placeholders itself.
  std::string result;
  // Index of the next unused slot in Args; it counts placeholders, not characters.
  size_t arg = 0;
  for (const char* p = entry->Text; *p != 0; ++p) {
    // Reading p[1] stays inside the text even if the percent sign is its last character, because
    // p[1] is then the terminating zero. A percent sign followed by another character is copied
    // like ordinary text.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) {
      // For NORVEX_KEYVIOL the first placeholder takes Args[0], the index name, and the second
      // takes Args[1], the table name. Once all four slots are used, a further placeholder is
      // dropped from the result without reading past the array.
      if (arg < std::size(entry->Args)) result += ArgText(entry->Args[arg++], context);
      // Skips the letter after the percent sign; the step of the loop then moves on to the
      // character behind it.
      ++p;
    } else {
      result += *p;
    }
    // Ends the walk once the limit is reached, so later placeholders are not even looked up. The
    // size is checked only after a whole value has been appended, so one long value can carry the
    // result well past the limit.
    if (result.size() >= NORVEX_MAX_ERROR_TEXT) break;
  }
  // Removes that excess. For example, 132 characters of NORVEX_INDEXLIMIT text followed by a table
  // name of 316 make 448; the cut to 254 keeps the first 122 characters of the name.
  if (result.size() > NORVEX_MAX_ERROR_TEXT) result.resize(NORVEX_MAX_ERROR_TEXT);
  return result;
}

// Relies on the limit kept by the string form: the text has at most 254 characters, so the
// terminator lands at index 254 at the latest. The function cannot check the buffer, since it
// receives no size.
void GetErrorString(uint16_t code, const TNORVEXErrorContext& context, char* buffer) {
  std::string text = GetErrorString(code, context);
  // Copies by length and without a terminator, so the next line has to add it. For an empty text
  // nothing is copied, and the terminator alone makes the buffer an empty string.
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
}

// Uses the same lookup but ignores the text, so NORVEX_REMOTECALLBACK gives its name although
// GetErrorString reports it as unknown. An empty result does not tell an unknown code from a known
// one without a name, such as 11299.
std::string TranslateErrorConstant(uint16_t code) {
  const TErrorEntry* entry = FindError(code);
  // Both tests are needed, because a std::string must not be built from a null pointer. The second
  // branch makes the whole expression a std::string, so the caller gets its own copy of the name.
  return (entry != nullptr && entry->Constant != nullptr) ? entry->Constant : std::string();
}

}  // namespace norvex
