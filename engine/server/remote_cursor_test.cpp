#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/remote_cursor_test_support.h"
#include "engine/server/server_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/request_codes.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetNameRow;
using test::TNameRow;

// IDs 10, 20, .. with last names A, B, .. and first names a, b, ..
std::vector<TNameRow> Rows(int count) {
  std::vector<TNameRow> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back({10 * (i + 1), std::string(1, static_cast<char>('A' + i)), std::string(1, static_cast<char>('a' + i))});
  return rows;
}

class RemoteCursor : public test::TRemoteCursorTest {};

// A remote cursor opens on the server's table, learns its fields, indexes and counts, and walks it both ways.
TEST_F(RemoteCursor, OpensAndWalks) {
  WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "Names", Rows(6)); });
  StartServer();
  TClient& client = Connect();
  TNORVEXCursor* cursor = NewCursor(client, "Names");
  EXPECT_GT(cursor->RemoteID(), 0);
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->IsOpen());
  EXPECT_EQ(cursor->FieldCount(), 3);
  EXPECT_EQ(cursor->GetIndexCount(), 3);
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_EQ(cursor->GetRecordCount(), 6);
  EXPECT_TRUE(cursor->BOF());
  std::vector<uint8_t> record(cursor->RecordSize());
  std::vector<int32_t> ids;
  while (cursor->GetNextRecord(record.data()) == 0) ids.push_back(GetNameRow(*cursor, record.data()).ID);
  EXPECT_EQ(ids, (std::vector<int32_t>{10, 20, 30, 40, 50, 60}));
  EXPECT_TRUE(cursor->EOF_());
  ids.clear();
  cursor->SetToEnd();
  while (cursor->GetPriorRecord(record.data()) == 0) ids.push_back(GetNameRow(*cursor, record.data()).ID);
  EXPECT_EQ(ids, (std::vector<int32_t>{60, 50, 40, 30, 20, 10}));
  cursor->Free();
}

}  // namespace
}  // namespace norvex
