/*
 * Checks the message texts and constant names of the engine error codes through the public
 * functions. One test compares a table of expected results, written out with literal numbers, and
 * then sweeps the remaining 16-bit codes, so that a row added, dropped, renumbered or reworded in
 * the engine table shows up as a failure. The other tests cover the length limit in both output
 * forms and context values that contain percent signs. Each test works on its own context, so they
 * share no state and need no particular order.
 */
#include "engine/storage/error_texts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace norvex {
namespace {

// Every context value distinct, so a text shows which value went into which placeholder.
TNORVEXErrorContext SampleContext() {
  // Every field of the context is assigned below, so a placeholder filled from the wrong field
  // produces a visibly wrong word or number and not an empty gap.
  TNORVEXErrorContext c;
  c.FLastErrorNumber = 1;  // the text follows the code asked for, not the recorded one
  // Expected in the text for 11047 only. The number is also an engine code with a text of its own,
  // but there it has to appear as plain digits and not be translated.
  c.FLastOSErrorNumber = 11010;
  // No message text takes the socket error number, so this value must not turn up in an expected
  // text.
  c.FLastSocketErrorNumber = 104;
  c.FLastErrorRemoteName = "Srv";
  c.FLastErrorUserName = "Usr";
  c.FLastErrorDatabaseName = "Db";
  c.FLastErrorTableName = "Tbl";
  c.FLastErrorFieldName = "Fld";
  c.FLastErrorIndexName = "Idx";
  c.FLastErrorMessage = "Msg";
  c.FLastErrorProcedureName = "Proc";
  c.FLastErrorEventName = "Evt";
  c.FLastErrorLine = 7;
  c.FLastErrorColumn = 9;
  // Too large for a signed 32-bit number, so the field holds -294967296. The row for 10243 expects
  // 4000000000, which signed printing would not give.
  c.FLastErrorSessionID = static_cast<int32_t>(4000000000u);  // printed unsigned
  return c;
}

// Runs in two halves: first each listed code is checked for its exact text and name, then each
// code that is not listed is checked to be unknown. Together they cover the whole range of a
// uint16_t.
TEST(ErrorTexts, EveryCodeWithItsContext) {
  // One expected result; the pointers refer to string literals.
  struct Case {
    // Given as a number and not through its NORVEX_ constant, so a changed value of the constant
    // is caught here too.
    uint16_t code;
    // Empty, not null, for a code without a name, because TranslateErrorConstant answers such a
    // code with an empty string.
    const char* constant;
    // The finished text with the values of SampleContext already in place. Code 0 expects an empty
    // text, while 11284 has a name but expects the general unknown-error text.
    const char* text;
  };
  // A code added to the engine table needs a row here and a higher count in the check after the
  // loop; otherwise the sweep at the end reports it. The rows are in ascending order for the
  // reader, and the test does not depend on that.
  const Case cases[] = {
      {0, "NORVEX_NONE", ""},
      {8705, "NORVEX_BOF", "Beginning of table 'Tbl' unexpectedly encountered"},
      {8706, "NORVEX_EOF", "End of table 'Tbl' unexpectedly encountered"},
      {8708, "NORVEX_KEYORRECDELETED",
       "Record has been changed or deleted by another user, session, or table cursor in the table 'Tbl'"},
      {8709, "NORVEX_NOCURRREC", "No current record in the table 'Tbl'"},
      {8710, "NORVEX_RECNOTFOUND", "Record not found in the table 'Tbl'"},
      {8711, "NORVEX_ENDOFBLOB", "End of BLOB field in the table 'Tbl' reached prematurely"},
      {8961, "NORVEX_HEADERCORRUPT", "Header information corrupt in the table 'Tbl'"},
      {8962, "NORVEX_FILECORRUPT", "Data record buffers corrupt in the table 'Tbl'"},
      {8963, "NORVEX_MEMOCORRUPT", "BLOB block buffers corrupt in the table 'Tbl'"},
      {8965, "NORVEX_INDEXCORRUPT", "Index page buffers corrupt in the table 'Tbl'"},
      {9217, "NORVEX_READERR", "Error reading from the table or backup file 'Tbl'"},
      {9218, "NORVEX_WRITEERR", "Error writing to the table or backup file 'Tbl'"},
      {9477, "NORVEX_RECTOOBIG", "Maximum record size exceeded in the table 'Tbl'"},
      {9479, "NORVEX_TABLEFULL", "The table 'Tbl' is full and cannot contain any more data"},
      {9480, "NORVEX_DATABASEFULL", "The database 'Db' is full and cannot contain any more tables"},
      {9482, "NORVEX_INTERNALLIMIT", "Too many filters defined for the table 'Tbl'"},
      {9487, "NORVEX_INDEXLIMIT",
       "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in "
       "an index exceeded in the table 'Tbl'"},
      {9492, "NORVEX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table 'Tbl'"},
      {9494, "NORVEX_OPENBLOBLIMIT", "Too many BLOBs opened in the table 'Tbl'"},
      {9498, "NORVEX_BLOBLIMIT",
       "Too many BLOB fields or invalid BLOB block size specified for the table 'Tbl'"},
      {9729, "NORVEX_KEYVIOL", "Duplicate key found in the index 'Idx' of the table 'Tbl'"},
      {9730, "NORVEX_MINVALERR",
       "The value for the field 'Fld' in the table 'Tbl' is below the minimum allowable value"},
      {9731, "NORVEX_MAXVALERR",
       "The value for the field 'Fld' in the table 'Tbl' is above the maximum allowable value"},
      {9732, "NORVEX_REQDERR", "A value must be provided for the field 'Fld' in the table 'Tbl'"},
      {9985, "NORVEX_OUTOFRANGE", "Invalid field number or name 'Fld' specified for the table 'Tbl'"},
      {9993, "NORVEX_PRIMARYKEYREDEFINE",
       "A primary index is already defined for the table 'Tbl' and cannot be added again"},
      {9998, "NORVEX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table 'Tbl' specified"},
      {10000, "NORVEX_INVALIDFLDTYPE",
       "Invalid field definition specified for the field 'Fld' in the table 'Tbl'"},
      {10006, "NORVEX_INVALIDVCHKSTRUCT",
       "Invalid default expression or min/max constraint specified for the field 'Fld' in the table 'Tbl'"},
      {10010, "NORVEX_INDEXNAMEREQUIRED",
       "The secondary index name is missing or not specified for the table 'Tbl'"},
      {10015, "NORVEX_INVALIDPASSWORD", "Password provided for the table 'Tbl' is invalid"},
      {10022, "NORVEX_INVALIDINDEXNAME", "Invalid secondary index name 'Idx' specified for the table 'Tbl'"},
      {10023, "NORVEX_INVALIDIDXDESC",
       "Invalid field number 'Fld' specified in the index 'Idx' for the table 'Tbl'"},
      {10026, "NORVEX_INVALIDKEY", "Invalid key size specified in the index 'Idx' for the table 'Tbl'"},
      {10027, "NORVEX_INDEXEXISTS", "The secondary index 'Idx' already exists for the table 'Tbl'"},
      {10029, "NORVEX_INVALIDBLOBLEN", "Invalid BLOB length in the table 'Tbl'"},
      {10030, "NORVEX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table 'Tbl' specified"},
      {10031, "NORVEX_TABLEOPEN", "The table 'Tbl' is already in use"},
      {10038, "NORVEX_INVALIDFIELDNAME",
       "Invalid or duplicate field name 'Fld' specified for the table 'Tbl'"},
      {10050, "NORVEX_NOSUCHFILTER", "Invalid filter handle specified for the table 'Tbl'"},
      {10051, "NORVEX_INVALIDFILTER", "Filter error for the table 'Tbl' - Msg at line 7, column 9"},
      {10221, "NORVEX_LOCKREADLOCK", "Cannot read lock the lock file for the database 'Db'"},
      {10222, "NORVEX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database 'Db'"},
      {10223, "NORVEX_LOCKWRITELOCK", "Cannot write lock the lock file for the database 'Db'"},
      {10224, "NORVEX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database 'Db'"},
      {10225, "NORVEX_READLOCK", "Cannot read lock the table 'Tbl'"},
      {10226, "NORVEX_READUNLOCK", "Cannot read unlock the table 'Tbl'"},
      {10227, "NORVEX_WRITELOCK", "Cannot write lock the table 'Tbl'"},
      {10228, "NORVEX_WRITEUNLOCK", "Cannot write unlock the table 'Tbl'"},
      {10229, "NORVEX_TRANSLOCK", "Transaction cannot lock the database 'Db'"},
      {10230, "NORVEX_TRANSUNLOCK", "Transaction cannot unlock the database 'Db'"},
      {10241, "NORVEX_LOCKED", "Cannot lock the table 'Tbl'"},
      {10242, "NORVEX_UNLOCKFAILED", "Cannot unlock the table or record in the table 'Tbl'"},
      {10243, "", "Cannot lock the session (ID: 4000000000)"},
      {10244, "NORVEX_SERVERSTOPPING",
       "The wait for a lock on the database 'Db' ended, the database server is stopping"},
      {10245, "NORVEX_TRANSACTIONLOST",
       "The transaction on the database 'Db' was rolled back by the database server after the connection to the "
       "client was lost"},
      {10253, "NORVEX_NEEDEXCLACCESS", "The table 'Tbl' must be opened exclusively"},
      {10258, "NORVEX_RECLOCKFAILED", "Cannot lock record in the table 'Tbl'"},
      {10498, "NORVEX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table 'Tbl', a password is required"},
      {10753, "NORVEX_NOTABLOB", "Invalid BLOB field 'Fld' specified for the table 'Tbl'"},
      {11010, "NORVEX_OSENOENT", "Table or backup file 'Tbl' does not exist"},
      {11012, "NORVEX_OSEMFILE",
       "Too many operating system files open while attempting to open the table 'Tbl'"},
      {11013, "NORVEX_OSEACCES", "Access denied to table or backup file 'Tbl'"},
      {11014, "NORVEX_OSEBADF", "Invalid operating system file handle for the table 'Tbl'"},
      {11016, "NORVEX_OSENOMEM",
       "There is insufficient operating system memory available for the current operation"},
      {11023, "NORVEX_OSENODEV", "Access denied to logical operating system device for the table 'Tbl'"},
      {11025, "NORVEX_OSENOTSAM", "The table or backup file 'Tbl' has been moved"},
      {11047, "NORVEX_OSUNKNOWN",
       "An unknown operating system error 11010 occurred with the table or backup file 'Tbl'"},
      {11276, "NORVEX_REMOTECOMMLOST", "The connection to the database server at 'Srv' has been lost"},
      {11277, "NORVEX_REMOTEENCRYPTREQ", "The database server at 'Srv' requires an encrypted connection"},
      {11279, "NORVEX_REMOTEUNKNOWN",
       "An unknown error ('Msg') occurred with the connection to the database server at 'Srv', please check "
       "the server log"},
      {11280, "NORVEX_REMOTECONNECT", "A connection to the database server at 'Srv' cannot be established"},
      {11281, "NORVEX_REMOTENOLOGIN",
       "A connection to the database server at 'Srv' cannot be established, the server is not accepting new "
       "logins"},
      {11282, "NORVEX_REMOTEMAXCONNECT",
       "A connection to the database server at 'Srv' cannot be established, the maximum number of server or "
       "user connections has been reached"},
      {11283, "NORVEX_REMOTEADDRESSBLOCK",
       "A connection to the database server at 'Srv' cannot be established, the client address is blocked"},
      {11284, "NORVEX_REMOTECALLBACK", "An unknown error occurred"},
      {11285, "NORVEX_REMOTECALLBACKERR",
       "A server callback error occurred for the database server at 'Srv'"},
      {11286, "NORVEX_REMOTEVERSION",
       "A call to the database server at 'Srv' failed, the client engine version does not match the server"},
      {11287, "NORVEX_REMOTEINVLOGIN",
       "A connection to the database server at 'Srv' cannot be established, the login information provided "
       "is invalid"},
      {11288, "NORVEX_REMOTENOTAUTH",
       "The user 'Usr' is not authorized to perform this operation with the database 'Db' on the database "
       "server at 'Srv'"},
      {11289, "NORVEX_REMOTENOTADMIN",
       "The user 'Usr' is not authorized to perform administration functions on the database server at "
       "'Srv'"},
      {11290, "NORVEX_REMOTEINVUSER", "The user name is either invalid or blank"},
      {11291, "NORVEX_REMOTENOUSER", "The user 'Usr' does not exist on the database server at 'Srv'"},
      {11292, "NORVEX_REMOTEDUPUSER", "The user 'Usr' already exists on the database server at 'Srv'"},
      {11293, "NORVEX_REMOTEINVDB", "The database name or directory is either invalid or blank"},
      {11294, "NORVEX_REMOTENODB", "The database 'Db' does not exist on the database server at 'Srv'"},
      {11295, "NORVEX_REMOTEDUPDB", "The database 'Db' already exists on the database server at 'Srv'"},
      {11296, "NORVEX_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
      {11297, "NORVEX_REMOTENODBUSER",
       "The database user 'Usr' does not exist for the database 'Db' on the database server at 'Srv'"},
      {11298, "NORVEX_REMOTEDUPDBUSER",
       "The database user 'Usr' already exists for the database 'Db' on the database server at 'Srv'"},
      {11299, "", "The procedure name is either invalid or blank"},
      {11300, "", "The procedure 'Proc' does not exist on the database server at 'Srv'"},
      {11301, "", "The procedure 'Proc' already exists on the database server at 'Srv'"},
      {11302, "", "The procedure user name is either invalid or blank"},
      {11303, "",
       "The procedure user 'Usr' does not exist for the database 'Proc' on the database server at 'Srv'"},
      {11304, "",
       "The procedure user 'Usr' already exists for the database 'Proc' on the database server at 'Srv'"},
      {11305, "", "The event name is either invalid or blank"},
      {11306, "", "The event 'Evt' does not exist on the database server at 'Srv'"},
      {11307, "", "The event 'Evt' already exists on the database server at 'Srv'"},
      {11308, "NORVEX_REMOTEINVREQUEST",
       "An invalid or unknown request was made to the database server at 'Srv'"},
      {11309, "NORVEX_IMPORTERROR", "An error occurred during the import into the table 'Tbl' - Msg"},
      {11310, "NORVEX_EXPORTERROR", "An error occurred during the export from the table 'Tbl' - Msg"},
      {11311, "NORVEX_REMOTEFILEPATH",
       "The file 'Msg' cannot be used with the database 'Db' on the database server at 'Srv', the file must lie "
       "in the database's folder on the server and must not be one of its table files"},
      {11312, "NORVEX_LOADSTREAMERROR",
       "An error occurred during the loading of a stream into the table 'Tbl' - Msg"},
      {11313, "NORVEX_SAVESTREAMERROR",
       "An error occurred during the saving of the table 'Tbl' to a stream - Msg"},
      {11314, "NORVEX_TRIGGERERROR", "An error occurred during a trigger on the table 'Tbl' - Msg"},
      {11315, "", "An error occurred during a transaction trigger on the database 'Db' - Msg"},
      {11316, "", "An error occurred during an SQL trigger on the database 'Db' - Msg"},
      {11330, "NORVEX_REMOTECERTIFICATE", "The database server at 'Srv' is not trusted: Msg"},
      {11949, "NORVEX_SQLPARSE", "SQL parsing error - Msg at line 7, column 9"},
      {11950, "NORVEX_SQLEXEC", "SQL execution error - Msg"},
      {12035, "NORVEX_OLDVERSION", "The table 'Tbl' is not the correct version"},
      {12036, "NORVEX_BADSIGNATURE", "The table or backup file 'Tbl' is not valid"},
      {12292, "NORVEX_SEARCHCOLREQD", "Invalid field 'Fld' specified for the index 'Idx' in the table 'Tbl'"},
      {13060, "NORVEX_TABLEEXISTS", "The table 'Tbl' already exists"},
      {15001, "NORVEX_COMPRESS", "Error compressing data"},
      {15002, "NORVEX_UNCOMPRESS", "Error uncompressing data"},
      {15878, "NORVEX_CANNOTLOADLDDRV",
       "The locale support for the table 'Tbl' is not available or installed"},
  };
  // One context serves all codes, since both functions take what they need from it and cannot
  // change it.
  const TNORVEXErrorContext context = SampleContext();
  // Serves as the set of codes already covered, which the sweep below consults. The pointers lead
  // into the array above, which outlives the map.
  std::map<uint16_t, const Case*> known;
  for (const Case& c : cases) {
    // Adds the code to the failure reports of this round, because a text on its own does not show
    // which code it came from.
    SCOPED_TRACE(c.code);
    // The loop variable is a reference, so this is the address of the array element itself; with a
    // copy the pointer would dangle after the round.
    known[c.code] = &c;
    // EXPECT lets the remaining rows run after a mismatch, so one pass reports all wrong texts.
    // The left side is a std::string, which makes this a comparison of contents although the right
    // side is a char pointer.
    EXPECT_EQ(GetErrorString(c.code, context), c.text);
    EXPECT_EQ(TranslateErrorConstant(c.code), c.constant);
  }
  // Counts distinct codes, code 0 included. A code listed twice by mistake would overwrite its
  // earlier map entry and bring the number below the number of rows.
  EXPECT_EQ(known.size(), 119u);
  // Every other code is unknown and has no constant.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    // The cast loses nothing, as the loop stops at 0xFFFF.
    if (known.count(static_cast<uint16_t>(code)) != 0) continue;
    // Codes in the gaps matter most here: 8707 lies between the known 8706 and 8708, and must not
    // receive the text of its neighbour. ASSERT ends the test at the first wrong code, which
    // avoids thousands of reports from one fault, and the streamed number names that code.
    ASSERT_EQ(GetErrorString(static_cast<uint16_t>(code), context), "An unknown error occurred") << code;
    ASSERT_EQ(TranslateErrorConstant(static_cast<uint16_t>(code)), "") << code;
  }
}

// Uses values long enough to pass the limit within a single placeholder, so the result has to be
// trimmed after the value went in and not merely stopped between two characters.
TEST(ErrorTexts, CutAt254Characters) {
  TNORVEXErrorContext context;
  // 316 characters: 16 for the path and 300 for the filling. That exceeds the limit even without
  // the text around it.
  context.FLastErrorTableName = "/very/long/path/" + std::string(300, 'x');
  // The uncut text, put together independently of the engine table: 132 characters before the
  // name, 316 for the name and the closing quote, 449 in all.
  const std::string full =
      "Maximum or minimum limits on the index page size, the number of indexes, or the number of "
      "fields in an index exceeded in the table '" +
      context.FLastErrorTableName + "'";
  // 9487 has one placeholder near its end, so the cut falls inside the table name and the closing
  // quote is lost.
  const std::string text = GetErrorString(9487, context);
  // Comparing with a prefix of the full text checks the length and the content at once; 122
  // characters of the name remain.
  EXPECT_EQ(text, full.substr(0, 254));

  // The buffer form writes at most 254 characters and the terminator into a buffer of exactly 255 bytes.
  std::vector<char> buffer(NORVEX_MAX_ERROR_TEXT + 1, '#');
  // The buffer was filled with '#' and holds no zero byte, so a terminator found afterwards must
  // come from this call.
  GetErrorString(9487, context, buffer.data());
  // The string is read up to the first zero, so a terminator placed too early or too late would
  // change its length and fail the comparison.
  EXPECT_EQ(std::string(buffer.data()), full.substr(0, 254));

  // A long message in the middle of a text still leaves the trailing numbers out once the cut is reached.
  context.FLastErrorMessage = std::string(400, 'm');
  // The fixed beginning takes 20 characters, which leaves room for 234 of the 400 in the message.
  // The words "at line" and both numbers come after the message in the template and therefore must
  // not appear.
  EXPECT_EQ(GetErrorString(11949, context),
            ("SQL parsing error - " + context.FLastErrorMessage).substr(0, 254));
}

// Names of tables and indexes can contain percent signs, and these must reach the message
// unchanged.
TEST(ErrorTexts, ContextTextsAreNotFormats) {
  TNORVEXErrorContext context;
  // If filled-in values were scanned again, this "%s" would be taken for the second placeholder
  // and use up the table name.
  context.FLastErrorIndexName = "100%s";
  // Covers the other placeholder form and a doubled percent sign, which printf would shorten to a
  // single one.
  context.FLastErrorTableName = "%u%%";
  // The two placeholders of 9729 take the index and then the table. Both values come out character
  // for character, "%%" included, and only the placeholders of the template itself are replaced.
  EXPECT_EQ(GetErrorString(9729, context), "Duplicate key found in the index '100%s' of the table '%u%%'");
}

}  // namespace
}  // namespace norvex
