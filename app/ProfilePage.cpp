/*
 * Runs a profile of the current test inputs on a worker and shows the result as text, a coloured
 * pattern, a table and two bar plots. Start gets a maker of inputs, either at once or through a
 * later callback, and both ways lead to Launch, whose job returns an Outcome that Show spreads
 * over the views. The job shares control_, through which a stop is requested, and progress_, which
 * a timer polls for the status line. Both must outlive the job. The asking_ flag and the asked_
 * count cover the time before a job exists.
 */
#include "app/ProfilePage.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/WindowText.h"
#include "codepage/CodePage.h"
#include "common/Error.h"

// ---------------------------------------------------------------- bar plot

TBarPlot::TBarPlot(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(60);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TBarPlot::SetValues(std::vector<double> values, bool logarithmic, const QString& description) {
  values_ = std::move(values);
  logarithmic_ = logarithmic;
  setAccessibleDescription(description);
  setToolTip(description);
  QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&changed);
  update();
}

// Bars are scaled against the tallest one, so the plot shows proportions and not absolute values.
// With no values only the frame is drawn.
void TBarPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  painter.setPen(palette().mid().color());
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  if (values_.empty()) return;
  // Adding 1 before the logarithm keeps zero at height 0 and avoids log10(0): 9 gives 1 and 99
  // gives 2. Negative values count as zero on both scales.
  auto height = [this](double v) { return logarithmic_ ? std::log10(1 + std::max(0.0, v)) : std::max(0.0, v); };
  double top = 0;
  for (double v : values_) top = std::max(top, height(v));
  // With every value zero there is nothing to draw, and the division by top below would fail.
  if (top <= 0) return;
  const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
  const double width = area.width() / static_cast<double>(values_.size());
  const QColor bar = palette().highlight().color();
  for (std::size_t k = 0; k < values_.size(); ++k) {
    const double h = area.height() * height(values_[k]) / top;
    if (h <= 0) continue;
    // A bar leaves a gap of one pixel while there is room, but never gets thinner than one pixel.
    // With 256 values in 316 pixels a slot is about 1.23 wide and its bar is 1.
    painter.fillRect(QRectF(area.left() + width * static_cast<double>(k), area.bottom() - h, std::max(1.0, width - 1), h),
                     bar);
  }
}

// ---------------------------------------------------------------- the page

namespace {

// The heat colour of a share of the steps (0 to 1): white through yellow to red.
QColor HeatColour(double share) {
  share = std::clamp(share, 0.0, 1.0);
  if (share <= 0) return QColor(Qt::white);
  // Blue runs out at a third of the scale while green falls over all of it: 0.25 gives (255, 205,
  // 50), 0.5 gives (255, 155, 0) and 1 gives (255, 55, 0). The smallest positive share already
  // starts at a pale yellow, so it differs from the white of zero.
  const int green = static_cast<int>(255 - 200 * share);
  const int blue = static_cast<int>(200 * (1 - std::min(1.0, share * 3)));
  return QColor(255, green, blue);
}

QString FromCodePage(std::string_view codePage) { return ShownText(codePage); }

QString VerdictText(const PatternProfile& p) {
  switch (p.verdict) {
    case ProfileVerdict::Linear: return QStringLiteral("线性");
    case ProfileVerdict::Polynomial: return QStringLiteral("多项式（%1 次）").arg(p.degree);
    case ProfileVerdict::Exponential:
      return QStringLiteral("指数（每多一个重复约 ×%1）").arg(p.growthFactor, 0, 'f', 2);
    case ProfileVerdict::Unknown: return QStringLiteral("未知（没能测出增长）");
  }
  // Reached only by a value outside the four cases; the label then shows no verdict.
  return {};
}

}  // namespace

// The worker's callback is Show, so each outcome a job delivers is displayed there. The child
// widgets and the timer have this page as parent, which deletes them.
TProfilePage::TProfilePage(std::function<TestRunInputs()> inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), worker_([this](Outcome& outcome) { Show(outcome); }, this) {
  setObjectName(QStringLiteral("ProfilePage"));
  auto* layout = new QVBoxLayout(this);

  auto* bar = new QHBoxLayout;
  TBProfile = new QPushButton(QStringLiteral("分析"), this);
  TBProfile->setObjectName(QStringLiteral("TBProfile"));
  TBProfile->setToolTip(QStringLiteral("按“测试”会做的测试统计引擎的步数"));
  TBStopProfile = new QPushButton(QStringLiteral("停止"), this);
  TBStopProfile->setObjectName(QStringLiteral("TBStopProfile"));
  TBStopProfile->setEnabled(false);
  ProfileStatus = new QLabel(this);
  ProfileStatus->setObjectName(QStringLiteral("ProfileStatus"));
  ProfileStatus->setWordWrap(true);
  bar->addWidget(TBProfile);
  bar->addWidget(TBStopProfile);
  bar->addWidget(ProfileStatus, 1);
  layout->addLayout(bar);

  PatternHeat = new QTextEdit(this);
  PatternHeat->setObjectName(QStringLiteral("PatternHeat"));
  PatternHeat->setReadOnly(true);
  PatternHeat->setAccessibleName(QStringLiteral("按步数着色的模式"));
  PatternHeat->setMaximumHeight(60);
  layout->addWidget(PatternHeat);

  ItemTable = new QTableWidget(0, 5, this);
  ItemTable->setObjectName(QStringLiteral("ItemTable"));
  ItemTable->setAccessibleName(QStringLiteral("模式各项的步数"));
  ItemTable->setHorizontalHeaderLabels(
      {QStringLiteral("项"), QStringLiteral("位置"), QStringLiteral("进入"), QStringLiteral("回溯"),
       QStringLiteral("占比")});
  ItemTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ItemTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  ItemTable->verticalHeader()->setVisible(false);
  ItemTable->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(ItemTable, 1);

  auto* plots = new QHBoxLayout;
  auto* along = new QVBoxLayout;
  along->addWidget(new QLabel(QStringLiteral("沿测试文本的步数："), this));
  StepsAlongText = new TBarPlot(this);
  StepsAlongText->setObjectName(QStringLiteral("StepsAlongText"));
  StepsAlongText->setAccessibleName(QStringLiteral("沿测试文本的步数"));
  along->addWidget(StepsAlongText);
  auto* growth = new QVBoxLayout;
  growth->addWidget(new QLabel(QStringLiteral("增长（对数刻度）："), this));
  GrowthPlot = new TBarPlot(this);
  GrowthPlot->setObjectName(QStringLiteral("GrowthPlot"));
  GrowthPlot->setAccessibleName(QStringLiteral("重复次数与步数"));
  growth->addWidget(GrowthPlot);
  plots->addLayout(along, 2);
  plots->addLayout(growth, 1);
  layout->addLayout(plots);

  VerdictLabel = new QLabel(this);
  VerdictLabel->setObjectName(QStringLiteral("VerdictLabel"));
  layout->addWidget(VerdictLabel);
  Explanation = new QPlainTextEdit(this);
  Explanation->setObjectName(QStringLiteral("Explanation"));
  Explanation->setReadOnly(true);
  Explanation->setAccessibleName(QStringLiteral("说明"));
  Explanation->setMaximumHeight(90);
  layout->addWidget(Explanation);

  progressTimer_ = new QTimer(this);
  // The page reads the step count ten times a second, so the counting side needs no signal to the
  // window.
  progressTimer_->setInterval(100);
  connect(progressTimer_, &QTimer::timeout, this, &TProfilePage::ShowProgress);
  connect(TBProfile, &QPushButton::clicked, this, &TProfilePage::Start);
  connect(TBStopProfile, &QPushButton::clicked, this, &TProfilePage::Stop);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Esc works only while the focus is inside this page, which is why Start and Show pass the focus
  // between the two buttons.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &TProfilePage::Stop);
}

TProfilePage::~TProfilePage() {
  // The job holds plain pointers to control_ and progress_, so it has to be finished with before
  // these members go. Asking it to stop first lets it end early.
  if (control_) control_->RequestStop();
  worker_.Drop();
}

void TProfilePage::Start() {
  if (Running()) return;
  MakeInputs make;
  if (!askInputs_) {
    TestRunInputs inputs;
    // A refusal here comes before the page turns busy: only the status changes, the profile shown
    // stays, and Finished is emitted before Start returns.
    if (const std::optional<QString> refused = RefusalOf([&] { inputs = inputs_(); })) {
      ProfileStatus->setText(*refused);
      emit Finished();
      return;
    }
    // The maker moves its captured inputs out instead of copying them, so it can be called for
    // them only once.
    make = [inputs = std::move(inputs)]() mutable { return std::move(inputs); };
  }
  // Each run gets a fresh control, so an earlier stop request cannot end it. Replacing the old one
  // is fine here because the Running check has ruled out a job that still points to it.
  control_ = std::make_unique<TestRunControl>();
  progress_.store(0, std::memory_order_relaxed);
  // The focus is read before the button is disabled, since disabling takes it away. The stop
  // button is enabled first because a disabled widget cannot take the focus.
  const bool focused = TBProfile->hasFocus();
  TBStopProfile->setEnabled(true);
  if (focused) TBStopProfile->setFocus();  // Esc and the keyboard keep working
  TBProfile->setEnabled(false);
  ShowProgress();
  progressTimer_->start();
  if (make) {
    Launch(std::move(make));
    return;
  }
  // The inputs come once the window has read its test text by slices.
  asking_ = true;
  // asking_ is already set at this point because the callback may come before askInputs_ returns,
  // and it would be ignored otherwise.
  try {
    askInputs_([this, asked = ++asked_, alive = QPointer<TProfilePage>(this)](MakeInputs ready) {
      // The page pointer is tested first, as the other tests read members. The number tells asks
      // apart: after a start, a stop and a second start, a late answer to ask 1 finds asked_ at 2
      // and is dropped.
      if (!alive || !asking_ || asked != asked_) return;
      asking_ = false;
      Launch(std::move(ready));
    });
  } catch (const CommandStopped& stopped) {
    // Cleared before Show, which emits Finished: a listener that asks Running or calls Start must
    // not find the page still waiting.
    asking_ = false;
    Outcome refused;
    refused.error = stopped.Notice();
    Show(refused);
  }
}

void TProfilePage::Launch(MakeInputs make) {
  // The job works on its own copy of the settings, so a SetSettings call during a run affects the
  // next one only.
  ProfileSettings settings = settings_;
  settings.progress = &progress_;
  // The job reports failures of these kinds as text in the outcome, so a failed run reaches Show
  // by the same path as a good one and the buttons are reset there.
  worker_.Start([make = std::move(make), settings, control = control_.get()] {
    Outcome outcome;
    try {
      // The test text goes into the code page here, not on the window's thread.
      const TestRunInputs inputs = make();
      outcome.profile = ProfileTestRun(inputs, settings, control);
    } catch (const CommandStopped& stopped) {
      outcome.error = stopped.Notice();
    } catch (const QuorvelError& e) {
      outcome.error = FromCodePage(e.what());
    } catch (const std::bad_alloc&) {
      outcome.error = QStringLiteral("内存不足，无法完成分析。");
    }
    return outcome;
  });
}

void TProfilePage::Stop() {
  if (asking_) {
    // Stopped before the inputs came: nothing was counted, and the profile
    // shown stays.
    asking_ = false;
    // No job exists yet, so Show will not be called for this start; the buttons, the timer and the
    // Finished signal are handled here instead.
    progressTimer_->stop();
    const bool stopFocused = TBStopProfile->hasFocus();
    TBProfile->setEnabled(true);
    if (stopFocused) TBProfile->setFocus();
    TBStopProfile->setEnabled(false);
    ProfileStatus->setText(QStringLiteral("分析已停止，什么也没有数。"));
    emit Finished();
    return;
  }
  // This only leaves a request. The page stays busy until the job returns and Show displays what
  // it counted. When idle, nothing happens.
  if (Running() && control_) control_->RequestStop();
}

void TProfilePage::ShowProgress() {
  ProfileStatus->setText(QStringLiteral("正在分析……已数 %1 步（按 Esc 或“停止”结束）").arg(Progress()));
}

void TProfilePage::Show(Outcome& outcome) {
  progressTimer_->stop();
  const bool stopFocused = TBStopProfile->hasFocus();
  TBProfile->setEnabled(true);
  if (stopFocused) TBProfile->setFocus();
  TBStopProfile->setEnabled(false);
  // A pattern that does not compile shows its reason alone: the profile
  // shown before is of another pattern and goes (an empty profile clears
  // every view).
  shown_ = outcome.error.isEmpty() ? std::move(outcome.profile) : PatternProfile{};
  // The profile has been moved out of the outcome, so everything below must read it from shown_.
  const PatternProfile& p = shown_;
  if (!outcome.error.isEmpty()) {
    ProfileStatus->setText(outcome.error);
  } else if (!p.ran) {
    ProfileStatus->setText(QStringLiteral("模式为空，“测试”什么也不做。"));
  } else {
    QString status = QStringLiteral("共 %1 步，%2 次尝试，%3 个匹配。").arg(p.steps).arg(p.attempts).arg(p.matches);
    if (!p.complete) status += QLatin1Char(' ') + FromCodePage(p.incompleteReason);
    ProfileStatus->setText(status);
  }

  ShowHeat(p);

  // Starting at 1 keeps the colour division valid when no item was entered.
  std::int64_t top = 1;
  for (const ProfiledItem& item : p.items) top = std::max(top, item.entered + item.backtracked);
  // The percentage column and the colour use different bases. If two items were entered 30 and 10
  // times and backtracked 20 and 0 times, the column says 75.0% and 25.0%, while the colours use
  // 50/50 and 10/50.
  std::int64_t all = 0;
  for (const ProfiledItem& item : p.items) all += item.entered;
  ItemTable->setRowCount(static_cast<int>(p.items.size()));
  for (std::size_t k = 0; k < p.items.size(); ++k) {
    const ProfiledItem& item = p.items[k];
    const int row = static_cast<int>(k);
    const double share = all > 0 ? static_cast<double>(item.entered) / static_cast<double>(all) : 0;
    // Offsets count from 0 in the profile and from 1 on the page.
    const QString cells[5] = {FromCodePage(item.text), QString::number(item.offset + 1), QString::number(item.entered),
                              QString::number(item.backtracked), QStringLiteral("%1%").arg(share * 100, 0, 'f', 1)};
    for (int c = 0; c < 5; ++c) {
      auto* cell = new QTableWidgetItem(cells[c]);
      if (c > 0) cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      cell->setBackground(HeatColour(static_cast<double>(item.entered + item.backtracked) / static_cast<double>(top)));
      // A negative hottest matches no row, so nothing is bold and no row is selected below.
      if (row == p.hottest) {
        QFont bold = cell->font();
        bold.setBold(true);
        cell->setFont(bold);
      }
      ItemTable->setItem(row, c, cell);
    }
  }
  if (p.hottest >= 0) ItemTable->selectRow(p.hottest);

  std::vector<double> along(p.stepsAlongText.begin(), p.stepsAlongText.end());
  // At most a few hundred bars: neighbouring buckets are added up.
  const std::size_t bars = 256;
  if (along.size() > bars) {
    std::vector<double> merged(bars, 0);
    // As k is below the size, the index stays below 256. With 1000 buckets, 0 to 3 go to bar 0,
    // bucket 4 to bar 1 and bucket 999 to bar 255; the total is kept.
    for (std::size_t k = 0; k < along.size(); ++k) merged[k * bars / along.size()] += along[k];
    along.swap(merged);
  }
  QString alongText = QStringLiteral("沿测试文本的步数");
  if (p.hottestStart >= 0) {
    alongText = QStringLiteral("代价最大的尝试从第 %1 字节开始，用了 %2 步").arg(p.hottestStart + 1).arg(p.hottestSteps);
  }
  StepsAlongText->SetValues(std::move(along), false, alongText);

  std::vector<double> growth;
  QStringList points;
  for (const GrowthPoint& g : p.growth) {
    growth.push_back(static_cast<double>(g.steps));
    // A point whose count was cut short is only a lower bound, so its text says "以上" after the
    // steps.
    points << QStringLiteral("%1 次：%2 步%3").arg(g.repeats).arg(g.steps).arg(g.complete ? QString() : QStringLiteral("以上"));
  }
  // On the logarithmic scale, steps of 10, 100 and 1000 give bars of about 1, 2 and 3, so
  // multiplying growth climbs evenly instead of flattening the early bars.
  GrowthPlot->SetValues(std::move(growth), true,
                        p.growth.empty() ? QStringLiteral("没有测量增长")
                                         : QStringLiteral("重复“%1”：").arg(FromCodePage(p.repeatedUnit)) +
                                               points.join(QStringLiteral("，")));
  VerdictLabel->setText(p.ran ? QStringLiteral("增长：") + VerdictText(p) : QString());
  Explanation->setPlainText(FromCodePage(p.explanation));
  // Emitted last, so listeners find every view and LastProfile already updated.
  emit Finished();
}

void TProfilePage::ShowHeat(const PatternProfile& p) {
  // Each byte takes the share of the innermost item over it; a character
  // is coloured as its first byte.
  const std::string& pattern = p.pattern;
  const std::size_t end = pattern.size();
  std::vector<double> share(end, 0);
  // The width of the narrowest item seen so far over each byte. The maximum lets the first item
  // win, and bytes under no item keep share 0 and stay white.
  std::vector<std::size_t> width(end, SIZE_MAX);
  std::int64_t top = 1;
  for (const ProfiledItem& item : p.items) top = std::max(top, item.entered + item.backtracked);
  for (const ProfiledItem& item : p.items) {
    // The second test cuts off an item that reaches past the end of the pattern.
    for (std::size_t k = 0; k < item.length && item.offset + k < end; ++k) {
      const std::size_t at = item.offset + k;
      // A shorter item overrides a longer one in whatever order they come: with items of length 4
      // and 1 over the same byte, the byte takes the share of the second. On equal lengths the
      // later item wins.
      if (item.length <= width[at]) {
        width[at] = item.length;
        share[at] = static_cast<double>(item.entered + item.backtracked) / static_cast<double>(top);
      }
    }
  }
  QString html = QStringLiteral("<span style=\"font-family:monospace\">");
  for (std::size_t at = 0; at < end;) {
    // A lead byte and the byte after it are converted together, since half a character cannot be
    // shown properly. A lead byte at the very end has no partner and goes alone.
    const std::size_t n = codepage::IsLeadByte(static_cast<unsigned char>(pattern[at])) && at + 1 < end ? 2 : 1;
    // The text is escaped because patterns often hold characters such as < and &, which would
    // otherwise be read as markup.
    html += QStringLiteral("<span style=\"background-color:%1\">%2</span>")
                .arg(HeatColour(share[at]).name(), FromCodePage(pattern.substr(at, n)).toHtmlEscaped());
    at += n;
  }
  html += QStringLiteral("</span>");
  PatternHeat->setHtml(html);
}
