#pragma once

// The ground of the fingerprint login tests on a real server: the bell counted, and templates stored in Staff
// rows as they stand.

#include <gtest/gtest.h>

#include <string>

#include "hq/head_office_test_support.h"
#include "hq/security/fingerprint_dialogs.h"

namespace norvex {
namespace test {

class StaffFingerprintFixture : public ConnectedHeadOfficeFixture {
 protected:
  void SetUp() override {
    ConnectedHeadOfficeFixture::SetUp();
    if (HasFatalFailure()) return;
    BeepHook() = [this] { ++Beeps; };
  }
  void TearDown() override {
    BeepHook() = nullptr;
    ConnectedHeadOfficeFixture::TearDown();
  }
  // Stores bytes in a staff member's template field as they stand.
  void StoreTemplate(const std::string& code, const std::string& bytes) {
    TNORVEXTable staff(nullptr);
    staff.SetDatabaseName(DataFolder());
    staff.SetTableName("Staff");
    staff.SetIndexName("By Code");
    staff.Open();
    ASSERT_TRUE(staff.FindKey({Variant(code)})) << code;
    staff.Edit();
    dynamic_cast<TBlobField*>(staff.FieldByName("Fingerprint Template"))->SetAsBytes(bytes);
    staff.Post();
    staff.Close();
  }

  int Beeps = 0;
};

}  // namespace test
}  // namespace norvex
