// TProfilePage: the 性能 page. It profiles what 测试 would run now (see
// core/Profile.h) on a worker thread and shows where the engine's steps go:
// the pattern with each item coloured by its share of the steps, a table of
// the items, the steps along the test text, and how the cost grows with the
// verdict and its explanation. While it runs, the status shows the steps
// counted so far; 停止 or Esc stops a profile; a stopped or budget-limited
// profile shows what it counted.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "app/WorkerHandover.h"
#include "core/Profile.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTextEdit;
class QTimer;

// A small bar plot of a row of values, for the steps along the text and the
// growth curve. Read-only; its accessible description says what it shows
// in words.
class TBarPlot : public QWidget {
  Q_OBJECT

 public:
  explicit TBarPlot(QWidget* parent = nullptr);
  // `values` from left to right; `logarithmic` plots their logarithms.
  void SetValues(std::vector<double> values, bool logarithmic, const QString& description);
  const std::vector<double>& Values() const { return values_; }
  QSize sizeHint() const override { return {320, 80}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<double> values_;
  bool logarithmic_ = false;
};

class TProfilePage : public QWidget {
  Q_OBJECT

 public:
  // `inputs` gives what 测试 would run now; it may raise QuorvelError or
  // CommandStopped for inputs that cannot be run (shown on the page).
  explicit TProfilePage(std::function<TestRunInputs()> inputs, QWidget* parent = nullptr);
  // Stops a profile under way and waits for its worker.
  ~TProfilePage() override;
  TProfilePage(const TProfilePage&) = delete;
  TProfilePage& operator=(const TProfilePage&) = delete;

  // What makes the inputs (on the worker), and how a start asks for one:
  // `ask` calls back on this thread once the inputs can be made; it may
  // raise CommandStopped at once, as `inputs` does.
  using MakeInputs = std::function<TestRunInputs()>;
  using AskInputs = std::function<void(std::function<void(MakeInputs)> ready)>;
  // From now on a start asks `ask` for its inputs instead of `inputs`, and
  // makes them on the worker; the page is busy meanwhile.
  void AskInputsLater(AskInputs ask) { askInputs_ = std::move(ask); }

  // 分析: profiles the current inputs on the worker. Ignored while one runs.
  void Start();
  // 停止: asks the profile under way to end; it shows what it counted.
  void Stop();
  bool Running() const { return worker_.Busy() || asking_; }
  // The steps the profile under way has counted so far.
  std::int64_t Progress() const { return progress_.load(std::memory_order_relaxed); }
  // The budgets of the next profile (tests use small ones).
  void SetSettings(const ProfileSettings& settings) { settings_ = settings; }
  // The last profile shown.
  const PatternProfile& LastProfile() const { return shown_; }

  // The controls, owned by this page; named as their objectName.
  QPushButton* TBProfile = nullptr;   // 分析
  QPushButton* TBStopProfile = nullptr;  // 停止
  QLabel* ProfileStatus = nullptr;
  QTextEdit* PatternHeat = nullptr;   // the pattern as a heat map
  QTableWidget* ItemTable = nullptr;
  TBarPlot* StepsAlongText = nullptr;
  TBarPlot* GrowthPlot = nullptr;
  QLabel* VerdictLabel = nullptr;
  QPlainTextEdit* Explanation = nullptr;

 signals:
  // A profile ended (also when stopped or refused) and is shown.
  void Finished();

 private:
  struct Outcome {
    PatternProfile profile;
    QString error;  // why it could not run; empty when it ran
  };
  void Show(Outcome& outcome);
  void ShowHeat(const PatternProfile& profile);
  void ShowProgress();

  void Launch(MakeInputs make);

  std::function<TestRunInputs()> inputs_;
  AskInputs askInputs_;
  bool asking_ = false;  // waiting for the inputs asked for
  unsigned asked_ = 0;   // counts the asks, so that a stopped one is ignored
  ProfileSettings settings_;
  PatternProfile shown_;
  std::unique_ptr<TestRunControl> control_;
  std::atomic<std::int64_t> progress_{0};
  QTimer* progressTimer_ = nullptr;
  TWorkerHandover<Outcome> worker_;
};
