#pragma once

#include "platform/report/render/page_model.h"

class QPainter;
class QFont;

namespace norvex {

class TReportPictureCache;

// The QFont a report font is drawn and measured with: its size in µm, as painters of every device draw in µm.
QFont ReportQFont(const TReportFont& font);

// Draws a page on a painter whose coordinates are µm (the caller scales from its device's resolution). A device
// that draws several pages passes one picture cache for all of them; without one the page decodes its own.
void PaintReportPage(QPainter& painter, const TReportPage& page, int pageNo, int pageCount,
                     TReportPictureCache* pictures = nullptr);

}  // namespace norvex
