// Start-up, the three favourites commands and a preview of the window
// against libraries of real size: C categories of 10 samples each, every
// sample carrying a test text of T bytes. Arguments are C/T; C = 0 is the empty library (one
// empty category, for 收藏 to save into).
//
//   build/release/bench/library_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true       (one line)
//   ... --benchmark_filter='/(0|10000)/60$'  (empty against 100,000 samples)
//   QUORVEL_BENCH_LIBRARIES=DIR ...            (libraries kept in DIR)
//
// The window runs offscreen; each library lives in its own folder as
// reg.mdb, built once per run of this program.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QPushButton>
#include <QTreeWidget>
#include <map>
#include <memory>

#include "app/Dialogs.h"
#include "app/Main.h"
#include "core/RecordText.h"
#include "favourites/CLS_ADO.h"

namespace {

constexpr int kSamplesPerCategory = 10;

// Answers Yes to every question and `input` to every input box.
class AnsweringDialogs : public TDialogs {
 public:
  QString input;
  void Notice(const QString&) override {}
  bool Ask(const QString&, const QString&) override { return true; }
  QString Input(const QString&, const QString&, const QString&) override { return input; }
  void Error(const QString& text) override { qFatal("error box: %s", qPrintable(text)); }
  QString OpenFileName(const QString&, const QString&, const QString&) override { return QString(); }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return QString(); }
};

// The folder holding reg.mdb with `categories` x 10 samples of `textBytes`.
// With QUORVEL_BENCH_LIBRARIES set to a folder, the libraries are kept there
// and a library made by an earlier run is used again (for timing whole runs
// of this program against each other).
QString Library(int categories, int textBytes) {
  static QTemporaryDir temporary;
  static const QString root = qEnvironmentVariableIsEmpty("QUORVEL_BENCH_LIBRARIES")
                                  ? temporary.path()
                                  : qEnvironmentVariable("QUORVEL_BENCH_LIBRARIES");
  static std::map<std::pair<int, int>, QString> made;
  const auto key = std::make_pair(categories, textBytes);
  if (auto it = made.find(key); it != made.end()) return it->second;
  const QString folder = root + QStringLiteral("/lib-%1-%2").arg(categories).arg(textBytes);
  if (QFile::exists(folder + QStringLiteral("/reg.mdb"))) return made[key] = folder;
  QDir().mkpath(folder);
  {
    TADO store((folder + QStringLiteral("/reg.mdb")).toStdString());
    store.OpenQueries(1);
    store.RunInTransaction([&] {
      if (categories == 0) store.RunSQL(0, TStatement::InsertGroup, {"empty"}, true);
      const std::string text(static_cast<std::size_t>(textBytes), 'x');
      for (int c = 1; c <= categories; ++c) {
        store.RunSQL(0, TStatement::InsertGroup, {"category " + std::to_string(c)}, true);
        for (int s = 1; s <= kSamplesPerCategory; ++s) {
          const std::string title = "sample " + std::to_string(c) + "." + std::to_string(s);
          store.AddSample(title, BuildRecordText(1, {"(\\d+)-(\\d+)", "preCaseLess", text, "note"}),
                          std::to_string(c));
        }
      }
    });
  }
  made[key] = folder;
  return folder;
}

// The window, opened on a library in its folder.
struct OpenWindow {
  explicit OpenWindow(benchmark::State& state) {
    QDir::setCurrent(Library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    auto boxes = std::make_unique<AnsweringDialogs>();
    dialogs = boxes.get();
    window = std::make_unique<TFmMain>(std::move(boxes));
    window->show();
    QApplication::processEvents();
  }
  // Selects the last category, or its last sample.
  void SelectLast(bool sample) {
    QTreeWidget* tree = window->DBTree;
    QTreeWidgetItem* node = tree->topLevelItem(tree->topLevelItemCount() - 1);
    if (sample) node = node->child(node->childCount() - 1);
    tree->setCurrentItem(node);
  }
  AnsweringDialogs* dialogs = nullptr;
  std::unique_ptr<TFmMain> window;
};

// The window is created (store opened, tree filled) and shown.
void StartUp(benchmark::State& state) {
  QDir::setCurrent(Library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  for (auto _ : state) {
    TFmMain window(std::make_unique<AnsweringDialogs>());
    window.show();
    QApplication::processEvents();
    state.PauseTiming();
    window.close();
    state.ResumeTiming();
  }
}

// 新类: insert and reload. The category is deleted again between runs.
void NewCategory(benchmark::State& state) {
  OpenWindow w(state);
  w.dialogs->input = QStringLiteral("bench");
  for (auto _ : state) {
    w.window->TBNewGroup->click();
    state.PauseTiming();
    w.SelectLast(false);
    w.window->TBDel->click();
    state.ResumeTiming();
  }
}

// 收藏 of the window into the last category under a new title, and reload.
void Save(benchmark::State& state) {
  OpenWindow w(state);
  w.window->ERegEx->setText(QStringLiteral("(\\d+)"));
  for (auto _ : state) {
    state.PauseTiming();
    w.SelectLast(false);
    w.dialogs->input = QStringLiteral("bench save");
    state.ResumeTiming();
    w.window->TBSave->click();
    state.PauseTiming();
    w.SelectLast(true);
    w.window->TBDel->click();
    state.ResumeTiming();
  }
}

// 删除 of a category, and reload. A fresh category is made between runs.
void Delete(benchmark::State& state) {
  OpenWindow w(state);
  w.dialogs->input = QStringLiteral("bench");
  for (auto _ : state) {
    state.PauseTiming();
    w.window->TBNewGroup->click();
    w.SelectLast(false);
    state.ResumeTiming();
    w.window->TBDel->click();
  }
}

// A click on a sample: its record text is read from the store (the tree
// holds titles only) and previewed in the note memo.
void Preview(benchmark::State& state) {
  OpenWindow w(state);
  w.SelectLast(true);
  for (auto _ : state) w.window->TBClick(w.window->DBTree);
}

void Libraries(benchmark::internal::Benchmark* b) {
  b->ArgNames({"categories", "text"});
  b->Args({0, 60});
  // The library a heavy user keeps: 100,000 samples.
  b->Args({10000, 60});
  for (const int text : {60, 8192}) {
    for (const int categories : {1000, 2000}) b->Args({categories, text});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(StartUp)->Apply(Libraries);
BENCHMARK(NewCategory)->Apply(Libraries);
BENCHMARK(Save)->Apply(Libraries);
BENCHMARK(Delete)->Apply(Libraries);
BENCHMARK(Preview)->Apply(Libraries);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
