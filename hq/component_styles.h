#pragma once

class QWidget;

namespace norvex {

// Colours a form and what it owns by each one's "tag" property: the form itself tag 1 dark grey (4276545), tag 2
// light grey (15658734); among what it owns, tag 99 is left alone, tag 1 makes a panel dark grey with white
// text, tag 2 a panel light grey, tag 3 a label's text white, and any other tag gives push buttons and toggle
// buttons the program's white, silver-edged look without a focus frame or tab stop.
void SetComponentStyles(QWidget* component);

}  // namespace norvex
