#pragma once

#include <string>

class QWidget;

namespace norvex {

// One line per visible widget, depth first in child order, indented two spaces a level:
//   Class "objectName" text="..." enabled=1 checked=0 geometry=x,y,w,h
// text is the widget's own text (a button's, a label's, a box's; a window's caption; a masked box's
// displayText(), never what was typed); checked only for checkable buttons; geometry relative to the parent,
// each number rounded to 4 pixels so that font differences of a pixel do not matter. Item views add one line
// per row of their model with the row's texts separated by " | "; header views one line with their sections.
std::string DescribeWidgetTree(const QWidget& root);

// Compares the description with the golden file; when NORVEX_UPDATE_GOLDEN is set the file is written
// instead. Returns an empty text when they agree, else the first differing line of each.
std::string CompareWithGolden(const std::string& description, const std::string& goldenFile);

// Writes the widget's picture as a PNG for a person to look at; returns whether it was written.
bool GrabToPng(QWidget& widget, const std::string& pngFile);

}  // namespace norvex
