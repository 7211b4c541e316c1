#include "app/Main.h"
#include "app/DebugPage.h"
#include "app/ProfilePage.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QPainter>
#include <QScopeGuard>
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/TestRun.h"
#include "app/Details.h"
#include "app/LiveSearch.h"
#include "app/OutputView.h"
#include "app/RecordDisplay.h"
#include "app/TestCasesPage.h"
#include "app/TestMemo.h"
#include "app/TestRunner.h"
#include "app/WindowControls.h"
#include "app/WindowText.h"
#include "common/Error.h"
#include "core/LibraryExchange.h"
#include "core/SampleTests.h"
#include "favourites/CLS_ADO.h"
#include "regex/RegexMatcher.h"

namespace {

const QString kWindowCaption = QStringLiteral("Quorvel正则表达式工具包V1.0");
// The third line names the library file by its full path: started from the
// desktop menu the working folder is the user's data folder, not one the
// user chose.
QString AboutText() {
  return QStringLiteral(
             "Quorvel正则表达式工具包 V1.0\n"
             "试验 Perl 兼容正则表达式，收藏常用的表达式\n"
             "正则引擎 PCRE2，收藏夹：%1")
      .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(QStringLiteral("reg.mdb"))));
}
const QString kStoreMissing = QStringLiteral(
    "收藏夹不可用：启动时未能打开工作目录中的数据库 reg.mdb。\n"
    "测试仍可使用；要使用收藏夹，请关闭程序，处理好 reg.mdb 后重新启动。");

// The names under which the user knows the controls, for notices.
const QString kPatternName = QStringLiteral("正则表达式");
const QString kTestTextName = QStringLiteral("测试字符串");
const QString kNoteName = QStringLiteral("附加说明");
const QString kTemplateName = QStringLiteral("替换符");
const QString kGroupNumberName = QStringLiteral("调试子项");
const QString kTitleName = QStringLiteral("标题");
const QString kGroupNameName = QStringLiteral("分类名称");

void Place(QWidget* w, int left, int top, int width, int height) { w->setGeometry(left, top, width, height); }

void SetBlueText(QWidget* memo) {
  QPalette palette = memo->palette();
  palette.setColor(QPalette::Text, Qt::blue);
  memo->setPalette(palette);
}

// Stops a save with a notice naming the field, line and column of a byte
// 0x01. The record keeps its fields apart by that byte; one inside a field
// would split it and lose the rest of the field when the sample is loaded.
void RefuseRecordSeparator(std::initializer_list<std::pair<QString, QString>> fields) {
  for (const auto& [name, text] : fields) {
    const qsizetype at = text.indexOf(QChar(kRecordSeparator));
    if (at < 0) continue;
    throw CommandStopped(QStringLiteral("“%1”中%2是控制字符 0x01。收藏记录用这个字符分隔各项，"
                                        "它不能出现在正则表达式、测试字符串或附加说明中。"
                                        "收藏已停止，什么也没有保存；请删除这个字符后再试。")
                             .arg(name, PlaceInText(text, at)));
  }
}

// The fields of a test run that may be long, into the code page. Megabytes
// of test text take a while, so a run does this on its worker. A field the
// code page cannot hold raises CommandStopped, naming the first such field
// in the order they are read.
void ConvertRunFields(TestRunInputs& run, const QString& testText, const QString& replacementTemplate,
                      const QString& groupNumberText) {
  run.testText = CodePageMemoText(testText, kTestTextName);
  run.replacementTemplate = CodePageText(replacementTemplate, kTemplateName);
  run.groupNumberText = CodePageText(groupNumberText, kGroupNumberName);
}

std::string RemoveSpaces(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

// Gathers the window's inputs for the pages that run them on a worker (性能,
// 调试): the test text is read by slices once the memo holds all of it, the
// short fields are read with it, and what puts them into the code page is
// handed to each page that asked, to run on its worker.
class TPageInputs : public QObject {
 public:
  using MakeInputs = std::function<TestRunInputs()>;
  TPageInputs(TTestMemo* memo, std::function<InputsBesideText()> fields, QObject* parent)
      : QObject(parent), memo_(memo), reader_(new TMemoTextReader(memo)), fields_(std::move(fields)) {
    connect(reader_, &TMemoTextReader::TextRead, this, &TPageInputs::Hand);
  }
  // Raises CommandStopped at once for short fields the code page cannot hold.
  void Ask(std::function<void(MakeInputs)> ready) {
    fields_();
    waiting_.push_back(std::move(ready));
    if (reader_->Ready()) {
      Hand();
    } else {
      reader_->Read();
    }
  }

 private:
  void Hand() {
    // A text in part (a big one still going into the memo) is read again
    // after the memo's next part, which changes the text.
    if (waiting_.empty() || memo_->Loading() || !reader_->Ready()) return;
    MakeInputs make;
    try {
      InputsBesideText fields = fields_();
      make = [fields = std::move(fields), text = reader_->Take()]() mutable {
        fields.convert(fields.inputs, text);
        text = QString();
        return std::move(fields.inputs);
      };
    } catch (const CommandStopped& stopped) {
      make = [stopped]() -> TestRunInputs { throw stopped; };
    }
    for (std::function<void(MakeInputs)>& ready : std::exchange(waiting_, {})) ready(make);
  }

  TTestMemo* memo_;
  TMemoTextReader* reader_;  // owned by the memo (Qt parent)
  std::function<InputsBesideText()> fields_;
  std::vector<std::function<void(MakeInputs)>> waiting_;
};

}  // namespace

TFmMain::TFmMain(std::unique_ptr<TDialogs> dialogs)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<TQtDialogs>()) {
  setObjectName(QStringLiteral("FmMain"));
  setWindowTitle(kWindowCaption);
  setFont(WindowFont());
  setFixedSize(570, 378);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  BuildImages();
  BuildPatternBox();
  BuildGeneralOptions();
  BuildAdvancedOptions();
  BuildTestBox();
  BuildFavouritesPanel();
  SetTabOrder();
  // The page lives in the 匹配详情 window, which takes it when it is built.
  TestCases = new TTestCasesPage([this] { return CurrentInputs(); }, this);
  TestCases->hide();
  Connect();
  BuildLiveView();
  Profile = new TProfilePage([this] { return CurrentInputs(); }, this);
  Debug = new TDebugPage([this] { return CurrentInputs(); },
                         [this] { return std::int64_t{SMemo->JoinedOffset(SMemo->textCursor().position())}; }, this);
  // Both pages get the test text read by slices, and put it into the code
  // page on their workers: a profile or trace of megabytes starts without
  // holding the window up.
  auto* pageInputs = new TPageInputs(SMemo, [this] { return CurrentInputsBesideText(); }, this);
  Profile->AskInputsLater([pageInputs](auto ready) { pageInputs->Ask(std::move(ready)); });
  Debug->AskInputsLater([pageInputs](auto ready) { pageInputs->Ask(std::move(ready)); });
  Details->AddPage(Profile, QStringLiteral("性能"));
  Details->AddPage(Debug, QStringLiteral("调试"));
  FormCreate();
}

TFmMain::~TFmMain() { FormClose(); }

// ---------------------------------------------------------------- builders

QGroupBox* TFmMain::MakeGroupBox(const char* name, const QString& title, QWidget* parent) {
  // Group boxes draw their caption inside the top of the frame, so that the
  // controls placed under the caption sit within the frame. The style does
  // not pass on to the controls inside.
  if (!groupBoxStyle_) {
    groupBoxStyle_ = QStyleFactory::create(QStringLiteral("Windows"));
    if (groupBoxStyle_) groupBoxStyle_->setParent(this);
  }
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(QLatin1String(name));
  if (groupBoxStyle_) box->setStyle(groupBoxStyle_);
  return box;
}

void TFmMain::BuildImages() {
  static const char* const kFiles[] = {"0-cogwheel", "1-star",  "2-heart",  "3-newsheet", "4-expand",
                                       "5-collapse", "6-gem",   "7-notice", "8-delete"};
  for (const char* name : kFiles) {
    ImageList1.append(SvgIcon(QStringLiteral(":/quorvel/images/%1.svg").arg(QLatin1String(name)), 16));
  }
}

void TFmMain::BuildPatternBox() {
  GroupBox1 = MakeGroupBox("GroupBox1", QStringLiteral("正则表达式(<100)"), this);
  GroupBox1->setToolTip(QStringLiteral("单行"));
  Place(GroupBox1, 3, 3, 372, 38);

  // The caption's "(<100)" is advice: the pattern has no length limit.
  ERegEx = new QLineEdit(GroupBox1);
  ERegEx->setObjectName(QStringLiteral("ERegEx"));
  ERegEx->setMaxLength(std::numeric_limits<int>::max());
  Place(ERegEx, 3, 15, 362, 20);
}

void TFmMain::BuildGeneralOptions() {
  GroupBox6 = MakeGroupBox("GroupBox6", QStringLiteral("常规选项"), this);
  Place(GroupBox6, 3, 42, 372, 38);

  OptRC = new QLineEdit(QStringLiteral("◆"), GroupBox6);
  OptRC->setObjectName(QStringLiteral("OptRC"));
  OptRC->setMaxLength(std::numeric_limits<int>::max());  // a template of any length, never cut
  Place(OptRC, 58, 13, 25, 20);
  OptRCLabel = new QLabel(QStringLiteral("替换符:"), GroupBox6);
  OptRCLabel->setObjectName(QStringLiteral("OptRCLabel"));
  OptRCLabel->setToolTip(QStringLiteral("任意字符"));
  OptRCLabel->setBuddy(OptRC);
  Place(OptRCLabel, 13, 13, 44, 20);

  SubEn = new QCheckBox(GroupBox6);
  SubEn->setObjectName(QStringLiteral("SubEn"));
  SubEn->setToolTip(QStringLiteral("显示子项搜索经过"));
  SubEn->setChecked(true);
  Place(SubEn, 175, 15, 17, 20);

  OPTSG = new QLineEdit(QStringLiteral("1"), GroupBox6);
  OPTSG->setObjectName(QStringLiteral("OPTSG"));
  // Digits need no input method; without one every typed character reaches
  // the digit filter as a key.
  OPTSG->setAttribute(Qt::WA_InputMethodEnabled, false);
  OPTSG->installEventFilter(this);
  Place(OPTSG, 144, 13, 25, 20);
  OPTSGLabel = new QLabel(QStringLiteral("调试子项:"), GroupBox6);
  OPTSGLabel->setObjectName(QStringLiteral("OPTSGLabel"));
  OPTSGLabel->setToolTip(QStringLiteral("只能数字"));
  OPTSGLabel->setBuddy(OPTSG);
  Place(OPTSGLabel, 87, 13, 56, 20);
}

void TFmMain::BuildAdvancedOptions() {
  GroupBox3 = MakeGroupBox("GroupBox3", QStringLiteral("高级选项"), this);
  Place(GroupBox3, 3, 82, 372, 131);

  auto makeList = [this](const char* name, const char* hint, int left, int width) {
    auto* list = new QListWidget(GroupBox3);
    list->setObjectName(QLatin1String(name));
    list->setToolTip(QString::fromUtf8(hint));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSortingEnabled(false);
    list->setUniformItemSizes(true);
    Place(list, left, 16, width, 105);
    return list;
  };
  ListIN = makeList("ListIN", "双击可用", 3, 133);
  ListOUT = makeList("ListOUT", "双击可删", 187, 134);

  auto makeButton = [this](const char* name, const char* caption, const char* hint, int left, int top,
                           int width, int height) {
    auto* button = new QPushButton(QString::fromUtf8(caption), GroupBox3);
    button->setObjectName(QLatin1String(name));
    if (*hint) button->setToolTip(QString::fromUtf8(hint));
    button->setAutoDefault(false);
    Place(button, left, top, width, height);
    return button;
  };
  OPTIN = makeButton("OPTIN", ">", "添加选项", 143, 36, 38, 17);
  OPTOUT = makeButton("OPTOUT", "<", "去除选项", 142, 59, 39, 17);
  OPTClear = makeButton("OPTClear", "<<", "清空选项", 143, 82, 38, 17);
  TBTest = makeButton("TBTest", "测试", "", 324, 16, 41, 23);
  TBSave = makeButton("TBSave", "收藏", "", 324, 45, 41, 23);
  RenderOptions();
}

void TFmMain::BuildTestBox() {
  GroupBox2 = MakeGroupBox("GroupBox2", QStringLiteral("测试字符串"), this);
  Place(GroupBox2, 3, 214, 372, 163);

  SMemo = new TTestMemo(GroupBox2);
  SMemo->setObjectName(QStringLiteral("SMemo"));
  SMemo->setTabChangesFocus(false);  // Tab types a tab into the test text
  SMemo->OfferWhiteSpaceView(true);
  SMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SMemo->setFixedWidth(185);

  // Read-only, word wrap, both scroll bars; Tab moves the focus.
  DMemo = new TOutputView(GroupBox2);
  DMemo->setObjectName(QStringLiteral("DMemo"));
  SetBlueText(DMemo);

  Splitter2 = new TSplitter(Qt::Horizontal, SMemo, true, DMemo, GroupBox2);
  Splitter2->setObjectName(QStringLiteral("Splitter2"));
  Splitter2->setFixedWidth(6);

  auto* row = new QHBoxLayout(GroupBox2);
  row->setContentsMargins(2, 0, 2, 2);
  row->setSpacing(0);
  row->addWidget(SMemo);
  row->addWidget(Splitter2);
  row->addWidget(DMemo, 1);
}

void TFmMain::BuildFavouritesPanel() {
  Panel2 = new QFrame(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Place(Panel2, 377, 0, 193, 378);

  BuildToolBar();

  DBTree = new QTreeWidget(Panel2);
  DBTree->setObjectName(QStringLiteral("DBTree"));
  DBTree->setHeaderHidden(true);
  DBTree->setColumnCount(1);
  DBTree->setIndentation(19);
  DBTree->setIconSize(QSize(16, 16));
  DBTree->setSelectionMode(QAbstractItemView::SingleSelection);
  // Labels are edited in place by a click on the selected node or F2.
  DBTree->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  DBTree->viewport()->installEventFilter(this);
  DBTree->installEventFilter(this);  // the keyboard's preview, load and menu

  GroupBox5 = MakeGroupBox("GroupBox5", QStringLiteral("附加说明"), Panel2);
  GroupBox5->setToolTip(QStringLiteral("可输入对该式的说明"));
  GroupBox5->setFixedHeight(89);
  MMemo = new TTestMemo(GroupBox5);
  MMemo->setObjectName(QStringLiteral("MMemo"));
  MMemo->setTabChangesFocus(true);
  MMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetBlueText(MMemo);
  auto* note = new QVBoxLayout(GroupBox5);
  note->setContentsMargins(2, 0, 2, 2);
  note->addWidget(MMemo);

  Splitter1 = new TSplitter(Qt::Vertical, GroupBox5, false, DBTree, Panel2);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setFixedHeight(6);

  auto* column = new QVBoxLayout(Panel2);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  column->addWidget(ToolBar2);
  column->addWidget(DBTree, 1);
  column->addWidget(Splitter1);
  column->addWidget(GroupBox5);
}

void TFmMain::BuildToolBar() {
  ToolBar2 = new QToolBar(Panel2);
  ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
  ToolBar2->setMovable(false);
  ToolBar2->setFloatable(false);
  ToolBar2->setIconSize(QSize(16, 16));
  ToolBar2->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ToolBar2->setContentsMargins(0, 0, 0, 0);
  ToolBar2->layout()->setSpacing(0);
  ToolBar2->layout()->setContentsMargins(0, 0, 0, 0);

  auto makeButton = [this](const char* name, const char* caption, const char* hint, int image) {
    auto* button = new QToolButton(ToolBar2);
    button->setObjectName(QLatin1String(name));
    button->setText(QString::fromUtf8(caption));
    if (*hint) button->setToolTip(QString::fromUtf8(hint));
    button->setIcon(ImageList1.at(image));
    button->setIconSize(QSize(16, 16));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFixedWidth(31);
    ToolBar2->addWidget(button);
    return button;
  };
  TBNewGroup = makeButton("TBNewGroup", "新类", "新建分类", 3);
  TBDel = makeButton("TBDel", "删除", "", 8);
  TBExpand = makeButton("TBExpand", "展开", "展开", 4);
  TBCollapse = makeButton("TBCollapse", "缩回", "缩回", 5);
  TBAbout = makeButton("TBAbout", "关于", "", 2);
}

void TFmMain::SetTabOrder() {
  const QList<QWidget*> order = {DBTree, TBNewGroup, TBDel,  TBExpand, TBCollapse, TBAbout, MMemo,
                                 OPTIN,  OPTOUT,     ListIN, ListOUT,  OPTClear,   TBTest,  TBSave,
                                 SMemo,  DMemo,      OptRC,  SubEn,    OPTSG,      ERegEx};
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TFmMain::Connect() {
  runner_ = std::make_unique<TTestRunner>([this](TestRunOutcome& outcome) { RunFinished(outcome); });
  preparer_ = std::make_unique<TRecordPreparer>(
      [this](PreparedRecord& prepared) { Guarded([&] { PutRecord(prepared); }); });
  progressTimer_ = new QTimer(this);
  // The first tick comes a quarter second into a run: nothing shows (and
  // nothing flickers) for a run that ends sooner.
  progressTimer_->setInterval(250);
  connect(progressTimer_, &QTimer::timeout, this, &TFmMain::ShowRunProgress);
  // Esc anywhere in the window stops a run. The key is taken only while a
  // run goes on, so that otherwise it still cancels what it cancels.
  stopKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  stopKey_->setContext(Qt::WindowShortcut);
  stopKey_->setEnabled(false);
  connect(stopKey_, &QShortcut::activated, this, [this] {
    if (TestRunning()) runner_->RequestStop();
  });
  for (QAbstractButton* button : {static_cast<QAbstractButton*>(TBTest), static_cast<QAbstractButton*>(SubEn),
                                  static_cast<QAbstractButton*>(TBExpand), static_cast<QAbstractButton*>(TBCollapse),
                                  static_cast<QAbstractButton*>(TBAbout)}) {
    connect(button, &QAbstractButton::clicked, this, [this, button] { TBClick(button); });
  }
  for (QPushButton* button : {OPTIN, OPTOUT, OPTClear}) {
    connect(button, &QPushButton::clicked, this, [this, button] { OPTClick(button); });
  }
  for (QListWidget* list : {ListIN, ListOUT}) {
    connect(list, &QListWidget::itemDoubleClicked, this, [this, list] { OPTClick(list); });
    connect(list, &QListWidget::itemSelectionChanged, this, &TFmMain::TakeOptionSelection);
  }
  for (QAbstractButton* button : {static_cast<QAbstractButton*>(TBNewGroup), static_cast<QAbstractButton*>(TBDel),
                                  static_cast<QAbstractButton*>(TBSave)}) {
    connect(button, &QAbstractButton::clicked, this, [this, button] { TBDoSQL(button); });
  }
  for (QLineEdit* edit : {ERegEx, OptRC, OPTSG}) connect(edit, &QLineEdit::textChanged, this, &TFmMain::InputsChanged);
  connect(SMemo, &QPlainTextEdit::textChanged, this, &TFmMain::InputsChanged);
  connect(SubEn, &QCheckBox::toggled, this, &TFmMain::InputsChanged);
  DBTree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(DBTree, &QWidget::customContextMenuRequested, this, &TFmMain::DBTreeContextMenu);
  // A sample reached with the arrow keys is previewed, as a click does.
  connect(DBTree, &QTreeWidget::currentItemChanged, this, [this] {
    if (!treeKeyMoved_) return;
    treeKeyMoved_ = false;
    TBClick(DBTree);
  });
  connect(this, &TFmMain::InputsChanged, TestCases, &TTestCasesPage::InputsChanged);
  // A label edited in place: the next command shows the stored title again.
  connect(DBTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    if (item->type() != TTreeNode::kType) return;
    auto* node = static_cast<TTreeNode*>(item);
    if (std::find(editedNodes_.begin(), editedNodes_.end(), node) == editedNodes_.end()) editedNodes_.push_back(node);
  });
}

// ---------------------------------------------------------------- events

template <class Work>
void TFmMain::Guarded(Work&& work) noexcept {
  try {
    try {
      // A favourite still being prepared is shown first, so that commands
      // happen in the order the user gave them and find the matcher free.
      if (preparer_) preparer_->Finish();
      work();
    } catch (const CommandStopped& stop) {
      dialogs_->Notice(stop.Notice());
    } catch (const std::exception& error) {
      // QuorvelError carries the text for the user; any other error (out of
      // memory) is shown with what it says rather than ending the program.
      // A store error may have found the file damaged: from then on the
      // commands that write are grey.
      ShowStoreAccess();
      dialogs_->Error(ErrorBoxText(error.what()));
    }
  } catch (...) {
    // A box that could not be shown: nothing more can be told to the user,
    // and the event loop must go on.
  }
}

void TFmMain::closeEvent(QCloseEvent* event) {
  // A favourites command waits for its worker and then goes on with the
  // store: the window stays until it is done.
  if (busy_) {
    event->ignore();
    return;
  }
  FormClose();
  if (Details) Details->close();
  event->accept();
}

void TFmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  if (const QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
  DBTree->setFocus();
}

bool TFmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == OPTSG && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys that arrive as typed characters: printable text, and Ctrl with a
    // letter (a control character such as Ctrl+V). Focus, editing and
    // cursor keys type nothing; Shift+Insert pastes without a character.
    const int code = key->key();
    const bool navigation = code == Qt::Key_Tab || code == Qt::Key_Backtab || code == Qt::Key_Delete ||
                            code == Qt::Key_Escape || (code >= Qt::Key_Home && code <= Qt::Key_PageDown);
    const bool controlLetter = (key->modifiers() & Qt::ControlModifier) && code >= Qt::Key_A && code <= Qt::Key_Z;
    char16_t typed = 0;
    if (code == Qt::Key_Backspace) {
      typed = 8;
    } else if (controlLetter) {
      typed = static_cast<char16_t>(code - Qt::Key_A + 1);
    } else if (!navigation && !key->text().isEmpty()) {
      typed = key->text().at(0).unicode();
    }
    if (typed == 0) return false;
    OPTSGKeyPress(typed);
    return typed == 0;
  }
  if (watched == DBTree && event->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
    // In the tree F2 edits the current label; elsewhere it opens 匹配详情.
    event->accept();
    return true;
  }
  if (watched == DBTree && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    return TreeKey(static_cast<QKeyEvent*>(event));
  }
  const QEvent::Type type = event->type();
  const bool treeButton = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                          type == QEvent::MouseButtonRelease;
  if (watched == DBTree->viewport() && treeButton && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The tree's click and double click. A click acts on the node selected
    // by its press; the release that ends a double click is no click.
    if (type == QEvent::MouseButtonPress) {
      treeDoubleClicked_ = false;
    } else if (type == QEvent::MouseButtonDblClick) {
      treeDoubleClicked_ = true;
      DBTreeDblClick(DBTree);
    } else if (treeDoubleClicked_) {
      treeDoubleClicked_ = false;
    } else if (!TestRunning() || OnSampleNode(static_cast<QMouseEvent*>(event)->position().toPoint())) {
      // During a run a click elsewhere than on a sample (a category, an
      // expand arrow, empty space) wants no preview, so it is not refused.
      TBClick(DBTree);
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool TFmMain::OnSampleNode(QPoint at) const {
  const QTreeWidgetItem* item = DBTree->itemAt(at);
  return item && item->type() == TTreeNode::kType && static_cast<const TTreeNode*>(item)->Level() != 0 &&
         DBTree->visualItemRect(item).contains(at);
}

bool TFmMain::TreeKey(QKeyEvent* key) {
  if (key->type() == QEvent::KeyRelease) {
    treeKeyMoved_ = false;
    return false;
  }
  const int code = key->key();
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (code == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
    // The keyboard's context menu, as the Menu key opens it: at the current
    // node, or at the top of an empty tree.
    const QTreeWidgetItem* current = DBTree->currentItem();
    DBTreeContextMenu(current ? DBTree->visualItemRect(current).center() : QPoint(4, 4));
    return true;
  }
  const TTreeNode* node = SelectedNode();
  const bool load = code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Space;
  if (load && modifiers == Qt::NoModifier && node && node->Level() != 0) {
    DBTreeDblClick(DBTree);
    return true;
  }
  // The tree moves its current node on this key; the change previews it.
  treeKeyMoved_ = code == Qt::Key_Up || code == Qt::Key_Down || code == Qt::Key_Left || code == Qt::Key_Right ||
                  code == Qt::Key_Home || code == Qt::Key_End || code == Qt::Key_PageUp || code == Qt::Key_PageDown;
  return false;
}

void TFmMain::FormCreate() {
  Guarded([this] {
    // The store counts as open only with its query slot.
    auto store = std::make_unique<TADO>();
    store->OpenQueries(1);
    Ado = std::move(store);
    if (Ado->ReadOnly()) {
      ShowStoreAccess();
      dialogs_->Error(ErrorBoxText(Ado->ReadOnlyReason()));
    }
    ReloadTree();
  });
  // The matcher is made whatever became of the store, so that test runs and
  // previews always work.
  Guarded([this] {
    Reg = std::make_unique<TRegexMatcher>();
    Reg->SetReplacement("");
  });
}

void TFmMain::FormClose() {
  // A run still going is stopped (at once, even inside a search) before the
  // matcher it uses is freed; its output is dropped.
  if (runner_) runner_->Abandon();
  if (preparer_) preparer_->Abandon();
  if (live_) live_->Abandon();
  if (progressTimer_) progressTimer_->stop();
  Reg.reset();
  Ado.reset();
}

void TFmMain::TBClick(QObject* Sender) {
  Guarded([&] {
    if (Sender == TBAbout) {
      dialogs_->Notice(AboutText());
    } else if (Sender == TBExpand) {
      DBTree->expandAll();
    } else if (Sender == TBCollapse) {
      DBTree->collapseAll();
    } else if (Sender == SubEn) {
      if (TestRunning()) {
        SubEn->setChecked(!SubEn->isChecked());  // the tick stays as the run took it
        RequireNoRun();
      }
      OPTSG->setEnabled(SubEn->isChecked());
      OPTSGLabel->setEnabled(SubEn->isChecked());
    } else if (Sender == DBTree) {
      ShowRecord(true);
    } else if (Sender == TBTest) {
      // While a run goes on the button reads "停止" and stops it. Before it
      // reads so (the first quarter second) a click is the second half of a
      // double click on 测试, not a wish to stop.
      if (TestRunning()) {
        if (TBTest->text() != QStringLiteral("测试")) runner_->RequestStop();
      } else {
        RunTestFromWindow();
      }
    }
  });
}

void TFmMain::OPTClick(QObject* Sender) {
  Guarded([&] {
    RequireNoRun();
    using S = OptionLists::Sender;
    const S sender = Sender == OPTIN      ? S::OPTIN
                     : Sender == OPTOUT   ? S::OPTOUT
                     : Sender == OPTClear ? S::OPTClear
                     : Sender == ListIN   ? S::ListIN
                     : Sender == ListOUT  ? S::ListOUT
                                          : S::Other;
    if (sender == S::Other) return;
    TakeOptionSelection();
    options_.OPTClick(sender);
    RenderOptions();
  });
}

void TFmMain::TBDoSQL(QObject* Sender) {
  Guarded([&] {
    if (Sender == TBSave || Sender == TBDel) RequireNoRun();
    if (Sender == TBNewGroup) {
      NewGroup();
    } else if (Sender == TBSave) {
      SaveSample();
    } else if (Sender == TBDel) {
      DeleteNode();
    }
  });
}

void TFmMain::DBTreeDblClick(QObject*) {
  Guarded([this] {
    const TTreeNode* node = SelectedNode();
    if (node && node->Level() != 0) ShowRecord(false);
  });
}

void TFmMain::DBTreeContextMenu(const QPoint& at) {
  Guarded([&] { TreeMenu(at); });
}

void TFmMain::OPTSGKeyPress(char16_t& Key) {
  if (!((Key >= u'0' && Key <= u'9') || Key == 8)) Key = 0;
}

// ---------------------------------------------------------------- test run

TestRunInputs TFmMain::CurrentInputs() const {
  TestRunInputs inputs;
  inputs.pattern = CodePageText(ERegEx->text(), kPatternName);
  inputs.chosenOptions = ChosenOptions();
  SMemo->FinishLoading();
  inputs.stepLines = SubEn->isChecked();
  ConvertRunFields(inputs, MemoText(SMemo), OptRC->text(), OPTSG->text());
  return inputs;
}

InputsBesideText TFmMain::CurrentInputsBesideText() const {
  InputsBesideText inputs;
  inputs.inputs.pattern = CodePageText(ERegEx->text(), kPatternName);
  inputs.inputs.chosenOptions = ChosenOptions();
  inputs.inputs.stepLines = SubEn->isChecked();
  inputs.convert = [replacementTemplate = OptRC->text(), groupNumberText = OPTSG->text()](TestRunInputs& run,
                                                                                          const QString& testText) {
    ConvertRunFields(run, testText, replacementTemplate, groupNumberText);
  };
  return inputs;
}

void TFmMain::RunTestFromWindow() {
  TestRunInputs inputs;
  inputs.pattern = CodePageText(ERegEx->text(), kPatternName);
  // A blank pattern ends the run before anything else is read or changed.
  if (TrimBlanks(inputs.pattern).empty()) return;
  inputs.chosenOptions = ChosenOptions();
  SMemo->FinishLoading();
  inputs.stepLines = SubEn->isChecked();
  if (!Reg) throw CommandStopped(QStringLiteral("匹配器未能在启动时创建，无法测试。请重新启动程序。"));
  // The other fields go into the code page on the worker, as CurrentInputs
  // converts them.
  auto convert = [testText = MemoText(SMemo), replacementTemplate = OptRC->text(),
                  groupNumberText = OPTSG->text()](TestRunInputs& run) {
    ConvertRunFields(run, testText, replacementTemplate, groupNumberText);
  };

  // The run clears the output as its first visible step; the memo shows the
  // progress in its place while the run goes on. A refused run gives the
  // output back as it was.
  outputBeforeRun_ = DMemo->Text();
  DMemo->Clear();
  DMemo->SetNote(QString());
  runner_->Start(std::move(inputs), *Reg, std::move(convert));
  LockRunInputs(true);
  progressTimer_->start();
}

void TFmMain::RunFinished(TestRunOutcome& outcome) {
  progressTimer_->stop();
  DMemo->SetNote(QString());
  LockRunInputs(false);
  Guarded([&] {
    // Whatever the run wrote before an error is shown, as the output memo
    // would have held it; then the error goes to the error box.
    if (outcome.inputsRefused) DMemo->SetText(outputBeforeRun_);
    outputBeforeRun_.clear();
    if (outcome.outputCleared) DMemo->SetText(std::move(outcome.shown));
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (outcome.result.stopped) {
      dialogs_->Notice(QStringLiteral("测试已停止，输出不完整：只有停止前找到的匹配已替换，其后的文本保持原样。"));
    } else if (outcome.result.engineGaveUp) {
      dialogs_->Notice(QStringLiteral("正则引擎中途放弃了搜索，输出可能不完整。\n原因：") +
                       ShownText(outcome.result.gaveUpReason));
    }
    if (!outcome.lossless) {
      dialogs_->Notice(QStringLiteral("输出中有些字节不构成 GBK 字符，这些字节显示为 \\xNN 的形式。"));
    }
    if (outcome.result.cutCharacterMatches > 0) {
      dialogs_->Notice(QStringLiteral("有 %1 个匹配从字符的两个字节之间开始或结束，修改后的文本中可能有被拆坏的字符。"
                                      "要按字符匹配，请选用参数 preCharacters。")
                           .arg(outcome.result.cutCharacterMatches));
    }
  });
}

bool TFmMain::TestRunning() const { return runner_ && runner_->Running(); }

void TFmMain::RequireNoRun() const {
  if (TestRunning()) {
    throw CommandStopped(QStringLiteral("测试正在进行，这一操作要等测试结束。"
                                        "请等它结束，或按“停止”（或 Esc）停止测试后再试。"));
  }
}

void TFmMain::LockRunInputs(bool locked) {
  // Text stays readable, selectable and scrollable; only editing stops.
  for (QLineEdit* edit : {ERegEx, OptRC, OPTSG}) edit->setReadOnly(locked);
  SMemo->setReadOnly(locked);
  stopKey_->setEnabled(locked);
  // Greying the controls and the button's caption wait for the first
  // progress; until then their handlers refuse (RequireNoRun).
  if (!locked) ShowRunLock(false);
}

void TFmMain::ShowRunLock(bool locked) {
  for (QWidget* control : std::initializer_list<QWidget*>{ListIN, ListOUT, OPTIN, OPTOUT, OPTClear, SubEn, TBSave,
                                                          TBDel}) {
    control->setEnabled(!locked);
  }
  ShowStoreAccess();
  TBTest->setText(locked ? QStringLiteral("停止") : QStringLiteral("测试"));
  TBTest->setToolTip(locked ? QStringLiteral("停止测试（Esc）") : QString());
}

void TFmMain::ShowRunProgress() {
  if (!TestRunning()) return;
  ShowRunLock(true);
  const qint64 elapsed = runner_->Elapsed();
  const QString time = QStringLiteral("用时 %1 秒").arg(static_cast<double>(elapsed) / 1000.0, 0, 'f', 1);
  if (runner_->StopRequested()) {
    DMemo->SetNote(QStringLiteral("正在停止……\n%1").arg(time));
    return;
  }
  if (runner_->PreparingOutput()) {
    DMemo->SetNote(QStringLiteral("搜索完毕，正在准备输出……\n%1").arg(time));
    return;
  }
  const TestRunControl::Progress progress = runner_->Progress();
  const double percent =
      progress.total > 0 ? 100.0 * static_cast<double>(progress.searched) / static_cast<double>(progress.total) : 0.0;
  DMemo->SetNote(QStringLiteral("正在测试：已搜索 %1%（%2 / %3 字节）\n已找到 %4 处匹配\n%5\n按“停止”或 Esc 停止")
                     .arg(percent, 0, 'f', 1)
                     .arg(progress.searched)
                     .arg(progress.total)
                     .arg(progress.matches)
                     .arg(time));
}

// ---------------------------------------------------------------- option lists

void TFmMain::RenderOptions() {
  auto render = [](QListWidget* list, const OptionLists::List& model) {
    const QSignalBlocker quiet(list);
    list->clear();
    for (const std::string& name : model.items) {
      list->addItem(ShownText(name));
      if (name == kRegexOptionNames[preCharacters]) {
        list->item(list->count() - 1)->setToolTip(QStringLiteral("按代码页 936（GBK）的字符而不是按字节匹配"));
      }
    }
    if (model.selected) {
      list->setCurrentRow(static_cast<int>(*model.selected));
    } else {
      list->setCurrentRow(-1);
      list->clearSelection();
    }
  };
  render(ListIN, options_.Available());
  render(ListOUT, options_.Chosen());
  emit InputsChanged();
}

void TFmMain::TakeOptionSelection() {
  auto selected = [](const QListWidget* list) -> std::optional<std::size_t> {
    const QList<QListWidgetItem*> items = list->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    return static_cast<std::size_t>(list->row(items.first()));
  };
  options_.SelectAvailable(selected(ListIN));
  options_.SelectChosen(selected(ListOUT));
}

std::vector<std::string> TFmMain::ChosenOptions() const { return options_.Chosen().items; }

// ---------------------------------------------------------------- tree

TTreeNode* TFmMain::SelectedNode() const {
  const QList<QTreeWidgetItem*> selected = DBTree->selectedItems();
  if (selected.isEmpty() || selected.first()->type() != TTreeNode::kType) return nullptr;
  return static_cast<TTreeNode*>(selected.first());
}

namespace {

// A node's id (category or sample) as the number the store orders by.
std::int64_t NodeId(const QTreeWidgetItem* item) {
  const std::string& text = static_cast<const TTreeNode*>(item)->Data.str;
  std::int64_t id = 0;
  std::from_chars(text.data(), text.data() + text.size(), id);
  return id;
}

// Where a node with `id` goes among `count` siblings ordered by id: behind
// every sibling with an id not above it, as a reload would read it.
int PositionById(int count, const std::function<QTreeWidgetItem*(int)>& at, std::int64_t id) {
  int low = 0;
  int high = count;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (NodeId(at(middle)) <= id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// A node not yet in the tree.
TTreeNode* MakeTreeNode(const QIcon& icon, const std::string& text, std::string data, const std::string& storedTitle) {
  auto* node = new TTreeNode;
  node->setText(0, ShownText(text));
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  node->Data.str = std::move(data);
  node->StoredTitle = storedTitle;
  node->setIcon(0, icon);
  return node;
}

}  // namespace

void TFmMain::ReloadTree() {
  DBTree->clear();
  treeStamp_ = TStoreStamp{};
  editedNodes_.clear();
  // The nodes are made off the tree and handed to it at once: a view told
  // of 100,000 insertions one by one takes seconds. What was read before a
  // failure is still shown.
  QList<QTreeWidgetItem*> categories;
  auto handOver = qScopeGuard([&] { DBTree->addTopLevelItems(categories); });
  // One reading transaction: a change another window commits meanwhile
  // shows wholly or not at all, never a sample twice or missing.
  Ado->RunReading([&] {
    Ado->RunSQL(0, TStatement::SelectGroups, {}, false);
    for (; !Ado->EndReached(); Ado->Next()) {
      const std::string title = Ado->FieldText("title");
      categories.append(MakeTreeNode(ImageList1.at(6), std::string(TrimBlanks(title)),
                                     std::string(TrimBlanks(Ado->FieldText("id"))), title));
    }
    // Every category's samples in one query, ordered by category as the
    // categories are: each sample goes under the next category that has
    // its id.
    Ado->RunSQL(0, TStatement::SelectAllSampleTitles, {}, false);
    qsizetype at = 0;
    for (; !Ado->EndReached(); Ado->Next()) {
      const std::string groupId(TrimBlanks(Ado->FieldText("groupid")));
      while (at < categories.size() && static_cast<TTreeNode*>(categories[at])->Data.str != groupId) ++at;
      if (at == categories.size()) break;
      const std::string title = Ado->FieldText("title");
      categories[at]->addChild(MakeTreeNode(ImageList1.at(7), std::string(TrimBlanks(title)),
                                            std::string(TrimBlanks(Ado->FieldText("id"))), title));
    }
    treeStamp_ = Ado->Stamp();
  });
  DBTree->addTopLevelItems(categories);
  handOver.dismiss();
  MarkTestedFavourites();
}

const QString TFmMain::kFailingTestsTip = QStringLiteral("测试用例未通过");

void TFmMain::LoadNodes(TTreeNode* node) {
  if (node) {
    // Titles only: a sample's record text is read when it is shown.
    Ado->RunSQL(0, TStatement::SelectGroupSampleTitles, {node->Data.str}, false);
  } else {
    Ado->RunSQL(0, TStatement::SelectGroups, {}, false);
  }
  if (Ado->NoRows()) return;
  while (!Ado->EndReached()) {
    const std::string title = Ado->FieldText("title");
    AddTreeNode(node, std::string(TrimBlanks(title)), std::string(TrimBlanks(Ado->FieldText("id"))), title);
    Ado->Next();
  }
}

void TFmMain::AddTreeNode(TTreeNode* parent, const std::string& text, std::string data,
                          const std::string& storedTitle) {
  TTreeNode* node = MakeTreeNode(ImageList1.at(parent ? 7 : 6), text, std::move(data), storedTitle);
  if (parent) {
    parent->addChild(node);
  } else {
    DBTree->addTopLevelItem(node);
  }
}

bool TFmMain::TreeShowsStore() { return treeStamp_.dataVersion >= 0 && Ado->Stamp() == treeStamp_; }

void TFmMain::TreeUpdated() { treeStamp_ = Ado->Stamp(); }

void TFmMain::ShowTreeAsReloaded() {
  {
    // Restoring a label is no edit of the user's.
    const QSignalBlocker quiet(DBTree);
    for (TTreeNode* node : editedNodes_) node->setText(0, ShownText(TrimBlanks(node->StoredTitle)));
  }
  editedNodes_.clear();
  DBTree->collapseAll();
  DBTree->setCurrentItem(nullptr);
  DBTree->clearSelection();
  DBTree->scrollToTop();
}

void TFmMain::RemoveTreeNode(TTreeNode* node) {
  std::erase_if(editedNodes_, [node](const TTreeNode* edited) { return edited == node || edited->parent() == node; });
  delete node;
}

void TFmMain::RemoveSampleNodes(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<TTreeNode*> found;
  for (int c = 0; c < DBTree->topLevelItemCount() && found.size() < wanted.size(); ++c) {
    const QTreeWidgetItem* category = DBTree->topLevelItem(c);
    for (int i = 0; i < category->childCount(); ++i) {
      auto* sample = static_cast<TTreeNode*>(category->child(i));
      if (wanted.contains(sample->Data.str)) found.push_back(sample);
    }
  }
  for (TTreeNode* sample : found) RemoveTreeNode(sample);
}

// ---------------------------------------------------------------- records

RecordInputs TFmMain::ReadRecordInputs() {
  SMemo->FinishLoading();
  MMemo->FinishLoading();
  const QString pattern = ERegEx->text();
  const QString testText = MemoText(SMemo);
  const QString note = MemoText(MMemo);
  RecordInputs inputs;
  inputs.joinedOptions = options_.JoinOptions();
  // Megabytes of test text take a while to convert and to check: that goes
  // on a worker while the window keeps painting.
  RunBusy([&] {
    inputs.pattern = CodePageText(pattern, kPatternName);
    inputs.testText = CodePageMemoText(testText, kTestTextName);
    inputs.note = CodePageMemoText(note, kNoteName);
    RefuseRecordSeparator({{kPatternName, pattern}, {kTestTextName, testText}, {kNoteName, note}});
  });
  return inputs;
}

void TFmMain::ShowRecord(bool preview) {
  if (!Reg) return;
  const TTreeNode* node = SelectedNode();
  if (!node || node->Level() != 1 || !Ado) return;
  // The run's worker owns the matcher until the run ends; only a sample's
  // preview and load need it.
  RequireNoRun();
  // The tree holds the sample's id; its record text is read now.
  Ado->RunSQL(0, TStatement::SelectSample, {node->Data.str}, false);
  if (Ado->NoRows()) {
    const QString title = node->text(0);
    ReloadTree();
    throw CommandStopped(QStringLiteral("收藏“%1”已不在收藏夹中（可能已在另一个窗口中删除或覆盖）。"
                                        "收藏夹已重新载入。")
                             .arg(title));
  }
  std::string record = Ado->TakeFieldText("disp");
  if (!preview) {
    // The favourite's tests come with it; the output was expected with a
    // template and group of its own, which the window takes.
    const SampleTests tests = ReadSampleTests(*Ado, node->Data.str);
    if (tests.output) {
      OptRC->setText(ShownText(tests.output->replacementTemplate));
      SubEn->setChecked(tests.output->stepLines);
      OPTSG->setEnabled(SubEn->isChecked());
      OPTSGLabel->setEnabled(SubEn->isChecked());
      if (tests.output->stepLines) OPTSG->setText(ShownText(tests.output->groupNumberText));
    }
    TestCases->SetTests(tests);
  }
  preparer_->Start(preview, std::move(record), *Reg);
}

bool TFmMain::RecordPreparing() const { return preparer_ && preparer_->Busy(); }

void TFmMain::PutRecord(PreparedRecord& prepared) {
  for (PreparedRecord::Step& step : prepared.steps) {
    switch (step.kind) {
      case PreparedRecord::Kind::Pattern:
        ERegEx->setText(step.text);
        break;
      case PreparedRecord::Kind::Options:
        options_.RestoreOptions(step.options);
        RenderOptions();
        break;
      case PreparedRecord::Kind::TestText:
        SMemo->SetText(step.text);
        break;
      case PreparedRecord::Kind::ClearNote:
        MMemo->clear();
        break;
      case PreparedRecord::Kind::AppendNoteLine:
        AppendMemoLine(MMemo, step.text);
        break;
      case PreparedRecord::Kind::Note:
        // Exactly as saved: a load-and-save cycle adds nothing.
        SetMemoText(MMemo, step.text);
        break;
    }
  }
  if (prepared.error) std::rethrow_exception(prepared.error);
  if (!prepared.unshown.isEmpty()) {
    dialogs_->Notice(prepared.unshown + QStringLiteral("再收藏到这个标题时会先询问，不会不声不响地丢掉这些内容。"));
  }
  if (!prepared.lossless) {
    dialogs_->Notice(QStringLiteral("这条收藏中有些字节不构成 GBK 字符，显示为 \\xNN 的形式；"
                                    "再次收藏时它们会按所显示的文字保存。"));
  }
}

// ---------------------------------------------------------------- commands

void TFmMain::RequireStore() const {
  if (!Ado) throw CommandStopped(kStoreMissing);
}

void TFmMain::RequireWritableStore() const {
  RequireStore();
  if (Ado->ReadOnly()) throw CommandStopped(ShownText(Ado->ReadOnlyReason()));
}

void TFmMain::ShowStoreAccess() {
  // Read-only lasts as long as the store: the commands only ever go grey.
  if (!Ado || !Ado->ReadOnly()) return;
  const QString reason = ShownText(Ado->ReadOnlyReason());
  for (QWidget* command : std::initializer_list<QWidget*>{TBNewGroup, TBDel, TBSave}) {
    command->setEnabled(false);
    command->setToolTip(reason);
  }
}

void TFmMain::NewGroup() {
  RequireWritableStore();
  const QString answer =
      dialogs_->Input(QStringLiteral("新建分类"), QStringLiteral("请输入新分类的名称"), QString());
  const std::string name = RemoveSpaces(CodePageText(answer, kGroupNameName));
  if (name.empty()) return;
  // In place: the new category, with any samples an outside edit left
  // under its id, where a reload would put it.
  bool inPlace = false;
  std::string id;
  std::vector<std::pair<std::string, std::string>> samples;  // id, stored title
  Ado->RunInTransaction([&] {
    inPlace = TreeShowsStore();
    Ado->RunSQL(0, TStatement::InsertGroup, {name}, true);
    id = Ado->LastInsertId();
    if (!inPlace) return;
    Ado->RunSQL(0, TStatement::SelectGroupSampleTitles, {id}, false);
    for (; !Ado->EndReached(); Ado->Next()) samples.emplace_back(TrimBlanks(Ado->FieldText("id")), Ado->FieldText("title"));
    TreeUpdated();
  });
  if (!inPlace) {
    ReloadTree();
    return;
  }
  TTreeNode* node = MakeTreeNode(ImageList1.at(6), std::string(TrimBlanks(name)), id, name);
  for (const auto& [sampleId, title] : samples) {
    node->addChild(MakeTreeNode(ImageList1.at(7), std::string(TrimBlanks(title)), sampleId, title));
  }
  const int count = DBTree->topLevelItemCount();
  DBTree->insertTopLevelItem(PositionById(count, [this](int i) { return DBTree->topLevelItem(i); }, NodeId(node)), node);
  ShowTreeAsReloaded();
}

void TFmMain::SaveSample() {
  RequireWritableStore();
  if (TrimBlanks(CodePageText(ERegEx->text(), kPatternName)).empty()) {
    dialogs_->Notice(QStringLiteral("没有输入正则表达式"));
    return;
  }
  TTreeNode* node = SelectedNode();
  if (!node) {
    dialogs_->Notice(QStringLiteral("请先选择记录存放的类别"));
    return;
  }
  // Read the controls once: the summary and the record show the same text.
  // The summary keeps its lines apart by CR; the box breaks lines at LF.
  const RecordInputs inputs = ReadRecordInputs();
  // The cases of the 测试用例 page go with the favourite.
  const SampleTests pageTests = TestCases->Tests();
  if (!dialogs_->Ask(QStringLiteral("收藏提示"), QStringLiteral("你要收藏的记录内容如下:") +
                                                  ShownMemoText(BuildRecordText(0, inputs)) +
                                                  QStringLiteral("确定收藏吗?"))) {
    return;
  }
  const QString proposed = node->Level() != 0 ? node->text(0) : QString();
  const QString answer =
      dialogs_->Input(QStringLiteral("标题输入"), QStringLiteral("请输入简要标题(<100)作为标识:"), proposed);
  const std::string title = CodePageText(answer, kTitleName);
  if (TrimBlanks(title).empty()) return;
  const std::string record = BuildRecordText(1, inputs);
  TTreeNode* category = node->Level() == 0 ? node : static_cast<TTreeNode*>(node->parent());
  const std::string groupId = category->Data.str;
  const QString categoryName = category->text(0);

  // The category check, the title lookup and the write are one transaction,
  // so another window cannot delete the category or store the same title in
  // between. The overwrite question waits for the user and must not hold
  // the file locked meanwhile: it is asked outside, and the next transaction
  // looks again.
  enum class Outcome { Saved, CategoryGone, TitleExists };
  bool overwrite = false;
  // What overwriting would lose that the window never showed (records with
  // more than four fields), as the user was told it; an overwrite goes on
  // only when the stored samples would lose exactly what was agreed.
  QString agreedLoss;
  QString loss;
  // In place: the overwritten samples leave the tree and the new one goes
  // into its category, where a reload would put them.
  bool inPlace = false;
  std::vector<std::string> replacedIds;
  std::string newId;
  // The tests of the favourite that an overwrite replaces, and whether the
  // user chose to keep them rather than take the page's.
  SampleTests storedTests;
  bool keepStoredTests = false;
  for (;;) {
    Outcome outcome = Outcome::Saved;
    auto save = [&] {
      Ado->RunSQL(0, TStatement::SelectGroup, {groupId}, false);
      if (Ado->NoRows()) {
        outcome = Outcome::CategoryGone;
        return;
      }
      inPlace = TreeShowsStore();
      Ado->RunSQL(0, TStatement::SelectSamplesByTitle, {title}, false);
      const bool exists = !Ado->NoRows();
      loss.clear();
      replacedIds.clear();
      for (; !Ado->EndReached(); Ado->Next()) {
        replacedIds.emplace_back(TrimBlanks(Ado->FieldText("id")));
        const QString unshown = UnshownPart(Ado->FieldText("disp"));
        if (!unshown.isEmpty()) loss += (loss.isEmpty() ? QString() : QStringLiteral("\n")) + unshown;
      }
      if (exists && (!overwrite || loss != agreedLoss)) {
        storedTests = ReadSampleTests(*Ado, replacedIds.front());
        outcome = Outcome::TitleExists;
        return;
      }
      const SampleTests tests = exists && keepStoredTests ? ReadSampleTests(*Ado, replacedIds.front()) : pageTests;
      // Overwriting is delete then insert in the same transaction, so a
      // failed insert keeps the older sample.
      if (exists) Ado->RunSQL(0, TStatement::DeleteSamplesByTitle, {title}, true);
      Ado->AddSample(title, record, groupId);
      newId = Ado->LastInsertId();
      WriteSampleTests(*Ado, newId, tests);
      if (inPlace) TreeUpdated();
    };
    // Writing megabytes (and syncing them to disk) takes a while: on a
    // worker, while the window keeps painting.
    RunBusy([&] { Ado->RunInTransaction(save); });
    if (outcome == Outcome::CategoryGone) {
      dialogs_->Notice(QStringLiteral("分类“%1”已不在收藏夹中（可能已在另一个窗口中删除），这条收藏没有保存。"
                                      "收藏夹已重新载入；请另选一个分类后再收藏。")
                           .arg(categoryName));
      ReloadTree();
      return;
    }
    if (outcome == Outcome::Saved) break;
    QString question = QStringLiteral("已经有了这个名称的收藏,覆盖它吗?");
    if (!loss.isEmpty()) {
      question += QStringLiteral("\n\n注意：") + loss + QStringLiteral("覆盖后这些内容将丢失。");
    }
    if (!dialogs_->Ask(QStringLiteral("收藏提示"), question)) return;
    // The stored favourite's own tests are kept or replaced as the user
    // chooses, when they differ from the page's.
    keepStoredTests = !storedTests.Empty() && storedTests != pageTests &&
                      !dialogs_->Ask(QStringLiteral("收藏提示"),
                                     QStringLiteral("被覆盖的收藏带有自己的测试用例（%1 个），与测试用例页上的（%2 个）不同。"
                                                    "\n\n要用测试用例页上的测试用例替换它们吗?"
                                                    "选“否”保留原有的测试用例。")
                                         .arg(storedTests.CaseCount())
                                         .arg(pageTests.CaseCount()));
    overwrite = true;
    agreedLoss = loss;
  }
  if (!inPlace) {
    ReloadTree();
    return;
  }
  RemoveSampleNodes(replacedIds);
  // The target category is still the node it was: nothing but this
  // command removes nodes, and the tree showed the store.
  TTreeNode* target = category;
  TTreeNode* sample = MakeTreeNode(ImageList1.at(7), std::string(TrimBlanks(title)), newId, title);
  target->insertChild(PositionById(target->childCount(), [target](int i) { return target->child(i); }, NodeId(sample)),
                      sample);
  ShowTreeAsReloaded();
  MarkTestedFavourites();
}


void TFmMain::DeleteNode() {
  RequireWritableStore();
  TTreeNode* node = SelectedNode();
  if (!node) return;
  QString question = QStringLiteral("确定要删除这个节点[") + node->text(0) + QStringLiteral("]吗?");
  if (node->Level() == 0 && node->childCount() > 0) {
    question += QLatin1Char('\n') + QStringLiteral("删除这个节点将丢失该分类下所有收藏");
  }
  if (!dialogs_->Ask(QStringLiteral("删除提示"), question)) return;
  bool inPlace = false;
  std::vector<std::string> deletedIds;
  if (node->Level() != 0) {
    Ado->RunInTransaction([&] {
      inPlace = TreeShowsStore();
      if (inPlace) {
        // Every sample of that title goes, in every category.
        Ado->RunSQL(0, TStatement::SelectSampleIdsByTitle, {node->StoredTitle}, false);
        for (; !Ado->EndReached(); Ado->Next()) deletedIds.emplace_back(TrimBlanks(Ado->FieldText("id")));
      }
      Ado->RunSQL(0, TStatement::DeleteSamplesByTitle, {node->StoredTitle}, true);
      if (inPlace) TreeUpdated();
    });
  } else {
    // Samples first, then the category, as one transaction: a failure keeps both.
    const std::string groupId = node->Data.str;
    Ado->RunInTransaction([&] {
      inPlace = TreeShowsStore();
      Ado->RunSQL(0, TStatement::DeleteGroupSamples, {groupId}, true);
      Ado->RunSQL(0, TStatement::DeleteGroup, {groupId}, true);
      if (inPlace) TreeUpdated();
    });
  }
  MMemo->clear();
  if (!inPlace) {
    ReloadTree();
    return;
  }
  if (node->Level() != 0) {
    RemoveSampleNodes(deletedIds);
  } else {
    // Its samples were exactly the node's children.
    RemoveTreeNode(node);
  }
  ShowTreeAsReloaded();
}
