// TFmMain: the program's one window. It builds its controls in code, owns
// the favourites store and the matcher, and turns the controls' events into
// calls of the core (test run, option lists, record text, store). Handlers
// read controls, call the core and write controls; text crosses between the
// controls' Unicode and the core's code page 936 here and nowhere else.
#pragma once

#include <QIcon>
#include <QList>
#include <QTreeWidgetItem>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Dialogs.h"
#include "app/OutputView.h"
#include "app/TestMemo.h"
#include "core/OptionLists.h"
#include "core/TestRun.h"
#include "core/RecordText.h"
#include "favourites/CLS_ADO.h"

class QAction;
class QCheckBox;
class QFrame;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStyle;
class QToolBar;
class QToolButton;
class QShortcut;
class QTimer;
class QTreeWidget;
class TADO;
class TFmDetails;
class TLiveSearch;
class TPatternErrorMark;
class TRegexMatcher;
class TSplitter;
class TRecordPreparer;
class TTestCasesPage;
class TTestRunner;
class TProfilePage;
class TDebugPage;
struct PreparedRecord;
struct TestRunOutcome;

// The one string hung on every tree node: a category's id as decimal text,
// or a sample's id. The tree holds titles only; a sample's record text is
// read from the store when it is previewed or loaded.
struct TDatarec {
  std::string str;
};

// A node of the favourites tree. It owns its TDatarec.
class TTreeNode : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 1;
  TTreeNode() : QTreeWidgetItem(kType) {}

  // 0 for a category node, 1 for a sample node.
  int Level() const { return parent() ? 1 : 0; }

  TDatarec Data;
  // The title exactly as stored (the node shows it trimmed). Deleting a
  // sample goes by this title, so a stored title with blanks around it is
  // found; a label edited in place shows it again after a command.
  std::string StoredTitle;
};

class TFmMain : public QWidget {
  Q_OBJECT

 public:
  // Builds every control and then runs FormCreate: opens reg.mdb in the
  // working folder, fills the tree and creates the matcher. A failure is
  // shown in the error box and the window is still usable. `dialogs` answers
  // every box the window shows; null means the real boxes.
  explicit TFmMain(std::unique_ptr<TDialogs> dialogs = nullptr);
  ~TFmMain() override;

  // Event handlers. Each runs guarded: an error abandons the handler and is
  // shown in the error box; a command stopped by a notice shows the notice.
  void FormCreate();
  void FormClose();
  // TBTest, SubEn, TBExpand, TBCollapse, TBAbout and the tree's click.
  void TBClick(QObject* Sender);
  // OPTIN, OPTOUT, OPTClear and the double clicks of ListIN and ListOUT.
  void OPTClick(QObject* Sender);
  // TBNewGroup, TBSave and TBDel.
  void TBDoSQL(QObject* Sender);
  void DBTreeDblClick(QObject* Sender);
  // The tree's context menu at `at` (viewport coordinates): export of the
  // library or of the category there, import of a favourites file.
  void DBTreeContextMenu(const QPoint& at);
  // The digit filter of OPTSG: sets `Key` to 0 to cancel a typed character.
  void OPTSGKeyPress(char16_t& Key);

  // Whether the favourites store is open (it is not after a failed start).
  bool HasStore() const { return Ado != nullptr; }
  // Whether a test run is going on (on its worker thread). While it does,
  // whatever feeds the run or uses the matcher is locked.
  bool TestRunning() const;
  // Whether a big favourite is being prepared for showing (on a worker
  // thread). Every handler first waits for it and shows it.
  bool RecordPreparing() const;
  // The run's controller: progress, stop request, phase.
  const TTestRunner& TestRunner() const { return *runner_; }
  // What 测试 would run now: the pattern, the chosen options, the test text
  // (the memo's load finished first), the template, the step-lines tick and
  // the sub-expression number, in code page 936. Raises CommandStopped,
  // naming the field and the place, for text the code page cannot hold.
  TestRunInputs CurrentInputs() const;

  // The nine images of ImageList1, by index.
  const QList<QIcon>& Images() const { return ImageList1; }

  // The 测试用例 page of the favourite in the window (shown in the 匹配详情
  // window); owned by the window. 收藏 saves its cases with the favourite,
  // a load shows the loaded favourite's.
  TTestCasesPage* TestCases = nullptr;
  // The tool tip of a favourite's tree node whose tests fail.
  static const QString kFailingTestsTip;
  // The label on the left of an edit with a label.
  QLabel* OptRCLabel = nullptr;
  QLabel* OPTSGLabel = nullptr;

  // The controls, owned by their Qt parents; named as their objectName.
  QGroupBox* GroupBox1 = nullptr;
  QLineEdit* ERegEx = nullptr;
  QGroupBox* GroupBox6 = nullptr;
  QLineEdit* OptRC = nullptr;
  QLineEdit* OPTSG = nullptr;
  QCheckBox* SubEn = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QListWidget* ListIN = nullptr;
  QPushButton* OPTIN = nullptr;
  QPushButton* OPTOUT = nullptr;
  QPushButton* OPTClear = nullptr;
  QListWidget* ListOUT = nullptr;
  QPushButton* TBTest = nullptr;
  QPushButton* TBSave = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  TTestMemo* SMemo = nullptr;
  TSplitter* Splitter2 = nullptr;
  TOutputView* DMemo = nullptr;
  QFrame* Panel2 = nullptr;
  QToolBar* ToolBar2 = nullptr;
  QToolButton* TBNewGroup = nullptr;
  QToolButton* TBDel = nullptr;
  QToolButton* TBExpand = nullptr;
  QToolButton* TBCollapse = nullptr;
  QToolButton* TBAbout = nullptr;
  // The 性能 page: profiles what 测试 would run now. A hidden child until a
  // details window takes it as a page.
  TProfilePage* Profile = nullptr;
  // The 调试 page: steps through the engine's work; hidden the same way.
  TDebugPage* Debug = nullptr;
  QTreeWidget* DBTree = nullptr;
  TSplitter* Splitter1 = nullptr;
  QGroupBox* GroupBox5 = nullptr;
  TTestMemo* MMemo = nullptr;  // the long-line memo too: a note may hold megabytes

  // The live view (WindowLive.cpp): the matches of a plain search over the
  // test text, marked in SMemo and listed in the 匹配详情 window, and the
  // place where a pattern that does not compile breaks, marked in ERegEx.
  QToolButton* TBDetails = nullptr;  // opens Details (F2)
  TFmDetails* Details = nullptr;     // a window of its own, owned by this one
  // Whether SMemo marks the matches as the user types (remembered).
  bool LiveMarksShown() const;
  void SetLiveMarksShown(bool shown);
  // The live search, for watching it.
  const TLiveSearch& LiveSearch() const { return *live_; }
  // Shows the 匹配详情 window, brought to the front.
  void ShowDetails();

 signals:
  // Emitted at once (no delay) whenever the pattern, the chosen options, the
  // test text, the template, the step-lines tick or the sub-expression
  // number change, by the user or by the program (a favourite's load).
  void InputsChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Builders, one per group of controls.
  QGroupBox* MakeGroupBox(const char* name, const QString& title, QWidget* parent);
  void BuildImages();
  void BuildPatternBox();
  void BuildGeneralOptions();
  void BuildAdvancedOptions();
  void BuildTestBox();
  void BuildFavouritesPanel();
  void BuildToolBar();
  void SetTabOrder();
  void Connect();
  void BuildLiveView();
  // Puts the live search's last result into the memo, the table and the
  // pattern's error mark.
  void ShowLiveMatches();

  // Runs one handler's work; see the handlers above.
  template <class Work>
  void Guarded(Work&& work) noexcept;

  // The branches of the handlers.
  void RunTestFromWindow();
  // The end of a run, on the GUI thread: output, error box, notices.
  void RunFinished(TestRunOutcome& outcome);
  // Locks (true) or unlocks the controls that feed the run or use the matcher.
  void LockRunInputs(bool locked);
  // Greys (true) or restores those controls and turns 测试 into 停止.
  void ShowRunLock(bool locked);
  void ShowRunProgress();
  // Stops the command with a notice while a test run goes on.
  void RequireNoRun() const;
  void NewGroup();
  void SaveSample();
  void DeleteNode();
  // Stops the command with a notice when the store is not open.
  void RequireStore() const;
  // The same, and when the store is read-only (found damaged): the notice
  // says why.
  void RequireWritableStore() const;
  // Greys the commands that write (新类, 删除, 收藏) while the store is
  // read-only, with the reason as their tool tip.
  void ShowStoreAccess();

  // Favourites files (WindowExchange.cpp): the menu, then the command
  // chosen in it. `category` null: the whole library.
  void TreeMenu(const QPoint& at);
  void ExportFavourites(const TTreeNode* category);
  void ImportFavourites();
  // Runs `work` on a worker thread and waits: the window keeps painting but
  // takes no input, shows that it is busy when this lasts, and does not
  // close. `work` may use the store, which nothing else touches meanwhile.
  // Errors of `work` are raised here. With `stop` given, the box has a
  // 停止 button (and Esc) that sets it; `work` is to end soon after.
  void RunBusy(const std::function<void()>& work, std::atomic<bool>* stop = nullptr);

  // Option lists: show the model in the two list boxes; take the list
  // boxes' selection into the model.
  void RenderOptions();
  void TakeOptionSelection();
  std::vector<std::string> ChosenOptions() const;

  // Tree.
  // The tree's keys: Return, Enter or Space load the selected sample,
  // Shift+F10 opens the context menu, a move previews. True: key taken.
  bool TreeKey(QKeyEvent* key);
  // Whether `at` (viewport coordinates) lies on a sample node's label.
  bool OnSampleNode(QPoint at) const;
  // ReloadTree reads the whole library in two queries; LoadNodes adds the
  // samples of one category.
  void ReloadTree();
  void LoadNodes(TTreeNode* node);
  void AddTreeNode(TTreeNode* parent, const std::string& text, std::string data,
                   const std::string& storedTitle);
  // A command changes the tree in place only when the tree still shows what
  // the file held before the command's own statements; otherwise it
  // reloads. TreeShowsStore is asked, and TreeUpdated told, inside the
  // command's transaction; ShowTreeAsReloaded then leaves selection,
  // expansion, scrolling and edited labels as a reload would.
  bool TreeShowsStore();
  void TreeUpdated();
  void ShowTreeAsReloaded();
  // Removes the sample nodes whose ids are listed, and a category node with
  // its samples.
  void RemoveSampleNodes(const std::vector<std::string>& ids);
  void RemoveTreeNode(TTreeNode* node);
  TTreeNode* SelectedNode() const;
  // Runs the tests of every favourite that has some and marks the nodes of
  // those whose tests fail (image and tool tip).
  void MarkTestedFavourites();

  // The four inputs of a record as the controls hold them, in the code page.
  // Converted and checked on a worker (RunBusy); raises CommandStopped for
  // text the code page cannot hold or a byte 0x01 in a field.
  RecordInputs ReadRecordInputs();
  // Preview (true) or load (false) of the selected sample.
  void ShowRecord(bool preview);

  // Puts a prepared record into the controls, then tells of bytes shown as
  // \xNN and raises the split's error.
  void PutRecord(PreparedRecord& prepared);

  std::unique_ptr<TDialogs> dialogs_;  // never null
  OptionLists options_;
  QList<QIcon> ImageList1;
  QStyle* groupBoxStyle_ = nullptr;  // owned by the window (Qt parent)
  bool shownOnce_ = false;
  bool treeDoubleClicked_ = false;  // the next button release ends a double click
  bool treeKeyMoved_ = false;       // a key is moving the tree's current node
  TStoreStamp treeStamp_;           // the file as the tree shows it; default: unknown
  std::vector<TTreeNode*> editedNodes_;  // nodes whose label was edited in place
  // Nodes given the failing-tests mark when they were last marked, at least
  // (a node removed since still counts): none means none can carry it.
  std::size_t failingMarks_ = 0;
  bool busy_ = false;               // RunBusy is waiting for its worker

  // Owned from FormCreate to FormClose; null when creating them failed.
  std::unique_ptr<TADO> Ado;
  std::unique_ptr<TRegexMatcher> Reg;
  // Runs the test on a worker thread with Reg; abandoned before Reg is freed.
  std::unique_ptr<TTestRunner> runner_;
  // Prepares the favourites shown with Reg; finished before any other use of Reg.
  std::unique_ptr<TRecordPreparer> preparer_;
  QString outputBeforeRun_;          // the output memo's text before the run going on
  QTimer* progressTimer_ = nullptr;  // owned by the window (Qt parent)
  QShortcut* stopKey_ = nullptr;     // Esc while a run goes on; owned by the window
  TLiveSearch* live_ = nullptr;       // owned by the window (Qt parent)
  QAction* liveMarksAction_ = nullptr;  // in SMemo's context menu; owned by the window
  TPatternErrorMark* patternMark_ = nullptr;  // over ERegEx; owned by it
  bool choosingMatch_ = false;        // a row of the table is selecting its match in SMemo
};
