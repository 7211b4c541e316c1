// TTestsMarker: marks the favourites of the tree whose tests fail. The
// cases run on a worker thread, each stopped at a time limit, so that a
// library with patterns that run away neither holds up the start nor a
// reload: the tree shows at once, and the marks follow when the cases have
// run. A new evaluation (the tree reloaded) stops the one under way.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/WorkerHandover.h"
#include "core/LibraryExchange.h"

class CaseTimer;
class QTreeWidget;

class TTestsMarker : public QObject {
  Q_OBJECT

 public:
  // Marks the samples (level 1) of `tree` whose tests fail with
  // `failingIcon`, tool tip and accessible description `failingTip`; a
  // sample whose tests pass gets `sampleIcon` back.
  TTestsMarker(QTreeWidget* tree, QIcon sampleIcon, QIcon failingIcon, QString failingTip, QObject* parent = nullptr);
  // Stops the evaluation under way and waits for it.
  ~TTestsMarker() override;

  // Runs the cases of `stored` on the worker, each stopped at the 测试用例
  // page's time limit; the marks are set when they have run. Stops any
  // evaluation under way first.
  void Start(std::vector<StoredTests> stored);
  // An evaluation is running or waiting to hand its marks over.
  bool Busy() const { return worker_.Busy(); }

 signals:
  // The marks of the last evaluation are set.
  void Marked();

 private:
  using Failing = std::unordered_set<std::string>;  // sample ids
  void Stop();
  void Mark(const Failing& failing);

  QTreeWidget* tree_;
  QIcon sampleIcon_;
  QIcon failingIcon_;
  QString failingTip_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<CaseTimer> timer_;
  // At least as many as the nodes now carrying the mark: none means none
  // carries it.
  std::size_t marked_ = 0;
  TWorkerHandover<Failing> worker_;
};
