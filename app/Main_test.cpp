// GUI tests of the main window: the real TFmMain runs offscreen in a fresh
// working folder with a real reg.mdb. Tests click and type into the real
// controls, answer the boxes from a script and check the controls and the
// database file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <clocale>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "app/Dialogs.h"
#include "app/Main.h"
#include "core/Exchange.h"
#include "core/LibraryExchange.h"
#include "app/OutputView.h"
#include "app/TestRunner.h"
#include "app/WindowText.h"
#include "core/RecordText.h"
#include "app/WindowControls.h"
#include "codepage/CodePage.h"
#include "common/Messages.h"
#include "favourites/CLS_ADO.h"

// Readable failure messages for Qt strings.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Turns a UTF-8 literal into the text a control shows. Tests compare visible texts through this
// function and stored bytes through the one below, so the two kinds of expectation stay apart.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// Turns a UTF-8 literal into the code-page bytes that the library keeps. Titles, record fields and
// expected database rows are built with it; a bare UTF-8 literal with Chinese text would not match
// what is in the file.
std::string G(const char* utf8) { return codepage::FromUtf8(utf8); }

// Records every box the window shows and answers from queues.
class ScriptedDialogs : public TDialogs {
 public:
  // One box as it was shown. The recording methods fill it by position, so the order of the four
  // fields is fixed: kind, caption, text, default.
  struct Call {
    QString kind;  // notice, ask, input, error
    QString caption;
    QString text;  // the prompt, for input
    QString defaultText;
  };
  // Grows until a test clears it. Checks on its size therefore count everything since the window
  // was opened or since the last clear, which is why many tests clear it just before the step they
  // look at.
  std::vector<Call> calls;
  // Used up front to back, one entry for each question. A save that must overwrite needs two: the
  // first for the summary, the second for the overwrite question.
  std::deque<bool> answers;                   // Yes = true
  std::deque<std::optional<QString>> inputs;  // nullopt = Cancel
  // Runs while a box is shown, before its answer: what another window does
  // while this one waits for the user.
  std::function<void(const Call&)> whileShown;

  // The interface passes no caption for notices and errors, so the application title is recorded
  // in its place and tests can check it like the captions of the other boxes.
  void Notice(const QString& text) override { Record({"notice", kAppTitle, text, {}}); }
  // The question is recorded before its answer is taken, so the hook runs at the moment a real box
  // would be open. A question nobody scripted fails the test and is answered No, which lets the
  // command end instead of waiting for a user.
  bool Ask(const QString& caption, const QString& text) override {
    Record({"ask", caption, text, {}});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return false;
    }
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  // Cancel and an unscripted box both give back the default text, so a caller cannot tell Cancel
  // from a default that was accepted unchanged. The real box behaves the same way, as InputBoxTest
  // checks.
  QString Input(const QString& caption, const QString& prompt, const QString& defaultText) override {
    Record({"input", caption, prompt, defaultText});
    if (inputs.empty()) {
      ADD_FAILURE() << "unexpected input box: " << prompt.toStdString();
      return defaultText;
    }
    const std::optional<QString> typed = inputs.front();
    inputs.pop_front();
    // For example, with 邮箱 proposed as the title, a scripted nullopt returns 邮箱, and the save goes
    // on to find that this title exists.
    return typed ? *typed : defaultText;
  }
  void Error(const QString& text) override { Record({"error", kAppTitle, text, {}}); }
  // The file boxes record the filter as text and the folder or proposed
  // path as default; they answer from `files` (the empty text is Cancel).
  std::deque<QString> files;
  QString OpenFileName(const QString& caption, const QString& folder, const QString& filter) override {
    Record({"open", caption, filter, folder});
    return NextFile();
  }
  QString SaveFileName(const QString& caption, const QString& proposedPath, const QString& filter) override {
    Record({"save", caption, filter, proposedPath});
    return NextFile();
  }
  // Shared by the open and save boxes. With an empty queue the test fails and the command sees a
  // cancelled box, so no file is touched.
  QString NextFile() {
    if (files.empty()) {
      ADD_FAILURE() << "unexpected file box";
      return QString();
    }
    const QString file = files.front();
    files.pop_front();
    return file;
  }
  // The call is stored first, so the hook already finds it in the list. The hook gets the caller's
  // own object and not the list element; the reference stays good even when the hook causes
  // further boxes and the list moves in memory.
  void Record(const Call& call) {
    calls.push_back(call);
    if (whileShown) whileShown(call);
  }

  // Returns copies in the order shown. A result kept in a variable does not change when later
  // boxes are recorded or the list is cleared.
  std::vector<Call> Of(const char* kind) const {
    std::vector<Call> found;
    for (const Call& c : calls) {
      if (c.kind == QLatin1String(kind)) found.push_back(c);
    }
    return found;
  }
};

// Raw access to reg.mdb, independent of the store under test.
class Database {
 public:
  // The name is relative, so this must run after SetUp has entered the test's folder. SQLite
  // creates the file when it is absent; one test relies on that to build a library with wrong
  // tables. Used as a temporary, the connection closes at the end of the statement and holds no
  // lock afterwards.
  Database() {
    if (sqlite3_open("reg.mdb", &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open reg.mdb";
  }
  ~Database() { sqlite3_close(db_); }
  // Runs one or more statements separated by semicolons. SQLite allocates the error text, so it is
  // given back with sqlite3_free once it has been reported.
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "");
      sqlite3_free(error);
    }
  }
  // Rows as byte strings joined by '|', in id order.
  std::vector<std::string> Rows(const char* sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i) row += '|';
        // Reading as a blob keeps the stored bytes free of any text conversion; an integer arrives
        // as its decimal digits, so group id 3 reads as "3". The pointer is null for NULL and for
        // zero-length values, hence the fallback below. The pointer is fetched before the length,
        // because fetching may convert the value and change its size.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
        row.append(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
      }
      rows.push_back(row);
    }
    // Must happen before the connection is closed: sqlite3_close refuses while a statement is
    // still open, and the file would stay in use.
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The worked record: two groups, two options, two test lines, a note.
const std::string kDatesRecord = BuildRecordText(1, {"(\\d+)-(\\d+)", "preCaseLess,preMultiLine", "a 1-2\r\nb 3-4", "dates"});

// Gives each test its own folder, library and window, plus helpers that act as mouse and keyboard.
// The members are public because some tables hold plain lambdas that get the fixture as a
// parameter and call Select, Boxes and W on it.
class WindowTest : public ::testing::Test {
 public:
  // The library is opened by the bare name reg.mdb, so the folder of the whole process decides
  // which file is used. The old folder is remembered because the setting outlives the test.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(folder_.path());
  }
  void TearDown() override {
    // The window goes first: it holds reg.mdb open, and the temporary folder is deleted together
    // with the fixture right after this.
    window_.reset();
    QDir::setCurrent(previous_);
  }

  // Categories 常用 (id 1: 邮箱, a sample stored as "  留白标题  ", 日期),
  // 空类 (id 2, no samples) and 其他 (id 3: 网址).
  void SeedLibrary() {
    // A local store, closed when the function returns, so the window opens the finished file by
    // itself. Call it before Open, or the window shows a tree read earlier.
    TADO store;
    store.OpenQueries(1);
    for (const char* name : {"常用", "空类", "其他"}) store.RunSQL(0, TStatement::InsertGroup, {G(name)}, true);
    // Ids count from 1 in the order of insertion: 邮箱 is sample 1, the padded title 2, 日期 3 and 网址
    // 4. Tests use these numbers directly, for instance to delete sample 3 behind the window's
    // back, so new samples belong at the end.
    store.AddSample(G("邮箱"), BuildRecordText(1, {"\\w+@\\w+", "", "a@b", G("邮箱校验")}), "1");
    store.AddSample(G("  留白标题  "), BuildRecordText(1, {"x", "", "", ""}), "1");
    store.AddSample(G("日期"), kDatesRecord, "1");
    store.AddSample(G("网址"), BuildRecordText(1, {"https?://\\S+", "", "", ""}), "3");
  }

  TFmMain& Open() {
    // The window takes ownership of the boxes; the raw pointer is kept before the move so tests
    // can still script them. Every call starts with empty queues and an empty record.
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs_ = dialogs.get();
    // The new window is built completely before the assignment destroys an earlier one. A test
    // that replaces reg.mdb must therefore reset the old window itself before it touches the file.
    window_ = std::make_unique<TFmMain>(std::move(dialogs));
    window_->show();
    // Clicks are aimed at the rectangles of nodes and list items, which are only dependable after
    // the window has been shown and laid out.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
  }

  // Valid between Open and the reset of the window; before Open there is nothing to dereference.
  TFmMain& W() { return *window_; }
  // Belongs to the window and dies with it. Results needed after a reset must be copied
  // beforehand.
  ScriptedDialogs& Boxes() { return *dialogs_; }

  // Types `text` key by key; LF becomes the Enter key.
  static void Type(QWidget* w, const QString& text) {
    // Goes by code points and not by UTF-16 units, so an emoji such as U+1F600 arrives as one key
    // event with both surrogates together, as an input method would deliver it.
    for (const char32_t c : text.toUcs4()) {
      if (c == U'\n') {
        QTest::keyClick(w, Qt::Key_Return);
      } else if (c < 0x80) {
        QTest::keyClick(w, static_cast<char>(c));
      } else {
        // Characters outside ASCII have no key code here, so the event carries the text itself
        // along with an unknown key.
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString::fromUcs4(&c, 1), Qt::NoModifier);
      }
    }
  }
  // Deletes with real keys so that a read-only or filtering field shows up. The limit of 1000
  // presses keeps a field that ignores keys from looping forever; the check after it then fails
  // with the field's name.
  static void Clear(QLineEdit* edit) {
    QTest::keyClick(edit, Qt::Key_End);
    for (int i = 0; i < 1000 && !edit->text().isEmpty(); ++i) QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QString()) << edit->objectName().toStdString() << " takes no keys";
  }
  static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
  // Clicks the middle of the node's row, so the row must be on screen. A sample inside a closed
  // category has no row to hit; open the category first, as Select does.
  void ClickNode(QTreeWidgetItem* node) {
    QTest::mouseClick(W().DBTree->viewport(), Qt::LeftButton, {}, W().DBTree->visualItemRect(node).center());
  }
  void DoubleClickNode(QTreeWidgetItem* node) {
    // The position is read once, before the first click. That click can make the window read its
    // tree again, for example when the sample turns out to be deleted, and the node pointer must
    // not be used after that.
    const QPoint at = W().DBTree->visualItemRect(node).center();
    // As the platform delivers it: press, release, double click, release.
    QTest::mouseClick(W().DBTree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(W().DBTree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(W().DBTree->viewport(), Qt::LeftButton, {}, at);
  }
  // Wants exactly one entry with this text. The ASSERT leaves only this helper and not the calling
  // test, so a missing entry shows up as a failure here followed by whatever goes wrong next.
  static void ClickItem(QListWidget* list, const char* name) {
    const QList<QListWidgetItem*> found = list->findItems(U(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
  }
  static void DoubleClickItem(QListWidget* list, const char* name) {
    const QList<QListWidgetItem*> found = list->findItems(U(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    // Taken before the first click for the same reason as with tree nodes: the double click moves
    // the entry to the other list.
    const QPoint at = list->visualItemRect(found.first()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  }
  // Top to bottom as shown. Tests compare whole lists, so the order in which options were moved
  // counts as well.
  static QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
  }
  // Flattens the tree into one list: categories as they are, samples with two blanks in front. The
  // seeded library gives seven entries, so mid(7) in a test means whatever was added after them.
  QStringList TreeTexts() {
    QStringList texts;
    for (int i = 0; i < W().DBTree->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* category = W().DBTree->topLevelItem(i);
      texts << category->text(0);
      for (int j = 0; j < category->childCount(); ++j) texts << QStringLiteral("  ") + category->child(j)->text(0);
    }
    return texts;
  }
  // Searches by the shown text, which has no outer blanks, and takes the first match; two
  // categories of one name cannot be told apart by it. The pointer lasts until the tree is read
  // again, so tests look nodes up anew after commands that reload.
  QTreeWidgetItem* Node(const char* category, const char* sample = nullptr) {
    for (int i = 0; i < W().DBTree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* node = W().DBTree->topLevelItem(i);
      if (node->text(0) != U(category)) continue;
      if (!sample) return node;
      for (int j = 0; j < node->childCount(); ++j) {
        if (node->child(j)->text(0) == U(sample)) return node->child(j);
      }
    }
    ADD_FAILURE() << "no node " << category << "/" << (sample ? sample : "");
    return nullptr;
  }
  // Selects a node with a click, as the user does (samples need their
  // category open).
  void Select(const char* category, const char* sample = nullptr) {
    // Opens every category as a side effect, so the child's row is on screen before the click.
    // Tests that care about closed categories must not select through this.
    Click(W().TBExpand);
    ClickNode(Node(category, sample));
  }
  // Opens the tree's context menu on `node` (null: below the last node) and
  // clicks `action` in it when it is enabled (else closes the menu). Returns
  // whether it was enabled; the command has run when this returns.
  bool ChooseFromTreeMenu(QTreeWidgetItem* node, const char* action) {
    QWidget* viewport = W().DBTree->viewport();
    // Without a node the point lies near the bottom of the viewport. This counts on a tree short
    // enough to leave empty space there.
    const QPoint at = node ? W().DBTree->visualItemRect(node).center() : QPoint(5, viewport->height() - 5);
    bool found = false;
    bool enabled = false;
    // The menu runs an event loop of its own inside sendEvent, so no statement after that call
    // runs while it is open. The timer fires within that loop and acts for the user.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // The menu may not be open yet at the first ticks; the timer then just tries again 10 ms
      // later.
      if (!menu) return;
      // Stopped before the click, because the click runs the command and a command may run event
      // loops of its own, in which this handler would fire again.
      poll.stop();
      for (QAction* item : menu->actions()) {
        if (item->text() != U(action)) continue;
        found = true;
        enabled = item->isEnabled();
        if (enabled) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
      }
      // An entry that is grey or absent gets no click, and the menu would stay open for good;
      // closing it lets sendEvent return.
      if (!enabled) menu->close();
    });
    poll.start();
    // The pointer is where the user right-clicks. A menu takes clicks only
    // once the pointer has left the place it opened at, and Qt 6.8 takes that
    // place from the last pointer event: with none, it ignores the click.
    QTest::mouseMove(viewport, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    EXPECT_TRUE(found) << "no menu entry " << action;
    return enabled;
  }
  // Presses 测试 and waits for the run, which goes on a worker thread, to end.
  void Test() {
    // Blank patterns start no run, and then the wait ends at once with the output as it was.
    Click(W().TBTest);
    WaitForRun();
  }
  void WaitForRun() {
    // Keeps handling events while it waits, since the result has to reach the window on the GUI
    // thread. The two minutes are a ceiling for slow machines; the wait ends as soon as the run
    // does.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !W().TestRunning(); }, 120000)) << "the test run did not end";
  }
  // Leaves options, replacement and sub-item as the test set them. The pattern goes in key by key;
  // the memo is emptied by a call because the key-based Clear works on line edits.
  void RunTest(const char* pattern, const char* text) {
    Clear(W().ERegEx);
    Type(W().ERegEx, U(pattern));
    W().SMemo->clear();
    Type(W().SMemo, U(text));
    Test();
  }

  QTemporaryDir folder_;
  QString previous_;
  std::unique_ptr<TFmMain> window_;
  // Not owned: points at the boxes inside the current window and dangles once that window is
  // reset, until the next Open.
  ScriptedDialogs* dialogs_ = nullptr;
};

// The nine options in the order a new window lists them. The comparison is by whole list, so a new
// option must be put at its place here too.
const QStringList kAllOptions = {"preCaseLess", "preMultiLine",     "preSingleLine", "preExtended",
                                 "preAnchored", "preDollarEndOnly", "preExtra",      "preUnGreedy",
                                 "preCharacters"};

// ------------------------------------------------------------- error box text

// The core's messages reach the window in Chinese whatever locales the
// system has: under the C message locale, with LANGUAGE unset, gettext would
// answer in English (as it does under C.UTF-8 from glibc 2.39 on, where no
// Chinese locale is installed). Workers ask too.
TEST(ErrorBoxTextTest, CoreMessagesAreChineseUnderTheCLocale) {
  const std::string locale = std::setlocale(LC_MESSAGES, nullptr);
  const std::optional<QByteArray> language =
      qEnvironmentVariableIsSet("LANGUAGE") ? std::optional(qgetenv("LANGUAGE")) : std::nullopt;
  std::setlocale(LC_MESSAGES, "C");
  qunsetenv("LANGUAGE");
  struct Restore {
    const std::string& locale;
    const std::optional<QByteArray>& language;
    ~Restore() {
      std::setlocale(LC_MESSAGES, locale.c_str());
      if (language) qputenv("LANGUAGE", *language);
    }
  } restore{locale, language};
  // "请用“quorvel-lib --help”查看用法。" in code page 936.
  const std::string chinese =
      "\xC7\xEB\xD3\xC3\xA1\xB0quorvel-lib --help\xA1\xB1\xB2\xE9\xBF\xB4\xD3\xC3\xB7\xA8\xA1\xA3";
  EXPECT_EQ(messages::TrFormat("Try '{1} --help'.", {"quorvel-lib"}), chinese);
  std::string fromWorker;
  std::thread([&] { fromWorker = messages::TrFormat("Try '{1} --help'.", {"quorvel-lib"}); }).join();
  EXPECT_EQ(fromWorker, chinese);
  // A text the catalogue does not hold comes back as it is.
  EXPECT_EQ(messages::Tr("no such message in the catalogue"), "no such message in the catalogue");
}

TEST(ErrorBoxTextTest, AddsAFullStopAfterCharactersThatSortAfterIt) {
  // The message is held in code-page bytes, as the function takes it, while the expected text is
  // UTF-8 for comparison with what the box shows.
  struct Case {
    std::string message;
    const char* shown;
  };
  // The last character is compared with the full stop, 0x2E. The c of "abc" is 0x63, sorts after
  // it and gets a stop; ")" 0x29, "!" 0x21 and a line feed 0x0A sort before it and get none. A
  // message that already ends in a stop is not doubled, and an empty one stays empty.
  const Case cases[] = {
      {"", ""},
      {"abc", "abc."},
      {"9", "9."},
      {"/", "/."},  // 0x2F sorts after "."
      {"end.", "end."},
      {"stop!", "stop!"},
      {"missing )", "missing )"},
      {"a-", "a-"},  // 0x2D sorts before "."
      {"line\r\n", "line\r\n"},
      {G("中文"), "中文."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorBoxText(c.message), U(c.shown)) << c.message;
  }
}

// ------------------------------------------------------------- start-up

TEST_F(WindowTest, StartsWithEveryControlAsLaidOut) {
  Open();
  EXPECT_TRUE(Boxes().calls.empty());
  EXPECT_TRUE(W().HasStore());
  EXPECT_TRUE(QFile::exists("reg.mdb"));
  EXPECT_EQ(W().windowTitle(), U("Quorvel正则表达式工具包V1.0"));
  // Equal least and greatest sizes mean that the window cannot be resized, which also fits the
  // missing maximize button below.
  EXPECT_EQ(W().minimumSize(), W().maximumSize());
  EXPECT_TRUE(W().windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(W().windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

  // The expected place and look of one control. The kind is tested with inherits, so a class
  // derived from the named one passes too; the test memo, for example, is a memo with loading
  // added.
  struct Control {
    const char* name;
    const char* kind;
    const char* parent;
    const char* text;
    const char* hint;
  };
  const Control controls[] = {
      {"GroupBox1", "QGroupBox", "FmMain", "正则表达式(<100)", "单行"},
      {"ERegEx", "QLineEdit", "GroupBox1", "", ""},
      {"GroupBox6", "QGroupBox", "FmMain", "常规选项", ""},
      {"OptRC", "QLineEdit", "GroupBox6", "◆", ""},
      {"OptRCLabel", "QLabel", "GroupBox6", "替换符:", "任意字符"},
      {"OPTSG", "QLineEdit", "GroupBox6", "1", ""},
      {"OPTSGLabel", "QLabel", "GroupBox6", "调试子项:", "只能数字"},
      {"SubEn", "QCheckBox", "GroupBox6", "", "显示子项搜索经过"},
      {"GroupBox3", "QGroupBox", "FmMain", "高级选项", ""},
      {"ListIN", "QListWidget", "GroupBox3", "", "双击可用"},
      {"OPTIN", "QPushButton", "GroupBox3", ">", "添加选项"},
      {"OPTOUT", "QPushButton", "GroupBox3", "<", "去除选项"},
      {"OPTClear", "QPushButton", "GroupBox3", "<<", "清空选项"},
      {"ListOUT", "QListWidget", "GroupBox3", "", "双击可删"},
      {"TBTest", "QPushButton", "GroupBox3", "测试", ""},
      {"TBSave", "QPushButton", "GroupBox3", "收藏", ""},
      {"GroupBox2", "QGroupBox", "FmMain", "测试字符串", ""},
      {"SMemo", "QPlainTextEdit", "GroupBox2", "", ""},
      {"Splitter2", "TSplitter", "GroupBox2", "", ""},
      {"DMemo", "TOutputView", "GroupBox2", "", ""},
      {"Panel2", "QFrame", "FmMain", "", ""},
      {"ToolBar2", "QToolBar", "Panel2", "", ""},
      {"TBNewGroup", "QToolButton", "ToolBar2", "新类", "新建分类"},
      {"TBDel", "QToolButton", "ToolBar2", "删除", ""},
      {"TBExpand", "QToolButton", "ToolBar2", "展开", "展开"},
      {"TBCollapse", "QToolButton", "ToolBar2", "缩回", "缩回"},
      {"TBAbout", "QToolButton", "ToolBar2", "关于", ""},
      {"DBTree", "QTreeWidget", "Panel2", "", ""},
      {"Splitter1", "TSplitter", "Panel2", "", ""},
      {"GroupBox5", "QGroupBox", "Panel2", "附加说明", "可输入对该式的说明"},
      {"MMemo", "QPlainTextEdit", "GroupBox5", "", ""},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    const QWidget* w = W().findChild<QWidget*>(U(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
    EXPECT_EQ(w->parentWidget()->objectName(), U(c.parent));
    EXPECT_EQ(w->toolTip(), U(c.hint));
    EXPECT_TRUE(w->isVisible());
    // Each cast gives null for a control of another class, so at most one of the next lines fills
    // the text. Lists, splitters and tool bars match none of them and are expected with an empty
    // text.
    QString text;
    if (auto* box = qobject_cast<const QGroupBox*>(w)) text = box->title();
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) text = edit->text();
    if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(w)) text = memo->toPlainText();
    if (auto* view = qobject_cast<const TOutputView*>(w)) text = view->Text();
    EXPECT_EQ(text, U(c.text));
  }

  EXPECT_TRUE(W().SubEn->isChecked());
  EXPECT_TRUE(W().OPTSG->isEnabled());
  EXPECT_EQ(Items(W().ListIN), kAllOptions);
  EXPECT_TRUE(Items(W().ListOUT).isEmpty());
  EXPECT_EQ(W().DBTree->topLevelItemCount(), 0);
  EXPECT_EQ(W().DBTree->indentation(), 19);
  EXPECT_TRUE(W().DMemo->isReadOnly());
  // In the test memo Tab types a tab, which may be part of the text under test; in the note memo
  // it moves on to the next control.
  EXPECT_FALSE(W().SMemo->tabChangesFocus());
  EXPECT_TRUE(W().MMemo->tabChangesFocus());
  EXPECT_EQ(W().MMemo->palette().color(QPalette::Text), QColor(Qt::blue));
  EXPECT_EQ(W().DMemo->palette().color(QPalette::Text), QColor(Qt::blue));
  EXPECT_EQ(W().SMemo->palette().color(QPalette::Text), W().palette().color(QPalette::Text));

  // The Song face at 9 points, drawn with the free face that stands in for it.
  EXPECT_EQ(W().font().family(), U("宋体"));
  EXPECT_EQ(W().font().pointSize(), 9);
  // QFont repeats the name that was asked for, while QFontInfo names the face really found. This
  // line thus depends on the fonts of the machine and fails where the substitute is not installed.
  EXPECT_EQ(QFontInfo(W().ERegEx->font()).family(), U("AR PL UMing CN"));

  // Tool buttons show their captions under images of ImageList1.
  ASSERT_EQ(W().Images().size(), 9);
  // Pairs each tool button with its index in the image list. The comparison is pixel by pixel, so
  // reordering the list breaks it even when every button still has some picture.
  const std::pair<QToolButton*, int> buttons[] = {
      {W().TBNewGroup, 3}, {W().TBDel, 8}, {W().TBExpand, 4}, {W().TBCollapse, 5}, {W().TBAbout, 2}};
  for (const auto& [button, image] : buttons) {
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(button->icon().pixmap(16).toImage(), W().Images()[image].pixmap(16).toImage());
  }
  // A picture drawn only in black, white and grays would count as all gray, so this demands that
  // every image has some colour in it.
  for (const QIcon& image : W().Images()) EXPECT_FALSE(image.pixmap(16).toImage().allGray());
}

TEST_F(WindowTest, StartsWithTheStoredLibraryCollapsedAndUnselected) {
  SeedLibrary();
  Open();
  EXPECT_TRUE(Boxes().calls.empty());
  EXPECT_EQ(TreeTexts(), QStringList({"常用", "  邮箱", "  留白标题", "  日期", "空类", "其他", "  网址"}));
  EXPECT_TRUE(W().DBTree->selectedItems().isEmpty());
  // Index 6 marks categories and index 7 samples.
  const QImage gem = W().Images()[6].pixmap(16).toImage();
  const QImage disc = W().Images()[7].pixmap(16).toImage();
  for (int i = 0; i < W().DBTree->topLevelItemCount(); ++i) {
    auto* category = static_cast<TTreeNode*>(W().DBTree->topLevelItem(i));
    EXPECT_FALSE(category->isExpanded());
    // The node carries the category's database id as text. The ids run 1, 2, 3 in the seeding
    // order, hence the row index plus one.
    EXPECT_EQ(category->Data.str, std::to_string(i + 1));
    EXPECT_EQ(category->icon(0).pixmap(16).toImage(), gem);
    // The selected state is compared as well, because Qt otherwise tints an icon on a selected
    // row.
    EXPECT_EQ(category->icon(0).pixmap(16, QIcon::Selected).toImage(), gem);
    for (int j = 0; j < category->childCount(); ++j) {
      EXPECT_EQ(category->child(j)->icon(0).pixmap(16).toImage(), disc);
    }
  }
  auto* blank = static_cast<TTreeNode*>(Node("常用", "留白标题"));
  // The node shows the title without its outer blanks but keeps the stored bytes beside it.
  // Commands on the sample need the exact title, since the trimmed one does not occur in the file.
  EXPECT_EQ(blank->StoredTitle, G("  留白标题  "));
  // A sample node carries its id; the record is read when it is shown.
  EXPECT_EQ(static_cast<TTreeNode*>(Node("常用", "日期"))->Data.str, "3");
}

TEST_F(WindowTest, StartsWithAFileThatIsNoDatabaseAndStillTests) {
  // Long enough to be taken for a file header, so the refusal comes from its content and not from
  // its being too short.
  const QByteArray junk = "this is not a database, just some text that is long enough to have a header";
  {
    QFile file("reg.mdb");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(junk);
  }
  Open();
  const auto errors = Boxes().Of("error");
  ASSERT_EQ(errors.size(), 1u);
  const QString shown = errors[0].text;
  ASSERT_FALSE(shown.isEmpty());
  // The wording is left open and only its ending is checked, by the rule of ErrorBoxText: a stop
  // at the end, or a last character that sorts before one.
  EXPECT_TRUE(shown.endsWith('.') || shown.back() < QLatin1Char('.')) << shown.toStdString();
  EXPECT_EQ(errors[0].caption, U("工具包"));
  EXPECT_FALSE(W().HasStore());
  EXPECT_EQ(W().DBTree->topLevelItemCount(), 0);

  // The matcher exists: a test runs.
  RunTest("\\d", "a1");
  EXPECT_EQ(MemoText(W().DMemo), U("第 1次->\na◆\n"));

  // Every favourites command says the favourites are unavailable and asks nothing.
  for (QAbstractButton* command : {static_cast<QAbstractButton*>(W().TBNewGroup),
                                   static_cast<QAbstractButton*>(W().TBSave), static_cast<QAbstractButton*>(W().TBDel)}) {
    Boxes().calls.clear();
    Click(command);
    ASSERT_EQ(Boxes().calls.size(), 1u) << command->objectName().toStdString();
    EXPECT_EQ(Boxes().calls[0].kind, U("notice"));
    EXPECT_TRUE(Boxes().calls[0].text.startsWith(U("收藏夹不可用"))) << Boxes().calls[0].text.toStdString();
  }
  // Read again after the refused commands, so a write by any of them would show up, not just one
  // at start-up.
  QFile file("reg.mdb");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), junk);
}

// A reg.mdb this version cannot use is refused at start with a message that
// says what is wrong; the file stays as it was and tests still run.
TEST_F(WindowTest, StartsWithAFavouritesFileItCannotUseAndStillTests) {
  // One unusable library: a name for the trace, a function that puts it in place and the full text
  // the error box must show.
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* message;
  };
  const Case cases[] = {
      {"a column missing",
       [] {
         // The round has just removed reg.mdb, so this connection creates a new one. The column is
         // called name where title is required; the second table is there so that the message is
         // about the groups table.
         Database().Exec("CREATE TABLE groups(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO groups(name) VALUES('x');"
                         "CREATE TABLE sample(id INTEGER PRIMARY KEY, title TEXT, disp TEXT, groupid INTEGER);");
       },
       "收藏夹文件“reg.mdb”的表不合要求：表 groups 缺少列 title。文件保持原样，没有被改动."},
      {"an Access file",
       [] {
         QFile file("reg.mdb");
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         // The length is given because the literal has zero bytes in it and would end at the first
         // one otherwise: 4 bytes, 15 of text and a closing zero make 20. The filler after it
         // gives the file the size of a real one.
         file.write(QByteArray("\0\x01\0\0Standard Jet DB\0", 20) + QByteArray(4096, '\x33'));
       },
       "“reg.mdb”是旧版数据库格式（Access/Jet）的收藏夹文件，这个版本不能打开它。文件保持原样，没有被改动."},
      {"a folder", [] { ASSERT_TRUE(QDir().mkdir("reg.mdb")); },
       "“reg.mdb”是一个文件夹，不是收藏夹文件。收藏夹要用工作目录中名为 reg.mdb 的数据库文件；文件夹没有被改动."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old window must let go of the file first. Of the two removals below, the one that does
    // not fit does nothing: rmdir fails on a file, and remove fails on a folder.
    window_.reset();
    QDir().rmdir("reg.mdb");
    QFile::remove("reg.mdb");
    c.make();
    // The bytes before the window opens, for the comparison at the end of the round. The folder
    // case has no bytes and leaves this empty.
    const QByteArray before = QFileInfo("reg.mdb").isFile() ? [] {
      QFile file("reg.mdb");
      file.open(QIODevice::ReadOnly);
      return file.readAll();
    }() : QByteArray();
    Open();
    const auto errors = Boxes().Of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, U(c.message));
    EXPECT_FALSE(W().HasStore());
    RunTest("1", "a1");
    EXPECT_EQ(MemoText(W().DMemo), U("第 1次->\na◆\n"));
    Boxes().calls.clear();
    Click(W().TBNewGroup);
    ASSERT_EQ(Boxes().calls.size(), 1u);
    EXPECT_TRUE(Boxes().calls[0].text.startsWith(U("收藏夹不可用"))) << Boxes().calls[0].text.toStdString();
    // Closed before the file is read again, so that anything written on closing would be noticed
    // too.
    window_.reset();
    if (QFileInfo("reg.mdb").isFile()) {
      QFile file("reg.mdb");
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), before);
    }
    // A journal beside the library would show that a write had been begun on a file that must not
    // be changed.
    EXPECT_FALSE(QFile::exists("reg.mdb-journal"));
  }
}

TEST_F(WindowTest, ClosingFreesTheStoreAndTheMatcher) {
  SeedLibrary();
  Open();
  // Closing frees the store while the window object still exists, so the state can be asked for
  // afterwards.
  EXPECT_TRUE(W().close());
  EXPECT_FALSE(W().HasStore());
  EXPECT_TRUE(Boxes().calls.empty());
  window_.reset();  // closing twice (close, then destruction) is harmless
}

// ------------------------------------------------------------- test run

TEST_F(WindowTest, TestButtonWritesStepLinesAndTheModifiedText) {
  // Inputs of one run and the whole expected output. The number goes into the sub-item field, and
  // stepLines is the state of the box beside it.
  struct Case {
    const char* pattern;
    const char* text;
    bool stepLines;
    const char* number;
    const char* option;  // chosen with ">" before the run, or null
    const char* output;
  };
  // In "a1b22c" the pattern (\d+) matches 1 and 22. Each match gives a numbered step line with the
  // chosen sub-item, then follows the text with both replaced. Sub-item 0 is the whole match and
  // reads the same here. The leading blank of " b" is part of the pattern and is not trimmed. An
  // empty text still ends in one line break.
  const Case cases[] = {
      {"(\\d+)", "a1b22c", true, "1", nullptr, "第 1次->1\n第 2次->22\na◆b◆c\n"},
      {"(\\d+)", "a1b22c", true, "0", nullptr, "第 1次->1\n第 2次->22\na◆b◆c\n"},
      {"(\\d+)", "a1b22c", false, "1", nullptr, "a◆b◆c\n"},
      {"\\d", "x1\ny2", true, "1", nullptr, "第 1次->\n第 2次->\nx◆\ny◆\n"},
      {" b", "a b", false, "1", nullptr, "a◆\n"},
      {"测试", "这是测试文本", false, "1", nullptr, "这是◆文本\n"},
      {"abc", "ABC abc", false, "1", "preCaseLess", "◆ ◆\n"},
      {"z", "", true, "1", nullptr, "\n"},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The order matters: the box is switched on, the number typed, and only then is the box
    // switched off for cases without step lines. Otherwise the keys would go to a disabled field.
    if (!W().SubEn->isChecked()) Click(W().SubEn);  // the number field takes keys only while on
    Clear(W().OPTSG);
    Type(W().OPTSG, U(c.number));
    if (!c.stepLines) Click(W().SubEn);
    // Puts the options of the previous case back into the left list, where ClickItem looks for
    // them.
    Click(W().OPTClear);
    if (c.option) {
      ClickItem(W().ListIN, c.option);
      Click(W().OPTIN);
    }
    RunTest(c.pattern, c.text);
    EXPECT_EQ(MemoText(W().DMemo), U(c.output));
  }
  EXPECT_TRUE(Boxes().calls.empty());
}

// 乗 (81 5C) ends in a backslash byte: by bytes the run cuts it and says so
// after the output; by characters it stays whole and nothing is said.
TEST_F(WindowTest, ACutCharacterIsNoticedAndPreCharactersKeepsItWhole) {
  Open();
  // The pattern is one backslash in a group, and the text is the bytes 81 5C 5C, so there are two
  // byte matches. After replacement 81 A1 and F4 A1 pair up as characters and the last F4 has no
  // partner, which is why it is shown as \xF4.
  RunTest("(\\\\)", "乗\\");
  // 81 A1 F4 A1 F4: the lone lead byte joins the first ◆.
  EXPECT_EQ(MemoText(W().DMemo), U("第 1次->\\\n第 2次->\\\n仭簟\\xF4\n"));
  ASSERT_EQ(Boxes().calls.size(), 2u);  // the output's \xNN, then the cut character
  EXPECT_EQ(Boxes().calls[1].kind, U("notice"));
  // One of the two matches lies inside the character; the other is the real backslash after it and
  // is not counted.
  EXPECT_TRUE(Boxes().calls[1].text.contains(U("有 1 个匹配"))) << Boxes().calls[1].text.toStdString();
  EXPECT_TRUE(Boxes().calls[1].text.contains(U("preCharacters")));
  Boxes().calls.clear();

  // By characters the second byte of 乗 is no longer a match position, so only the typed backslash
  // is found and the output holds whole characters.
  ClickItem(W().ListIN, "preCharacters");
  Click(W().OPTIN);
  RunTest("(\\\\)", "乗\\");
  EXPECT_EQ(MemoText(W().DMemo), U("第 1次->\\\n乗◆\n"));
  EXPECT_TRUE(Boxes().calls.empty());
}

TEST_F(WindowTest, BlankPatternChangesNothing) {
  Open();
  // Makes an output first, so that "nothing changes" can be told from an output that was merely
  // empty.
  RunTest("a", "a");
  for (const char* blank : {"", "   "}) {
    RunTest(blank, "other");
    EXPECT_EQ(MemoText(W().DMemo), U("第 1次->\n◆\n"));
  }
  EXPECT_TRUE(Boxes().calls.empty());
}

TEST_F(WindowTest, ErrorsOfTheRunShowTheErrorBoxAndAnEmptyOutput) {
  Open();
  // A null number leaves the sub-item at 1; otherwise the text is pasted behind that 1.
  struct Case {
    const char* pattern;
    const char* numberPasted;  // put into OPTSG with Shift+Insert, or null
    const char* shown;
  };
  const Case cases[] = {
      // The engine's text ends in ")": no full stop is added.
      {"(", nullptr, "TRegexMatcher.Compile() - Error in regex at offset 1: missing )"},
      {"a{2,1}", nullptr, "TRegexMatcher.Compile() - Error in regex at offset 5: numbers out of order in {} quantifier."},
      {"a", "x", "'1x' is not a valid integer value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Boxes().calls.clear();
    // This run comes before the sub-item field is reset below, so it uses the value the previous
    // case left behind. The case that pastes a letter therefore stands last; one after it would
    // start with an additional error.
    RunTest("a", "a");  // some output to lose
    Clear(W().OPTSG);
    Type(W().OPTSG, U("1"));
    if (c.numberPasted) {
      // The field drops typed letters, but a paste with Shift+Insert gets past that filter. The
      // field then holds 1x, which is what the message quotes.
      QGuiApplication::clipboard()->setText(U(c.numberPasted));
      QTest::keyClick(W().OPTSG, Qt::Key_Insert, Qt::ShiftModifier);
    }
    RunTest(c.pattern, "aaa");
    const auto errors = Boxes().Of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, U(c.shown));
    // A failed run empties the output, so the result of the earlier run cannot be mistaken for
    // that of this pattern.
    EXPECT_EQ(MemoText(W().DMemo), QString());
  }
}

TEST_F(WindowTest, TextTheCodePageCannotHoldStopsTheRunWithANotice) {
  Open();
  // Leaves a known output that each refused run below must keep.
  RunTest("a", "a");
  struct Case {
    const char* pattern;
    const char* text;
    const char* replacement;
    std::vector<const char*> named;  // fragments the notice must hold
  };
  // Each case has its foreign character in a different field, and the notice must name that field,
  // the position counted from 1 and the code point. In "abc\nx😀y" the emoji is the second
  // character of the second line.
  const Case cases[] = {
      {"a", "abc\nx😀y", "◆", {"测试字符串", "第 2 行第 2 个字符", "😀", "U+1F600"}},
      {"a한", "a", "◆", {"正则表达式", "第 2 个字符", "한", "U+D55C"}},
      {"a", "a", "ßx", {"替换符", "第 1 个字符", "ß", "U+00DF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Boxes().calls.clear();
    Clear(W().OptRC);
    Type(W().OptRC, U(c.replacement));
    RunTest(c.pattern, c.text);
    ASSERT_EQ(Boxes().calls.size(), 1u);
    EXPECT_EQ(Boxes().calls[0].kind, U("notice"));
    for (const char* fragment : c.named) EXPECT_TRUE(Boxes().calls[0].text.contains(U(fragment))) << fragment;
    EXPECT_EQ(MemoText(W().DMemo), U("第 1次->\n◆\n"));  // untouched
  }
}

TEST_F(WindowTest, ARunWithAHundredThousandMatchesShowsEveryLine) {
  Open();
  Clear(W().ERegEx);
  Type(W().ERegEx, U("a"));
  // Set directly, because typing a hundred thousand characters as key events would dominate the
  // test's time.
  SetMemoText(W().SMemo, QString(100000, QLatin1Char('a')));
  Test();
  const QString output = MemoText(W().DMemo);
  // One line for each of the 100000 matches plus the line with the replaced text.
  EXPECT_EQ(output.count(QLatin1Char('\n')), 100001);
  EXPECT_TRUE(output.startsWith(U("第 1次->\n第 2次->\n")));
  // Step numbers are padded with blanks to a width of two and simply grow beyond it, so no blank
  // stands before 100000.
  EXPECT_TRUE(output.contains(U("\n第100000次->\n")));
  EXPECT_TRUE(output.endsWith(QString(100000, QChar(0x25C6)) + QLatin1Char('\n')));
  EXPECT_TRUE(Boxes().calls.empty());
}

TEST_F(WindowTest, ASearchTheEngineGaveUpKeepsTheOutputAndSaysSo) {
  Open();
  Click(W().SubEn);
  // Nested repetition over a long run of "a" that no "b" follows: the
  // engine reaches its match limit instead of finishing the search.
  const QString text = QString(40, QLatin1Char('a')) + U("cb");
  Clear(W().ERegEx);
  Type(W().ERegEx, U("(a+)+b"));
  W().SMemo->setPlainText(text);
  Test();
  EXPECT_EQ(MemoText(W().DMemo), text + U("\n"));
  ASSERT_EQ(Boxes().calls.size(), 1u);
  EXPECT_EQ(Boxes().calls[0].kind, U("notice"));
  EXPECT_TRUE(Boxes().calls[0].text.contains(U("输出可能不完整"))) << Boxes().calls[0].text.toStdString();
  // The reason in Chinese too, as the rest of the window speaks.
  EXPECT_TRUE(Boxes().calls[0].text.contains(U("原因：搜索达到了引擎的匹配次数上限"))) << Boxes().calls[0].text.toStdString();
}

// ------------------------------------------------------------- runs in the background

// A run that lasts until it is stopped: two quick matches, then a search
// whose cost grows with the square of the text (every start position in
// 200,000 bytes of "ab" tries every length), so the run is inside one
// engine search when the stop comes.
class LongRunTest : public WindowTest {
 public:
  // Four characters with two digits to find, then 200,000 bytes with neither c nor d in them, so
  // that the second alternative of the pattern can never complete.
  static QString LongText() { return U("1 2 ") + QStringLiteral("ab").repeated(100000); }

  // Returns with the run inside its third search. Two waits fix the state: two matches found, then
  // the test button turned into the stop button. From there a stop gives the same output every
  // time.
  void StartLongRun() {
    Clear(W().ERegEx);
    Type(W().ERegEx, U("(\\d)|(a|b)*[cd]"));
    SetMemoText(W().SMemo, LongText());
    Click(W().TBTest);
    // The run has to count as started as soon as the click returns, before any event is handled;
    // otherwise a quick second click could start another one.
    ASSERT_TRUE(W().TestRunning());
    ASSERT_TRUE(QTest::qWaitFor([this] { return W().TestRunner().Progress().matches >= 2; }, 60000));
    // The controls grey a quarter second into the run.
    ASSERT_TRUE(QTest::qWaitFor([this] { return W().TBTest->text() == U("停止"); }, 60000));
  }

  // The output of a run stopped inside the long search: the two step lines,
  // then the text with the two digits replaced and the rest unchanged.
  QString StoppedOutput() const {
    return U("第 1次->1\n第 2次->2\n◆ ◆ ") + QStringLiteral("ab").repeated(100000) + U("\n");
  }

  // Counts all notices since the last clear, so a caller that has caused others must clear the
  // record before stopping the run.
  void ExpectStoppedWithNotice() {
    WaitForRun();
    EXPECT_EQ(MemoText(W().DMemo), StoppedOutput());
    const auto notices = Boxes().Of("notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].text.contains(U("测试已停止"))) << notices[0].text.toStdString();
    EXPECT_TRUE(notices[0].text.contains(U("输出不完整"))) << notices[0].text.toStdString();
    EXPECT_TRUE(Boxes().Of("error").empty());
  }
};

TEST_F(LongRunTest, TheWindowAnswersAndShowsProgressWhileARunGoesOn) {
  Open();
  StartLongRun();
  EXPECT_EQ(W().TBTest->text(), U("停止"));
  // Progress shows in the output memo's place.
  EXPECT_TRUE(QTest::qWaitFor([this] { return W().DMemo->Note().contains(U("已找到 2 处匹配")); }, 60000))
      << W().DMemo->Note().toStdString();
  // The note in the output's place also tells how far the search has got; just the wording is
  // checked, since the amount depends on the machine.
  EXPECT_TRUE(W().DMemo->Note().contains(U("已搜索"))) << W().DMemo->Note().toStdString();
  // Controls that do not feed the run still work.
  Click(W().TBAbout);
  ASSERT_EQ(Boxes().calls.size(), 1u);
  EXPECT_EQ(Boxes().calls[0].kind, U("notice"));
  Click(W().TBExpand);
  // The note memo is no input of the run and stays editable.
  Type(W().MMemo, U("note"));
  EXPECT_EQ(MemoText(W().MMemo), U("note"));
  EXPECT_TRUE(W().TestRunning());
  // Drops the notice from the About button, because the check after the stop expects exactly one.
  Boxes().calls.clear();
  Click(W().TBTest);
  ExpectStoppedWithNotice();
  // The progress note has to go when the run ends, or it would cover the output.
  EXPECT_TRUE(W().DMemo->Note().isEmpty());
}

TEST_F(LongRunTest, StopAndEscEndTheRunWithTheOutputSoFar) {
  Open();
  // Esc stops the run wherever the focus is in the window.
  const std::vector<std::function<void()>> stops = {
      [this] { Click(W().TBTest); },
      [this] { QTest::keyClick(W().SMemo, Qt::Key_Escape); },
      [this] { QTest::keyClick(W().ERegEx, Qt::Key_Escape); },
      [this] { QTest::keyClick(W().DMemo, Qt::Key_Escape); },
      [this] { QTest::keyClick(W().DBTree, Qt::Key_Escape); },
  };
  for (std::size_t i = 0; i < stops.size(); ++i) {
    SCOPED_TRACE(i);
    // Removes the stop notice of the previous round before the new run begins.
    Boxes().calls.clear();
    StartLongRun();
    stops[i]();
    ExpectStoppedWithNotice();
    EXPECT_EQ(W().TBTest->text(), U("测试"));
  }
  // Esc without a run does nothing.
  Boxes().calls.clear();
  QTest::keyClick(W().SMemo, Qt::Key_Escape);
  EXPECT_TRUE(Boxes().calls.empty());
  EXPECT_FALSE(W().TestRunning());
}

TEST_F(LongRunTest, ADoubleClickOnTestStartsARunAndLeavesItGoing) {
  Open();
  Clear(W().ERegEx);
  Type(W().ERegEx, U("(\\d)|(a|b)*[cd]"));
  SetMemoText(W().SMemo, LongText());
  // As the platform delivers it: press, release, double click, release.
  Click(W().TBTest);
  // The second press lands while the run has just begun. It must not be taken for a click on the
  // stop button; a single click after the button's caption has changed does stop the run.
  QTest::mouseDClick(W().TBTest, Qt::LeftButton);
  QTest::mouseRelease(W().TBTest, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([this] { return W().TBTest->text() == U("停止"); }, 60000));
  EXPECT_TRUE(W().TestRunning());
  EXPECT_TRUE(Boxes().calls.empty());
  Click(W().TBTest);
  ExpectStoppedWithNotice();
}

TEST_F(LongRunTest, WhatFeedsTheRunIsLockedUntilItEnds) {
  SeedLibrary();
  Open();
  // Shows the sample's preview in the note memo, which serves below as the text that refused
  // clicks must leave alone.
  Select("常用", "日期");
  Boxes().calls.clear();
  StartLongRun();
  const QString pattern = W().ERegEx->text();

  // Typing changes none of the run's inputs.
  for (QWidget* edit : std::initializer_list<QWidget*>{W().ERegEx, W().OptRC, W().OPTSG, W().SMemo}) {
    // End and a digit would append to each of these fields, the number field included, if they
    // still took keys.
    SCOPED_TRACE(edit->objectName().toStdString());
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_9);
  }
  EXPECT_EQ(W().ERegEx->text(), pattern);
  EXPECT_EQ(W().OptRC->text(), U("◆"));
  EXPECT_EQ(W().OPTSG->text(), U("1"));
  EXPECT_EQ(MemoText(W().SMemo), LongText());
  for (QWidget* control : std::initializer_list<QWidget*>{W().ListIN, W().ListOUT, W().OPTIN, W().OPTOUT,
                                                          W().OPTClear, W().SubEn, W().TBSave, W().TBDel}) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  }
  // A second way to move an option, which must be closed off as well as the buttons.
  DoubleClickItem(W().ListIN, "preCaseLess");
  EXPECT_TRUE(Items(W().ListOUT).isEmpty());

  // The tree's preview and load use the matcher: refused with a notice.
  const QString note = MemoText(W().MMemo);
  ClickNode(Node("常用", "邮箱"));
  DoubleClickNode(Node("常用", "邮箱"));
  EXPECT_EQ(MemoText(W().MMemo), note);
  EXPECT_EQ(W().ERegEx->text(), pattern);
  // The click and the double click may each be refused more than once, so the number of boxes is
  // left open; every one of them must be the notice about the running test.
  ASSERT_FALSE(Boxes().calls.empty());
  for (const auto& call : Boxes().calls) {
    EXPECT_EQ(call.kind, U("notice"));
    EXPECT_TRUE(call.text.contains(U("测试正在进行"))) << call.text.toStdString();
  }
  Boxes().calls.clear();

  Click(W().TBTest);
  ExpectStoppedWithNotice();
  // The same controls as above, now in their normal state: a control missed when unlocking would
  // stay grey for the rest of the session.
  for (QWidget* control : std::initializer_list<QWidget*>{W().ListIN, W().ListOUT, W().OPTIN, W().OPTOUT,
                                                          W().OPTClear, W().SubEn, W().TBSave, W().TBDel}) {
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
  }
  for (QLineEdit* edit : {W().ERegEx, W().OptRC, W().OPTSG}) EXPECT_FALSE(edit->isReadOnly());
  EXPECT_FALSE(W().SMemo->isReadOnly());
  // Unlocked: the same steps work again.
  Boxes().calls.clear();
  ClickNode(Node("常用", "邮箱"));
  EXPECT_NE(MemoText(W().MMemo), note);
  EXPECT_TRUE(MemoText(W().MMemo).contains(U("邮箱校验")));
  DoubleClickNode(Node("常用", "邮箱"));
  EXPECT_EQ(W().ERegEx->text(), U("\\w+@\\w+"));
  RunTest("(\\d)", "a1");
  EXPECT_EQ(MemoText(W().SMemo), U("a1"));
  EXPECT_EQ(W().ERegEx->text(), U("(\\d)"));
  EXPECT_EQ(MemoText(W().DMemo), U("第 1次->1\na◆\n"));
  EXPECT_TRUE(Boxes().calls.empty());
  // With no run going on, Esc is the widgets' own again: it ends a label
  // edit and leaves the label as it was.
  ClickNode(Node("常用"));
  // F2 opens the label's editor, which is then the focused line edit. The X changes its text, and
  // Esc must discard it; an Esc still caught for stopping runs would leave the editor open.
  QTest::keyClick(W().DBTree, Qt::Key_F2);
  QWidget* editor = QApplication::focusWidget();
  ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
  QTest::keyClick(editor, Qt::Key_X);
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
  EXPECT_EQ(Node("常用")->text(0), U("常用"));
}

TEST_F(LongRunTest, ClosingDuringARunStopsItAndClosesAtOnce) {
  SeedLibrary();
  Open();
  StartLongRun();
  // Returns true without a question, and by then the run is over and the store is freed.
  EXPECT_TRUE(W().close());
  EXPECT_FALSE(W().TestRunning());
  EXPECT_FALSE(W().HasStore());
  // Nothing of the stopped run reaches the closed window later.
  QTest::qWait(200);
  EXPECT_TRUE(Boxes().calls.empty());
  window_.reset();
}

TEST_F(LongRunTest, TreeClicksDuringARunAreRefusedOnlyForASample) {
  SeedLibrary();
  Open();
  Select("常用", "日期");
  const QString note = MemoText(W().MMemo);
  Boxes().calls.clear();
  StartLongRun();
  // A category, its expand arrow and the empty space below the nodes use no
  // matcher: they change nothing and say nothing.
  ClickNode(Node("其他"));
  const QRect category = W().DBTree->visualItemRect(Node("常用"));
  // The arrow stands to the left of the row's own rectangle, within the indentation, so 8 pixels
  // left of the edge hits it. The category was open and is closed by this click, which is why the
  // tree is expanded again further down.
  QTest::mouseClick(W().DBTree->viewport(), Qt::LeftButton, {}, QPoint(category.left() - 8, category.center().y()));
  QTest::mouseClick(W().DBTree->viewport(), Qt::LeftButton, {}, QPoint(5, W().DBTree->viewport()->height() - 5));
  // The streamed text is evaluated only when the check fails, and then there is at least one call
  // to read.
  EXPECT_TRUE(Boxes().calls.empty()) << Boxes().calls[0].text.toStdString();
  EXPECT_EQ(MemoText(W().MMemo), note);
  // A sample's preview is refused with the notice.
  Click(W().TBExpand);
  ClickNode(Node("其他", "网址"));
  ASSERT_EQ(Boxes().calls.size(), 1u);
  EXPECT_TRUE(Boxes().calls[0].text.contains(U("测试正在进行"))) << Boxes().calls[0].text.toStdString();
  Boxes().calls.clear();
  Click(W().TBTest);
  ExpectStoppedWithNotice();
}

TEST_F(WindowTest, TheKeyboardPreviewsLoadsAndOpensTheTreeMenu) {
  SeedLibrary();
  Open();
  Click(W().TBExpand);
  W().DBTree->setFocus();
  // Starts from a category, which previews nothing, so what appears after the Down key comes from
  // that key.
  W().DBTree->setCurrentItem(Node("常用"));
  // Down to the first sample: previewed as a click previews it.
  QTest::keyClick(W().DBTree, Qt::Key_Down);
  EXPECT_EQ(W().DBTree->currentItem(), Node("常用", "邮箱"));
  EXPECT_TRUE(MemoText(W().MMemo).contains(U("邮箱校验"))) << MemoText(W().MMemo).toStdString();
  // A preview fills the note memo and leaves the pattern field alone; only loading fills it.
  EXPECT_EQ(W().ERegEx->text(), QString());
  // Return, Enter and Space load the selected sample.
  const std::vector<std::pair<Qt::Key, const char*>> loads = {
      {Qt::Key_Return, "邮箱"}, {Qt::Key_Enter, "日期"}, {Qt::Key_Space, "网址"}};
  for (const auto& [key, sample] : loads) {
    SCOPED_TRACE(sample);
    // Emptied each time so that a filled field proves the load by this key and not by the one
    // before.
    W().ERegEx->clear();
    // Compared as a std::string, because comparing the two literals directly would compare their
    // addresses.
    W().DBTree->setCurrentItem(Node(std::string(sample) == "网址" ? "其他" : "常用", sample));
    QTest::keyClick(W().DBTree, key);
    EXPECT_FALSE(W().ERegEx->text().isEmpty());
  }
  EXPECT_EQ(W().ERegEx->text(), U("https?://\\S+"));
  // On a category Return leaves the window as it was.
  W().ERegEx->clear();
  W().DBTree->setCurrentItem(Node("常用"));
  QTest::keyClick(W().DBTree, Qt::Key_Return);
  EXPECT_EQ(W().ERegEx->text(), QString());
  // Shift+F10 opens the tree's menu, as the Menu key does; F10 alone does not.
  for (const Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::NoModifier}) {
    QString title;
    // A menu opened by the key blocks keyClick in its own event loop. The timer fires inside it,
    // notes the menu's name and closes it so that the key press can return.
    QTimer::singleShot(50, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        title = menu->objectName();
        menu->close();
      }
    });
    QTest::keyClick(W().DBTree, Qt::Key_F10, modifier);
    // Without a menu no loop has run yet, so the timer still waits. It refers to this round's
    // variable and has to fire before the round ends.
    QTest::qWait(100);
    EXPECT_EQ(title, modifier == Qt::ShiftModifier ? U("DBTreeMenu") : QString());
  }
  EXPECT_TRUE(Boxes().calls.empty());
}

TEST_F(WindowTest, TheTemplateFieldKeepsATemplateOfAnyLength) {
  Open();
  Click(W().SubEn);
  // 100,000 characters, more than the 32,767 a QLineEdit takes unless its limit is raised; a field
  // left at that limit would cut the paste without a word.
  const QString longTemplate = QStringLiteral("0123456789").repeated(10000);
  W().OptRC->setFocus();
  W().OptRC->selectAll();
  QGuiApplication::clipboard()->setText(longTemplate);
  QTest::keyClick(W().OptRC, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(W().OptRC->text().size(), longTemplate.size());
  RunTest("x", "axb");
  EXPECT_EQ(MemoText(W().DMemo), U("a") + longTemplate + U("b\n"));
}

TEST_F(WindowTest, BigPastesGoInUnchangedAndUndoInOneStep) {
  Open();
  // Stays in front of each paste. After the undo exactly this must remain, which shows that the
  // step took back the whole paste and nothing typed before it.
  Type(W().SMemo, U("head "));
  // Many lines with CR LF, lone CR and LF; then one line longer than a part.
  QString lines;
  for (int i = 0; lines.size() < 600000; ++i) lines += QStringLiteral("第%1行\t制表 \r\n另\r一\n").arg(i);
  QString expected = lines;
  // CR LF is replaced first; the other way round each pair would turn into two line breaks.
  expected.replace(U("\r\n"), U("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QString oneLine = QStringLiteral("ab").repeated(300000);
  for (const auto& [pasted, shown] : {std::pair{lines, expected}, std::pair{oneLine, oneLine}}) {
    W().SMemo->setFocus();
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(W().SMemo, Qt::Key_V, Qt::ControlModifier);
    // A big paste goes in by parts between events, so keyClick returns before it is complete. The
    // text is checked only once the loading has ended.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !W().SMemo->Loading(); }, 60000));
    EXPECT_EQ(MemoText(W().SMemo), U("head ") + shown);
    EXPECT_TRUE(W().SMemo->textCursor().atEnd());
    QTest::keyClick(W().SMemo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(MemoText(W().SMemo), U("head "));
  }
  // A run started while a paste is still going in sees the whole text.
  Clear(W().ERegEx);
  Type(W().ERegEx, U("\\t"));
  Click(W().SubEn);
  // No wait after this paste on purpose: the test button is pressed while parts are still missing,
  // and the output must hold every line all the same.
  QGuiApplication::clipboard()->setText(lines);
  QTest::keyClick(W().SMemo, Qt::Key_V, Qt::ControlModifier);
  Test();
  QString replaced = U("head ") + expected;
  replaced.replace(QLatin1Char('\t'), U("◆"));
  EXPECT_EQ(MemoText(W().DMemo), replaced + U("\n"));
}

TEST_F(WindowTest, TheOutputMemoSelectsAndCopiesAllOfItsText) {
  Open();
  RunTest("(b)", "abc\nb");
  W().DMemo->setFocus();
  QTest::keyClick(W().DMemo, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(W().DMemo, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), U("第 1次->b\n第 2次->b\na◆c\n◆\n"));
  // A drag selects from where it starts to where it ends.
  QWidget* view = W().DMemo->viewport();
  // Begins inside the first row and ends below and to the right of the last text, so the selection
  // must be the complete output including its final line break.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(2, 4));
  QTest::mouseMove(view, QPoint(view->width() - 2, view->height() - 2));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() - 2, view->height() - 2));
  EXPECT_EQ(W().DMemo->SelectedText(), MemoText(W().DMemo));
}

TEST_F(WindowTest, TheOutputMemoWrapsLongLinesWithoutChangingThem) {
  Open();
  Click(W().SubEn);
  const QString longWord = QStringLiteral("x").repeated(5000);
  // Puts in a pattern that does not occur in the long text set afterwards, so the output must
  // equal the input plus a line break.
  RunTest("y", "");
  SetMemoText(W().SMemo, longWord + U(" 中文") + QStringLiteral(" word").repeated(200));
  Test();
  EXPECT_EQ(MemoText(W().DMemo), MemoText(W().SMemo) + U("\n"));
  // Many rows for the one long line; every row fits the memo's width.
  EXPECT_GT(W().DMemo->RowCount(), 20);
  EXPECT_TRUE(W().DMemo->verticalScrollBar()->isVisible());
  EXPECT_TRUE(W().DMemo->horizontalScrollBar()->isVisible());
}

// ------------------------------------------------------------- window behaviours

TEST_F(WindowTest, OptionMovesFollowTheButtonsAndDoubleClicks) {
  Open();
  Click(W().OPTIN);  // nothing selected: nothing moves
  EXPECT_EQ(Items(W().ListIN), kAllOptions);

  ClickItem(W().ListIN, "preExtended");
  Click(W().OPTIN);
  // The moved option is no longer selected in either list, so a second press finds nothing to move
  // and leaves eight entries on the left.
  Click(W().OPTIN);  // the selection went with the move
  EXPECT_EQ(Items(W().ListOUT), QStringList({"preExtended"}));
  EXPECT_EQ(Items(W().ListIN).size(), 8);

  DoubleClickItem(W().ListIN, "preUnGreedy");
  DoubleClickItem(W().ListIN, "preCaseLess");
  EXPECT_EQ(Items(W().ListOUT), QStringList({"preExtended", "preUnGreedy", "preCaseLess"}));

  ClickItem(W().ListOUT, "preExtended");
  Click(W().OPTOUT);
  EXPECT_EQ(Items(W().ListIN).last(), U("preExtended"));
  DoubleClickItem(W().ListOUT, "preCaseLess");
  EXPECT_EQ(Items(W().ListOUT), QStringList({"preUnGreedy"}));

  ClickItem(W().ListIN, "preMultiLine");
  Click(W().OPTIN);
  Click(W().OPTClear);
  EXPECT_TRUE(Items(W().ListOUT).isEmpty());
  // Moves append at the end. preExtended and preCaseLess came back one by one; clearing then adds
  // preUnGreedy and preMultiLine in the order of the right list. The original order is not
  // restored.
  EXPECT_EQ(Items(W().ListIN), QStringList({"preSingleLine", "preAnchored", "preDollarEndOnly", "preExtra",
                                            "preCharacters", "preExtended", "preCaseLess", "preUnGreedy",
                                            "preMultiLine"}));
  EXPECT_TRUE(W().ListIN->selectedItems().isEmpty());
}

TEST_F(WindowTest, NumberFieldTakesTypedDigitsOnly) {
  Open();
  Clear(W().OPTSG);
  // Of the six keys only 1 and 2 pass, so the field reads 12. A minus sign is refused as well.
  QTest::keyClicks(W().OPTSG, "a- 1x2");
  EXPECT_EQ(W().OPTSG->text(), U("12"));
  QTest::keyClick(W().OPTSG, Qt::Key_Backspace);
  EXPECT_EQ(W().OPTSG->text(), U("1"));

  // Ctrl+V arrives as a typed control character and is cancelled; Shift+Insert passes.
  QGuiApplication::clipboard()->setText(U("-7"));
  QTest::keyClick(W().OPTSG, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(W().OPTSG->text(), U("1"));
  QTest::keyClick(W().OPTSG, Qt::Key_Insert, Qt::ShiftModifier);
  // The paste goes in at the cursor, behind the 1, and is not filtered. Such a value is dealt with
  // when the test runs, by the error box.
  EXPECT_EQ(W().OPTSG->text(), U("1-7"));
  // Cursor keys and Delete are no typed characters.
  QTest::keyClick(W().OPTSG, Qt::Key_Home);
  QTest::keyClick(W().OPTSG, Qt::Key_Delete);
  EXPECT_EQ(W().OPTSG->text(), U("-7"));
}

TEST_F(WindowTest, StepLinesSwitchGreysTheNumberField) {
  Open();
  Click(W().SubEn);
  EXPECT_FALSE(W().SubEn->isChecked());
  EXPECT_FALSE(W().OPTSG->isEnabled());
  EXPECT_FALSE(W().OPTSGLabel->isEnabled());
  RunTest("b", "abc");
  EXPECT_EQ(MemoText(W().DMemo), U("a◆c\n"));
  Click(W().SubEn);
  EXPECT_TRUE(W().OPTSG->isEnabled());
  EXPECT_TRUE(W().OPTSGLabel->isEnabled());
  // The number survived while its field was grey, so the next run writes step lines again without
  // any typing.
  Test();
  EXPECT_EQ(MemoText(W().DMemo), U("第 1次->\na◆c\n"));
}

TEST_F(WindowTest, ExpandAndCollapseEveryCategory) {
  Open();
  Click(W().TBExpand);  // empty tree: nothing happens
  Click(W().TBCollapse);
  // Ends the use of the empty library before it is filled; the new window then reads the seeded
  // one.
  window_.reset();
  SeedLibrary();
  Open();
  Click(W().TBExpand);
  EXPECT_TRUE(Node("常用")->isExpanded());
  EXPECT_TRUE(Node("其他")->isExpanded());
  Click(W().TBCollapse);
  for (int i = 0; i < W().DBTree->topLevelItemCount(); ++i) EXPECT_FALSE(W().DBTree->topLevelItem(i)->isExpanded());
  EXPECT_TRUE(Boxes().calls.empty());
}

TEST_F(WindowTest, AboutShowsAThreeLineNotice) {
  Open();
  Click(W().TBAbout);
  ASSERT_EQ(Boxes().calls.size(), 1u);
  EXPECT_EQ(Boxes().calls[0].kind, U("notice"));
  EXPECT_EQ(Boxes().calls[0].caption, U("工具包"));
  // Splitting at line breaks gives one part more than there are breaks, so three parts mean three
  // lines.
  EXPECT_EQ(Boxes().calls[0].text.split('\n').size(), 3);
  // The library is named by its full path, wherever the window was started.
  EXPECT_TRUE(Boxes().calls[0].text.endsWith(QDir::toNativeSeparators(QDir::current().absoluteFilePath("reg.mdb"))))
      << Boxes().calls[0].text.toStdString();
}

TEST_F(WindowTest, SplittersShareTheSpaceOfTheirControls) {
  Open();
  const int test = W().SMemo->width();
  const int output = W().DMemo->width();
  W().Splitter2->MoveBy(20);
  QApplication::processEvents();
  // Applies the new sizes at once; otherwise the widths read below could still be the old ones.
  W().GroupBox2->layout()->activate();
  EXPECT_EQ(W().SMemo->width(), test + 20);
  EXPECT_EQ(W().DMemo->width(), output - 20);

  const int note = W().GroupBox5->height();
  // Moving the bar up by 30 takes that height from the tree and gives it to the note box below.
  W().Splitter1->MoveBy(-30);
  W().Panel2->layout()->activate();
  EXPECT_EQ(W().GroupBox5->height(), note + 30);
  // Far more than there is room for: the bar stops where the box below has its least height and
  // does not push it out of sight.
  W().Splitter1->MoveBy(1000);  // the note box keeps its least height
  EXPECT_EQ(W().GroupBox5->height(), TSplitter::kMinSize);
}

// ------------------------------------------------------------- preview and load

TEST_F(WindowTest, ClickPreviewsASampleAndDoubleClickLoadsIt) {
  SeedLibrary();
  Open();
  // A text that clicks and double clicks on a category must leave in place.
  Type(W().MMemo, U("keep"));
  Select("常用");
  EXPECT_EQ(MemoText(W().MMemo), U("keep"));  // a category previews nothing
  DoubleClickNode(Node("常用"));
  EXPECT_EQ(MemoText(W().MMemo), U("keep"));
  EXPECT_EQ(W().ERegEx->text(), QString());

  Select("常用", "日期");
  // The preview names the pattern, options and note, each on its own line; the test text is left
  // out. The fields of the window stay empty until the sample is loaded.
  EXPECT_EQ(MemoText(W().MMemo), U("正则:(\\d+)-(\\d+)\n选项:preCaseLess,preMultiLine\n说明:dates\n"));
  EXPECT_EQ(W().ERegEx->text(), QString());
  EXPECT_EQ(Items(W().ListOUT), QStringList());

  DoubleClickNode(Node("常用", "日期"));
  EXPECT_EQ(W().ERegEx->text(), U("(\\d+)-(\\d+)"));
  EXPECT_EQ(Items(W().ListOUT), QStringList({"preCaseLess", "preMultiLine"}));
  EXPECT_EQ(Items(W().ListIN).size(), 7);
  // The record stores CR LF between lines, while the memo holds a plain line feed.
  EXPECT_EQ(MemoText(W().SMemo), U("a 1-2\nb 3-4"));
  EXPECT_EQ(MemoText(W().MMemo), U("dates"));  // the note comes back exactly
  EXPECT_TRUE(Boxes().calls.empty());

  // A loaded sample runs as saved.
  Test();
  // The pattern matches 1-2 and 3-4. Sub-item 1 is the part before the dash, hence 1 and 3 in the
  // step lines, while the replacement takes each whole match.
  EXPECT_EQ(MemoText(W().DMemo), U("第 1次->1\n第 2次->3\na ◆\nb ◆\n"));
}

TEST_F(WindowTest, ABigFavouriteIsShownInTheOrderOfTheCommandsAroundIt) {
  // Big enough to be prepared away from the GUI thread.
  std::string testText;
  // Lines with a counter, a tab and a two-byte character are added until the text reaches a
  // million bytes. The tab is what the pattern will look for, once in each line.
  for (int i = 0; testText.size() < 1000000; ++i) testText += G("第") + std::to_string(i) + "\t\xd0\xd0\r\n";
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::InsertGroup, {"g"}, true);
    store.AddSample("big", BuildRecordText(1, {"\\t", "preMultiLine", testText, G("说明")}), "1");
  }
  Open();
  Click(W().TBExpand);
  // 测试 pressed at once tests what was loaded, as if the load had been instant.
  Click(W().SubEn);
  DoubleClickNode(Node("g", "big"));
  // Pressed while the record is still being prepared. The run has to wait for the load, otherwise
  // it would test the empty window.
  Test();
  EXPECT_FALSE(W().RecordPreparing());
  QString shown = ShownText(testText);
  shown.replace(U("\r\n"), U("\n"));
  EXPECT_EQ(W().ERegEx->text(), U("\\t"));
  EXPECT_EQ(Items(W().ListOUT), QStringList({"preMultiLine"}));
  EXPECT_EQ(MemoText(W().SMemo), shown);
  EXPECT_EQ(MemoText(W().MMemo), U("说明"));
  EXPECT_EQ(MemoText(W().DMemo), QString(shown).replace(QLatin1Char('\t'), U("◆")) + U("\n"));

  // A preview followed by a load shows the load; closing while one is being
  // prepared closes cleanly.
  Clear(W().ERegEx);
  Select("g", "big");
  DoubleClickNode(Node("g", "big"));
  // Two things have to finish: the preparation away from the GUI thread and the filling of the
  // memo by parts.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !W().RecordPreparing() && !W().SMemo->Loading(); }, 60000));
  EXPECT_EQ(W().ERegEx->text(), U("\\t"));
  EXPECT_EQ(MemoText(W().MMemo), U("说明"));
  // Starts a preparation and closes the window in the middle of it; its result must find no window
  // to write to and show no box.
  Select("g", "big");
  W().close();
  EXPECT_FALSE(W().isVisible());
  EXPECT_TRUE(Boxes().calls.empty());
}

TEST_F(WindowTest, BytesThatFormNoCharacterAreShownEscapedAndSaidSo) {
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::InsertGroup, {"g"}, true);
    // 0x81 is the first half of a two-byte character, and no second half follows it in the field.
    // It must be shown as \x81 and not be dropped or joined to the next byte.
    store.AddSample("s", BuildRecordText(1, {"a\x81", "", "", ""}), "1");
  }
  Open();
  Select("g", "s");
  EXPECT_EQ(MemoText(W().MMemo), U("正则:a\\x81\n选项:\n说明:\n"));
  ASSERT_EQ(Boxes().calls.size(), 1u);
  EXPECT_EQ(Boxes().calls[0].kind, U("notice"));
  EXPECT_TRUE(Boxes().calls[0].text.contains(U("\\xNN")));
}

// ------------------------------------------------------------- 新类

TEST_F(WindowTest, NewCategoryStoresTheNameWithoutSpaces) {
  SeedLibrary();
  Open();
  // All blanks go, the inner one too, so "  my list " becomes "mylist". The same name twice gives
  // two categories: names need not be unique.
  Boxes().inputs = {U("  my list "), U("  my list ")};
  Click(W().TBNewGroup);
  Click(W().TBNewGroup);
  ASSERT_EQ(Boxes().calls.size(), 2u);
  EXPECT_EQ(Boxes().calls[0].caption, U("新建分类"));
  EXPECT_EQ(Boxes().calls[0].text, U("请输入新分类的名称"));
  EXPECT_EQ(Boxes().calls[0].defaultText, QString());
  EXPECT_EQ(Database().Rows("SELECT title FROM groups ORDER BY id"),
            std::vector<std::string>({G("常用"), G("空类"), G("其他"), "mylist", "mylist"}));
  EXPECT_EQ(TreeTexts().mid(7), QStringList({"mylist", "mylist"}));
}

TEST_F(WindowTest, NewCategoryWithNothingLeftStoresNothing) {
  SeedLibrary();
  Open();
  Select("其他");  // a reload would lose the selection and the open categories
  // Cancel, an empty answer and one of blanks lead to the same result, since Cancel returns the
  // empty default.
  for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional(U("")), std::optional(U("   "))}) {
    Boxes().inputs = {answer};
    Click(W().TBNewGroup);
  }
  EXPECT_EQ(Database().Rows("SELECT count(*) FROM groups"), std::vector<std::string>({"3"}));
  EXPECT_EQ(W().DBTree->selectedItems().value(0), Node("其他"));
  EXPECT_TRUE(Node("常用")->isExpanded());
}

// ------------------------------------------------------------- 收藏

TEST_F(WindowTest, SaveStopsWithANoticeWithoutPatternOrSelection) {
  SeedLibrary();
  Open();
  // Set by a call, because a typed Tab would move to another control. Blanks and tabs alone count
  // as no pattern.
  W().ERegEx->setText(U(" \t "));
  Select("常用");
  Click(W().TBSave);
  Clear(W().ERegEx);
  Type(W().ERegEx, U("x"));
  W().DBTree->clearSelection();
  Click(W().TBSave);
  // One notice per attempt. No question is scripted, so a save that went on to ask would fail the
  // test.
  ASSERT_EQ(Boxes().calls.size(), 2u);
  EXPECT_EQ(Boxes().calls[0].text, U("没有输入正则表达式"));
  EXPECT_EQ(Boxes().calls[1].text, U("请先选择记录存放的类别"));
  EXPECT_EQ(Database().Rows("SELECT count(*) FROM sample"), std::vector<std::string>({"4"}));
}

TEST_F(WindowTest, SaveIntoACategoryStoresTheWindowUnderTheTypedTitle) {
  SeedLibrary();
  Open();
  Type(W().ERegEx, U("(a)\"'"));
  ClickItem(W().ListIN, "preCaseLess");
  Click(W().OPTIN);
  Type(W().SMemo, U("x\ny"));
  Type(W().MMemo, U("说明"));
  Select("其他");
  Boxes().answers = {true};
  Boxes().inputs = {U("  新标题 ")};
  Click(W().TBSave);

  ASSERT_EQ(Boxes().calls.size(), 2u);
  EXPECT_EQ(Boxes().calls[0].kind, U("ask"));
  EXPECT_EQ(Boxes().calls[0].caption, U("收藏提示"));
  EXPECT_EQ(Boxes().calls[0].text,
            U("你要收藏的记录内容如下:\n\n表达式:(a)\"'\n参数集:preCaseLess\n说明:说明\n\n确定收藏吗?"));
  EXPECT_EQ(Boxes().calls[1].caption, U("标题输入"));
  EXPECT_EQ(Boxes().calls[1].text, U("请输入简要标题(<100)作为标识:"));
  EXPECT_EQ(Boxes().calls[1].defaultText, QString());

  // A byte 0x01 stands before each of the four fields: pattern, options, test text, note. The line
  // break of the memo is stored as CR LF. The title, in contrast to a category's name, keeps its
  // blanks in the file and loses them only in the tree.
  const std::string record = "\x01(a)\"'\x01preCaseLess\x01x\r\ny\x01" + G("说明");
  EXPECT_EQ(Database().Rows("SELECT title, disp, groupid FROM sample WHERE groupid = 3 ORDER BY id"),
            std::vector<std::string>({G("网址") + "|\x01https?://\\S+\x01\x01\x01|3", G("  新标题 ") + "|" + record + "|3"}));
  EXPECT_EQ(TreeTexts().mid(5), QStringList({"其他", "  网址", "  新标题"}));
  // The window keeps its contents.
  EXPECT_EQ(MemoText(W().MMemo), U("说明"));
  EXPECT_EQ(Items(W().ListOUT), QStringList({"preCaseLess"}));
}

TEST_F(WindowTest, SaveEndsOnNoOrAnEmptyTitle) {
  SeedLibrary();
  Open();
  Type(W().ERegEx, U("x"));
  Select("其他");
  // Three answers for three attempts but only two input texts: No to the summary ends the first
  // one before the title is asked for.
  Boxes().answers = {false, true, true};
  Boxes().inputs = {std::nullopt, U("   ")};
  Click(W().TBSave);  // No to the summary
  Click(W().TBSave);  // Cancel: the proposed title of a category is empty
  Click(W().TBSave);  // a title of blanks
  EXPECT_EQ(Boxes().Of("input").size(), 2u);
  EXPECT_EQ(Database().Rows("SELECT count(*) FROM sample"), std::vector<std::string>({"4"}));
  // The tree would lose its selection if it had been read again, so an intact selection shows that
  // nothing was stored or reloaded.
  EXPECT_EQ(W().DBTree->selectedItems().value(0), Node("其他"));  // not reloaded
}

TEST_F(WindowTest, SaveOverASampleAsksBeforeOverwriting) {
  SeedLibrary();
  Open();
  const char* kRows = "SELECT title, disp, groupid FROM sample ORDER BY id";
  const std::vector<std::string> before = Database().Rows(kRows);
  Type(W().ERegEx, U("new"));
  Select("常用", "邮箱");
  // Cancel keeps the proposed title, which exists: the overwrite question.
  Boxes().answers = {true, false};
  Boxes().inputs = {std::nullopt};
  Click(W().TBSave);
  ASSERT_EQ(Boxes().calls.size(), 3u);
  EXPECT_EQ(Boxes().calls[1].defaultText, U("邮箱"));
  EXPECT_EQ(Boxes().calls[2].caption, U("收藏提示"));
  EXPECT_EQ(Boxes().calls[2].text, U("已经有了这个名称的收藏,覆盖它吗?"));
  EXPECT_EQ(Database().Rows(kRows), before);
  EXPECT_EQ(W().DBTree->selectedItems().value(0), Node("常用", "邮箱"));

  Boxes().answers = {true, true};
  Boxes().inputs = {std::nullopt};
  Click(W().TBSave);
  // Overwriting removes the old row and adds a new one, so the sample moves to the end of the id
  // order; the first row is dropped here and the new one appended.
  std::vector<std::string> after(before.begin() + 1, before.end());
  // The note holds the preview of the old sample, because selecting it had put that text into the
  // note memo and the save takes the memo as it stands.
  after.push_back(G("邮箱") + "|\x01new\x01\x01\x01" + G("正则:\\w+@\\w+\r\n选项:\r\n说明:邮箱校验\r\n") + "|1");
  EXPECT_EQ(Database().Rows(kRows), after);
  EXPECT_EQ(TreeTexts().mid(0, 4), QStringList({"常用", "  留白标题", "  日期", "  邮箱"}));
}

TEST_F(WindowTest, SaveUnderATitleOfAnotherCategoryMovesTheSample) {
  SeedLibrary();
  Open();
  Type(W().ERegEx, U("moved"));
  Select("空类");
  Boxes().answers = {true, true};
  // 日期 belongs to 常用, but a title is looked up in the whole library. Overwriting it from 空类
  // therefore takes the sample away from its old category.
  Boxes().inputs = {U("日期")};
  Click(W().TBSave);
  EXPECT_EQ(TreeTexts(), QStringList({"常用", "  邮箱", "  留白标题", "空类", "  日期", "其他", "  网址"}));
}

// Another window deletes the category this one still shows: the save finds
// it gone inside its transaction, stores nothing, says so and reloads.
TEST_F(WindowTest, SaveIntoACategoryAnotherWindowDeletedStoresNothing) {
  // Runs twice: with the category itself selected and with a sample in it. The cast gives both
  // entries of the list one type, which the loop needs.
  for (const char* sample : {static_cast<const char*>(nullptr), "网址"}) {
    SCOPED_TRACE(sample ? sample : "category node");
    window_.reset();
    QFile::remove("reg.mdb");
    SeedLibrary();
    Open();
    Type(W().ERegEx, U("x"));
    Select("其他", sample);
    // A second store on the same file plays the other window. Both use the file at the same time,
    // as two running programs would.
    TADO other;
    other.OpenQueries(1);
    Boxes().answers = {true};
    Boxes().inputs = {U("新的")};
    // While this window asks for the title, the other deletes the category.
    Boxes().whileShown = [&](const ScriptedDialogs::Call& call) {
      if (call.kind != U("input")) return;
      // Samples first and then the category, in one transaction, so this window sees either both
      // or neither gone.
      other.RunInTransaction([&] {
        other.RunSQL(0, TStatement::DeleteGroupSamples, {"3"}, true);
        other.RunSQL(0, TStatement::DeleteGroup, {"3"}, true);
      });
    };
    Click(W().TBSave);
    // The hook refers to variables of this round and must not outlive them.
    Boxes().whileShown = nullptr;
    const auto notices = Boxes().Of("notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, U("分类“其他”已不在收藏夹中（可能已在另一个窗口中删除），这条收藏没有保存。"
                                 "收藏夹已重新载入；请另选一个分类后再收藏。"));
    EXPECT_TRUE(Boxes().Of("error").empty());
    // No sample may point to a category that does not exist; without the check inside the save,
    // the new one would.
    EXPECT_EQ(Database().Rows("SELECT count(*) FROM sample WHERE groupid NOT IN (SELECT id FROM groups)"),
              std::vector<std::string>({"0"}));
    EXPECT_EQ(Database().Rows("SELECT count(*) FROM sample"), std::vector<std::string>({"3"}));
    EXPECT_EQ(TreeTexts(), QStringList({"常用", "  邮箱", "  留白标题", "  日期", "空类"}));
  }
}

// Two windows save the same new title: the second finds the first's sample
// inside its transaction and asks before overwriting, so a title never
// names two samples.
TEST_F(WindowTest, TwoWindowsSavingTheSameNewTitleAskBeforeOverwriting) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "Yes" : "No");
    window_.reset();
    QFile::remove("reg.mdb");
    SeedLibrary();
    Open();
    Type(W().ERegEx, U("mine"));
    Select("空类");
    TADO other;
    other.OpenQueries(1);
    // The first answer accepts the summary; the second decides about the sample that has appeared
    // in the meantime.
    Boxes().answers = {true, overwrite};
    Boxes().inputs = {U("同名")};
    Boxes().whileShown = [&](const ScriptedDialogs::Call& call) {
      // Saved after this window has started its command and before it stores, so a lookup made
      // earlier would have missed it.
      if (call.kind == U("input")) other.AddSample(G("同名"), BuildRecordText(1, {"theirs", "", "", ""}), "3");
      // While the question waits, the other window deletes its sample again
      // and saves it once more: the answer is checked against the file as
      // it is then.
      if (call.kind == U("ask") && call.text.startsWith(U("已经有了"))) {
        other.RunSQL(0, TStatement::DeleteSamplesByTitle, {G("同名")}, true);
        other.AddSample(G("同名"), BuildRecordText(1, {"theirs again", "", "", ""}), "3");
      }
    };
    Click(W().TBSave);
    Boxes().whileShown = nullptr;
    ASSERT_EQ(Boxes().Of("ask").size(), 2u);
    EXPECT_EQ(Boxes().Of("ask")[1].text, U("已经有了这个名称的收藏,覆盖它吗?"));
    EXPECT_TRUE(Boxes().Of("error").empty());
    const std::string mine = G("同名") + "|\x01mine\x01\x01\x01|2";
    const std::string theirs = G("同名") + "|\x01theirs again\x01\x01\x01|3";
    // Titles may be stored as blobs, and in SQLite a blob never equals a text value; the cast
    // makes the two comparable. Exactly one row must come back, whichever answer was given.
    EXPECT_EQ(Database().Rows(("SELECT title, disp, groupid FROM sample WHERE CAST(title AS TEXT) = '" + G("同名") + "'").c_str()),
              std::vector<std::string>({overwrite ? mine : theirs}));
  }
}

// A byte 0x01 cannot be kept inside a field of the record: the save is
// refused with a notice naming the field, line and column; nothing is asked
// or stored.
TEST_F(WindowTest, SaveRefusesTheRecordSeparatorInAField) {
  SeedLibrary();
  Open();
  // Holds pointers into the open window, so the table is built after Open and is of no use once
  // the window has been reset. One of the two pointers is null in every case.
  struct Case {
    QLineEdit* pattern;
    QPlainTextEdit* memo;
    QString text;
    const char* notice;
  };
  const QChar one(0x01);
  const Case cases[] = {
      {W().ERegEx, nullptr, U("ab") + one + U("c"), "“正则表达式”中第 3 个字符是控制字符 0x01。"},
      {nullptr, W().SMemo, U("第一行\n字") + one, "“测试字符串”中第 2 行第 2 个字符是控制字符 0x01。"},
      {nullptr, W().MMemo, one + U("\n"), "“附加说明”中第 1 行第 1 个字符是控制字符 0x01。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    // All three fields are reset first, so the byte of the previous case cannot cause this notice.
    W().ERegEx->setText(U("x"));
    W().SMemo->clear();
    W().MMemo->clear();
    if (c.pattern) c.pattern->setText(c.text);
    if (c.memo) SetMemoText(c.memo, c.text);
    // A category, because selecting a sample would overwrite the note memo that may just have been
    // filled.
    Select("常用");
    Boxes().calls.clear();
    Click(W().TBSave);
    ASSERT_EQ(Boxes().calls.size(), 1u);
    EXPECT_EQ(Boxes().calls[0].kind, U("notice"));
    EXPECT_TRUE(Boxes().calls[0].text.startsWith(U(c.notice))) << Boxes().calls[0].text.toStdString();
    EXPECT_TRUE(Boxes().calls[0].text.endsWith(U("收藏已停止，什么也没有保存；请删除这个字符后再试。")));
  }
  EXPECT_EQ(Database().Rows("SELECT count(*) FROM sample"), std::vector<std::string>({"4"}));
}

// Another window moves a sample back and forth while this one reloads: the
// tree is read from one state of the file and shows the sample exactly once.
TEST_F(WindowTest, TheTreeShowsAnotherWindowsMoveWhollyOrNotAtAll) {
  {
    TADO store;
    store.OpenQueries(1);
    store.RunInTransaction([&] {
      // Two hundred categories with a sample each make reading the tree take some time, so that a
      // move can fall into the middle of it.
      for (int c = 1; c <= 200; ++c) {
        const std::string id = std::to_string(c);
        store.RunSQL(0, TStatement::InsertGroup, {id}, true);
        store.AddSample(id, "\x01x\x01\x01\x01", id);
      }
      store.AddSample("moving", "\x01x\x01\x01\x01", "1");
    });
  }
  Open();
  // Set by this thread and read by the mover, hence atomic.
  std::atomic<bool> stop = false;
  // Checks from here to the join use EXPECT: leaving the test early would destroy a thread that is
  // still running, which ends the whole program.
  std::thread mover([&] {
    sqlite3* db = nullptr;
    sqlite3_open("reg.mdb", &db);
    // Lets the mover wait up to ten seconds for a lock held by the window, instead of failing at
    // once and skipping the move.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    for (int i = 0; !stop; ++i) {
      // Sends the sample to the last category and back to the first. A tree read from two states
      // of the file could show it in both places, or, with the move the other way, in neither.
      const char* move = i % 2 ? "UPDATE sample SET groupid = 1 WHERE CAST(title AS TEXT) = 'moving'"
                               : "UPDATE sample SET groupid = 200 WHERE CAST(title AS TEXT) = 'moving'";
      sqlite3_exec(db, move, nullptr, nullptr, nullptr);
      // A breath between moves: back-to-back writes would starve this
      // window's own writes of the lock on a busy machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sqlite3_close(db);
  });
  for (int round = 0; round < 30; ++round) {
    Boxes().inputs = {U("new")};
    Click(W().TBNewGroup);  // stores a category and reloads the tree
    EXPECT_EQ(TreeTexts().count(U("  moving")), 1) << "round " << round;
  }
  // The mover loops until it sees this, so it must be set before the join.
  stop = true;
  mover.join();
  EXPECT_TRUE(Boxes().Of("error").empty());
}

// ------------------------------------------------------------- 删除

TEST_F(WindowTest, DeleteAsksAndRemovesCategoriesAndSamples) {
  SeedLibrary();
  Open();
  Click(W().TBDel);  // nothing selected: nothing asked
  EXPECT_TRUE(Boxes().calls.empty());

  struct Case {
    const char* category;
    const char* sample;
    const char* question;
    std::vector<const char*> treeAfter;
  };
  // The cases build on each other: each starts with the tree the previous one left. The warning
  // about lost samples belongs to a category that has some, so 空类 is asked about without it.
  const Case cases[] = {
      // The stored title has blanks around it; the sample still goes.
      {"常用", "留白标题", "确定要删除这个节点[留白标题]吗?", {"常用", "  邮箱", "  日期", "空类", "其他", "  网址"}},
      {"空类", nullptr, "确定要删除这个节点[空类]吗?", {"常用", "  邮箱", "  日期", "其他", "  网址"}},
      {"常用", nullptr, "确定要删除这个节点[常用]吗?\n删除这个节点将丢失该分类下所有收藏", {"其他", "  网址"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    Select(c.category, c.sample);
    // Puts something into the note memo, so that its being emptied by the deletion can be seen.
    const QString note = MemoText(W().MMemo) + U("note");
    SetMemoText(W().MMemo, note);
    Boxes().calls.clear();
    Boxes().answers = {false, true};
    Click(W().TBDel);  // No: nothing changes
    EXPECT_EQ(MemoText(W().MMemo), note);
    Click(W().TBDel);
    ASSERT_EQ(Boxes().calls.size(), 2u);
    EXPECT_EQ(Boxes().calls[0].caption, U("删除提示"));
    EXPECT_EQ(Boxes().calls[0].text, U(c.question));
    EXPECT_EQ(Boxes().calls[1].text, U(c.question));
    QStringList expected;
    for (const char* t : c.treeAfter) expected << U(t);
    EXPECT_EQ(TreeTexts(), expected);
    EXPECT_EQ(MemoText(W().MMemo), QString());
  }
  // Deleting 常用 took its remaining samples along; none is left behind with the id of a missing
  // category.
  EXPECT_EQ(Database().Rows("SELECT title, groupid FROM sample ORDER BY id"),
            std::vector<std::string>({G("网址") + "|3"}));
}

// ------------------------------------------------------------- failures inside commands

TEST_F(WindowTest, AFailedCommandLeavesTheDatabaseAsItWas) {
  // A trigger that makes one statement fail, and the command that runs into it.
  struct Case {
    const char* trigger;
    std::function<void(WindowTest&)> command;
  };
  const Case cases[] = {
      {"CREATE TRIGGER t BEFORE DELETE ON groups BEGIN SELECT RAISE(ABORT, 'blocked'); END;",
       [](WindowTest& t) {
         t.Select("常用");
         t.Boxes().answers = {true};
         Click(t.W().TBDel);
       }},
      {"CREATE TRIGGER t BEFORE INSERT ON sample BEGIN SELECT RAISE(ABORT, 'blocked'); END;",
       [](WindowTest& t) {
         Type(t.W().ERegEx, U("x"));
         t.Select("常用", "邮箱");
         t.Boxes().answers = {true, true};
         t.Boxes().inputs = {std::nullopt};
         Click(t.W().TBSave);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    window_.reset();
    QFile::remove("reg.mdb");
    SeedLibrary();
    // Added after the seeding, since the second trigger would refuse the seeded samples too.
    Database().Exec(c.trigger);
    const auto before = Database().Rows("SELECT * FROM sample ORDER BY id");
    Open();
    const QStringList tree = TreeTexts();
    c.command(*this);
    const auto errors = Boxes().Of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, U("收藏夹文件“reg.mdb”出错：blocked."));
    EXPECT_EQ(Database().Rows("SELECT * FROM sample ORDER BY id"), before);
    EXPECT_EQ(Database().Rows("SELECT count(*) FROM groups"), std::vector<std::string>({"3"}));
    EXPECT_EQ(TreeTexts(), tree);
  }
}

// ------------------------------------------------------------- favourites files

std::string FileBytes(const QString& path) {
  QFile file(path);
  // EXPECT and not ASSERT, because ASSERT returns without a value and is not allowed in a function
  // that has one to return.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll().toStdString();
}

// The file is complete when the function returns, because the QFile is closed on leaving it.
void WriteBytes(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Reads the library through a store of its own, so the result is what the file holds now and not
// what the window has in memory.
ExchangeLibrary StoredLibrary() {
  TADO store;
  store.OpenQueries(1);
  return ReadLibrary(store);
}

TEST_F(WindowTest, TreeMenuExportsTheLibraryOrOneCategory) {
  SeedLibrary();
  Open();
  const QString all = QDir::current().filePath("backup.json");
  Boxes().files = {all};
  EXPECT_TRUE(ChooseFromTreeMenu(nullptr, "导出全部收藏…"));
  ASSERT_EQ(Boxes().Of("save").size(), 1u);
  EXPECT_EQ(Boxes().Of("save")[0].caption, U("导出全部收藏…"));
  EXPECT_EQ(Boxes().Of("save")[0].defaultText, QDir::current().filePath(U("收藏.json")));
  EXPECT_TRUE(Boxes().Of("save")[0].text.contains("(*.json)"));
  // Compared byte for byte with an export made here from the stored library, which covers the
  // order of categories and samples too.
  EXPECT_EQ(FileBytes(all), WriteExchange(StoredLibrary()));
  ASSERT_EQ(Boxes().Of("notice").size(), 1u);
  EXPECT_TRUE(Boxes().Of("notice")[0].text.startsWith(U("已导出 3 个分类、4 条收藏到"))) << Boxes().Of("notice")[0].text.toStdString();

  // One category, from its node: the file proposed is named after it.
  const QString one = QDir::current().filePath("one.json");
  Boxes().files = {one};
  EXPECT_TRUE(ChooseFromTreeMenu(Node("其他"), "导出此分类…"));
  EXPECT_EQ(Boxes().Of("save").back().defaultText, QDir::current().filePath(U("其他.json")));
  const ExchangeLibrary exported = ReadExchange(FileBytes(one));
  ASSERT_EQ(exported.categories.size(), 1u);
  // Index 2 is 其他, the third category in id order; only it may be in the file.
  EXPECT_EQ(exported.categories[0], StoredLibrary().categories[2]);

  // Not on a sample node, nor below the nodes; Cancel writes nothing.
  Click(W().TBExpand);
  EXPECT_FALSE(ChooseFromTreeMenu(Node("常用", "邮箱"), "导出此分类…"));
  EXPECT_FALSE(ChooseFromTreeMenu(nullptr, "导出此分类…"));
  Boxes().files = {QString()};
  const std::size_t before = Boxes().calls.size();
  EXPECT_TRUE(ChooseFromTreeMenu(Node("常用"), "导出此分类…"));
  // The one new call is the file box: after Cancel there is neither a notice nor an error, and the
  // folder listing below has no third file.
  ASSERT_EQ(Boxes().calls.size(), before + 1);  // only the file box
  EXPECT_EQ(QDir::current().entryList({"*.json"}), QStringList({"backup.json", "one.json"}));
}

// Samples whose category is gone go along in the whole-library export, and
// the notice says so.
TEST_F(WindowTest, TreeMenuExportTakesSamplesOfALostCategoryAlong) {
  SeedLibrary();
  // No category has the id 9, so the tree cannot show this sample, and an export by categories
  // alone would lose it.
  Database().Exec("INSERT INTO sample(title, disp, groupid) VALUES ('lost', 'r', 9)");
  Open();
  const QString all = QDir::current().filePath("backup.json");
  Boxes().files = {all};
  EXPECT_TRUE(ChooseFromTreeMenu(nullptr, "导出全部收藏…"));
  const ExchangeLibrary exported = ReadExchange(FileBytes(all));
  ASSERT_EQ(exported.categories.size(), 4u);
  // The lost samples are gathered in an additional category behind the three real ones, named
  // after the missing id so that they can be found again.
  EXPECT_EQ(exported.categories[3], (ExchangeCategory{G("丢失的分类 9"), {{"lost", "r"}}}));
  ASSERT_EQ(Boxes().Of("notice").size(), 1u);
  EXPECT_TRUE(Boxes().Of("notice")[0].text.contains(U("其中 1 条收藏所属的分类已不存在")))
      << Boxes().Of("notice")[0].text.toStdString();
}

TEST_F(WindowTest, TreeMenuImportsAFileIntoTheLibraryAndSumsItUp) {
  SeedLibrary();
  ExchangeLibrary file;
  // 邮箱 equals the stored sample and is skipped. 日期 has other contents and is renamed. 新的 is new,
  // and its pattern is a lone first byte, which counts as the one escaped field. 网址 exists in 其他,
  // and as titles are unique across the library it is renamed too: three added, one skipped, two
  // renamed.
  file.categories.push_back({G("常用"),
                             {{G("邮箱"), BuildRecordText(1, {"\\w+@\\w+", "", "a@b", G("邮箱校验")})},
                              {G("日期"), BuildRecordText(1, {"\\d+", "", "", ""})},
                              {G("新的"), BuildRecordText(1, {"\xD6", "", "", ""})}}});
  file.categories.push_back({G("新类"), {{G("网址"), BuildRecordText(1, {"www", "", "", ""})}}});
  WriteBytes("mine.json", WriteExchange(file));
  Open();

  Boxes().files = {QDir::current().filePath("mine.json")};
  EXPECT_TRUE(ChooseFromTreeMenu(Node("常用"), "导入收藏…"));
  ASSERT_EQ(Boxes().Of("open").size(), 1u);
  EXPECT_EQ(Boxes().Of("open")[0].caption, U("导入收藏…"));
  EXPECT_EQ(Boxes().Of("open")[0].defaultText, QDir::currentPath());
  EXPECT_TRUE(Boxes().Of("open")[0].text.contains("(*.json)"));
  EXPECT_TRUE(Boxes().Of("error").empty()) << Boxes().Of("error")[0].text.toStdString();
  EXPECT_EQ(TreeTexts(), QStringList({"常用", "  邮箱", "  留白标题", "  日期", "  日期（导入）", "  新的", "空类", "其他",
                                      "  网址", "新类", "  网址（导入）"}));
  ASSERT_EQ(Boxes().Of("notice").size(), 1u);
  EXPECT_EQ(Boxes().Of("notice")[0].text,
            U("导入完成：\n新增分类 1 个\n新增收藏 3 条\n跳过相同的收藏 1 条\n改名的收藏 2 条（标题后加“（导入）”）\n"
              "转义字段 1 个"));
}

TEST_F(WindowTest, TreeMenuRefusesABadFileAndKeepsTheLibrary) {
  SeedLibrary();
  // The first category is in order and the second has a number for a title. The problem must be
  // found before anything is stored, so category "a" may not appear either.
  WriteBytes("bad.json", R"({"format": "quorvel-favourites", "version": 1, "categories": [
      {"name": "a", "samples": []},
      {"name": "b", "samples": [{"title": 5, "pattern": "", "options": [], "testText": "", "note": ""}]}]})");
  WriteBytes("other.json", R"({"format": "other", "version": 1, "categories": []})");
  // The number is too big for a double, whose limit is about 1.8e308. It begins at the 53rd
  // character of the line, which is the column the message has to name.
  WriteBytes("number.json", R"({"format": "quorvel-favourites", "version": 1, "x": 1e400, "categories": []})");
  Open();
  const QStringList tree = TreeTexts();
  Database db;
  // Copies of both tables for the comparison after all failed imports, the one stopped by a
  // trigger included.
  const std::vector<std::string> groups = db.Rows("SELECT * FROM groups");
  const std::vector<std::string> samples = db.Rows("SELECT * FROM sample");

  struct Case {
    const char* file;
    const char* problem;
  };
  const Case cases[] = {
      {"bad.json", "categories[1].samples[0].title：应为字符串或 {\"escaped\": \"...\"}，实为数字"},
      {"other.json", "format：\"other\" 不是“quorvel-favourites”：这不是收藏文件"},
      {"number.json", "第 1 行第 53 列：数字 1e400 超出范围"},
      {"none.json", ""},
  };
  for (const Case& c : cases) {
    Boxes().calls.clear();
    Boxes().files = {QDir::current().filePath(c.file)};
    EXPECT_TRUE(ChooseFromTreeMenu(nullptr, "导入收藏…"));
    ASSERT_EQ(Boxes().Of("error").size(), 1u) << c.file;
    const QString text = Boxes().Of("error")[0].text;
    EXPECT_TRUE(text.startsWith(U("无法导入文件 ") + QDir::toNativeSeparators(QDir::current().filePath(c.file)) +
                                U("，收藏夹没有改变。\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(U(c.problem))) << text.toStdString();
    EXPECT_TRUE(Boxes().Of("notice").empty());
  }

  // A good file that the store refuses halfway: the error box shows the
  // store's message and the transaction leaves nothing behind.
  ExchangeLibrary good;
  // The category "new" and its sample come before the one that is refused. They have been stored
  // within the transaction when the refusal comes, and must be gone afterwards.
  good.categories.push_back({"new", {{"fine", BuildRecordText(1, {"f", "", "", ""})}}});
  good.categories.push_back({G("常用"), {{"boom", BuildRecordText(1, {"b", "", "", ""})}}});
  WriteBytes("good.json", WriteExchange(good));
  db.Exec("CREATE TRIGGER refuse BEFORE INSERT ON sample WHEN CAST(NEW.title AS TEXT) = 'boom' "
          "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  Boxes().calls.clear();
  Boxes().files = {QDir::current().filePath("good.json")};
  EXPECT_TRUE(ChooseFromTreeMenu(nullptr, "导入收藏…"));
  ASSERT_EQ(Boxes().Of("error").size(), 1u);
  EXPECT_EQ(Boxes().Of("error")[0].text, U("收藏夹文件“reg.mdb”出错：refused by the test."));
  EXPECT_TRUE(Boxes().Of("notice").empty());
  EXPECT_EQ(TreeTexts(), tree);
  EXPECT_EQ(db.Rows("SELECT * FROM groups"), groups);
  EXPECT_EQ(db.Rows("SELECT * FROM sample"), samples);
}

// A long import stops from the busy box's 停止: nothing is stored and the
// notice says so.
TEST_F(WindowTest, ALongImportStopsFromTheBusyBoxAndStoresNothing) {
  SeedLibrary();
  ExchangeLibrary file;
  file.categories.push_back({"big", {}});
  // Forty thousand samples with one title and different patterns, enough work for the busy box to
  // appear while the import goes on.
  for (int i = 0; i < 40000; ++i) {
    file.categories[0].samples.push_back({"t", BuildRecordText(1, {std::to_string(i), "", "", ""})});
  }
  WriteBytes("big.json", WriteExchange(file));
  Open();
  Database db;
  const std::vector<std::string> samples = db.Rows("SELECT * FROM sample");
  const QStringList tree = TreeTexts();

  bool pressed = false;
  QTimer poll;
  poll.setInterval(10);
  // The import runs inside ChooseFromTreeMenu, so this test can press the button only from a timer
  // handled while the box is up.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* stop = W().findChild<QPushButton*>("BusyBoxStop");
    // The box appears only after a while; until its button can be pressed, the timer keeps trying.
    if (!stop || !stop->isVisible() || !stop->isEnabled()) return;
    QTest::mouseClick(stop, Qt::LeftButton);
    pressed = true;
    poll.stop();
  });
  poll.start();
  Boxes().files = {QDir::current().filePath("big.json")};
  EXPECT_TRUE(ChooseFromTreeMenu(nullptr, "导入收藏…"));
  // Tells a stopped import from one that ended before the button could be pressed.
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(Boxes().Of("error").empty());
  ASSERT_EQ(Boxes().Of("notice").size(), 1u);
  EXPECT_EQ(Boxes().Of("notice")[0].text, U("导入已停止，收藏夹没有改变。"));
  EXPECT_EQ(db.Rows("SELECT * FROM sample"), samples);
  EXPECT_EQ(TreeTexts(), tree);
}

// ------------------------------------------------------------- the real message boxes

TEST(MessageBoxTest, QuestionsNoticesAndErrorsLookAsTheUserExpects) {
  // No window and no fixture here: the boxes are opened by the class the program uses and answered
  // from a timer.
  TQtDialogs dialogs;
  // Checks the box that is showing and presses one of its buttons.
  auto answer = [](QMessageBox::StandardButton press, const char* caption, QMessageBox::Icon icon,
                   QMessageBox::StandardButtons buttons) {
    // Queued before the box opens and run by the box's own event loop. Values are captured by copy
    // because the helper has returned long before that.
    QTimer::singleShot(0, [=] {
      QMessageBox* box = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* shown = qobject_cast<QMessageBox*>(w); shown && shown->isVisible()) box = shown;
      }
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), U(caption));
      EXPECT_EQ(box->icon(), icon);
      EXPECT_EQ(box->standardButtons(), buttons);
      // The toolkit's Chinese button texts, and the window's font throughout.
      // "是(&Y)" shows as 是(Y) with the Y underlined, as on the platform's own boxes.
      QStringList texts;
      for (QAbstractButton* button : box->buttons()) {
        // Cuts a final mnemonic such as (&Y), so the comparison is with 是 alone.
        texts << button->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
        EXPECT_EQ(QFontInfo(button->font()).family(), QFontInfo(WindowFont()).family());
      }
      // The order of the buttons depends on the platform's style. Sorted by code point, 否 (U+5426)
      // comes before 是 (U+662F).
      texts.sort();
      EXPECT_EQ(texts, (buttons == QMessageBox::Ok ? QStringList{U("确定")} : QStringList{U("否"), U("是")}));
      EXPECT_EQ(QFontInfo(box->font()).family(), QFontInfo(WindowFont()).family());
      for (const QLabel* label : box->findChildren<QLabel*>()) EXPECT_EQ(label->font(), WindowFont());
      // Ends the box; until this click the call under test is still waiting.
      box->button(press)->click();
    });
  };
  const auto yesNo = QMessageBox::Yes | QMessageBox::No;
  answer(QMessageBox::No, "删除提示", QMessageBox::NoIcon, yesNo);
  EXPECT_FALSE(dialogs.Ask(U("删除提示"), U("确定要删除这个节点[a]吗?")));
  answer(QMessageBox::Yes, "收藏提示", QMessageBox::NoIcon, yesNo);
  EXPECT_TRUE(dialogs.Ask(U("收藏提示"), U("已经有了这个名称的收藏,覆盖它吗?")));
  answer(QMessageBox::Ok, "工具包", QMessageBox::NoIcon, QMessageBox::Ok);
  dialogs.Notice(U("没有输入正则表达式"));
  answer(QMessageBox::Ok, "工具包", QMessageBox::Critical, QMessageBox::Ok);
  dialogs.Error(U("blocked."));
}

// ------------------------------------------------------------- the real input box

TEST(InputBoxTest, TakesAtMost255BytesAndCancelGivesTheDefault) {
  TQtDialogs dialogs;
  auto answer = [](bool ok, std::function<void(QLineEdit*)> typing) {
    // Runs once the modal box is up. Return accepts what the typing function entered, and Esc
    // cancels.
    QTimer::singleShot(0, [ok, typing] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      auto* edit = box->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      typing(edit);
      QTest::keyClick(edit, ok ? Qt::Key_Return : Qt::Key_Escape);
    });
  };
  answer(true, [](QLineEdit* edit) {
    // The default is selected when the box opens, so the first typed character replaces it; the
    // 255 letters expected below do not contain it.
    EXPECT_EQ(edit->selectedText(), U("默认"));
    QStringList texts;
    for (const QPushButton* button : edit->window()->findChildren<QPushButton*>()) texts << button->text();
    texts.sort();
    EXPECT_EQ(texts, (QStringList{U("取消"), U("确定")}));
    EXPECT_EQ(edit->font(), WindowFont());
    QTest::keyClicks(edit, QByteArray(300, 'a'));
  });
  EXPECT_EQ(dialogs.Input(U("标题输入"), U("提示"), U("默认")), QString(255, QLatin1Char('a')));

  answer(true, [](QLineEdit* edit) {
    // 字 takes two bytes in the code page. 127 of them make 254 bytes, and one more would make 256,
    // over the limit of 255, so the rest of the 200 is refused and no character is cut in half.
    for (int i = 0; i < 200; ++i) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, U("字"), Qt::NoModifier);
  });
  EXPECT_EQ(dialogs.Input(U("标题输入"), U("提示"), QString()), QString(127, QChar(0x5B57)));

  // The typed text is given up on Cancel, and the default comes back with its blanks untouched.
  answer(false, [](QLineEdit* edit) { QTest::keyClicks(edit, "typed"); });
  EXPECT_EQ(dialogs.Input(U("标题输入"), U("提示"), U(" 默认 ")), U(" 默认 "));
}

// ------------------------------------------------------------- the real file boxes

TEST(FileBoxTest, SaveProposesTheFileAndOpenCancelsToNothing) {
  QTemporaryDir folder;
  TQtDialogs dialogs;
  const QString filter = U("收藏文件 (*.json);;所有文件 (*)");
  // The box blocks the call further down, so its checks are queued here and run in its event loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), U("导出全部收藏…"));
    EXPECT_EQ(box->selectedFiles(), QStringList{folder.filePath(U("收藏.json"))});
    EXPECT_EQ(box->selectedNameFilter(), U("收藏文件 (*.json)"));
    // A name typed without an extension gets ".json".
    box->selectFile(QStringLiteral("mine"));
    // accept is protected in QFileDialog; calling it by name through the meta-object gets around
    // that and has the effect of the save button.
    QMetaObject::invokeMethod(box, "accept");
  });
  EXPECT_EQ(dialogs.SaveFileName(U("导出全部收藏…"), folder.filePath(U("收藏.json")), filter),
            folder.filePath(QStringLiteral("mine.json")));

  QTimer::singleShot(0, [] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(qobject_cast<QFileDialog*>(box), nullptr);
    // Closing the box counts as Cancel and must give an empty name.
    box->close();
  });
  EXPECT_EQ(dialogs.OpenFileName(U("导入收藏…"), folder.path(), filter), QString());
}


// ------------------------------------------------------------- the library under a changing file

// A favourites file can carry a record whose fields held the byte 0x01 (kept
// byte for byte on import): five fields where the window has four controls.
TEST_F(WindowTest, RecordWithMoreThanFourFieldsSaysSoOnLoadAndIsNeverOverwrittenSilently) {
  // Each \x01 is followed by a character that is no hex digit. A field that began with one, such
  // as a or 1, would be swallowed by the escape and change the byte.
  const std::string five = "\x01p(1+)\x01\x01test 1\x01more test\x01the note";
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::InsertGroup, {"A"}, true);
    store.AddSample("five", five, "1");
  }
  Open();
  Click(W().TBExpand);
  DoubleClickNode(Node("A", "five"));
  EXPECT_EQ(W().ERegEx->text(), U("p(1+)"));
  EXPECT_EQ(MemoText(W().SMemo), U("test 1"));
  // The fourth field is shown as the note; the fifth has no control and is what the notice is
  // about.
  EXPECT_EQ(MemoText(W().MMemo), U("more test"));
  ASSERT_EQ(Boxes().calls.size(), 1u);
  EXPECT_EQ(Boxes().calls[0].kind, U("notice"));
  EXPECT_TRUE(Boxes().calls[0].text.contains(U("这条收藏有 5 项内容"))) << Boxes().calls[0].text.toStdString();
  EXPECT_TRUE(Boxes().calls[0].text.contains(U("第 5 项起的 1 项共 8 字节（“the note”）")))
      << Boxes().calls[0].text.toStdString();

  // 收藏 over it asks with exactly what would be lost; No keeps the record.
  Boxes().calls.clear();
  Boxes().answers = {true, false};
  // Keeps the proposed title, so the save runs into the very record it was loaded from.
  Boxes().inputs = {std::nullopt};
  Click(W().TBSave);
  ASSERT_EQ(Boxes().calls.size(), 3u);
  const QString question = Boxes().calls[2].text;
  EXPECT_TRUE(question.startsWith(U("已经有了这个名称的收藏,覆盖它吗?"))) << question.toStdString();
  EXPECT_TRUE(question.contains(U("“the note”"))) << question.toStdString();
  EXPECT_TRUE(question.contains(U("覆盖后这些内容将丢失"))) << question.toStdString();
  // Compared as bytes: after No all five fields are still there.
  EXPECT_EQ(Database().Rows("SELECT disp FROM sample"), std::vector<std::string>{five});

  // Yes overwrites, as agreed.
  Boxes().answers = {true, true};
  Boxes().inputs = {std::nullopt};
  Click(W().TBSave);
  // The new record has the four fields of the window. The fifth is gone, as the question said it
  // would be.
  EXPECT_EQ(Database().Rows("SELECT disp FROM sample"), std::vector<std::string>{"\x01p(1+)\x01\x01test 1\x01more test"});
}

// The tree holds titles; a sample another window deleted meanwhile is found
// gone when it is shown, said so, and the tree is read again.
TEST_F(WindowTest, SampleDeletedByAnotherWindowIsFoundGoneWhenShown) {
  SeedLibrary();
  Open();
  Click(W().TBExpand);
  // Done over a separate connection, so the window hears nothing of it; id 3 is 日期 in the seeded
  // library.
  Database().Exec("DELETE FROM sample WHERE id = 3");
  ClickNode(Node("常用", "日期"));
  ASSERT_EQ(Boxes().calls.size(), 1u);
  EXPECT_EQ(Boxes().calls[0].kind, U("notice"));
  EXPECT_TRUE(Boxes().calls[0].text.contains(U("收藏“日期”已不在收藏夹中"))) << Boxes().calls[0].text.toStdString();
  EXPECT_EQ(TreeTexts(), QStringList({"常用", "  邮箱", "  留白标题", "空类", "其他", "  网址"}));
}

// A damaged library opens read-only: the commands that write are grey and
// refuse, and the file is never written.
TEST_F(WindowTest, DamagedLibraryIsShownReadOnlyAndNeverWritten) {
  SeedLibrary();
  // The page where the table's tree begins. Damaging exactly this page leaves the file header and
  // the category table readable, so the library can still be opened and partly shown.
  const std::vector<std::string> roots = Database().Rows("SELECT rootpage FROM sqlite_master WHERE name = 'sample'");
  ASSERT_EQ(roots.size(), 1u);
  {
    QFile file("reg.mdb");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Pages are counted from 1, so page n starts at (n - 1) * 4096; a root page of 3, for example,
    // begins at byte 8192. This relies on SQLite's default page size of 4096.
    file.seek((std::stoll(roots[0]) - 1) * 4096);
    file.write(QByteArray(4096, '\xEE'));
  }
  // Taken after the damage and before the window opens, as the state that must still be there at
  // the end.
  const QByteArray damaged = [] {
    QFile file("reg.mdb");
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }();
  Open();
  ASSERT_EQ(Boxes().Of("error").size(), 1u);
  EXPECT_TRUE(Boxes().Of("error")[0].text.contains(U("已损坏，现以只读方式打开"))) << Boxes().Of("error")[0].text.toStdString();
  // The engine's own English wording must not reach the user.
  EXPECT_FALSE(Boxes().Of("error")[0].text.contains(U("malformed")));
  for (QWidget* command : std::initializer_list<QWidget*>{W().TBNewGroup, W().TBDel, W().TBSave}) {
    EXPECT_FALSE(command->isEnabled()) << command->objectName().toStdString();
    EXPECT_TRUE(command->toolTip().contains(U("已损坏")));
  }
  // The commands refuse also when reached another way; 测试 leaves them grey.
  Boxes().calls.clear();
  Type(W().ERegEx, U("x"));
  // The end of a run enables the controls it had locked; those that write to the library must not
  // be among them here.
  Test();
  EXPECT_FALSE(W().TBSave->isEnabled());
  Select("常用");
  // Called directly with the button as sender, because a disabled button takes no click. The
  // refusal must lie in the command itself and not only in the grey button.
  W().TBDoSQL(W().TBNewGroup);
  W().TBDoSQL(W().TBSave);
  W().TBDoSQL(W().TBDel);
  ASSERT_EQ(Boxes().calls.size(), 3u);
  for (const auto& call : Boxes().calls) {
    EXPECT_EQ(call.kind, U("notice"));
    EXPECT_TRUE(call.text.contains(U("已损坏")));
  }
  EXPECT_FALSE(ChooseFromTreeMenu(nullptr, "导入收藏…"));
  // Closes the window before the comparison, so that a write on closing would be found as well.
  window_.reset();
  QFile file("reg.mdb");
  file.open(QIODevice::ReadOnly);
  EXPECT_EQ(file.readAll(), damaged);
  EXPECT_FALSE(QFile::exists("reg.mdb-journal"));
}

}  // namespace

// The platform has to be chosen before QApplication is created, because Qt reads the variable
// there. Google Test comes first as well and removes its own options from the arguments, so Qt
// sees only the rest.
int main(int argc, char** argv) {
  // Never assume a display, also when the tests are only listed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // Reported and not fatal, since most tests do without it. Those that check button texts such as
  // 确定 and 取消 depend on the translation, and this line then explains their failures.
  if (!LoadToolkitTranslation()) std::fprintf(stderr, "the toolkit's Chinese translation is not installed\n");
  return RUN_ALL_TESTS();
}
