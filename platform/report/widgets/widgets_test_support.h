#pragma once

// The report windows' tests: a ten-page report over a published in-memory pipeline, and finding widgets by
// object name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "engine/storage/file_test_support.h"
#include "norvex_source_dir.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/template_model.h"

namespace norvex::testing {

// 100 rows of "Line n" in a detail band a tenth of the printable height: ten pages of ten rows.
class TTenPageReport {
 public:
  TTenPageReport() : Pipeline("plLines", {{"Text", TReportVariant::String}}) {
    for (int i = 1; i <= 100; ++i) Pipeline.AddRow({"Line " + std::to_string(i)});
    PublishReportPipeline(Pipeline);
  }
  ~TTenPageReport() { WithdrawReportPipeline(Pipeline); }

  static TReportTemplate Template() {
    using V = TReportValue;
    TReportTemplate t("TReport", "rptLines");
    t.Root().SetValue("DataPipelineName", V::Str("plLines"));
    TReportObject& detail = t.Root().AddChild("TDetailBand", "Detail");
    detail.SetValue("Height", V::Int(26670));
    TReportObject& text = detail.AddChild("TDBText", "txtLine");
    text.SetValue("DataField", V::Str("Text"));
    text.SetValue("Width", V::Int(80000));
    return t;
  }

  TMemoryPipeline Pipeline;
};

template <typename T = QWidget>
T* Find(QWidget* root, const char* name) {
  T* w = root->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Points the documents folder of the desktop (XDG) at a fresh folder for the test's life.
class TDocumentsFolder {
 public:
  TDocumentsFolder() {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    FOldConfig = old != nullptr ? old : "";
    FHadConfig = old != nullptr;
    setenv("XDG_CONFIG_HOME", Dir.Path().c_str(), 1);
    std::ofstream(Dir / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << Documents() << "\"\n";
  }
  ~TDocumentsFolder() {
    if (FHadConfig) {
      setenv("XDG_CONFIG_HOME", FOldConfig.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string Documents() const { return Dir / "docs"; }

  test::TTempDir Dir;

 private:
  std::string FOldConfig;
  bool FHadConfig = false;
};

inline std::string GoldenFile(const std::string& name) {
  return std::string(NORVEX_SOURCE_DIR) + "/platform/report/widgets/testdata/" + name;
}

}  // namespace norvex::testing
