#pragma once

// A design page over a template of its own, shown on the offscreen screen, for the design tab's tests.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <string>
#include <utility>

#include "platform/report/template_model.h"
#include "platform/report/widgets/design_page.h"
#include "platform/report/widgets/design_view.h"

namespace norvex::testing {

class TDesignPageTest : public ::testing::Test {
 protected:
  explicit TDesignPageTest(TReportTemplate model) : Model(std::move(model)), Page(Model) {
    Page.resize(1100, 700);
    Page.show();
    QApplication::processEvents();
  }

  TReportDesignView& View() { return *Page.View(); }
  QWidget* Port() { return View().viewport(); }
  std::string Text() const { return Model.SaveToText(); }

  TReportTemplate Model;
  TReportDesignPage Page;
};

}  // namespace norvex::testing
