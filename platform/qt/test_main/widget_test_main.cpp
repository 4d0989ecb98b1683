// The main of every widget test program: one QApplication for the whole program on the offscreen platform
// (no display needed), the programs' own set-up, and a failure for every message no script expected.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "platform/qt/application.h"
#include "platform/qt/dialogs.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  norvex::SetupApplication(application);
  norvex::TDialogScript::OnUnexpected() = [](const std::string& text) { ADD_FAILURE() << text; };
  // The bottom script answers nothing: a message shown outside a test's own script fails that test.
  norvex::TDialogScript unscripted;
  return RUN_ALL_TESTS();
}
