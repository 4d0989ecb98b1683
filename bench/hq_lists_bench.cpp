// The head office's lists with years of data, through the server program on loopback: a company is loaded
// row by row through remote sessions (stores, staff, import batches, alert messages, financial rows and
// orders) while the program has the Orders list open, then each step of the shared list window is timed
// through its model, offscreen: open, sort on every column, find, close the find with the current row far
// down, refresh after a dialog, Ctrl+Home and Ctrl+End, then a descending sort on the key column and a find in
// that order.
//
// The default volume is a tenth of a large head office (20,000 orders); NORVEX_BENCH_HQ_FULL=1 loads the full
// one (50 stores, 500 staff, 20,000 import batches, 40,000 alert messages, 200,000 orders, 60,000 financial
// rows); NORVEX_BENCH_HQ_ORDERS sets the orders alone, NORVEX_BENCH_HQ_CLOSED=1 opens the Orders list only
// after the load and NORVEX_BENCH_HQ_KEEP=1 has the loader's session keep its tables open between statements
// (the comparisons that tell what slows a load down). The load reports the orders' rows per second over its first and its last tenth; the steps report the
// process's growth in resident memory.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTableView>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/file_names.h"
#include "hq/schema/company_database.h"
#include "hq/schema/list_field_rows.h"
#include "hq/schema/schema_run.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/list_window.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TVolume {
  int Stores, Staff, Batches, Alerts, Orders, Financials;
};

TVolume Volume() {
  const char* full = std::getenv("NORVEX_BENCH_HQ_FULL");
  TVolume v = full != nullptr && std::string(full) == "1" ? TVolume{50, 500, 20000, 40000, 200000, 60000}
                                                           : TVolume{50, 500, 2000, 4000, 20000, 6000};
  if (const char* orders = std::getenv("NORVEX_BENCH_HQ_ORDERS")) v.Orders = std::max(10, std::atoi(orders));
  return v;
}

class TQuietProgress : public ISchemaProgress {
 public:
  void ShowAction(const std::string&) override {}
  void BackupStarted() override {}
  void BackupEnded(bool, const std::string&) override {}
  void Notice(const std::string&) override {}
};

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The resident memory of this process, in MB.
double ResidentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string Text(int number, int width) {
  std::string digits = std::to_string(number);
  return std::string(digits.size() < static_cast<size_t>(width) ? static_cast<size_t>(width) - digits.size() : 0,
                     '0') + digits;
}

std::string Day(int n) {
  return "'2025-" + Text(1 + n % 12, 2) + "-" + Text(1 + n % 28, 2) + "'";
}

// The server, the head office "ZUL" with its company, the program's remote session and the lists.
class THeadOffice {
 public:
  THeadOffice() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    FFolder = fs::temp_directory_path() / ("norvex_hq_lists_bench_" + std::to_string(getpid()));
    fs::remove_all(FFolder);
    FServer = std::make_unique<test::SkelderProcess>(FFolder / "server");
    setenv("CORVESSA_ROOT", FServer->Environment["CORVESSA_ROOT"].c_str(), 1);
    // The lists keep their layouts and sorts in a settings store of the run's own.
    fs::create_directories(FFolder / "config");
    setenv("XDG_CONFIG_HOME", (FFolder / "config").c_str(), 1);
    if (!FServer->Start()) throw std::runtime_error("the server did not start");
    FSetup = test::OpenSkelderSession(FServer->MainPort, "SUser", "HeadOfficeSetup");
    Call("RegApp", {{"Code", "ZUL"}, {"Description", "Corvessa HQ"}, {"Root Directory", "c:\\Corvessa"},
                    {"System Data Directory", "System"}, {"Backup Directory", "Backup"},
                    {"Sample Data Directory", ""}});
    Call("SetupDB", {{"Code", "ZUL"}, {"DataName", "ZUL Data"}, {"Description", "Corvessa HQ"}, {"Directory", "Data"}});
    TQuietProgress progress;
    TLocalSchemaClock clock;
    TSchemaRun run("ZUL Data", progress, clock);
    MakeCompanyTables(run, MapDrivePath("c:\\Corvessa\\Data"), nullptr);
    const std::string system = MapDrivePath("c:\\Corvessa\\System");
    fs::create_directories(system);
    CreateDataFieldTableWithListFields(system, clock);

    FSetup->SetActive(false);
    FSession = test::OpenSkelderSession(FServer->MainPort, "ZUL User", "RemoteSession");
    FApp = std::make_unique<TNORVEXDatabase>(nullptr);
    FApp->SetSessionName("RemoteSession");
    FApp->SetDatabaseName("AppDatabase");
    FApp->SetRemoteDatabase("ZUL Data");
    FApp->Open();
    FSystem = std::make_unique<TNORVEXDatabase>(nullptr);
    FSystem->SetDatabaseName("SystemDatabase");
    FSystem->SetDirectory(system);
    FSystem->Open();
    // The loader is a session of its own, as the import is.
    FLoaderSession = test::OpenSkelderSession(FServer->MainPort, "ZUL User", "LoaderSession");
    FLoader = std::make_unique<TNORVEXDatabase>(nullptr);
    FLoader->SetSessionName("LoaderSession");
    FLoader->SetDatabaseName("LoaderDatabase");
    FLoader->SetRemoteDatabase("ZUL Data");
    // NORVEX_BENCH_HQ_KEEP=1: the loader's session keeps its tables open between statements.
    const char* keep = std::getenv("NORVEX_BENCH_HQ_KEEP");
    FLoader->SetKeepTablesOpen(keep != nullptr && std::string(keep) == "1");
    FLoader->Open();
    FHost = std::make_unique<QWidget>();
    FHost->resize(1000, 600);
    FHost->show();
  }

  ~THeadOffice() {
    FLists.clear();
    FHost.reset();
    FLoader.reset();
    FApp.reset();
    FSystem.reset();
    FLoaderSession.reset();
    FSession.reset();
    FSetup.reset();
    FServer.reset();
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
  }

  // The list window over the table as its centre sets it up, made and run on the first call.
  TformChildList& List(const std::string& caption, const std::string& table, const std::string& key,
                       const std::string& name) {
    for (const auto& made : FLists) {
      if (made->FieldTableName() == table) return *made;
    }
    auto* list = new TformChildList(FHost.get());
    list->resize(1000, 600);
    list->SetListCaption(caption);
    list->SetDataConnection(FApp.get());
    list->SetListRegistryPath("\\Software\\Corvessa HQ\\Bench");
    list->SetSystemDataConnection(FSystem.get());
    list->SetPrimaryKeyField(key);
    list->SetCenterKeyField(key);
    list->SetCenterNameField(name);
    list->SetFieldTableName(table);
    list->show();
    list->RunQuery("");
    QApplication::processEvents();
    FLists.emplace_back(list);
    return *list;
  }

  // Single-row INSERTs through the loader's session; the rate over the first and the last tenth.
  struct TRates {
    double First = 0, Last = 0, All = 0;
  };
  TRates Load(int rows, const std::function<std::string(int)>& statement) {
    TNORVEXQuery query(nullptr);
    query.SetSessionName("LoaderSession");
    query.SetDatabaseName("LoaderDatabase");
    const int tenth = std::max(1, rows / 10);
    TRates rates;
    const auto start = Clock::now();
    auto tenthStart = start;
    for (int i = 0; i < rows; ++i) {
      query.SetSQLText(statement(i));
      query.ExecSQL();
      if (i + 1 == tenth) rates.First = tenth / Seconds(tenthStart);
      if (i + 1 == rows - tenth) tenthStart = Clock::now();
    }
    rates.Last = tenth / Seconds(tenthStart);
    rates.All = rows / Seconds(start);
    return rates;
  }

 private:
  void Call(const std::string& procedure, const std::map<std::string, std::string>& inputs) {
    FSetup->RemoteParams().Clear();
    for (const auto& [name, value] : inputs) FSetup->RemoteParams().CreateParam(ftString, name)->SetAsString(value);
    FSetup->CallRemoteProcedure(procedure);
  }

  fs::path FFolder;
  std::unique_ptr<test::SkelderProcess> FServer;
  TNORVEXRuntime FRuntime;
  std::unique_ptr<TNORVEXSession> FSetup, FSession, FLoaderSession;
  std::unique_ptr<TNORVEXDatabase> FApp, FSystem, FLoader;
  std::unique_ptr<QWidget> FHost;
  std::vector<std::unique_ptr<TformChildList>> FLists;
};

QApplication& App() {
  static int argc = 1;
  static char name[] = "hq_lists_bench";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Kept to the end of the process: Qt's own objects must not go before it at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The loaded head office, made by the first benchmark that asks.
struct TLoaded {
  std::unique_ptr<THeadOffice> Office;
  THeadOffice::TRates Orders;
  std::string Error;
};

TLoaded& Loaded() {
  static TLoaded loaded = [] {
    TLoaded made;
    try {
      App();
      made.Office = std::make_unique<THeadOffice>();
      THeadOffice& office = *made.Office;
      const TVolume v = Volume();
      office.Load(v.Stores, [](int i) {
        return "INSERT INTO \"Store\" (\"Code\", \"Name\", \"City\") VALUES ('S" + Text(i + 1, 3) + "', 'Store " +
               std::to_string(i + 1) + "', 'City " + std::to_string(i % 9) + "')";
      });
      office.Load(v.Staff, [](int i) {
        return "INSERT INTO \"Staff\" (\"Code\", \"First Name\", \"Last Name\", \"Status\", \"Security Group\") VALUES"
               " ('E" + Text(i + 1, 4) + "', 'First " + std::to_string(i % 40) + "', 'Last " + std::to_string(i % 170) +
               "', 'Full Time', 2)";
      });
      office.Load(v.Batches, [&v](int i) {
        return "INSERT INTO \"ImportBatch\" (\"Store Code\", \"Remote Batch\", \"Business Day From\","
               " \"Business Day To\", \"Status\", \"Highlighted\", \"User Code\") VALUES ('S" +
               Text(i % v.Stores + 1, 3) + "', " + std::to_string(i / v.Stores + 1) + ", " + Day(i) + ", " + Day(i) +
               ", '" + (i % 50 == 0 ? "Failed" : "Imported") + "', FALSE, 'E0001')";
      });
      office.Load(v.Alerts, [&v](int i) {
        return "INSERT INTO \"AlertMessage\" (\"Import Batch\", \"Location\", \"Type\", \"Description\") VALUES (" +
               std::to_string(i % v.Batches + 1) + ", 'Till " + std::to_string(i % 7) + "', 'Warning', 'Alert " +
               std::to_string(i) + "')";
      });
      office.Load(v.Financials, [&v](int i) {
        return "INSERT INTO \"FinancialResults\" (\"Import Batch\", \"Business Day\", \"Store Code\", \"Type\","
               " \"Product Category\", \"Gross Amount\", \"Total Discount\", \"Net Amount\") VALUES (" +
               std::to_string(i % v.Batches + 1) + ", " + Day(i) + ", 'S" + Text(i % v.Stores + 1, 3) + "', 'Sales', 'Cat " +
               std::to_string(i % 23) + "', " + std::to_string(i % 900 + 10) + ", 1, " + std::to_string(i % 900 + 9) + ")";
      });
      // The Orders list stays open while its orders arrive (NORVEX_BENCH_HQ_CLOSED=1: it opens after).
      const char* closed = std::getenv("NORVEX_BENCH_HQ_CLOSED");
      if (closed == nullptr || std::string(closed) != "1") office.List("Order List", "CustomerOrder", "Number", "Customer Name");
      made.Orders = office.Load(v.Orders, [&v](int i) {
        return "INSERT INTO \"CustomerOrder\" (\"Import Batch\", \"Store Code\", \"Customer Code\", \"Customer Name\","
               " \"City\", \"Business Day\", \"Order Amount\", \"Service Type\") VALUES (" +
               std::to_string(i % v.Batches + 1) + ", 'S" + Text(i % v.Stores + 1, 3) + "', 'C" + Text(i % 9000, 5) +
               "', 'Customer " + std::to_string((i * 7919) % 9000) + "', 'City " + std::to_string(i % 31) + "', " +
               Day(i) + ", " + std::to_string(i % 400 + 5) + ", 'Delivery')";
      });
    } catch (const std::exception& e) {
      made.Error = e.what();
    }
    return made;
  }();
  return loaded;
}

void BM_LoadOrders(benchmark::State& state) {
  TLoaded& loaded = Loaded();
  if (!loaded.Error.empty()) {
    state.SkipWithError(loaded.Error.c_str());
    return;
  }
  for (auto _ : state) state.SetIterationTime(1.0 / loaded.Orders.All);
  state.counters["first_tenth_rows_per_s"] = loaded.Orders.First;
  state.counters["last_tenth_rows_per_s"] = loaded.Orders.Last;
  state.counters["kept_share"] = loaded.Orders.Last / loaded.Orders.First;
}
BENCHMARK(BM_LoadOrders)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The steps of a list, each timed alone; the row the user stands on is set up before the step, untimed.
enum class TStep { Open, Sort, Find, CloseFind, Refresh, CtrlHome, CtrlEnd, SortDescending, FindDescending };

struct TListCase {
  const char* Caption;
  const char* Table;
  const char* Key;
  const char* Name;
};
const TListCase kLists[] = {
    {"Order List", "CustomerOrder", "Number", "Customer Name"},
    {"Financials", "FinancialResults", "Number", "Import Batch"},
    {"Import Batch List", "ImportBatch", "Number", "Store Code"},
};

void Key(TformChildList& list, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
  QApplication::sendEvent(list.Grid(), &press);
  QApplication::processEvents();
}

// Clicks the title of the list's key column until the list is sorted on it the way asked.
void SortOnKey(TformChildList& list, const std::string& key, bool ascending) {
  int column = 0;
  for (size_t i = 0; i < list.ColumnList().size(); ++i) {
    if (list.ColumnList()[i].find(key) != std::string::npos) {
      column = static_cast<int>(i);
      break;
    }
  }
  const std::string wanted = "ORDER BY \"" + key + "\"" + (ascending ? "" : " DESC");
  for (int click = 0; click < 3 && list.SQL().back() != wanted; ++click) list.TitleClicked(column);
}

// Moves the current row to the share of the list.
void StandAt(TformChildList& list, double share) {
  const int row = static_cast<int>(share * (list.Model().rowCount() - 1));
  list.Model().SetCurrentRow(row);
  QApplication::processEvents();
}

void BM_ListStep(benchmark::State& state, const TListCase& which, TStep step) {
  TLoaded& loaded = Loaded();
  if (!loaded.Error.empty()) {
    state.SkipWithError(loaded.Error.c_str());
    return;
  }
  TformChildList& list = loaded.Office->List(which.Caption, which.Table, which.Key, which.Name);
  const double before = ResidentMB();
  double most = before;
  double slowest = 0;
  int sorted = 0;
  for (auto _ : state) {
    // Untimed: the state the step starts from.
    if (step == TStep::CloseFind) {
      list.SetFindActive(true);
      list.SetFindText("1");
      list.FindNow();
      StandAt(list, 0.6);
    } else if (step == TStep::Refresh || step == TStep::CtrlHome) {
      StandAt(list, 0.6);
    } else if (step == TStep::SortDescending || step == TStep::FindDescending) {
      SortOnKey(list, which.Key, step == TStep::SortDescending);
    }
    const auto start = Clock::now();
    switch (step) {
      case TStep::Open: list.RunQuery(""); break;
      // Each title in turn, each twice (ascending, then descending).
      case TStep::Sort: list.TitleClicked((sorted++ / 2) % static_cast<int>(list.ColumnList().size())); break;
      case TStep::SortDescending: SortOnKey(list, which.Key, false); break;
      case TStep::Find:
      case TStep::FindDescending:
        list.SetFindActive(true);
        list.SetFindText("1");
        list.FindNow();
        break;
      case TStep::CloseFind: list.SetFindActive(false); break;
      case TStep::Refresh: list.RefreshTheQuery(""); break;
      case TStep::CtrlHome: Key(list, Qt::Key_Home); break;
      case TStep::CtrlEnd: Key(list, Qt::Key_End); break;
    }
    QApplication::processEvents();  // the grid paints the rows in view
    const double took = Seconds(start);
    state.SetIterationTime(took);
    slowest = std::max(slowest, took);
    most = std::max(most, ResidentMB());
    if (step == TStep::Find || step == TStep::FindDescending) list.SetFindActive(false);
  }
  state.counters["rows"] = list.Model().rowCount();
  state.counters["slowest_ms"] = slowest * 1000;
  state.counters["grew_MB"] = most - before;
}

void RegisterListSteps() {
  for (const TListCase& which : kLists) {
    const std::string prefix = std::string("BM_ListStep/") + which.Table + "/";
    const auto add = [&](const std::string& name, TStep step, int iterations) {
      benchmark::RegisterBenchmark((prefix + name).c_str(), [&which, step](benchmark::State& state) {
        BM_ListStep(state, which, step);
      })->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    add("open", TStep::Open, 3);
    add("sort_each_column_both_ways", TStep::Sort, 16);
    add("find", TStep::Find, 3);
    add("close_find_at_60pct", TStep::CloseFind, 3);
    add("refresh_at_60pct", TStep::Refresh, 3);
    add("ctrl_home_from_60pct", TStep::CtrlHome, 3);
    add("ctrl_end", TStep::CtrlEnd, 3);
    // The key column, indexed ascending, read the other way; and a find in that order.
    add("sort_key_descending", TStep::SortDescending, 3);
    add("find_key_descending", TStep::FindDescending, 3);
  }
}

const bool kRegistered = (RegisterListSteps(), true);

}  // namespace
}  // namespace norvex
