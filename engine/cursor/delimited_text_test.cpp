/*
 * Checks the cursor's text export and import, partly against a second reader and writer, Python's
 * csv module, run through a script. The DelimitedText fixture creates tables, fills them with
 * TThing rows and compares exported text, or the raw field bytes after an import. Reference runs
 * the script and cuts its output into one block per job; CsvRows and Unhex turn a block back into
 * values. Blocks and answers come in the order the jobs and requests were queued, so both sides
 * must keep the same order. Refusals, error positions, large files and progress are checked
 * without the script.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/delimited_text_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/engine_error.h"
#include "engine/foundation/source_tree_test_support.h"

namespace norvex {
namespace {

using test::MakeField;
using test::ImportPeopleStructure;
using test::TCursorEnvironment;
using TRow = std::vector<std::string>;

// What a test compares of a raised engine error; Code stays 0 when nothing was raised.
struct TError {
  uint16_t Code = 0;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

// Runs f and returns the engine error it raises, or a default TError if it returns normally. An
// exception of another type isn't caught here and fails the test.
template <typename F>
TError ErrorDetailsOf(F&& f) {
  try {
    f();
  } catch (const ENORVEXEngineError& e) {
    return {e.FErrorCode, e.FErrorMessage, e.FErrorLine, e.FErrorColumn};
  }
  return {};
}

// The first character of a token is a marker and is skipped, so that an empty value still makes a
// token that can be read between blanks. The rest is two hex digits a byte: a marker followed by
// 4142 gives "AB", a marker alone gives the empty string.
std::string Unhex(const std::string& token) {
  std::string out;
  for (size_t i = 1; i + 1 < token.size(); i += 2) out += static_cast<char>(std::stoi(token.substr(i, 2), nullptr, 16));
  return out;
}

// Runs delimited_text_reference.py with the jobs and the value requests on its input: each job's output
// lines (one Python start per call: it is slow under the sanitizers).
std::vector<std::vector<std::string>> Reference(const std::string& jobs, const std::vector<std::string>& input,
                                                const std::string& dir) {
  const std::string inputFile = dir + "/reference.in";
  {
    // The inner block closes the stream, and so flushes it, before the script opens the file as
    // its input.
    std::ofstream out(inputFile, std::ios::binary);
    for (const std::string& line : input) out << line << "\n";
  }
  const std::string script =
      SourceTreePath("engine/cursor/delimited_text_reference.py").string();
  // The command goes through the shell, so a job must quote whatever the shell would act on
  // itself.
  FILE* pipe = popen(("python3 " + script + " " + jobs + " < " + inputFile).c_str(), "r");
  // One block is open from the start; each line "--" closes the current block and opens the next.
  std::vector<std::vector<std::string>> outputs(1);
  // Without a process there are no blocks at all, which a caller can tell by the size of the
  // result.
  if (pipe == nullptr) return {};
  std::string line;
  // An int holds EOF apart from the byte 0xFF, which a char might not.
  for (int c; (c = fgetc(pipe)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line == "--")
      outputs.emplace_back();
    else
      outputs.back().push_back(line);
    line.clear();
  }
  // The "--" behind the last job has opened one block too many. Two jobs give two such lines and
  // three blocks, of which two remain.
  outputs.pop_back();
  // pclose waits for the script to end, so files it writes are complete when this returns. A
  // failed script shows here as a non-zero status, together with the jobs it was given.
  EXPECT_EQ(pclose(pipe), 0) << jobs;
  return outputs;
}

// The job that reads a delimited file with Python's csv module.
std::string ReadJob(const std::string& file, char delimiter) {
  // The single quotes keep the shell from taking a delimiter such as ; for the end of the command.
  // The blank at the end lets jobs be strung together.
  return "read " + file + " '" + std::string(1, delimiter) + "' ";
}

// Rows of a read job's output.
std::vector<TRow> CsvRows(const std::vector<std::string>& output) {
  std::vector<TRow> rows;
  for (const std::string& line : output) {
    std::istringstream in(line);
    TRow row;
    // Splitting at blanks is enough, because blanks and line breaks inside a value arrive as hex
    // digits.
    for (std::string token; in >> token;) row.push_back(Unhex(token));
    rows.push_back(row);
  }
  return rows;
}

// Binary mode keeps CR LF as two bytes on every platform, which the byte comparisons rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// One row of the things table; nullopt is a null value.
struct TThing {
  std::optional<std::string> Name;
  std::optional<int32_t> Qty;
  std::optional<double> Amount;
  std::optional<int32_t> Day;     // day number, 0001-01-01 day 1
  std::optional<int32_t> At;      // milliseconds since midnight
  // The two parts of the Stamp field. They are set together: Append looks at StampDay alone and
  // then reads both.
  std::optional<int32_t> StampDay;
  std::optional<int32_t> StampMs;
  std::optional<bool> Flag;
  std::optional<int64_t> Big;
  // Has no null of its own: an empty text means that Append writes no memo.
  std::string Notes;
};

// Every field type the text carries: Name (string 40), Qty (integer), Amount (float), Day (date), At (time),
// Stamp (timestamp), Flag (boolean), Big (64-bit integer), Notes (memo).
TNORVEXTableStructure ThingsStructure() {
  // The order matters: Append and the column checks address these fields by their positions 1 to
  // 9.
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "Name", NORVEX_STRING, 40), MakeField(2, "Qty", NORVEX_INTEGER),
              MakeField(3, "Amount", NORVEX_FLOAT),     MakeField(4, "Day", NORVEX_DATE),
              MakeField(5, "At", NORVEX_TIME),          MakeField(6, "Stamp", NORVEX_TIMESTAMP),
              MakeField(7, "Flag", NORVEX_BOOLEAN),     MakeField(8, "Big", NORVEX_LARGEINT),
              MakeField(9, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  return s;
}

// Gives each test its own environment and keeps the cursors it opens until the test is over.
class DelimitedText : public ::testing::Test {
 protected:
  // Creates the table and returns an open cursor on it. The fixture keeps the cursor and frees it
  // in TearDown, so a test must not free it itself.
  TNORVEXCursor* Open(const std::string& table, const TNORVEXTableStructure& s = ThingsStructure()) {
    Env.CreateTable(table, s);
    TNORVEXCursor* cursor = Env.NewCursor(table);
    cursor->OpenCursor();
    Cursors.push_back(cursor);
    return cursor;
  }
  // GoogleTest calls this before it destroys the fixture, so the cursors are freed while Env still
  // exists.
  void TearDown() override {
    for (TNORVEXCursor* cursor : Cursors) cursor->Free();
  }
  // Appends one row. InitRecord prepares the buffer, then just the values that are set are put
  // into it; the others stay as InitRecord left them, which the tests expect to be null.
  static void Append(TNORVEXCursor& cursor, const TThing& t) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitRecord(record.data());
    auto put = [&](int32_t pos, const void* value) { cursor.PutField(pos, record.data(), value, false, false); };
    if (t.Name) put(1, t.Name->c_str());
    if (t.Qty) put(2, &*t.Qty);
    if (t.Amount) put(3, &*t.Amount);
    if (t.Day) put(4, &*t.Day);
    if (t.At) put(5, &*t.At);
    if (t.StampDay) {
      // A timestamp is one double, in milliseconds: day 739000 at 45296000 ms (12:34:56) gives
      // 63849645296000. That is far below 2^53, so the sum is exact.
      const double stamp = static_cast<double>(*t.StampDay) * 86400000.0 + *t.StampMs;
      put(6, &stamp);
    }
    if (t.Flag) {
      // The boolean goes to PutField as a 16-bit number, not as a C++ bool.
      const uint16_t flag = *t.Flag ? 1 : 0;
      put(7, &flag);
    }
    if (t.Big) put(8, &*t.Big);
    // The memo goes in ahead of the append, since it is written through the same record buffer
    // that AppendRecord then stores.
    if (!t.Notes.empty()) test::WriteBlobText(cursor, record, 9, t.Notes);
    cursor.AppendRecord(record.data(), false, true, false, false, false);
  }
  // The field definitions of positions 1 .. count.
  static std::vector<const TNORVEXFieldDefinition*> Fields(TNORVEXCursor& cursor, int32_t count) {
    // The pointers refer to the cursor's own definitions, so they are of use just as long as the
    // cursor lives.
    std::vector<const TNORVEXFieldDefinition*> fields;
    for (int32_t pos = 1; pos <= count; ++pos) fields.push_back(&cursor.GetFieldDefinition(pos));
    return fields;
  }
  // Each record's non-BLOB fields: the not-null byte and the value bytes.
  static std::vector<std::string> FieldBytes(TNORVEXCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor.RecordSize());
    // Rows are read in physical order, so that two tables filled in the same order can be compared
    // row by row.
    cursor.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string row;
      for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const TNORVEXFieldDefinition& field = cursor.GetFieldDefinition(pos);
        // The export leaves a BLOB empty, so a memo can't survive the round trip and would make
        // equal rows differ.
        if (field.DataType == NORVEX_BLOB) continue;
        // The extra byte is the not-null byte at the field's offset: an integer with 4 bytes of
        // data adds 5. A null and a stored zero therefore compare as different.
        row.append(reinterpret_cast<const char*>(record.data() + field.Offset), field.DataSize + 1u);
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::string Path(const std::string& name) const { return Env.FilePath(name); }

  TCursorEnvironment Env;
  std::vector<TNORVEXCursor*> Cursors;
};

// Rows with every type, quotes, delimiters, leading blanks, 8-bit characters, CR LF, empty and null values and a
// memo, read back by Python's csv module: the texts are those of Python's datetime and float formatting, and
// every row keeps its column count even when the decimal separator equals the delimiter.
TEST_F(DelimitedText, ExportReadsAsCsv) {
  TNORVEXCursor* cursor = Open("things");
  // The values sit at the edges: 1/3 has no exact decimal text, 2147483647 is the largest 32-bit
  // integer, and day 3652059 is 9999-12-31, the last one Python's datetime knows. The last row has
  // an empty Name, not a null one.
  const std::vector<TThing> things = {
      {"plain", 1, 98.25, 738000, 3723000, 739000, 45296000, true, int64_t{12345678901234}, "memo"},
      {"say \"hi\", then; go", -5, 1.0 / 3, 700000, 0, 693596, 0, false, int64_t{-9223372036854775807}, ""},
      {"  leading blanks", 0, 1e20, 3652059, 86399000, 693596, 1000, true, 0, "notes"},
      {"8-bit \xe9\xfc\x80\xff", 2147483647, -123456.789, 700000, 60000, 720000, 59000, false, 1, ""},
      {"line\r\nbreak", 7, 0.1, 730000, 1000, 730000, 43200000, true, 2, ""},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, ""},
  };
  for (const TThing& t : things) Append(*cursor, t);
  const std::vector<const TNORVEXFieldDefinition*> fields = Fields(*cursor, 9);
  const std::string dir = Env.Dir.Path();

  // The texts Python gives each value.
  std::vector<std::string> requests;
  // Requests are queued row by row as Amount, Day, At, Stamp, with nulls left out. The check below
  // takes the answers in this same order, so a change here needs the same change there.
  for (const TThing& t : things) {
    if (t.Amount) {
      char text[64];
      // 17 significant digits are enough to give back the same double when the text is read.
      std::snprintf(text, sizeof(text), "%.17g", *t.Amount);
      requests.push_back(std::string("float ") + text);
    }
    if (t.Day) requests.push_back("date " + std::to_string(*t.Day) + " %d.%m.%Y");
    if (t.At) requests.push_back("time " + std::to_string(*t.At) + " %H:%M:%S");
    // The underscore keeps the date and time format in one word of the request line; the check
    // turns it into the blank that the export writes.
    if (t.StampDay)
      requests.push_back("stamp " + std::to_string(*t.StampDay) + " " + std::to_string(*t.StampMs) + " %d.%m.%Y_%H:%M:%S");
  }
  struct Case {
    char delimiter;
    char decSeparator;
  };
  // In the third case both characters are a comma, so a bare 98,25 would be read as two columns.
  const Case cases[] = {{',', '.'}, {';', ','}, {',', ','}};
  std::string jobs = "values ";
  for (const Case& c : cases) {
    // Each case gets its own file, as the script reads all three after the loop: "c" or "s" tells
    // the delimiter and the next character the decimal separator.
    const std::string file = Path(std::string("things") + (c.delimiter == ',' ? "c" : "s") + c.decSeparator + ".csv");
    // The result counts the 6 records and leaves out the line of field names, which the csv reader
    // returns as a seventh row.
    EXPECT_EQ(cursor->ExportTable(file, c.delimiter, 9, fields.data(), "dd.mm.yyyy", "hh:mm:ss", c.decSeparator,
                                  true, false),
              6);
    jobs += ReadJob(file, c.delimiter);
  }
  // A single run answers everything: block 0 holds the value texts and blocks 1 to 3 the rows of
  // the three files, hence outputs[k + 1] below.
  const std::vector<std::vector<std::string>> outputs = Reference(jobs, requests, dir);
  ASSERT_EQ(outputs.size(), 4u);
  const std::vector<std::string>& answers = outputs[0];
  ASSERT_EQ(answers.size(), requests.size());

  for (size_t k = 0; k < 3; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::string("delimiter ") + c.delimiter + " decimal separator " + c.decSeparator);
    const std::vector<TRow> rows = CsvRows(outputs[k + 1]);
    ASSERT_EQ(rows.size(), things.size() + 1);
    EXPECT_EQ(rows[0], (TRow{"Name", "Qty", "Amount", "Day", "At", "Stamp", "Flag", "Big", "Notes"}));
    // Starts again for each case, since the same answers serve all three files.
    size_t answer = 0;
    for (size_t r = 0; r < things.size(); ++r) {
      const TThing& t = things[r];
      const TRow& row = rows[r + 1];
      SCOPED_TRACE("row " + std::to_string(r + 1));
      ASSERT_EQ(row.size(), 9u);
      EXPECT_EQ(row[0], t.Name.value_or(""));
      EXPECT_EQ(row[1], t.Qty ? std::to_string(*t.Qty) : "");
      if (t.Amount) {
        std::string text = row[2];
        // The other separator must not occur at all, which also rules out digit grouping such as
        // -123,456.789.
        EXPECT_EQ(text.find(c.decSeparator == '.' ? ',' : '.'), std::string::npos) << text;
        // strtod expects a point here, so 98,25 becomes 98.25 before it is read.
        for (char& ch : text)
          if (ch == c.decSeparator) ch = '.';
        // Compared as numbers, because the two sides may write the same double in different ways,
        // for instance 1e20 with or without an exponent.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), std::strtod(Unhex(answers[answer++]).c_str(), nullptr))
            << row[2];
      } else {
        EXPECT_EQ(row[2], "");
      }
      // The counter moves just for a value that is set, as a null has queued no request.
      EXPECT_EQ(row[3], t.Day ? Unhex(answers[answer++]) : "");
      EXPECT_EQ(row[4], t.At ? Unhex(answers[answer++]) : "");
      if (t.StampDay) {
        std::string expected = Unhex(answers[answer++]);
        expected[expected.find('_')] = ' ';
        EXPECT_EQ(row[5], expected);
      } else {
        EXPECT_EQ(row[5], "");
      }
      EXPECT_EQ(row[6], t.Flag ? (*t.Flag ? "True" : "False") : "");
      EXPECT_EQ(row[7], t.Big ? std::to_string(*t.Big) : "");
      EXPECT_EQ(row[8], "") << "a BLOB exports empty";
    }
  }
  // With ordinary separators, bytes as written: strings quoted, other values bare, CR LF line ends.
  const std::string file = Path("bytes.csv");
  const std::vector<const TNORVEXFieldDefinition*> two = {fields[0], fields[1]};
  cursor->ExportTable(file, ',', 2, two.data(), "", "", '.', false, false);
  // The last row has an empty Name and a null Qty; both write nothing, so just the delimiter and
  // the line end remain.
  EXPECT_EQ(ReadFile(file),
            "\"plain\",1\r\n\"say \"\"hi\"\", then; go\",-5\r\n\"  leading blanks\",0\r\n\"8-bit \xe9\xfc\x80\xff\","
            "2147483647\r\n\"line\r\nbreak\",7\r\n,\r\n");
}

// Rows without line breaks (floats of at most 15 digits) export and import back to equal field bytes; a file
// that Python's csv writer makes of the same texts imports the same.
TEST_F(DelimitedText, RoundTrips) {
  TNORVEXCursor* source = Open("source");
  // In the last row Name is null and not empty, unlike in ExportReadsAsCsv. An empty and a null
  // string both export as nothing, and the comparison of the not-null bytes expects the import to
  // make a null of it.
  const std::vector<TThing> things = {
      {"plain", 1, 98.25, 738000, 3723000, 739000, 45296000, true, int64_t{12345678901234}, "memo"},
      {"say \"hi\", then; go", -5, 0.333333333333333, 700000, 0, 693596, 0, false, int64_t{-9223372036854775807}, ""},
      {"8-bit \xe9\xfc\x80\xff", 2147483647, -123456.789, 700000, 60000, 720000, 59000, false, 1, ""},
      {"it's", 0, 1e20, 3652059, 86399000, 693596, 1000, true, 0, ""},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, ""},
  };
  for (const TThing& t : things) Append(*source, t);
  const std::vector<std::string> expected = FieldBytes(*source);
  const std::vector<const TNORVEXFieldDefinition*> fields = Fields(*source, 9);
  // The delimiter is ; in both rounds, so neither decimal separator collides with it.
  const char separators[] = {'.', ','};
  std::string rewriteJobs;
  for (char decSeparator : separators) {
    SCOPED_TRACE(std::string("decimal separator ") + decSeparator);
    const std::string file = Path(std::string("round") + (decSeparator == '.' ? "1" : "2") + ".txt");
    ASSERT_EQ(source->ExportTable(file, ';', 9, fields.data(), "yyyy-mm-dd", "hh:mm:ss", decSeparator, true, false),
              5);
    TNORVEXCursor* target = Open(std::string("target") + (decSeparator == '.' ? "1" : "2"));
    // With no field list, the import takes its columns from the line of names that the export has
    // written. RefusedArguments shows that without such a line the same call is an error.
    EXPECT_EQ(target->ImportTable(file, ';', 0, nullptr, "yyyy-mm-dd", "hh:mm:ss", decSeparator, true, false), 5);
    EXPECT_EQ(FieldBytes(*target), expected);
    // The number is the index into separators, by which the second loop finds the file again: 0
    // for the point, 1 for the comma.
    const std::string rewritten = Path(std::string("python") + (decSeparator == '.' ? "0" : "1") + ".txt");
    rewriteJobs += "rewrite " + file + " ';' " + rewritten + " ";
  }

  // The same rows read and written again by Python's csv module (quotes only where needed).
  Reference(rewriteJobs, {}, Env.Dir.Path());
  // Each file goes into a new table, so that its rows alone are compared with the source.
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(std::string("decimal separator ") + separators[k]);
    TNORVEXCursor* fromPython = Open("python" + std::to_string(k));
    EXPECT_EQ(fromPython->ImportTable(Path("python" + std::to_string(k) + ".txt"), ';', 0, nullptr, "yyyy-mm-dd",
                                      "hh:mm:ss", separators[k], true, false),
              5);
    EXPECT_EQ(FieldBytes(*fromPython), expected);
  }
}

// The people table of the import cases: Name (string 20), Qty (integer), Amount (float), Notes (memo).

// Each import case on a local cursor, the file beside the table.
TEST_F(DelimitedText, ImportCases) {
  // The shared cases reach tables and files through these two functions alone; here they lead to
  // the fixture's local cursors and its directory.
  test::TImportSite site;
  site.OpenPeople = [&](const std::string& table) { return Open(table, ImportPeopleStructure()); };
  // Returns the full path, which is the name the cases have to pass to the import.
  site.PutFile = [&](const std::string& file, const std::string& bytes) {
    WriteFile(Path(file), bytes);
    return Path(file);
  };
  test::RunImportCases(site);
}

// Files of many windows: the export stages block after block, the import refills its window behind each line
// that ends in it, lines of every length cross the window's end, and line numbers go on across refills.
TEST_F(DelimitedText, FilesLargerThanTheWindow) {
  TNORVEXCursor* cursor = Open("people", ImportPeopleStructure());
  std::string text;
  std::vector<std::string> names;
  for (int32_t i = 1; i <= 1600; ++i) {
    // Up to 14 letters and the row number: row 1 is "b1", row 15 just "15". The longest has 18
    // characters and fits the 20 of the Name field, so nothing is cut, and the number makes each
    // name unique.
    names.push_back(std::string(static_cast<size_t>(i % 15), 'a' + static_cast<char>(i % 26)) + std::to_string(i));
    // Leading blanks (skipped) make lines of every length.
    text += "\"" + names.back() + "\"," + std::string(static_cast<size_t>(i % 150), ' ') + std::to_string(i) +
            (i % 3 == 0 ? "\n" : "\r\n");
  }
  // Guards the test's own premise: the text must be longer than two read windows, or the refills
  // would go untested.
  ASSERT_GT(text.size(), 2u * 65536);
  const std::string file = Path("large.txt");
  // The bad line comes last, so its line number is right just if the count was kept across the
  // refills.
  WriteFile(file, text + "\"bad\",q1\r\n");
  const std::vector<const TNORVEXFieldDefinition*> fields = Fields(*cursor, 2);
  const TError error =
      ErrorDetailsOf([&] { cursor->ImportTable(file, ',', 2, fields.data(), "", "", '.', false, false); });
  EXPECT_EQ(error.Code, NORVEX_IMPORTERROR);
  EXPECT_EQ(error.Message, "Invalid expression q1 found in import data");
  EXPECT_EQ(error.Line, 1601);
  EXPECT_EQ(error.Column, 7);
  // The rows read before the bad line stay in the table; the error doesn't take them back.
  EXPECT_EQ(cursor->GetRecordCount(), 1600);

  const std::string exported = Path("exported.txt");
  EXPECT_EQ(cursor->ExportTable(exported, ',', 2, fields.data(), "", "", '.', false, false), 1600);
  std::string expected;
  // The skipped blanks don't come back, and each line ends in CR LF, also where the imported one
  // ended in LF alone.
  for (int32_t i = 1; i <= 1600; ++i) expected += "\"" + names[i - 1] + "\"," + std::to_string(i) + "\r\n";
  EXPECT_EQ(ReadFile(exported), expected);
}

// Arguments that would loop or garble are refused before the file is touched; so are a field count above 1024
// and an export or import without fields.
TEST_F(DelimitedText, RefusedArguments) {
  TNORVEXCursor* cursor = Open("people", ImportPeopleStructure());
  const std::vector<const TNORVEXFieldDefinition*> fields = Fields(*cursor, 4);
  // This file is never created. An import that complains about its arguments has therefore not
  // tried to open it first.
  const std::string missing = Path("missing.txt");
  const std::string out = Path("out.txt");
  for (char delimiter : {'\0', '\r', '\n', '"', '\''}) {
    // Traced as a number, since several of these characters can't be printed.
    SCOPED_TRACE(static_cast<int>(delimiter));
    TError e = ErrorDetailsOf(
        [&] { cursor->ExportTable(out, delimiter, 4, fields.data(), "", "", '.', false, false); });
    EXPECT_EQ(e.Code, NORVEX_EXPORTERROR);
    EXPECT_EQ(e.Message, "Invalid delimiter");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The blank is refused for the import alone, so it is missing from the export's list above.
  for (char delimiter : {'\0', '\r', '\n', '"', '\'', ' '}) {
    SCOPED_TRACE(static_cast<int>(delimiter));
    TError e = ErrorDetailsOf([&] { cursor->ImportTable(missing, delimiter, 4, fields.data(), "", "", '.', false, false); });
    EXPECT_EQ(e.Code, NORVEX_IMPORTERROR);
    EXPECT_EQ(e.Message, "Invalid delimiter");
  }
  // One more than the limit. Repeating a single definition is enough, as the count is refused
  // before the columns matter.
  std::vector<const TNORVEXFieldDefinition*> many(1025, fields[0]);
  TError e = ErrorDetailsOf([&] { cursor->ExportTable(out, ',', 1025, many.data(), "", "", '.', false, false); });
  EXPECT_EQ(e.Code, NORVEX_EXPORTERROR);
  EXPECT_EQ(e.Message, "Invalid number of fields");
  e = ErrorDetailsOf([&] { cursor->ImportTable(missing, ',', 1025, many.data(), "", "", '.', false, false); });
  EXPECT_EQ(e.Code, NORVEX_IMPORTERROR);
  EXPECT_EQ(e.Message, "Invalid number of fields");
  e = ErrorDetailsOf([&] { cursor->ExportTable(out, ',', 0, nullptr, "", "", '.', true, false); });
  EXPECT_EQ(e.Code, NORVEX_EXPORTERROR);
  EXPECT_EQ(e.Message, "No fields specified for export data");
  // Now the file has to exist, so that the error comes from the missing columns: there is neither
  // a field list nor a line of names.
  WriteFile(out, "x,1\r\n");
  e = ErrorDetailsOf([&] { cursor->ImportTable(out, ',', 0, nullptr, "", "", '.', false, false); });
  EXPECT_EQ(e.Code, NORVEX_IMPORTERROR);
  EXPECT_EQ(e.Message, "No fields specified in import data");
  // With valid arguments the call gets as far as opening the file. Just a non-zero code is asked
  // for, as the error belongs to another layer.
  EXPECT_NE(ErrorDetailsOf([&] { cursor->ImportTable(missing, ',', 4, fields.data(), "", "", '.', false, false); }).Code, 0)
      << "a missing file is the file layer's error";
}

// Progress: export by records written, import by bytes read, in the session's steps, 100 once at the end.
TEST_F(DelimitedText, ProgressInSteps) {
  TNORVEXCursor* cursor = Open("people", ImportPeopleStructure());
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t i = 1; i <= 40; ++i) {
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), ("name" + std::to_string(i)).c_str(), false, false);
    cursor->PutField(2, record.data(), &i, false, false);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  std::vector<uint16_t> reports;
  // The lambda captures nothing, so the list reaches it through the data pointer given along with
  // it.
  cursor->SetProgressCallback(&reports, [](void* data, uint16_t percent) {
    static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
  });
  Env.Engine.Session.SetProgress(4);  // steps of 25 per cent
  const std::vector<const TNORVEXFieldDefinition*> fields = Fields(*cursor, 2);
  const std::string file = Path("progress.txt");
  ASSERT_EQ(cursor->ExportTable(file, ',', 2, fields.data(), "", "", '.', false, true), 40);
  // 40 records in steps of 25 per cent report after records 10, 20, 30 and 40.
  EXPECT_EQ(reports, (std::vector<uint16_t>{25, 50, 75, 100}));
  reports.clear();
  ASSERT_EQ(cursor->ExportTable(file, ',', 2, fields.data(), "", "", '.', false, false), 40);
  EXPECT_TRUE(reports.empty()) << "progress only when asked";

  ASSERT_EQ(cursor->ImportTable(file, ',', 2, fields.data(), "", "", '.', false, true), 40);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  // Progress by bytes need not hit the exact steps, so just the minimum distance of 25 is checked.
  // The loop leaves out the final 100, which may follow the report before it more closely.
  for (size_t i = 1; i + 1 < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1] + 25);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), 100), 1);

  // An empty file only reports 100.
  reports.clear();
  WriteFile(file, "");
  EXPECT_EQ(cursor->ImportTable(file, ',', 2, fields.data(), "", "", '.', false, true), 0);
  EXPECT_EQ(reports, (std::vector<uint16_t>{100}));
}

}  // namespace
}  // namespace norvex
