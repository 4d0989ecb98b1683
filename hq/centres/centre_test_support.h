#pragma once

// The head office on a real server with its main window up, logged in by PIN as the administrator John Public
// ("JQP"), the field table naming the listed columns, and helpers to type into and leave a box.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/file_names.h"
#include "hq/application_services.h"
#include "hq/centres/list_centres.h"
#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "hq/main_window.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace test {

class CentresOnServer : public HeadOfficeFixture {
 protected:
  static void SetUpTestSuite() {
    StartSuite({});
    if (TheServer() == nullptr) return;
    // The listed columns; a go-to finds its field only where the alias is the field's name.
    TNORVEXRuntime runtime;
    const std::string system = MapDrivePath("c:\\Corvessa\\System");
    struct Row {
      const char* Table;
      const char* Field;
      const char* Type;
      bool View;
      bool Required;
    };
    const Row rows[] = {
        {"Store", "Code", "dtString", true, true},           {"Store", "Name", "dtString", true, false},
        {"Store", "Phone", "dtString", true, false},         {"FinancialResults", "Number", "dtInteger", true, true},
        {"FinancialResults", "Store Code", "dtString", true, false},
        {"FinancialResults", "Import Batch", "dtInteger", true, false},
        {"ImportBatch", "Number", "dtInteger", true, true},  {"ImportBatch", "Store Code", "dtString", true, false},
        {"ImportBatch", "User Code", "dtString", true, false},
        {"CustomerOrder", "Number", "dtInteger", true, true},
        {"CustomerOrder", "Store Code", "dtString", true, false},
        {"Staff", "Last Name", "dtString", true, false},
    };
    for (const Row& r : rows) {
      Sql(system, std::string("INSERT INTO \"DataField\" (\"Table Name\", \"Field Name\", \"Field Alias\", \"Data "
                              "Type\", \"Width Default\", \"View Default\", \"Query Requires\", \"Hidden\") VALUES ('") +
                      r.Table + "', '" + r.Field + "', '" + r.Field + "', '" + r.Type + "', 12, " +
                      (r.View ? "TRUE" : "FALSE") + ", " + (r.Required ? "TRUE" : "FALSE") + ", FALSE)");
    }
  }

  void TearDown() override {
    Window.reset();
    Module.reset();
    FreeApplicationServices();
    HeadOfficeFixture::TearDown();
  }

  // Starts the program with the centres, logged in by the PIN.
  void StartProgram(const std::string& pin = "1234", std::vector<TCenterRegistration> centers = StandardCenters()) {
    Module = std::make_unique<TDataModuleMain>(Seams());
    THQEnvironment environment;
    environment.DataModule = Module.get();
    environment.UserLogin = [this, pin](QWidget*, bool pinOnly) { return Module->LoginUser("", pin, pinOnly, false); };
    environment.Centers = std::move(centers);
    Window = std::make_unique<TformMain>(environment);
    ASSERT_TRUE(Window->StartUp());
    Window->resize(900, 600);
    Window->show();
    Window->LoginStep();
    ASSERT_TRUE(Window->isVisible());
  }

  // The registered list centre with the title.
  static TformListCenter* Center(const std::string& title) {
    for (ICustomCenterPlugin* plugin : ApplicationServices().AppCenters()) {
      auto* center = dynamic_cast<TformListCenter*>(plugin);
      if (center != nullptr && center->GetCenterTitle() == title) return center;
    }
    return nullptr;
  }

  // Keys and focus as a user gives them (also for helpers outside the fixture).
 public:
  static void TypeKeys(QWidget* widget, const QString& text) {
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
    }
  }
  static void LoseFocus(QWidget* widget) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &out);
  }
  static void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }


 protected:
  void AddStore(const std::string& code, const std::string& name) {
    Sql(DataFolder(), "INSERT INTO \"Store\" (\"Code\", \"Name\") VALUES ('" + code + "', '" + name + "')");
  }

  std::unique_ptr<TDataModuleMain> Module;
  std::unique_ptr<TformMain> Window;
};

}  // namespace test
}  // namespace norvex
