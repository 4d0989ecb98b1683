/*
 * Runs the data creator as a whole program, with or without a person at the screen. The objects in
 * RunMorlish are built so that each one exists before the next points to it: runtime, dialog
 * script, server, progress, creator. Headless runs swap the two places that would wait for input,
 * message dialogs and the server search, for versions that go on by themselves.
 */
#include "maintenance/morlish/program_run.h"

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/components/runtime.h"
#include "hq/discovery_secrets.h"
#include "hq/reports/report_import_window.h"
#include "maintenance/morlish/data_creator.h"
#include "maintenance/morlish/data_creator_window.h"
#include "maintenance/morlish/progress_forms.h"
#include "platform/qt/dialogs.h"

namespace norvex {

bool HasNoDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as missing.
    if (value != nullptr && *value != '\0') return false;
  }
  return true;
}

TFindServerSeams UnattendedFindServerSeams(TFindServerSeams seams) {
  // The original is kept in a copy because the new lambda takes its place; calling seams.RunModal
  // from inside would recurse.
  auto modal = seams.RunModal;
  seams.RunModal = [modal](TDiscoverySearch& search) {
    QTimer watch;
    watch.setInterval(50);
    // The timer fires only while the modal run turns the event loop. The Closed test keeps later
    // ticks from aborting a search that has already ended.
    QObject::connect(&watch, &QTimer::timeout, [&search] {
      if (!search.Closed && (search.FMessageVisible || search.View.Page == TDiscoveryPage::Adapter))
        search.AbortClicked();
    });
    watch.start();
    if (modal) modal(search);
  };
  return seams;
}

int RunMorlish(const std::vector<std::string>& words, bool headless) {
  TNORVEXRuntime runtime;
  InstallDiscoverySecrets();

  // Without a person at the screen every message goes to standard error and takes its default button.
  std::unique_ptr<TDialogScript> unattended;
  if (headless) {
    unattended = std::make_unique<TDialogScript>();
    TDialogScript::OnUnexpected() = [script = unattended.get()](const std::string&) {
      const TDialogScript::TShown& shown = script->Shown().back();
      std::fprintf(stderr, "%s: %s\n", Dialogs::Caption(shown.Kind), shown.Text.c_str());
    };
  }

  TSessionSuserServer server(headless ? UnattendedFindServerSeams(DefaultFindServerSeams())
                                      : DefaultFindServerSeams());
  // The progress object has to exist before the creator, whose seams point to it, so its log
  // callback goes through this pointer and drops lines until the creator is there.
  TDataCreator* running = nullptr;
  TScreenSchemaProgress progress([&running](const std::string& line) {
    if (running != nullptr) running->AddLog(line);
  });
  TDataCreator::TSeams seams;
  seams.Server = &server;
  seams.Progress = &progress;
  seams.ImportReports = [](const std::vector<std::string>& files, int32_t folder, bool deleteFiles) {
    return ReportImport::Execute(QApplication::activeModalWidget(), &files, folder, deleteFiles);
  };
  TDataCreator creator(TDataCreatorArguments::Parse(words), seams);
  running = &creator;
  creator.OnLog = [](const std::string& line) { std::printf("%s\n", line.c_str()); };

  const int status = RunDataCreator(creator, [headless](TDataCreator& c) {
    if (headless) {
      std::fprintf(stderr,
                   "morlish: no display to show the window \"Create New Database\" on; "
                   "give the data name and path: morlish install \"<data name>\" <data path>\n");
      return false;
    }
    TformCreateNewDatabase window(c);
    window.exec();
    return true;
  });
  progress.Finish();
  // The static handler holds a raw pointer into the script, so it is cleared before the script is
  // destroyed on return.
  if (headless) TDialogScript::OnUnexpected() = nullptr;
  std::fflush(stdout);
  return status;
}

}  // namespace norvex
