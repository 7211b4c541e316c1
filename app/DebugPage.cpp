/*
 * Lets a user walk back and forth through a traced pattern search, one engine step at a time.
 * Trace builds a step debugger on a worker; GoTo answers from the kept window of steps when it can
 * and otherwise, like JumpTo, sends a job to the same worker. Each job returns an Outcome to
 * Handle, which installs a new trace or looks up the target step before ShowStep paints it. Jobs
 * share stop_, which is lowered before each start, and navigation is refused while a job runs,
 * because that job may be using debugger_.
 */
#include "app/DebugPage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "app/WindowText.h"
#include "codepage/CodePage.h"
#include "common/Error.h"

namespace {

// At most this many attempt lines are shown.
constexpr int kShownAttempts = 10000;
// Bytes of text shown on each side of the current position.
constexpr std::int64_t kTextAround = 200;

QString FromCodePage(std::string_view bytes) { return ShownText(bytes); }

// `bytes` [from, to) as HTML, with [markFrom, markTo) on a coloured ground
// and a caret at `caret`.
QString MarkedHtml(const std::string& bytes, std::size_t from, std::size_t to, std::size_t markFrom,
                   std::size_t markTo, std::size_t caret, const char* colour) {
  // The caret can fall before, inside or after the mark, and exactly one of the three branches
  // below draws it. With from 0, to 10, mark [2, 6) and caret 8, the pieces are [0, 2), the
  // coloured [2, 6), [6, 8), the caret and [8, 10).
  QString html = QStringLiteral("<span style=\"font-family:monospace;white-space:pre-wrap\">");
  auto piece = [&](std::size_t a, std::size_t b) {
    return a < b ? FromCodePage(std::string_view(bytes).substr(a, b - a)).toHtmlEscaped() : QString();
  };
  // std::clamp needs a low bound that is not above the high one, so markFrom is brought into range
  // before it bounds markTo. `from` must not exceed `to`.
  markFrom = std::clamp(markFrom, from, to);
  markTo = std::clamp(markTo, markFrom, to);
  caret = std::clamp(caret, from, to);
  const std::size_t caretInMark = std::clamp(caret, markFrom, markTo);
  html += piece(from, std::min(markFrom, caret));
  if (caret < markFrom) html += QStringLiteral("<b style=\"color:red\">|</b>") + piece(caret, markFrom);
  html += QStringLiteral("<span style=\"background-color:%1\">").arg(QLatin1String(colour));
  html += piece(markFrom, caretInMark);
  if (caret >= markFrom && caret <= markTo) html += QStringLiteral("<b style=\"color:red\">|</b>");
  html += piece(caretInMark, markTo) + QStringLiteral("</span>");
  if (caret > markTo) html += piece(markTo, caret) + QStringLiteral("<b style=\"color:red\">|</b>") + piece(caret, to);
  else html += piece(markTo, to);
  return html + QStringLiteral("</span>");
}

}  // namespace

TDebugPage::TDebugPage(std::function<TestRunInputs()> inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), worker_([this](Outcome& outcome) { Handle(outcome); }, this) {
  setObjectName(QStringLiteral("DebugPage"));
  auto* layout = new QVBoxLayout(this);
  auto button = [this](const char* name, const QString& caption, const QString& tip) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    return b;
  };

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("起点（字节）："), this));
  StartPosition = new QSpinBox(this);
  StartPosition->setObjectName(QStringLiteral("StartPosition"));
  StartPosition->setRange(1, std::numeric_limits<int>::max());
  StartPosition->setAccessibleName(QStringLiteral("起点"));
  top->addWidget(StartPosition);
  TBTrace = button("TBTrace", QStringLiteral("跟踪"), QStringLiteral("从起点开始跟踪“测试”会做的搜索"));
  top->addWidget(TBTrace);
  StepStatus = new QLabel(this);
  StepStatus->setObjectName(QStringLiteral("StepStatus"));
  StepStatus->setWordWrap(true);
  top->addWidget(StepStatus, 1);
  layout->addLayout(top);

  auto* steps = new QHBoxLayout;
  TBBack = button("TBBack", QStringLiteral("上一步"), QStringLiteral("上一步（Alt+←）"));
  TBForward = button("TBForward", QStringLiteral("下一步"), QStringLiteral("下一步（Alt+→）"));
  TBNextBacktrack = button("TBNextBacktrack", QStringLiteral("下一次回溯"), QString());
  TBNextAttempt = button("TBNextAttempt", QStringLiteral("下一次尝试"), QString());
  TBNextMatch = button("TBNextMatch", QStringLiteral("下一个匹配"), QString());
  for (QPushButton* b : {TBBack, TBForward, TBNextBacktrack, TBNextAttempt, TBNextMatch}) steps->addWidget(b);
  layout->addLayout(steps);

  auto* breaks = new QHBoxLayout;
  breaks->addWidget(new QLabel(QStringLiteral("断点：项"), this));
  BreakItem = new QComboBox(this);
  BreakItem->setObjectName(QStringLiteral("BreakItem"));
  BreakItem->setAccessibleName(QStringLiteral("断点：项"));
  breaks->addWidget(BreakItem, 1);
  breaks->addWidget(new QLabel(QStringLiteral("位置"), this));
  BreakPosition = new QSpinBox(this);
  BreakPosition->setObjectName(QStringLiteral("BreakPosition"));
  BreakPosition->setAccessibleName(QStringLiteral("断点：位置"));
  // A spin box shows its special value text at its minimum, so 0 reads 无 and real positions count
  // from 1.
  BreakPosition->setRange(0, std::numeric_limits<int>::max());
  BreakPosition->setSpecialValueText(QStringLiteral("无"));
  breaks->addWidget(BreakPosition);
  TBRunToBreak = button("TBRunToBreak", QStringLiteral("运行到断点"), QString());
  breaks->addWidget(TBRunToBreak);
  layout->addLayout(breaks);

  PatternView = new QTextEdit(this);
  PatternView->setObjectName(QStringLiteral("PatternView"));
  PatternView->setReadOnly(true);
  PatternView->setAccessibleName(QStringLiteral("模式，当前项已标出"));
  PatternView->setMaximumHeight(50);
  layout->addWidget(PatternView);
  TextView = new QTextEdit(this);
  TextView->setObjectName(QStringLiteral("TextView"));
  TextView->setReadOnly(true);
  TextView->setAccessibleName(QStringLiteral("测试文本，已匹配的部分和当前位置已标出"));
  layout->addWidget(TextView, 1);
  AttemptList = new QListWidget(this);
  AttemptList->setObjectName(QStringLiteral("AttemptList"));
  AttemptList->setAccessibleName(QStringLiteral("每次尝试一行"));
  layout->addWidget(AttemptList, 1);

  connect(TBTrace, &QPushButton::clicked, this, &TDebugPage::Trace);
  connect(TBForward, &QPushButton::clicked, this, &TDebugPage::StepForward);
  connect(TBBack, &QPushButton::clicked, this, &TDebugPage::StepBack);
  connect(TBNextBacktrack, &QPushButton::clicked, this, [this] { JumpTo(Jump::Backtrack); });
  connect(TBNextAttempt, &QPushButton::clicked, this, [this] { JumpTo(Jump::Attempt); });
  connect(TBNextMatch, &QPushButton::clicked, this, [this] { JumpTo(Jump::Match); });
  connect(TBRunToBreak, &QPushButton::clicked, this, [this] { JumpTo(Jump::Breakpoint); });
  connect(AttemptList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const int row = AttemptList->row(item);
    // The list may end in a note. With 3 attempts and a note, the note is row 3 and activating it
    // does nothing.
    if (debugger_ && row >= 0 && row < static_cast<int>(debugger_->Attempts().size())) {
      GoTo(debugger_->Attempts()[static_cast<std::size_t>(row)].firstStep);
    }
  });
  auto key = [this](QKeySequence sequence, auto slot) {
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, slot);
  };
  key(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { StepForward(); });
  key(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { StepBack(); });
  key(QKeySequence(Qt::Key_Escape), [this] { Stop(); });
  SetBusy(false);
}

// Jobs reach stop_ and debugger_ through `this`, so the stop is raised and the worker dropped
// before any member is destroyed.
TDebugPage::~TDebugPage() {
  stop_.store(true);
  worker_.Drop();
}

// Only switches the buttons. The keys and the attempt list stay live, which is why GoTo and JumpTo
// test Busy() themselves.
void TDebugPage::SetBusy(bool busy) {
  const bool traced = debugger_ != nullptr && debugger_->StepCount() > 0;
  TBTrace->setEnabled(!busy);
  for (QWidget* w : std::initializer_list<QWidget*>{TBBack, TBForward, TBNextBacktrack, TBNextAttempt, TBNextMatch,
                                                    TBRunToBreak}) {
    w->setEnabled(!busy && traced);
  }
}

void TDebugPage::Stop() { stop_.store(true); }

// Calls inputs_ here rather than in the job. If it throws one of the two handled errors, the
// previous trace and text_ are still untouched and stay usable, and Settled is emitted all the
// same.
void TDebugPage::Trace() {
  if (Busy()) return;
  TestRunInputs inputs;
  try {
    inputs = inputs_();
  } catch (const CommandStopped& stopped) {
    StepStatus->setText(stopped.Notice());
    emit Settled();
    return;
  } catch (const QuorvelError& e) {
    StepStatus->setText(FromCodePage(e.what()));
    emit Settled();
    return;
  }
  // Copied before the inputs are moved into the job, because ShowStep needs the text later. The
  // old debugger_ no longer fits it, but is not shown again before Handle replaces it.
  text_ = inputs.testText;
  stop_.store(false);
  SetBusy(true);
  StepStatus->setText(QStringLiteral("正在跟踪……（Esc 停止）"));
  const std::int64_t start = StartPosition->value() - 1;
  worker_.Start([this, inputs = std::move(inputs), start]() mutable {
    Outcome outcome;
    try {
      outcome.debugger = std::make_unique<TStepDebugger>(std::move(inputs), start);
      outcome.debugger->Prepare(&stop_);
      outcome.target = outcome.debugger->StepCount() > 0 ? 0 : -1;
    } catch (const QuorvelError& e) {
      // With the reset, a failure arrives as an error alone, never with a debugger that Prepare
      // left half done.
      outcome.debugger.reset();
      outcome.error = FromCodePage(e.what());
    } catch (const std::bad_alloc&) {
      outcome.debugger.reset();
      outcome.error = QStringLiteral("内存不足，无法跟踪。");
    }
    return outcome;
  });
}

// Clamping makes a move past either end settle on the end step: with 10 steps, index 10 becomes 9
// and -1 becomes 0. A step outside the window is fetched by a job, whose Outcome carries only the
// index for Handle to look up again. Without a trace, without steps or while busy, nothing happens
// and Settled is not emitted.
void TDebugPage::GoTo(std::int64_t index) {
  if (!debugger_ || Busy() || debugger_->StepCount() == 0) return;
  index = std::clamp<std::int64_t>(index, 0, debugger_->StepCount() - 1);
  if (debugger_->InWindow(index)) {
    current_ = debugger_->StepAt(index);
    ShowStep();
    emit Settled();
    return;
  }
  stop_.store(false);
  SetBusy(true);
  worker_.Start([this, index] {
    Outcome outcome;
    outcome.target = debugger_->StepAt(index, &stop_).index;
    return outcome;
  });
}

// Reads the breakpoint controls now and captures plain values, so the predicate can run on the
// worker without touching a widget.
std::function<bool(const DebugStep&)> TDebugPage::Wanted(Jump kind) const {
  switch (kind) {
    case Jump::Backtrack: return [](const DebugStep& s) { return s.backtracked; };
    case Jump::Attempt: return [](const DebugStep& s) { return s.newAttempt; };
    case Jump::Match: return [](const DebugStep& s) { return s.item < 0 && !s.newAttempt; };
    case Jump::Breakpoint: {
      // Entry 0 is 无, so entry 3 means item 2 and entry 0 gives -1, which switches this half off.
      // Likewise 5 in the position box means offset 4. Either half alone is enough to stop; with
      // both off no step matches.
      const int item = BreakItem->currentIndex() - 1;
      const std::int64_t position = BreakPosition->value() - 1;
      return [item, position](const DebugStep& s) {
        return (item >= 0 && s.item == item) || (position >= 0 && s.position == position);
      };
    }
  }
  return {};
}

void TDebugPage::JumpTo(Jump kind, bool back) {
  if (!debugger_ || Busy()) return;
  if (kind == Jump::Attempt && !back) {
    // The attempt list answers without the trace.
    for (const DebugAttempt& a : debugger_->Attempts()) {
      // With attempts starting at steps 0, 12 and 40 and step 12 shown, this picks 40. When no
      // listed attempt starts later, control falls through to the search on the worker.
      if (a.firstStep > current_.index) {
        GoTo(a.firstStep);
        return;
      }
    }
  }
  const auto wanted = Wanted(kind);
  const std::int64_t from = current_.index;
  stop_.store(false);
  SetBusy(true);
  worker_.Start([this, wanted, from, back] {
    Outcome outcome;
    outcome.target = back ? debugger_->FindBackward(from, wanted, &stop_) : debugger_->FindForward(from, wanted, &stop_);
    return outcome;
  });
}

// Only a trace sets debugger or error, so the result of a jump leaves the trace and its lists
// alone. A failed trace moves a null pointer in and so removes the old one.
void TDebugPage::Handle(Outcome& outcome) {
  if (outcome.debugger || !outcome.error.isEmpty()) {
    debugger_ = std::move(outcome.debugger);
    current_ = DebugStep{};
    if (debugger_) {
      // Refilling puts the choice back to 无. Each entry sits one place after its item number, a
      // shift that Wanted takes off again.
      BreakItem->clear();
      BreakItem->addItem(QStringLiteral("无"));
      for (const DebugItem& item : debugger_->Items()) {
        BreakItem->addItem(QStringLiteral("%1（第 %2 字节）").arg(FromCodePage(item.text)).arg(item.offset + 1));
      }
      ShowAttempts();
    }
  }
  // Has to follow the exchange of debugger_, since the buttons depend on the new step count.
  SetBusy(false);
  if (!outcome.error.isEmpty()) {
    StepStatus->setText(outcome.error);
  } else if (debugger_ && outcome.target >= 0) {
    current_ = debugger_->StepAt(outcome.target);
    ShowStep();
  } else if (debugger_ && debugger_->StepCount() == 0) {
    StepStatus->setText(QStringLiteral("从这个起点起，引擎一步也没有走（没有可以开始匹配的位置）。"));
  } else {
    StepStatus->setText(StepStatus->text() + QStringLiteral(" 没有找到。"));
  }
  emit Settled();
}

// Row k stands for attempt k, which the activation handler and ShowStep rely on, so no other line
// may come before or between these.
void TDebugPage::ShowAttempts() {
  AttemptList->clear();
  const auto& attempts = debugger_->Attempts();
  const int shown = std::min<int>(kShownAttempts, static_cast<int>(attempts.size()));
  for (int k = 0; k < shown; ++k) {
    const DebugAttempt& a = attempts[static_cast<std::size_t>(k)];
    QString line = QStringLiteral("第 %1 字节起：%2 步，").arg(a.start + 1).arg(a.steps);
    if (a.matched) {
      line += QStringLiteral("匹配");
    } else if (a.failedItem >= 0) {
      line += QStringLiteral("失败于 %1").arg(FromCodePage(debugger_->Items()[static_cast<std::size_t>(a.failedItem)].text));
    } else {
      line += QStringLiteral("失败");
    }
    AttemptList->addItem(line);
  }
  if (static_cast<int>(attempts.size()) > shown || !debugger_->Complete()) {
    AttemptList->addItem(debugger_->Complete() ? QStringLiteral("……（只列出前 %1 次尝试）").arg(shown)
                                               : QStringLiteral("……（跟踪在 %1 步处停止）").arg(debugger_->StepCount()));
  }
}

void TDebugPage::ShowStep() {
  if (!debugger_ || current_.index < 0) return;
  const auto& items = debugger_->Items();
  std::string pattern;
  std::size_t itemFrom = 0, itemTo = 0;
  // The pattern is put together from its items. The first loop makes the string long enough, since
  // replace throws when an offset lies past the end; bytes that no item covers stay blank. Items
  // at 0 with length 2 and at 3 with length 1 give four bytes with a space at offset 2. The
  // highlight fits only while item.text has item.length bytes.
  for (const DebugItem& item : items) pattern.resize(std::max(pattern.size(), item.offset + item.length), ' ');
  for (const DebugItem& item : items) pattern.replace(item.offset, item.length, item.text);
  if (current_.item >= 0) {
    itemFrom = items[static_cast<std::size_t>(current_.item)].offset;
    itemTo = itemFrom + items[static_cast<std::size_t>(current_.item)].length;
  } else {
    itemFrom = itemTo = pattern.size();
  }
  PatternView->setHtml(MarkedHtml(pattern, 0, pattern.size(), itemFrom, itemTo, itemFrom, "#ffd966"));

  const std::size_t n = text_.size();
  const std::size_t position = static_cast<std::size_t>(std::min<std::int64_t>(current_.position, static_cast<std::int64_t>(n)));
  const std::size_t start = static_cast<std::size_t>(std::min<std::int64_t>(current_.attemptStart, static_cast<std::int64_t>(n)));
  // Subtracting at most the value itself keeps the unsigned result from wrapping: 1000 gives 800,
  // 150 gives 0.
  const std::size_t from = std::min(start, position) - std::min<std::size_t>(std::min(start, position), kTextAround);
  const std::size_t to = std::min(n, std::max(start, position) + kTextAround);
  // Colours the text from the attempt's start to the position. If the position lies before the
  // start, the mark is empty and the caret appears ahead of it.
  TextView->setHtml(MarkedHtml(text_, from, to, start, std::max(start, position), position, "#b6d7a8"));

  QString status = QStringLiteral("第 %1 / %2 步；尝试从第 %3 字节起，当前位置第 %4 字节")
                       .arg(current_.index + 1)
                       .arg(debugger_->StepCount())
                       .arg(current_.attemptStart + 1)
                       .arg(current_.position + 1);
  if (current_.backtracked) status += QStringLiteral("；刚回溯");
  if (current_.item < 0) status += QStringLiteral("；到达模式末尾");
  StepStatus->setText(status);
  // Selecting a row is not activating it, so this does not lead back into GoTo.
  if (current_.attempt >= 0 && current_.attempt < AttemptList->count()) AttemptList->setCurrentRow(current_.attempt);
}
