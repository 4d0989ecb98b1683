#pragma once

#include "platform/report/render/page_model.h"

class QPainter;
class QFont;

namespace norvex {

// The QFont a report font is drawn and measured with: its size in µm, as painters of every device draw in µm.
QFont ReportQFont(const TReportFont& font);

// Draws a page on a painter whose coordinates are µm (the caller scales from its device's resolution).
void PaintReportPage(QPainter& painter, const TReportPage& page, int pageNo, int pageCount);

}  // namespace norvex
