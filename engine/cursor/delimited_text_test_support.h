/*
 * Runs a fixed list of delimited-text imports through a cursor and compares what each reports and
 * leaves in the table. A caller supplies two functions in a TImportSite; for each case
 * RunImportCases then opens a table, places a file, imports it inside TextErrorOf and reads the
 * table back through the same cursor. TextErrorOf turns an engine exception into a value, so
 * failed and successful imports pass through the same checks. Rows are compared after a failure
 * too, because the lines before the faulty one must stay in the table.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace test {

// An engine error as the delimited-text cases compare it: code, context message, line and column.
struct TTextError {
  uint16_t Code = 0;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

template <typename F>
TTextError TextErrorOf(F&& f) {
  // Only engine errors become a value; an exception of another type passes through to the caller.
  try {
    f();
  } catch (const ENORVEXEngineError& e) {
    return {e.FErrorCode, e.FErrorMessage, e.FErrorLine, e.FErrorColumn};
  }
  // Code 0 means that f ended without an engine error.
  return {};
}

// The people table of the import cases: Name (string 20), Qty (integer), Amount (float), Notes (memo).
inline TNORVEXTableStructure ImportPeopleStructure() {
  TNORVEXTableStructure s;
  s.Fields = {test::MakeField(1, "Name", NORVEX_STRING, 20), test::MakeField(2, "Qty", NORVEX_INTEGER),
              test::MakeField(3, "Amount", NORVEX_FLOAT), test::MakeField(4, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  return s;
}

// Where the import cases run: a new people table, open, and a file of the given bytes put where the cursor's
// import reads it, with the name the import is given for it.
struct TImportSite {
  std::function<TNORVEXCursor*(const std::string& table)> OpenPeople;
  std::function<std::string(const std::string& file, const std::string& bytes)> PutFile;
  // Whether the import answers the number of records appended (a remote one answers 0).
  bool Counts = true;
};

// Each import case: the file, the delimiter and separator, headers or the four columns, and what comes of it:
// the error (code, text, line, column) and the rows appended (before it).
inline void RunImportCases(const TImportSite& site) {
  struct Case {
    const char* what;
    std::string text;
    char delimiter;
    char decSeparator;
    bool headers;
    TTextError error;
    std::vector<std::string> rows;  // "name|qty|amount|notes", "-" for null
  };
  // The line runs past 65536 characters, and its case expects the error at column 65537, the first
  // one beyond that length.
  const std::string longLine = std::string(70000, 'a') + ",1\r\n";
  std::string manyNames;
  for (int i = 0; i < 1025; ++i) manyNames += (i == 0 ? "" : ",") + std::string("Name");
  // Places in a file count from 1. In x,1,2,n,5 the fifth value stands at column 9, behind four
  // values and four delimiters. The embedded 0 byte is appended as a string of its own, since a
  // literal passed without a length would end there.
  const std::vector<Case> cases = {
      {"doubled quotes", "\"a \"\"q\"\" b\",1\r\n'it''s',2\r\nx\"\"y,3\r\n", ',', '.', false, {},
       {"a \"q\" b|1|-|-", "it's|2|-|-", "x\"y|3|-|-"}},
      {"an empty line", "x,1\r\n\r\ny,2\r\n", ',', '.', false, {}, {"x|1|-|-", "y|2|-|-"}},
      {"a line of only delimiters", ",,,\r\n", ',', '.', false, {}, {"-|-|-|-"}},
      {"a last line without CR LF", "x,1\r\ny,2", ',', '.', false, {}, {"x|1|-|-", "y|2|-|-"}},
      {"leading blanks skipped", "  x ,  5\r\n", ',', '.', false, {}, {"x|5|-|-"}},
      {"a header in another case", "qty,NAME\r\n5,z\r\n", ',', '.', true, {}, {"z|5|-|-"}},
      {"a BLOB column set null", "x,1,2.5,some notes\r\n", ',', '.', false, {}, {"x|1|2.5|-"}},
      {"98.25 as 98,25", "x;1;98,25\r\n", ';', ',', false, {}, {"x|1|98.25|-"}},
      {"bare LF lines", "x,1\ny,2\n", ',', '.', false, {}, {"x|1|-|-", "y|2|-|-"}},
      {"a line over 64 KB", "x,1\r\n" + longLine, ',', '.', false,
       {NORVEX_IMPORTERROR, "Invalid expression  found in import data", 2, 65537}, {"x|1|-|-"}},
      {"an unknown header field", "Name,Bogus\r\n", ',', '.', true, {NORVEX_OUTOFRANGE, "", 0, 0}, {}},
      {"more values than columns", "x,1,2,n,5\r\n", ',', '.', false,
       {NORVEX_IMPORTERROR, "Invalid number of fields in import data", 1, 9}, {}},
      {"CR without LF", "x,1\ry,2\r\n", ',', '.', false,
       {NORVEX_IMPORTERROR, "Expected \n but instead found y in import data", 1, 5}, {}},
      {"CR followed by CR", "x,1\r\r\n", ',', '.', false, {NORVEX_IMPORTERROR, "Missing \n in import data", 1, 5}, {}},
      {"an unclosed quote", "x,1\r\n\"abc,2\r\n", ',', '.', false,
       {NORVEX_IMPORTERROR, "Expected \" but instead found \"abc, in import data", 2, 1}, {"x|1|-|-"}},
      {"an unclosed quote at the end", "x,1\r\ny,'ab", ',', '.', false,
       {NORVEX_IMPORTERROR, "Expected ' but instead found 'a in import data", 2, 3}, {"x|1|-|-"}},
      {"a quoted CR LF", "x,1\r\n\"a\r\nb\",1\r\n", ',', '.', false,
       {NORVEX_IMPORTERROR, "Expected \" but instead found \" in import data", 2, 1}, {"x|1|-|-"}},
      {"an embedded 0 byte", std::string("x,1\r\ny", 6) + std::string(1, '\0') + "z,2\r\n", ',', '.', false,
       {NORVEX_IMPORTERROR, "Invalid expression  found in import data", 2, 2}, {"x|1|-|-"}},
      {"a value that does not convert", "a,1\r\nb,2\r\nc,notanumber\r\nd,4\r\n", ',', '.', false,
       {NORVEX_IMPORTERROR, "Invalid expression notanumber found in import data", 3, 3}, {"a|1|-|-", "b|2|-|-"}},
      {"an empty header line", "\r\nx,1\r\n", ',', '.', true,
       {NORVEX_IMPORTERROR, "No fields specified in import data", 1, 2}, {}},
      {"1025 header names", manyNames + "\r\n", ',', '.', true,
       {NORVEX_IMPORTERROR, "Invalid number of fields", 0, 0}, {}},
  };
  // The number goes into the table name and the file name, so no case meets the rows or bytes of
  // another: the first uses people1 and import1.txt.
  int tableNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNORVEXCursor* cursor = site.OpenPeople("people" + std::to_string(++tableNumber));
    const std::string file = site.PutFile("import" + std::to_string(tableNumber) + ".txt", c.text);
    std::vector<const TNORVEXFieldDefinition*> fields;
    // Positions start at 1, and the list follows the order of the values in a line: Name, Qty,
    // Amount, Notes.
    for (int32_t pos = 1; pos <= 4; ++pos) fields.push_back(&cursor->GetFieldDefinition(pos));
    int32_t count = -1;
    const TTextError error = TextErrorOf([&] {
      // With headers the field count is 0 and the list null, so the columns come from the first
      // line: qty,NAME followed by 5,z must give Name z and Qty 5.
      count = cursor->ImportTable(file, c.delimiter, c.headers ? 0 : 4, c.headers ? nullptr : fields.data(),
                                  "yyyy-mm-dd", "hh:mm:ss", c.decSeparator, c.headers, false);
    });
    EXPECT_EQ(error.Code, c.error.Code);
    // For other codes, such as that of the unknown header field, the text and place in the case
    // are not compared.
    if (c.error.Code == NORVEX_IMPORTERROR) {
      EXPECT_EQ(error.Message, c.error.Message);
      EXPECT_EQ(error.Line, c.error.Line);
      EXPECT_EQ(error.Column, c.error.Column);
    }
    if (c.error.Code == 0) {
      EXPECT_EQ(count, site.Counts ? static_cast<int32_t>(c.rows.size()) : 0);
    }
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      // 32 bytes hold the 20 characters of Name and a terminator.
      char name[32] = {};
      int32_t qty = 0;
      double amount = 0;
      int32_t notes = 0;
      bool nameBlank = false, qtyBlank = false, amountBlank = false, notesBlank = false;
      cursor->GetField(1, record.data(), name, nameBlank);
      cursor->GetField(2, record.data(), &qty, qtyBlank);
      cursor->GetField(3, record.data(), &amount, amountBlank);
      cursor->GetField(4, record.data(), &notes, notesBlank);
      char text[32];
      // %g writes no trailing zeros, so 98.25 comes out just as the expected rows spell it.
      std::snprintf(text, sizeof(text), "%g", amount);
      // The blank flag decides, not the value, so a stored 0 shows as 0 and a null as a dash. For
      // Notes the row tells only whether it is null.
      rows.push_back((nameBlank ? "-" : std::string(name)) + "|" + (qtyBlank ? "-" : std::to_string(qty)) + "|" +
                     (amountBlank ? "-" : std::string(text)) + "|" + (notesBlank ? "-" : "notes"));
    }
    EXPECT_EQ(rows, c.rows);
  }
}

}  // namespace test
}  // namespace norvex
