/*
 * Traces one run of the pattern on a worker thread and shows it step by step. Trace gathers the
 * inputs, TraceWith builds a TStepDebugger in a worker job, and Handle takes the job's Outcome
 * back on the page, installs the trace and fills the views. GoTo and JumpTo move through the
 * installed trace, going to the worker when the answer is not at hand, and their results come back
 * through Handle too. The page and the worker share debugger_, stop_ and progress_, so a method
 * that uses debugger_ for a move first tests Busy(). stop_ is cleared just before new work begins,
 * and Settled marks the end of it.
 */
#include "app/DebugPage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/WindowText.h"
#include "codepage/CodePage.h"
#include "common/Error.h"

namespace {

// Bytes of text shown on each side of the current position.
constexpr std::int64_t kTextAround = 200;
// How often the steps so far are shown while the worker runs.
constexpr int kProgressMs = 100;

// The pattern, the text, the item texts and the messages of QuorvelError are bytes in the code
// page, so they pass through here before a widget gets them.
QString FromCodePage(std::string_view bytes) { return ShownText(bytes); }

// Shared by Trace, which tests the pattern on the window's thread, and by the job in TraceWith, so
// both ways show the same sentence.
const QString kBlankPattern = QStringLiteral("模式为空，“测试”什么也不做。");

// `bytes` [from, to) as HTML, with [markFrom, markTo) on a coloured ground
// and a caret at `caret`.
QString MarkedHtml(const std::string& bytes, std::size_t from, std::size_t to, std::size_t markFrom,
                   std::size_t markTo, std::size_t caret, const char* colour) {
  // pre-wrap keeps runs of blanks and the '\n' that `piece` leaves in; HTML would otherwise fold
  // them into one blank.
  QString html = QStringLiteral("<span style=\"font-family:monospace;white-space:pre-wrap\">");
  // A line break of the text (CR LF, or a CR or LF alone) shows as one
  // break: rich text would break at the CR and again at the LF.
  auto piece = [&](std::size_t a, std::size_t b) {
    // An empty or reversed range gives nothing, so the calls below need no tests of their own, and
    // b - a cannot wrap round.
    if (a >= b) return QString();
    std::string part(std::string_view(bytes).substr(a, b - a));
    // Compacts in place: `kept` is at most k, so a write does not overtake the reading. "a\r\nb"
    // drops the CR, puts the LF in slot 1 and b in slot 2, and is cut to the 3 bytes "a\nb".
    std::size_t kept = 0;
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (part[k] == '\r') {
        // Looks ahead in `bytes`, not in `part`: when the caret or an edge of the mark falls
        // between CR and LF, the LF opens the next piece and makes the break there.
        if (a + k + 1 < bytes.size() && bytes[a + k + 1] == '\n') continue;  // the LF breaks
        part[kept++] = '\n';
      } else {
        part[kept++] = part[k];
      }
    }
    part.resize(kept);
    // Escaped after decoding, so that a '<' or '&' of the pattern or text shows as itself instead
    // of being read as markup.
    return FromCodePage(part).toHtmlEscaped();
  };
  // Clamped in this order so that from <= markFrom <= markTo <= to holds afterwards. The caller
  // has to pass from <= to, which std::clamp requires.
  markFrom = std::clamp(markFrom, from, to);
  markTo = std::clamp(markTo, markFrom, to);
  caret = std::clamp(caret, from, to);
  // Where the bar splits the mark. With the mark at [10, 14), a caret at 12 splits it into 10-12
  // and 12-14; a caret at 20 gives 14, so the whole mark comes first and the second part is empty.
  const std::size_t caretInMark = std::clamp(caret, markFrom, markTo);
  // The caret lies in front of the mark, within it or at an edge, or behind it. Exactly one of the
  // three tests below holds, so one bar is drawn.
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

// The attempt list's lines, made when the view asks for them (a trace may
// list a million attempts): one per attempt, and a last line when the trace
// did not end or listed only the first attempts.
class TAttemptLines : public QAbstractListModel {
 public:
  explicit TAttemptLines(QObject* parent) : QAbstractListModel(parent) {}
  void Show(const TStepDebugger* debugger) {
    // The reset makes the view forget its rows and ask again, so no index of the trace before is
    // looked up in the new one's attempts.
    beginResetModel();
    debugger_ = debugger;
    endResetModel();
  }
  // Leaves out the trailer line, so it serves as the bound for rows that stand for an attempt,
  // here and in ShowStep.
  int Attempts() const { return debugger_ ? static_cast<int>(debugger_->Attempts().size()) : 0; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // A list has no rows under a row, so a valid parent gets 0.
    if (parent.isValid() || !debugger_) return 0;
    return Attempts() + (Trailer() ? 1 : 0);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!debugger_ || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
    const int row = index.row();
    // The row behind the attempts is the trailer. A complete trace has one because the list
    // reached its limit; otherwise the line says at which step the trace ended.
    if (row >= Attempts()) {
      return debugger_->Complete() ? QStringLiteral("……（只列出前 %1 次尝试）").arg(Attempts())
                                   : QStringLiteral("……（跟踪在 %1 步处停止）").arg(debugger_->StepCount());
    }
    const DebugAttempt& a = debugger_->Attempts()[static_cast<std::size_t>(row)];
    // `start` counts from 0 and is shown from 1, as in the page's other positions.
    QString line = QStringLiteral("第 %1 字节起：%2 步，").arg(a.start + 1).arg(a.steps);
    // A failed attempt names the item it failed on if it has one; a negative failedItem is no
    // index into Items().
    if (a.matched) {
      line += QStringLiteral("匹配");
    } else if (a.failedItem >= 0) {
      line += QStringLiteral("失败于 %1").arg(FromCodePage(debugger_->Items()[static_cast<std::size_t>(a.failedItem)].text));
    } else {
      line += QStringLiteral("失败");
    }
    return line;
  }

 private:
  // rowCount adds the last row just when this holds, and data takes row Attempts() for it, so the
  // two have to agree on the condition.
  bool Trailer() const {
    return !debugger_->Complete() || debugger_->Attempts().size() >= TStepDebugger::kMaxAttempts;
  }
  // Borrowed from TDebugPage::debugger_. Show has to get null before that trace is destroyed.
  const TStepDebugger* debugger_ = nullptr;
};

std::int64_t MemoUnitsToByte(const std::string& bytes, std::int64_t units) {
  // Every character of code page 936 is one UTF-16 unit; a line break is
  // one unit in the memo and CR LF in the bytes.
  const std::size_t n = bytes.size();
  // Walks from the start, one character a round. In "a\r\nb", 2 units pass the a (at = 1) and the
  // CR LF pair (at = 3), which is where b starts. Zero units give 0, and too many stop at n.
  std::size_t at = 0;
  for (std::int64_t k = 0; k < units && at < n; ++k) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    // With no byte behind it, a lead byte or CR counts as one byte, so `at` does not pass n.
    const bool pair = at + 1 < n && (codepage::IsLeadByte(c) || (c == '\r' && bytes[at + 1] == '\n'));
    at += pair ? 2 : 1;
  }
  return static_cast<std::int64_t>(at);
}

// Builds the controls, then connects them, then calls SetBusy(false) to set the first state: with
// no trace yet, 跟踪 is on while 停止 and the step buttons are off.
TDebugPage::TDebugPage(std::function<TestRunInputs()> inputs, std::function<std::int64_t()> caret, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      caret_(std::move(caret)),
      worker_([this](Outcome& outcome) { Handle(outcome); }, this) {
  setObjectName(QStringLiteral("DebugPage"));
  auto* layout = new QVBoxLayout(this);
  auto button = [this](const char* name, const QString& caption, const QString& tip) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    return b;
  };

  auto* top = new QHBoxLayout;
  auto* startLabel = new QLabel(QStringLiteral("起点："), this);
  top->addWidget(startLabel);
  StartChoice = new QComboBox(this);
  StartChoice->setObjectName(QStringLiteral("StartChoice"));
  // Trace casts the chosen index to Start, so an entry added or moved here needs the same change
  // in the enum.
  StartChoice->addItem(QStringLiteral("光标处"));
  StartChoice->addItem(QStringLiteral("第一个匹配"));
  StartChoice->addItem(QStringLiteral("指定字节"));
  StartChoice->setAccessibleName(QStringLiteral("起点"));
  StartChoice->setToolTip(QStringLiteral("光标处：测试文本中光标所在的位置；第一个匹配：找到第一个匹配的那次尝试的起点；"
                                         "指定字节：右边填的字节位置"));
  startLabel->setBuddy(StartChoice);
  top->addWidget(StartChoice);
  StartPosition = new QSpinBox(this);
  StartPosition->setObjectName(QStringLiteral("StartPosition"));
  // Set before valueChanged is connected further down: the range lifts the box from 0 to 1, and
  // that change would otherwise choose 指定字节.
  StartPosition->setRange(1, std::numeric_limits<int>::max());
  StartPosition->setAccessibleName(QStringLiteral("起点（字节）"));
  StartPosition->setToolTip(QStringLiteral("起点的字节位置（从 1 起）；跟踪后显示实际的起点"));
  top->addWidget(StartPosition);
  TBTrace = button("TBTrace", QStringLiteral("跟踪"), QStringLiteral("从起点开始跟踪“测试”会做的搜索"));
  top->addWidget(TBTrace);
  TBStop = button("TBStop", QStringLiteral("停止"), QStringLiteral("停止跟踪或查找（Esc），已走的步保留"));
  top->addWidget(TBStop);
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
  // 0 shows as 无. Wanted takes 1 off, which gives -1, a position that switches this half of the
  // breakpoint off.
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
  AttemptList = new QListView(this);
  AttemptList->setObjectName(QStringLiteral("AttemptList"));
  AttemptList->setAccessibleName(QStringLiteral("每次尝试一行"));
  // Rows of one height: the view never measures a million lines.
  AttemptList->setUniformItemSizes(true);
  AttemptList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  attemptLines_ = new TAttemptLines(AttemptList);
  AttemptList->setModel(attemptLines_);
  layout->addWidget(AttemptList, 1);

  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(kProgressMs);
  connect(progressTimer_, &QTimer::timeout, this, &TDebugPage::ShowProgress);
  // A byte typed in is the start to use.
  connect(StartPosition, qOverload<int>(&QSpinBox::valueChanged), this,
          [this] { StartChoice->setCurrentIndex(static_cast<int>(Start::Byte)); });
  connect(TBTrace, &QPushButton::clicked, this, &TDebugPage::Trace);
  connect(TBStop, &QPushButton::clicked, this, &TDebugPage::Stop);
  connect(TBForward, &QPushButton::clicked, this, &TDebugPage::StepForward);
  connect(TBBack, &QPushButton::clicked, this, &TDebugPage::StepBack);
  connect(TBNextBacktrack, &QPushButton::clicked, this, [this] { JumpTo(Jump::Backtrack); });
  connect(TBNextAttempt, &QPushButton::clicked, this, [this] { JumpTo(Jump::Attempt); });
  connect(TBNextMatch, &QPushButton::clicked, this, [this] { JumpTo(Jump::Match); });
  connect(TBRunToBreak, &QPushButton::clicked, this, [this] { JumpTo(Jump::Breakpoint); });
  connect(AttemptList, &QListView::activated, this, [this](const QModelIndex& index) {
    // The last row may be the trailer, which has no attempt behind it; the bound leaves an
    // activation there without effect.
    const int row = index.row();
    if (debugger_ && row >= 0 && row < static_cast<int>(debugger_->Attempts().size())) {
      GoTo(debugger_->Attempts()[static_cast<std::size_t>(row)].firstStep);
    }
  });
  // The shortcuts count while the focus is on this page or a control in it, so Esc and Alt with an
  // arrow keep their meaning in the rest of the window.
  auto key = [this](QKeySequence sequence, auto slot) {
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, slot);
  };
  // The keys stay live when SetBusy turns the buttons off, which is why GoTo and Stop test the
  // page's state themselves.
  key(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { StepForward(); });
  key(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { StepBack(); });
  key(QKeySequence(Qt::Key_Escape), [this] { Stop(); });
  SetBusy(false);
}

TDebugPage::~TDebugPage() {
  // Set first, so that a job under way ends when it next looks at the flag instead of running its
  // trace to the end.
  stop_.store(true);
  worker_.Drop();
}

// Switches the page between working and idle. It reads debugger_, so it is called before a job
// starts or after Handle has put the job's result in place.
void TDebugPage::SetBusy(bool busy, const QString& what) {
  // A trace without a step counts as none: there is nothing to move to, and the step buttons stay
  // off.
  const bool traced = debugger_ != nullptr && debugger_->StepCount() > 0;
  if (busy) {
    // Reset before ShowProgress, or the count of the work before would show until the next tick.
    progress_.store(0, std::memory_order_relaxed);
    busyText_ = what;
    ShowProgress();
    progressTimer_->start();
  } else {
    progressTimer_->stop();
  }
  // The focus leaves a button about to be disabled for the 停止 button, so
  // that Esc and the keyboard keep working.
  const bool hadFocus = TBTrace->hasFocus() || TBNextBacktrack->hasFocus() || TBNextMatch->hasFocus() ||
                        TBNextAttempt->hasFocus() || TBRunToBreak->hasFocus() || TBForward->hasFocus() ||
                        TBBack->hasFocus();
  // Both focus flags are read before anything is disabled, since Qt takes the focus away from a
  // widget that gets disabled.
  const bool stopFocused = TBStop->hasFocus();
  // A disabled widget takes no focus, so each of the two buttons is enabled before the focus is
  // handed to it.
  TBTrace->setEnabled(!busy);
  if (!busy && stopFocused) TBTrace->setFocus();
  TBStop->setEnabled(busy);
  if (busy && hadFocus) TBStop->setFocus();
  for (QWidget* w : std::initializer_list<QWidget*>{TBBack, TBForward, TBNextBacktrack, TBNextAttempt, TBNextMatch,
                                                    TBRunToBreak}) {
    w->setEnabled(!busy && traced);
  }
}

// Work has two phases. While the inputs are awaited no job runs, so the page settles here, and the
// cleared asking_ makes a late answer count for nothing. Once a job runs, the flag is set and the
// end comes through Handle.
void TDebugPage::Stop() {
  if (asking_) {
    // Stopped before the inputs came: the trace shown stays.
    asking_ = false;
    SetBusy(false);
    StepStatus->setText(QStringLiteral("已停止。"));
    emit Settled();
    return;
  }
  if (Busy()) stop_.store(true);
}

void TDebugPage::ShowProgress() {
  // arg returns a new string, so busyText_ keeps its %1 for the next tick.
  if (!busyText_.isEmpty()) StepStatus->setText(busyText_.arg(Progress()));
}

// Gets the inputs in one of two ways. With inputs_ they are made here, before the page turns busy,
// so a refusal or a blank pattern ends at once. With askInputs_ the page turns busy first, and
// `make` stays empty until the callback brings it.
void TDebugPage::Trace() {
  if (Busy()) return;
  MakeInputs make;
  if (!askInputs_) {
    TestRunInputs inputs;
    // A refusal touches the status line alone; the trace shown stays and can still be stepped
    // through.
    if (const std::optional<QString> refused = RefusalOf([&] { inputs = inputs_(); })) {
      StepStatus->setText(*refused);
      emit Settled();
      return;
    }
    if (TrimBlanks(inputs.pattern).empty()) {
      // As 测试, nothing runs; the trace shown before goes with its views.
      Outcome blank;
      blank.error = kBlankPattern;
      // Handle is called as if a job had ended: an error without a debugger clears the trace and
      // its views.
      Handle(blank);
      return;
    }
    // Moves the inputs out, so this maker gives them once; the job in TraceWith calls it once.
    make = [inputs = std::move(inputs)]() mutable { return std::move(inputs); };
  }
  // Both controls are read now, so a change made to them while the inputs are awaited does not
  // alter this trace.
  const auto choice = static_cast<Start>(StartChoice->currentIndex());
  const std::int64_t typed = StartPosition->value() - 1;
  // Cleared here, not inside the job: a Stop that comes between Start and the job's first look at
  // the flag still counts.
  stop_.store(false);
  SetBusy(true, choice == Start::FirstMatch
                    ? QStringLiteral("正在找第一个匹配并跟踪……引擎已走 %1 步（按 Esc 或“停止”结束）")
                    : QStringLiteral("正在跟踪……引擎已走 %1 步（按 Esc 或“停止”结束）"));
  if (make) {
    TraceWith(std::move(make), choice, typed);
    return;
  }
  // The inputs come once the window has read its test text by slices.
  asking_ = true;
  // asking_ is already true at the call, so an answer given while askInputs_ is still running
  // passes the test in the callback.
  try {
    askInputs_([this, choice, typed, asked = ++asked_, alive = QPointer<TDebugPage>(this)](MakeInputs ready) {
      // `alive` is tested first because the other two read members of the page. The number tells
      // asks apart: if ask 1 is stopped and ask 2 made, a late answer to ask 1 finds asked_ at 2
      // and is dropped.
      if (!alive || !asking_ || asked != asked_) return;
      asking_ = false;
      TraceWith(std::move(ready), choice, typed);
    });
  } catch (const CommandStopped& stopped) {
    // Refused at once, as without asking: the trace shown stays.
    asking_ = false;
    SetBusy(false);
    StepStatus->setText(stopped.Notice());
    emit Settled();
  }
}

// Reads the caret on the window's thread and leaves the rest to a job. The job works on its
// captures, stop_ and progress_ and puts its result in the Outcome; debugger_ keeps the old trace
// until Handle replaces it.
void TDebugPage::TraceWith(MakeInputs make, Start choice, std::int64_t typed) {
  // The caret goes with the text just read.
  const std::int64_t units = choice == Start::Caret && caret_ ? caret_() : 0;
  worker_.Start([this, make = std::move(make), choice, units, typed]() mutable {
    Outcome outcome;
    try {
      // The test text goes into the code page here, not on the window's thread.
      TestRunInputs inputs = make();
      if (TrimBlanks(inputs.pattern).empty()) {
        // As 测试, nothing runs; the trace shown before goes with its views.
        outcome.error = kBlankPattern;
        return outcome;
      }
      // Stands for a typed byte, already counted from 0; the other two choices replace it.
      std::int64_t start = typed;
      if (choice == Start::Caret) {
        start = MemoUnitsToByte(inputs.testText, units);
      } else if (choice == Start::FirstMatch) {
        bool stopped = false;
        start = TStepDebugger::FirstMatchStart(inputs, &stop_, &progress_, &stopped);
        // No start can mean two things, and `stopped` tells them apart: the search was ended, or
        // it went through without a match.
        if (start < 0) {
          outcome.error = stopped ? QStringLiteral("已停止，还没有找到第一个匹配。")
                                  : QStringLiteral("“测试”找不到匹配，无法从第一个匹配开始跟踪。");
          return outcome;
        }
      }
      outcome.start = start;
      outcome.debugger = std::make_unique<TStepDebugger>(std::move(inputs), start);
      // The counter is attached before Prepare runs, so the status line can follow the steps of
      // the trace from its beginning.
      outcome.debugger->ReportProgress(&progress_);
      outcome.debugger->Prepare(&stop_);
      // The first step is shown if there is one. -1 lets Handle install the trace without a step
      // to show.
      outcome.target = outcome.debugger->StepCount() > 0 ? 0 : -1;
    } catch (const CommandStopped& stopped) {
      // Here and in the two handlers below, a half-built trace is dropped: Handle installs
      // whatever debugger the outcome holds, even beside an error.
      outcome.debugger.reset();
      outcome.error = stopped.Notice();
    } catch (const QuorvelError& e) {
      outcome.debugger.reset();
      outcome.error = FromCodePage(e.what());
    } catch (const std::bad_alloc&) {
      outcome.debugger.reset();
      outcome.error = QStringLiteral("内存不足，无法跟踪。");
    }
    return outcome;
  });
}

void TDebugPage::GoTo(std::int64_t index) {
  // The test for 0 steps also protects the clamp below, which would get an upper bound of -1.
  if (!debugger_ || Busy() || debugger_->StepCount() == 0) return;
  // StepBack on the first step asks for -1 and stays at 0; with 50 steps, StepForward on the last
  // asks for 50 and stays at 49.
  index = std::clamp<std::int64_t>(index, 0, debugger_->StepCount() - 1);
  if (debugger_->InWindow(index)) {
    current_ = debugger_->StepAt(index);
    ShowStep();
    emit Settled();
    return;
  }
  stop_.store(false);
  // arg applies to the first literal alone, so the %1 of the second is left for ShowProgress to
  // fill.
  SetBusy(true, QStringLiteral("正在重新跟踪到第 %1 步……").arg(index + 1) +
                    QStringLiteral("引擎已走 %1 步（按 Esc 或“停止”结束）"));
  worker_.Start([this, index] {
    Outcome outcome;
    // The target is the step StepAt really gave. With no debugger and no error in the outcome,
    // Handle keeps the trace and shows that step.
    outcome.target = debugger_->StepAt(index, &stop_).index;
    return outcome;
  });
}

// Gives the test a search puts to the steps. It runs on the worker, so the breakpoint's controls
// are read here and their values captured.
std::function<bool(const DebugStep&)> TDebugPage::Wanted(Jump kind) const {
  switch (kind) {
    case Jump::Backtrack: return [](const DebugStep& s) { return s.backtracked; };
    case Jump::Attempt: return [](const DebugStep& s) { return s.newAttempt; };
    // A negative item stands for the end of the pattern; a step that opens an attempt is not
    // counted as a match.
    case Jump::Match: return [](const DebugStep& s) { return s.item < 0 && !s.newAttempt; };
    case Jump::Breakpoint: {
      // Entry 0 is 无, so entry 3 means item 2, and a position of 5 means byte 4. One condition is
      // enough to stop; with both at 无 no step fits.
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
      if (a.firstStep > current_.index) {
        GoTo(a.firstStep);
        return;
      }
    }
  }
  // Also reached for the next attempt when no listed one lies ahead, since the list is limited
  // while the trace may go on.
  const auto wanted = Wanted(kind);
  const std::int64_t from = current_.index;
  stop_.store(false);
  SetBusy(true, QStringLiteral("正在查找……引擎已走 %1 步（按 Esc 或“停止”结束）"));
  // The job uses debugger_ itself, not a copy. Busy() keeps GoTo, JumpTo and Trace from touching
  // it until Handle has run.
  worker_.Start([this, wanted, from, back] {
    Outcome outcome;
    outcome.target = back ? debugger_->FindBackward(from, wanted, &stop_) : debugger_->FindForward(from, wanted, &stop_);
    return outcome;
  });
}

// Takes two kinds of outcome. A new trace or an error replaces debugger_ and resets what belonged
// to the old one; an outcome with neither is the result of a move and leaves the trace as it is.
void TDebugPage::Handle(Outcome& outcome) {
  if (outcome.debugger || !outcome.error.isEmpty()) {
    attemptLines_->Show(nullptr);  // before the trace it shows goes
    debugger_ = std::move(outcome.debugger);
    current_ = DebugStep{};
    // The views of the trace before go; a step of the new one fills them.
    PatternView->clear();
    TextView->clear();
    // -1 leaves the box alone. The upper bound keeps start + 1 within the box's range and within
    // int.
    if (outcome.start >= 0 && outcome.start < StartPosition->maximum()) {
      // Shows the start used without making it the typed choice.
      const QSignalBlocker quiet(StartPosition);
      StartPosition->setValue(static_cast<int>(outcome.start + 1));
    }
    BreakItem->clear();
    // The first entry shifts the items by one, item k being entry k + 1, which Wanted takes back.
    BreakItem->addItem(QStringLiteral("无"));
    if (debugger_) {
      for (const DebugItem& item : debugger_->Items()) {
        BreakItem->addItem(QStringLiteral("%1（第 %2 字节）").arg(FromCodePage(item.text)).arg(item.offset + 1));
      }
    }
    ShowAttempts();
  }
  // After debugger_ is in place, because the step buttons depend on it, and before the status is
  // written, because a further tick of the timer would overwrite it.
  SetBusy(false);
  if (!outcome.error.isEmpty()) {
    StepStatus->setText(outcome.error);
  } else if (debugger_ && outcome.target >= 0) {
    // The job has ended, so the window's thread may use debugger_ again.
    current_ = debugger_->StepAt(outcome.target);
    ShowStep();
  } else if (debugger_ && debugger_->StepCount() == 0) {
    StepStatus->setText(QStringLiteral("从这个起点起，引擎一步也没有走（没有可以开始匹配的位置）。"));
  } else if (debugger_ && stop_.load()) {
    StepStatus->setText(QStringLiteral("已停止，没有找到。"));
    if (current_.index >= 0) ShowStep();
  } else {
    StepStatus->setText(QStringLiteral("没有找到。"));
    if (current_.index >= 0) ShowStep();
  }
  emit Settled();
}

void TDebugPage::ShowAttempts() { attemptLines_->Show(debugger_.get()); }

void TDebugPage::ShowStep() {
  if (!debugger_ || current_.index < 0) return;
  const auto& items = debugger_->Items();
  const std::string& pattern = debugger_->Pattern();
  std::size_t itemFrom = 0, itemTo = 0;
  if (current_.item >= 0) {
    itemFrom = items[static_cast<std::size_t>(current_.item)].offset;
    itemTo = itemFrom + items[static_cast<std::size_t>(current_.item)].length;
  } else {
    // At the end of the pattern the mark is empty and the bar stands behind the last character.
    itemFrom = itemTo = pattern.size();
  }
  PatternView->setHtml(MarkedHtml(pattern, 0, pattern.size(), itemFrom, itemTo, itemFrom, "#ffd966"));

  const std::string& text = debugger_->Text();
  const std::size_t n = text.size();
  // Both offsets are held to the text's length, since they are used below to cut pieces out of it.
  const std::size_t position = static_cast<std::size_t>(std::min<std::int64_t>(current_.position, static_cast<std::int64_t>(n)));
  const std::size_t start = static_cast<std::size_t>(std::min<std::int64_t>(current_.attemptStart, static_cast<std::int64_t>(n)));
  // The extract covers the attempt's start and the position, with kTextAround bytes on either
  // side. Taking off at most the value itself avoids a wrap below 0: 500 and 520 give 300 to 720,
  // while 150 and 180 start at 0.
  const std::size_t from = std::min(start, position) - std::min<std::size_t>(std::min(start, position), kTextAround);
  const std::size_t to = std::min(n, std::max(start, position) + kTextAround);
  // The mark runs from the attempt's start to the position. A position in front of the start gives
  // an empty mark with the bar before it.
  TextView->setHtml(MarkedHtml(text, from, to, start, std::max(start, position), position, "#b6d7a8"));

  QString status = QStringLiteral("第 %1 / %2 步；尝试从第 %3 字节起，当前位置第 %4 字节")
                       .arg(current_.index + 1)
                       .arg(debugger_->StepCount())
                       .arg(current_.attemptStart + 1)
                       .arg(current_.position + 1);
  if (current_.backtracked) status += QStringLiteral("；刚回溯");
  if (current_.item < 0) status += QStringLiteral("；到达模式末尾");
  if (!debugger_->Complete()) status += QStringLiteral("（跟踪没有做完：已停止或到了步数上限）");
  StepStatus->setText(status);
  // An attempt beyond the listed ones selects nothing, not even the trailer. Setting the current
  // row does not emit `activated`, so this does not call GoTo again.
  if (current_.attempt >= 0 && current_.attempt < attemptLines_->Attempts()) {
    AttemptList->setCurrentIndex(attemptLines_->index(current_.attempt));
  }
}
