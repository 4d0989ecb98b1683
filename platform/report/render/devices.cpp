/*
 * Draws finished report pages, whose coordinates are in microns, into a PDF file, PDF bytes in
 * memory, a print job or a screen image. The paged outputs share PaintPages: the caller sets the
 * title, the resolution and the first page's size, begins the painter, and PaintPages scales,
 * paints and asks for cancellation page by page. PDFs holding pictures then pass through
 * RecompressPdfImages once the writer is gone. A cancelled run leaves no partial result: the file
 * is removed, the bytes come back empty or the print job is aborted.
 */
#include "platform/report/render/devices.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/base/code_page.h"
#include "platform/report/render/page_paint.h"
#include "platform/report/render/pdf_image_compression.h"
#include "platform/report/render/report_picture.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {

namespace {

constexpr double MicronsPerInch = 25400.0;

// A page named Letter takes Qt's own Letter size and ignores Width and Height. Other pages convert
// microns to millimetres, so a Width of 210000 becomes 210 mm, and ExactMatch keeps Qt from
// replacing the size with a nearby standard one.
QPageSize PageSizeOf(const TReportPage& page) {
  if (ReportSameName(page.PaperName, "Letter")) return QPageSize(QPageSize::Letter);
  return QPageSize(QSizeF(page.Width / 1000.0, page.Height / 1000.0), QPageSize::Millimeter, QString(),
                   QPageSize::ExactMatch);
}

// Paints every page on a paged device whose painter coordinates are device dots at dpi.
bool PaintPages(QPagedPaintDevice& device, QPainter& painter, const std::vector<TReportPage>& pages, int dpi,
                const TReportCancelCheck& cancelled) {
  const int count = static_cast<int>(pages.size());
  TReportPictureCache pictures;
  for (int i = 0; i < count; ++i) {
    const TReportPage& page = pages[static_cast<size_t>(i)];
    // The size must be set before newPage, which starts the next page with it. Page 0 is already
    // open, with the size the caller set before beginning the painter.
    if (i > 0) {
      device.setPageSize(PageSizeOf(page));
      device.newPage();
    }
    // Without save and restore the scale would multiply from page to page. At 1200 dpi a width of
    // 215900 becomes 10200 dots.
    painter.save();
    painter.scale(dpi / MicronsPerInch, dpi / MicronsPerInch);
    PaintReportPage(painter, page, i + 1, count, &pictures);
    painter.restore();
    // Events run before the check, so a cancel that arrives as an event counts after this very
    // page. Cancelling after the last page still answers false, although every page is painted.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    if (cancelled && cancelled()) return false;
  }
  return true;
}

bool HasPictures(const std::vector<TReportPage>& pages) {
  for (const TReportPage& page : pages) {
    for (const TReportDrawOp& op : page.Ops) {
      if (op.Kind == TReportDrawKind::Picture) return true;
    }
  }
  return false;
}

// Stores the pictures of a PDF file the writer has closed at the device's image quality.
void CompressPdfFileImages(const std::string& fileName) {
  std::string pdf;
  {
    std::ifstream in(fileName, std::ios::binary);
    pdf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail state set without end-of-file, and that raises
    // the error here.
    if (!in && !in.eof()) throw EReportError("Cannot read the file " + fileName);
  }
  std::string smaller = RecompressPdfImages(pdf);
  if (smaller == pdf) return;
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out.write(smaller.data(), static_cast<std::streamsize>(smaller.size()));
  // Closing flushes the last bytes, so the test below also sees a failure of that final write.
  out.close();
  if (!out) throw EReportError("Cannot write the file " + fileName);
}

}  // namespace

bool WriteReportPdf(const std::string& fileName, const std::vector<TReportPage>& pages, const std::string& title,
                    const TReportCancelCheck& cancelled) {
  bool done = false;
  {
    // The writer lives only in this block, so the file is finished and closed before it is removed
    // or read back below.
    QPdfWriter writer(QString::fromStdString(fileName));
    writer.setResolution(1200);
    writer.setTitle(QString::fromStdString(AnsiToUTF8(title)));
    writer.setCreator(QStringLiteral("Report"));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    if (!pages.empty()) writer.setPageSize(PageSizeOf(pages.front()));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter painter;
    if (!painter.begin(&writer)) throw EReportError("Cannot write the file " + fileName);
    // The dpi given here must equal the resolution set on the writer, or the drawing would not fit
    // the page.
    done = PaintPages(writer, painter, pages, 1200, cancelled);
    painter.end();
  }
  if (!done) {
    std::remove(fileName.c_str());
    return false;
  }
  if (HasPictures(pages)) {
    try {
      CompressPdfFileImages(fileName);
    } catch (...) {
      // A failed rewrite may have truncated the file already, so it is removed before the error
      // goes on to the caller.
      std::remove(fileName.c_str());
      throw;
    }
  }
  return true;
}

std::string WriteReportPdfBytes(const std::vector<TReportPage>& pages, const std::string& title,
                                const TReportCancelCheck& cancelled) {
  QByteArray bytes;
  bool done = false;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(1200);
    writer.setTitle(QString::fromStdString(AnsiToUTF8(title)));
    writer.setCreator(QStringLiteral("Report"));
    if (!pages.empty()) writer.setPageSize(PageSizeOf(pages.front()));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter painter;
    if (!painter.begin(&writer)) throw EReportError("Cannot write the PDF");
    done = PaintPages(writer, painter, pages, 1200, cancelled);
    painter.end();
  }
  if (!done) return {};
  // The bytes are complete only after the block above has ended the painter and destroyed the
  // writer and its buffer.
  std::string pdf(bytes.constData(), static_cast<size_t>(bytes.size()));
  return HasPictures(pages) ? RecompressPdfImages(pdf) : pdf;
}

QImage RenderReportPage(const TReportPage& page, int pageNo, int pageCount, double zoomPercent) {
  const double dotsPerMicron = 96.0 * zoomPercent / 100.0 / MicronsPerInch;
  // At 100 % a width of 215900 gives about 816 dots. The minimum of 1 keeps a tiny page or zoom
  // from producing a null image, on which no painter can begin.
  QImage image(std::max(1, static_cast<int>(page.Width * dotsPerMicron)),
               std::max(1, static_cast<int>(page.Height * dotsPerMicron)), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.scale(dotsPerMicron, dotsPerMicron);
  PaintReportPage(painter, page, pageNo, pageCount);
  return image;
}

bool PrintReportPages(const std::vector<TReportPage>& pages, const std::string& title, const std::string& printerName,
                      const std::string& printToFile, const TReportCancelCheck& cancelled) {
  if (!printToFile.empty()) return WriteReportPdf(printToFile, pages, title, cancelled);
  QPrinter printer(QPrinter::HighResolution);
  if (!printerName.empty()) printer.setPrinterName(QString::fromStdString(printerName));
  if (!printer.isValid()) throw EReportError("No printer is available");
  printer.setDocName(QString::fromStdString(AnsiToUTF8(title)));
  // Full page mode puts the origin at the paper's corner instead of the printable area's, matching
  // the page coordinates.
  printer.setFullPage(true);
  if (!pages.empty()) printer.setPageSize(PageSizeOf(pages.front()));
  QPainter painter;
  if (!painter.begin(&printer)) throw EReportError("Cannot start printing");
  bool done = PaintPages(printer, painter, pages, printer.resolution(), cancelled);
  // The abort has to come before painter.end(), which would otherwise complete the job.
  if (!done) printer.abort();
  painter.end();
  return done;
}

}  // namespace norvex
