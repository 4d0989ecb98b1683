#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/render/data_view.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace norvex {

class TReportEngine;

// One criterion of the search dialog: a caption (the field's alias and the operator), the boxes where the user
// types, and the check box "Show all values" (not offered for a mandatory field). Subclasses may hide the
// boxes and put controls of their own in their place (Controls() is the row that holds them); they then
// override Init, Valid and ShowAllClick.
class TSearchPanel : public QWidget {
 public:
  TSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent = nullptr);

  TReportSearchField& Field() { return FField; }
  QLabel* CaptionLabel() const { return FCaption; }
  QCheckBox* ShowAllBox() const { return FShowAll; }

  // Builds the controls' contents from the field: the values of its expression (split at ","), the show-all
  // flag. The dialog calls it once, after construction.
  virtual void Init();
  // Writes the field's expression (the boxes' texts joined by ",") and its show-all flag. False keeps the
  // dialog open.
  virtual bool Valid();
  // The check box was clicked: the boxes are usable exactly while it is clear.
  virtual void ShowAllClick();

 protected:
  QHBoxLayout* Controls() const { return FControls; }
  // The boxes ShowAllClick enables and disables.
  virtual std::vector<QWidget*> Boxes() const = 0;
  // The values of the field's expression.
  std::vector<std::string> Values() const;

 private:
  TReportSearchField& FField;
  QLabel* FCaption;
  QHBoxLayout* FControls;
  QCheckBox* FShowAll;
};

// One value: a box.
class TSimpleSearchPanel : public TSearchPanel {
 public:
  TSimpleSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent = nullptr);
  void Init() override;
  bool Valid() override;
  QLineEdit* EditBox() const { return FEdit; }

 protected:
  std::vector<QWidget*> Boxes() const override;

 private:
  QLineEdit* FEdit;
};

// Two values: two boxes with "and" between them.
class TBetweenSearchPanel : public TSearchPanel {
 public:
  TBetweenSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent = nullptr);
  void Init() override;
  bool Valid() override;
  QLineEdit* EditBox() const { return FEdit; }
  QLineEdit* EditBox2() const { return FEdit2; }
  QLabel* AndLabel() const { return FAnd; }

 protected:
  std::vector<QWidget*> Boxes() const override;

 private:
  QLineEdit* FEdit;
  QLabel* FAnd;
  QLineEdit* FEdit2;
};

// A list of values: a box, the list and an add button that moves the box's text into the list (once).
class TInListSearchPanel : public TSearchPanel {
 public:
  TInListSearchPanel(TReportSearchField& field, const std::string& caption, QWidget* parent = nullptr);
  void Init() override;
  bool Valid() override;
  // Adds the box's text when it is not empty and not yet listed, selects it and clears the box.
  void AddClick();
  QLineEdit* EditBox() const { return FEdit; }
  QListWidget* ListBox() const { return FList; }
  QPushButton* AddButton() const { return FAdd; }

 protected:
  std::vector<QWidget*> Boxes() const override;

 private:
  QLineEdit* FEdit;
  QListWidget* FList;
  QPushButton* FAdd;
};

// A kind of panel: its name and how one is made.
struct TSearchPanelClass {
  std::string Name;
  std::function<TSearchPanel*(TReportSearchField& field, const std::string& caption, QWidget* parent)> Create;
};
const TSearchPanelClass& SimpleSearchPanelClass();
const TSearchPanelClass& BetweenSearchPanelClass();
const TSearchPanelClass& InListSearchPanelClass();

// The search dialog shown before a report is generated: one panel per search field, in order. OK asks every
// panel's Valid in order and stays open at the first that answers false (later panels are not asked); Cancel
// answers false. A program replaces the dialog class through RegisterAutoSearchDialogClass and picks panels of
// its own in GetPanelClassForField.
class TAutoSearchDialog : public QDialog {
 public:
  // The dictionary (may be nullptr) gives the fields' aliases for the captions.
  TAutoSearchDialog(std::vector<TReportSearchField>& fields, const TReportDataDictionary* dictionary,
                    QWidget* parent = nullptr);

  // The panel class for a field; proposed is the platform's choice by the operator. Asked once per field.
  virtual TSearchPanelClass GetPanelClassForField(const TReportSearchField& field, const TSearchPanelClass& proposed);

  // Makes the panels (once) and shows the dialog modally: true for OK.
  bool Execute();
  void CreatePanels();
  const std::vector<TSearchPanel*>& Panels() const { return FPanels; }

  void accept() override;

 protected:
  std::vector<TReportSearchField>& FFields;
  const TReportDataDictionary* FDictionary;

 private:
  QVBoxLayout* FPanelLayout;
  std::vector<TSearchPanel*> FPanels;
  bool FCreated = false;
};

// "Amount is between", "Store =": the field's alias (else its name) and the operator's text.
std::string SearchPanelCaption(const TReportSearchField& field, const TReportDataDictionary* dictionary);

using TAutoSearchDialogFactory = std::function<std::unique_ptr<TAutoSearchDialog>(
    std::vector<TReportSearchField>& fields, const TReportDataDictionary* dictionary, QWidget* parent)>;

// Replaces the dialog class (an empty factory restores the platform's own).
void RegisterAutoSearchDialogClass(TAutoSearchDialogFactory factory);
void UnregisterAutoSearchDialogClass();
std::unique_ptr<TAutoSearchDialog> CreateAutoSearchDialog(std::vector<TReportSearchField>& fields,
                                                          const TReportDataDictionary* dictionary, QWidget* parent);

// Shows the registered dialog over the fields: true when the user accepted.
bool ShowAutoSearchDialog(std::vector<TReportSearchField>& fields, const TReportDataDictionary* dictionary,
                          QWidget* parent = nullptr);

// Makes the engine show the search dialog before it generates.
void InstallAutoSearchDialog(TReportEngine& engine, const TReportDataDictionary* dictionary, QWidget* parent = nullptr);

}  // namespace norvex
