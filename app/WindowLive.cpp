// The window's live view: while the user types, a plain search over the
// test text runs on a worker (TLiveSearch); its matches are marked in the
// test memo and listed in the 匹配详情 window, and a pattern that does not
// compile is marked where the engine says it breaks, with the error box's
// words as its tool tip. Nothing here changes what 测试 does.
#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

#include "app/Details.h"
#include "app/LiveSearch.h"
#include "app/Main.h"
#include "app/TestCasesPage.h"
#include "app/WindowControls.h"

// A red wavy line under the character of the pattern where the engine says
// it breaks, or a red cell behind the pattern's end when it names the end.
// It lies over the edit and lets every click through.
class TPatternErrorMark : public QWidget {
 public:
  explicit TPatternErrorMark(QLineEdit* edit) : QWidget(edit), edit_(edit) {
    setObjectName(QStringLiteral("ERegExErrorMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    edit->installEventFilter(this);
    // The edit scrolls its text with the caret.
    connect(edit, &QLineEdit::cursorPositionChanged, this, [this] { update(); });
    connect(edit, &QLineEdit::textChanged, this, [this] { update(); });
    setGeometry(edit->rect());
    hide();
  }

  // The character offset to mark; -1 for none.
  void SetOffset(int offset) {
    offset_ = offset;
    setProperty("errorOffset", offset);
    setGeometry(edit_->rect());
    setVisible(offset >= 0);
    update();
  }
  int Offset() const { return offset_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == edit_ && event->type() == QEvent::Resize) setGeometry(edit_->rect());
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    if (offset_ < 0) return;
    const QString text = edit_->displayText();
    const int at = std::min(offset_, static_cast<int>(text.size()));
    const QFontMetrics metrics(edit_->font());
    // The caret's place on screen gives how far the edit has scrolled.
    const QRect caret = edit_->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int origin = caret.center().x() - metrics.horizontalAdvance(text.left(edit_->cursorPosition()));
    const int left = origin + metrics.horizontalAdvance(text.left(at));
    int right = at < text.size() ? origin + metrics.horizontalAdvance(text.left(at + 1)) : left + metrics.averageCharWidth();
    right = std::max(right, left + 6);
    QPainter painter(this);
    painter.setClipRect(edit_->contentsRect().adjusted(1, 1, -1, -1));
    const QColor red(0xe0, 0x10, 0x10);
    if (at >= text.size()) painter.fillRect(QRect(left, caret.top() + 2, right - left, caret.height() - 3), QColor(0xff, 0x60, 0x60, 110));
    QPainterPath wave;
    const qreal y = caret.bottom() - 1.5;
    wave.moveTo(left, y);
    for (int x = left, up = 1; x < right; x += 2, up = -up) wave.lineTo(x + 2, y - 1.5 * up);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(red, 1.2));
    painter.drawPath(wave);
  }

 private:
  QLineEdit* edit_;
  int offset_ = -1;
};

namespace {

QSettings WindowSettings() { return QSettings(QStringLiteral("quorvel"), QStringLiteral("quorvel")); }
const QString kLiveMarksKey = QStringLiteral("live/marks");

}  // namespace

void TFmMain::BuildLiveView() {
  // The test text is read by slices across turns of the event loop: a big
  // text read in one go would hold up the key that changed it.
  auto* textReader = new TMemoTextReader(SMemo);
  live_ = new TLiveSearch(
      [this, textReader](LiveSearchRequest& request, bool withText) {
        // A big text still going into the memo is searched once it is in.
        if (SMemo->Loading()) return false;
        request.searchText = LiveMarksShown() || (Details && Details->isVisible());
        // Only the pattern to compile: the text is left for a later search.
        if (withText && request.searchText) {
          if (!textReader->Ready()) {
            textReader->Read();
            return false;
          }
          request.testText = textReader->Take();
        }
        request.textVersion = SMemo->TextVersion();
        request.pattern = ERegEx->text();
        request.chosenOptions = ChosenOptions();
        return true;
      },
      this);
  connect(textReader, &TMemoTextReader::TextRead, live_, &TLiveSearch::InputsReady);
  connect(this, &TFmMain::InputsChanged, live_, &TLiveSearch::InputsChanged);
  connect(SMemo, &QPlainTextEdit::textChanged, live_, &TLiveSearch::TextChanged);
  connect(live_, &TLiveSearch::Updated, this, &TFmMain::ShowLiveMatches);

  patternMark_ = new TPatternErrorMark(ERegEx);

  liveMarksAction_ = new QAction(QStringLiteral("输入时标出匹配(&L)"), this);
  liveMarksAction_->setObjectName(QStringLiteral("LiveMarks"));
  liveMarksAction_->setCheckable(true);
  liveMarksAction_->setChecked(WindowSettings().value(kLiveMarksKey, true).toBool());
  connect(liveMarksAction_, &QAction::toggled, this, [this](bool shown) {
    WindowSettings().setValue(kLiveMarksKey, shown);
    if (!shown) SMemo->SetMarks(nullptr);
    live_->InputsChanged();
  });
  SMemo->AddMenuAction(liveMarksAction_);

  Details = new TFmDetails(this);
  // The page's cases read the test text by slices too, and only when the
  // expected output needs it.
  TestCases->ReadTextBySlices(SMemo, textReader, [this] { return CurrentInputsBesideText(); });
  Details->AddPage(TestCases, QStringLiteral("测试用例"));
  // The table's rows follow the memo's edits until the next search.
  Details->Model->FollowEdits(SMemo);
  connect(Details, &TFmDetails::MatchChosen, this, [this](int row) {
    // The match of the row becomes the memo's selection, scrolled into view,
    // where it stands after the edits since the search; a match an edit
    // touched is not selected.
    int from = 0;
    int to = 0;
    if (!Details->Model->RangeNow(row, from, to)) return;
    const int length = SMemo->JoinedLength();
    QTextCursor cursor = SMemo->textCursor();
    cursor.setPosition(SMemo->DocumentPosition(std::clamp<int>(from, 0, length)));
    cursor.setPosition(SMemo->DocumentPosition(std::clamp<int>(to, 0, length)), QTextCursor::KeepAnchor);
    choosingMatch_ = true;
    SMemo->setTextCursor(cursor);
    SMemo->ensureCursorVisible();
    choosingMatch_ = false;
  });
  connect(SMemo, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    // The row of the match under the caret.
    if (choosingMatch_ || !Details->isVisible()) return;
    Details->SelectMatch(Details->Model->MatchAtNow(SMemo->JoinedOffset(SMemo->textCursor().position())));
  });

  // The sixth tool-bar button, behind 关于.
  TBDetails = new QToolButton(ToolBar2);
  TBDetails->setObjectName(QStringLiteral("TBDetails"));
  TBDetails->setText(QStringLiteral("详情"));
  TBDetails->setToolTip(QStringLiteral("匹配详情"));
  TBDetails->setIcon(SvgIcon(QStringLiteral(":/quorvel/images/details.svg"), 16));
  TBDetails->setIconSize(QSize(16, 16));
  TBDetails->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  TBDetails->setAutoRaise(true);
  TBDetails->setFixedWidth(31);
  ToolBar2->addWidget(TBDetails);
  setTabOrder(TBAbout, TBDetails);
  connect(TBDetails, &QToolButton::clicked, this, &TFmMain::ShowDetails);

  auto shortcut = [this](QKeySequence keys) {
    auto* key = new QShortcut(keys, this);
    key->setContext(Qt::WindowShortcut);
    return key;
  };
  connect(shortcut(QKeySequence(Qt::Key_F2)), &QShortcut::activated, this, &TFmMain::ShowDetails);
  // F5 and Ctrl+Enter do what a click on 测试 does: run, or stop a run.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_Return),
                                   QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    connect(shortcut(keys), &QShortcut::activated, this, [this] { TBClick(TBTest); });
  }
}

bool TFmMain::LiveMarksShown() const { return liveMarksAction_ && liveMarksAction_->isChecked(); }

void TFmMain::SetLiveMarksShown(bool shown) { liveMarksAction_->setChecked(shown); }

void TFmMain::ShowDetails() {
  const bool searching = LiveMarksShown() || Details->isVisible();
  Details->show();
  Details->raise();
  Details->activateWindow();
  if (!searching) live_->InputsChanged();
  ShowLiveMatches();
}

void TFmMain::ShowLiveMatches() {
  const std::shared_ptr<const TLiveMatches> matches = live_->Last();
  const bool broken = matches->end == TLiveMatches::End::PatternError;
  patternMark_->SetOffset(broken ? std::max(0, matches->errorOffset) : -1);
  ERegEx->setToolTip(broken ? matches->message : QString());
  ERegEx->setAccessibleDescription(broken ? matches->message : QString());
  const bool marked = LiveMarksShown() && matches->searched;
  // Marks of a text edited since are shifted past the edits, or dropped.
  SMemo->SetMarks(marked ? matches : nullptr, matches->textVersion);
  // Marks of a search that did not reach the end say so.
  const QString incomplete = marked && matches->Incomplete()
                                 ? QStringLiteral("标记不完整。") + TFmDetails::StatusText(*matches, live_->Pending())
                                 : QString();
  SMemo->setToolTip(incomplete);
  SMemo->setAccessibleDescription(incomplete);
  if (Details->isVisible()) {
    Details->ShowMatches(matches, live_->Pending());
    Details->SelectMatch(Details->Model->MatchAtNow(SMemo->JoinedOffset(SMemo->textCursor().position())));
  }
}
