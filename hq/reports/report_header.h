#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvex {

// The report export file: one version byte, the 416-byte header record and the template's stored bytes.
//
//   file offset  header offset  field
//   0            -              version byte (1 when written, not read)
//   1            0              DefaultFolder   length byte (0..50) + 50 bytes
//   52           51             Author          length byte (0..30) + 30 bytes
//   83           82             Version         length byte (0..10) + 10 bytes
//   94           93             Category        length byte (0..30) + 30 bytes
//   125          124            FactoryReport   signed 32-bit
//   129          128            Description     length byte (0..250) + 250 bytes
//   380          379            Password        length byte (0..15) + 15 bytes
//   396          395            5 filler bytes
//   401          400            DateCreated     double, OLE Automation date (days since 30 December 1899)
//   409          408            DateModified    double, the same
//   417          -              the template, to the end of the file
//
// Numbers are little-endian; the dates are the doubles' IEEE bit patterns. Text is Windows-1252 on file and
// UTF-8 here: a character the code page lacks becomes "?" and text is cut to the field's room in bytes. The
// writer zeroes the bytes after each text and the filler; the reader never looks at them.
struct TReportHeader {
  std::string DefaultFolder;
  std::string Author;
  std::string Version;
  std::string Category;
  int32_t FactoryReport = 0;
  std::string Description;
  std::string Password;  // the stored, transformed report password
  double DateCreated = 0;
  double DateModified = 0;
};

inline constexpr size_t kReportHeaderSize = 416;
// The template begins here.
inline constexpr size_t kReportTemplateOffset = 1 + kReportHeaderSize;
// The version byte the library writes.
inline constexpr uint8_t kReportFileVersion = 1;

// The room of each text field in bytes.
struct TReportHeaderRoom {
  static constexpr size_t DefaultFolder = 50;
  static constexpr size_t Author = 30;
  static constexpr size_t Version = 10;
  static constexpr size_t Category = 30;
  static constexpr size_t Description = 250;
  static constexpr size_t Password = 15;
};

// The first 417 bytes of a report export file: the version byte and the header, built afresh.
std::string WriteReportFilePrefix(uint8_t version, const TReportHeader& header);

// The header from the 416 bytes after the version byte (bytes must hold at least that many). A length byte
// above its field's room counts as the room.
TReportHeader ReadReportHeader(std::string_view bytes);

// Whether an OLE date lies between 1 January 0001 and the end of 31 December 9999 (day numbers -693593 to
// 2958465, the fraction of the last day included) and is a number at all.
bool IsReportFileDate(double date);

}  // namespace norvex
