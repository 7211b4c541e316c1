/*
 * Evaluates stored test cases on a worker and shows the failures as icons and tool tips in the
 * favourites tree. Start hands the worker its own data and gets back a set of failing sample ids,
 * which Mark compares with the nodes. Stop must come before a new run, as it ends the old one
 * through the shared flag and timer.
 */
#include "app/TestsMarker.h"

#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <chrono>

#include "app/Main.h"
#include "app/TestCasesPage.h"
#include "core/SampleTests.h"
#include "regex/RegexMatcher.h"

TTestsMarker::TTestsMarker(QTreeWidget* tree, QIcon sampleIcon, QIcon failingIcon, QString failingTip, QObject* parent)
    : QObject(parent),
      tree_(tree),
      sampleIcon_(std::move(sampleIcon)),
      failingIcon_(std::move(failingIcon)),
      failingTip_(std::move(failingTip)),
      worker_([this](Failing& failing) { Mark(failing); }) {}

TTestsMarker::~TTestsMarker() { Stop(); }

void TTestsMarker::Stop() {
  // The flag goes up before the timer cuts the current case short, so the worker finds it set when
  // that case returns. Both precede Drop, which waits for the worker.
  if (stop_) stop_->store(true);
  if (timer_) timer_->StopNow();
  worker_.Drop();
}

void TTestsMarker::Start(std::vector<StoredTests> stored) {
  Stop();
  // Stop leaves the old flag set, so each run needs a new one.
  stop_ = std::make_shared<std::atomic<bool>>(false);
  timer_ = std::make_shared<CaseTimer>(std::chrono::milliseconds(TTestCasesPage::kCaseTimeLimitMs));
  // The lambda captures no this: the worker touches neither the tree nor the members.
  worker_.Start([stored = std::move(stored), stop = stop_, timer = timer_] {
    Failing failing;
    // A matcher of its own: the window's may be running a test.
    TRegexMatcher matcher;
    for (const StoredTests& tests : stored) {
      if (stop->load()) break;
      // A record with a stored error counts as failing without running its cases.
      bool passed = tests.error.empty();
      if (passed) {
        for (const CaseResult& r : EvaluateTests(PatternOfRecord(tests.record), tests.tests, matcher, timer.get(), stop.get())) {
          passed = passed && r.passed;
        }
      }
      if (!passed) failing.insert(tests.sampleId);
    }
    return failing;
  });
}

void TTestsMarker::Mark(const Failing& failing) {
  // Nothing fails and nothing is marked: no node changes, and a library of
  // 100,000 samples is not walked through.
  if (failing.empty() && marked_ == 0) {
    emit Marked();
    return;
  }
  // Counts failing ids, not nodes changed. With 3 ids of which 2 are in the tree it holds 3, and
  // the next empty result still walks the tree to clear them.
  marked_ = failing.size();
  for (int c = 0; c < tree_->topLevelItemCount(); ++c) {
    QTreeWidgetItem* category = tree_->topLevelItem(c);
    for (int i = 0; i < category->childCount(); ++i) {
      auto* sample = static_cast<TTreeNode*>(category->child(i));
      const bool fails = failing.contains(sample->Data.str);
      // The tool tip doubles as the record of the mark, so a node already in the right state is
      // left alone.
      if (fails == (sample->toolTip(0) == failingTip_)) continue;
      // Without this the tree would emit itemChanged for each setter, as it does for an edited
      // label.
      const QSignalBlocker quiet(tree_);
      sample->setIcon(0, fails ? failingIcon_ : sampleIcon_);
      sample->setToolTip(0, fails ? failingTip_ : QString());
      sample->setData(0, Qt::AccessibleDescriptionRole, fails ? failingTip_ : QString());
    }
  }
  emit Marked();
}

void TFmMain::MarkTestedFavourites() {
  if (!Ado) return;
  if (!testsMarker_) {
    // Drawn once, on the first call, when the application that QPixmap needs exists.
    static const QIcon failingIcon = [] {
      QPixmap image(16, 16);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setBrush(QColor(0xD0, 0x20, 0x20));
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(1, 1, 14, 14);
      painter.setPen(QPen(Qt::white, 2));
      painter.drawLine(5, 5, 11, 11);
      painter.drawLine(11, 5, 5, 11);
      return QIcon(image);
    }();
    testsMarker_ = new TTestsMarker(DBTree, ImageList1.at(7), failingIcon, kFailingTestsTip, this);
  }
  // The cases are read here, with the tree's reading of the store, and
  // run on the worker.
  testsMarker_->Start(ReadAllTests(*Ado));
}

bool TFmMain::TestsMarking() const { return testsMarker_ && testsMarker_->Busy(); }
