#pragma once

// The main window's building blocks: controls placed at fixed positions, as every page of the window is laid
// out, and lists filled without their selection signals.

#include <QString>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace norvex {

// A page of the page control (the control takes it over when it is added).
QWidget* MakePage(const char* name);
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h = 18);
QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* title, int x, int y, int w, int h);
QListWidget* MakeList(QWidget* parent, const char* name, int x, int y, int w, int h);
QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h = 28);

// Fills the list with the lines and selects the one given (none for -1); no selection signal leaves the list
// while it fills.
void FillList(QListWidget* list, const std::vector<std::string>& lines, int selected);

}  // namespace norvex
