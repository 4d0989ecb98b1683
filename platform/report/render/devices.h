#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QImage>

#include "platform/report/render/page_model.h"

namespace norvex {

// Asked after each page a device writes; true stops the device (a file device then removes its file).
using TReportCancelCheck = std::function<bool()>;

// The PDF file device: Letter pages as Letter, other papers by their size in µm (to the nearest point); no margins, 1200 dpi, the
// document name as the title; fonts embedded as subsets, colour pictures stored as JPEG at quality 75 (see
// RecompressPdfImages), no encryption. Answers false when cancelled (no file
// is left); an unwritable file raises EReportError.
bool WriteReportPdf(const std::string& fileName, const std::vector<TReportPage>& pages, const std::string& title,
                    const TReportCancelCheck& cancelled = {});

// The PDF device writing into memory (for e-mail): the same bytes' content as the file; empty when cancelled.
std::string WriteReportPdfBytes(const std::vector<TReportPage>& pages, const std::string& title,
                                const TReportCancelCheck& cancelled = {});

// The screen device: one page drawn at a zoom in percent, 96 dots per inch at 100 %.
QImage RenderReportPage(const TReportPage& page, int pageNo, int pageCount, double zoomPercent);

// The printer device, through the system's print service; with a file name it writes what the PDF device
// writes to that file instead. printerName empty: the default printer.
bool PrintReportPages(const std::vector<TReportPage>& pages, const std::string& title, const std::string& printerName,
                      const std::string& printToFile, const TReportCancelCheck& cancelled = {});

}  // namespace norvex
