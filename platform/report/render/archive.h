#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/report/render/page_model.h"

namespace norvex {

// A report archive: the generated pages kept in a file, to be shown, printed or exported again later without
// the data. Little-endian, every length before what it measures:
//   "CRA1", u32 version, then
//     version 1: u32 page count, the pages;
//     versions 2 and 3: u32 picture count, per picture its bytes as a string, then u32 page count, the pages.
//   per page: i32 width, i32 height (µm), string paper name, u32 op count, then per op:
//       u8 kind, i32 left, top, width, height, then for kinds 1 to 3 and 5 (text, line, rectangle, polygon):
//         string text, string font name, f64 font size (points), u8 font style (1 bold, 2 italic, 4 underline),
//         u8 alignment, i32 pen width, u32 fill colour, in version 3 only: u32 font colour (0xRRGGBB), and for
//         a polygon only: u32 point count, then i32 x, y per point;
//       and for kind 4 (picture, versions 2 and 3): u32 picture number (from 0), u8 mode (0 stretch,
//         1 proportional, 2 centred)
//   string: u32 length, then the bytes.
// Page texts are stored as drawn: "Page N of M" already resolved. A picture's bytes are stored once however
// many ops show them: pictures are numbered in the order ops first show them, each differs from the others and
// each is shown. The writer writes the oldest version that holds the pages, so that older readers still read
// what they can draw: version 3 only when some font is not black, version 2 only when there are pictures, and
// version 1, which every reader of archives reads, otherwise. Version 1 and 2 archives read as black text.
//
// The reader trusts nothing: every count and length is checked against the bytes left and the template
// stream's limits before it is used, and it takes only what the writer writes; a file that does not hold a
// whole archive raises EReportStreamError with the offset of the fault.
inline constexpr char ReportArchiveSignature[] = "CRA1";
inline constexpr uint32_t ReportArchiveVersion = 3;  // the newest; versions 1 and 2 are still read and written

std::string WriteReportArchive(const std::vector<TReportPage>& pages);
std::vector<TReportPage> ReadReportArchive(std::string_view bytes);

// Turns an archive file back into a page cache for the screen, printer and file devices.
class TArchiveReader {
 public:
  // Reads the whole file; EReportStreamError when it cannot be read or is no whole archive.
  explicit TArchiveReader(const std::string& fileName);
  const std::vector<TReportPage>& Pages() const { return FPages; }

 private:
  std::vector<TReportPage> FPages;
};

// The archive file name a setting stands for: "($MyDocuments)" is the user's documents folder, and "\" is
// read as "/".
std::string ResolveReportArchiveName(const std::string& setting);

}  // namespace norvex
