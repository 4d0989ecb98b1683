#pragma once

#include <array>

namespace norvex {

// The operations a security group may be denied (a Permissions row per group and denied operation), by
// number, with the name the profile list shows.
struct TSecurityOperation {
  int Number;
  const char* Name;
};

constexpr int kOperationRunProgram = 1;
constexpr int kOperationRedoImport = 2;
constexpr int kOperationEditStaff = 3;
constexpr int kOperationViewTools = 4;
constexpr int kOperationEditReports = 5;
constexpr int kOperationRemoveImport = 6;
constexpr int kOperationEditPins = 7;
constexpr int kOperationEditSecurity = 8;

inline constexpr std::array<TSecurityOperation, 8> kSecurityOperations = {{
    {kOperationRunProgram, "Run Corvessa program"},
    {kOperationRedoImport, "Redo an import batch"},
    {kOperationEditStaff, "Edit staff information"},
    {kOperationViewTools, "View Tools and Preferences"},
    {kOperationEditReports, "Create and edit reports"},
    {kOperationRemoveImport, "Remove import batch data"},
    {kOperationEditPins, "Edit staff PINS"},
    {kOperationEditSecurity, "Edit security group profiles"},
}};

}  // namespace norvex
