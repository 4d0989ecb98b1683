#pragma once

#include <string>

namespace norvex {

// Imported report templates name the designer's data plug-in and database type of another database product;
// in the text form of a template every "daZAR" becomes "daNORVEX" and every "dtAdvantage" becomes "dtNORVEX",
// ignoring case. Only text changes: bytes values are hex digits and cannot hold either name.
std::string ReplaceDatabaseProductNames(const std::string& templateText);

}  // namespace norvex
