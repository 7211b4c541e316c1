// The favourites tree after 新类, 收藏 and 删除: a command that changes the
// tree in place must leave exactly the tree a full reload shows. Two windows
// run the same commands on two copies of one library; before each command
// another program touches the second copy, which makes that window reload.
// After every command the two trees are compared node by node, and at the
// end both against a window that opens the file afresh.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <deque>
#include <memory>
#include <sstream>

#include "app/Dialogs.h"
#include "app/Main.h"
#include "core/RecordText.h"
#include "favourites/CLS_ADO.h"

namespace {

// Yes to every question, the queued texts to the input boxes.
class Answers : public TDialogs {
 public:
  std::deque<QString> inputs;
  std::vector<QString> errors;
  void Notice(const QString&) override {}
  bool Ask(const QString&, const QString&) override { return true; }
  QString Input(const QString&, const QString&, const QString& defaultText) override {
    if (inputs.empty()) return defaultText;
    const QString typed = inputs.front();
    inputs.pop_front();
    return typed;
  }
  void Error(const QString& text) override { errors.push_back(text); }
  QString OpenFileName(const QString&, const QString&, const QString&) override { return QString(); }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return QString(); }
};

void Exec(const QString& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.toLocal8Bit().constData(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The library as outside edits may leave it. Categories by id: 1 "common"
// stored with blanks and a tab around it, 3 "empty", 4 "other", 7 "last";
// category 8 does not exist yet (the next 新类 gets it) but a sample already
// names it, and so does one of a category 99 that never existed. "dup" is
// in categories 1 and 4 and among the orphans; "  gap  " and "gap" look
// alike but are different titles; one title is empty, one NULL, one a
// number; sample ids run against the order of the categories.
const char* const kFixture =
    "CREATE TABLE groups(id INTEGER PRIMARY KEY AUTOINCREMENT, title BLOB);"
    "CREATE TABLE sample(id INTEGER PRIMARY KEY AUTOINCREMENT, title BLOB, disp BLOB, groupid INTEGER);"
    "CREATE INDEX sample_groupid ON sample(groupid);"
    "INSERT INTO groups(id, title) VALUES (1, X'2020636F6D6D6F6E0920'), (3, 'empty'), (4, 'other'), (7, 'last');"
    "INSERT INTO sample(id, title, disp, groupid) VALUES"
    " (2, 'dup', X'0178', 4), (10, 'dup', X'0178', 1), (11, '  gap  ', X'0178', 1),"
    " (12, 'gap', X'0178', 7), (13, '', X'0178', 7), (14, NULL, X'0178', 7), (15, 42, X'0178', 4),"
    " (16, 'orphan', X'0178', 8), (17, 'dup', X'0178', 99), (3, 'early', X'0178', 7);";

// One node as the user sees and the commands use it.
std::string Describe(const QTreeWidget* tree, const QTreeWidgetItem* item) {
  const auto* node = static_cast<const TTreeNode*>(item);
  std::ostringstream out;
  const QImage icon = item->icon(0).pixmap(16, 16).toImage();
  const QByteArray pixels(reinterpret_cast<const char*>(icon.constBits()), icon.sizeInBytes());
  out << (item->parent() ? "  " : "") << item->text(0).toStdString() << " | data " << node->Data.str << " | stored ["
      << node->StoredTitle << "] | icon " << qHash(pixels) << " | flags " << item->flags().toInt()
      << (item->isExpanded() ? " | expanded" : "") << (item->isSelected() ? " | selected" : "")
      << (tree->currentItem() == item ? " | current" : "");
  return out.str();
}

std::vector<std::string> Snapshot(const QTreeWidget* tree) {
  std::vector<std::string> lines;
  for (int c = 0; c < tree->topLevelItemCount(); ++c) {
    const QTreeWidgetItem* category = tree->topLevelItem(c);
    lines.push_back(Describe(tree, category));
    for (int s = 0; s < category->childCount(); ++s) lines.push_back(Describe(tree, category->child(s)));
  }
  lines.push_back("scrolled to " + std::to_string(tree->verticalScrollBar()->value()));
  return lines;
}

struct Window {
  explicit Window(const QString& folder) : file(folder + QStringLiteral("/reg.mdb")) {
    QDir::setCurrent(folder);
    auto boxes = std::make_unique<Answers>();
    answers = boxes.get();
    window = std::make_unique<TFmMain>(std::move(boxes));
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  QTreeWidgetItem* Node(int category, int sample) const {
    QTreeWidgetItem* node = window->DBTree->topLevelItem(category);
    return sample < 0 ? node : node->child(sample);
  }
  QString file;
  Answers* answers = nullptr;
  std::unique_ptr<TFmMain> window;
};

struct Command {
  const char* what;
  QPushButton* TFmMain::*button;  // or the tool button below
  QToolButton* TFmMain::*toolButton;
  int category, sample;  // the node selected; sample -1: the category
  std::vector<QString> inputs;
};

TEST(TreeCommands, InPlaceTreeIsTheReloadedTree) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString previous = QDir::currentPath();
  const QString inPlaceFolder = root.filePath(QStringLiteral("in-place"));
  const QString reloadFolder = root.filePath(QStringLiteral("reload"));
  QDir().mkpath(inPlaceFolder);
  QDir().mkpath(reloadFolder);
  Exec(inPlaceFolder + QStringLiteral("/reg.mdb"), kFixture);
  ASSERT_TRUE(QFile::copy(inPlaceFolder + QStringLiteral("/reg.mdb"), reloadFolder + QStringLiteral("/reg.mdb")));
  {
    Window inPlace(inPlaceFolder);
    Window reload(reloadFolder);
    // Categories by id (1, 3, 4, 7), each one's samples by id.
    const std::vector<std::string> expectedTexts = {"common", "dup", "gap",   "empty", "other", "dup",
                                                    "42",     "last", "early", "gap", "",      ""};
    std::vector<std::string> texts;
    for (int c = 0; c < 4; ++c) {
      texts.push_back(inPlace.Node(c, -1)->text(0).toStdString());
      for (int s = 0; s < inPlace.Node(c, -1)->childCount(); ++s) texts.push_back(inPlace.Node(c, s)->text(0).toStdString());
    }
    EXPECT_EQ(texts, expectedTexts);
    ASSERT_EQ(Snapshot(inPlace.window->DBTree), Snapshot(reload.window->DBTree));

    const std::vector<Command> commands = {
        // The new category (id 8) shows the orphan that names it.
        {"新类 of a name with blanks", nullptr, &TFmMain::TBNewGroup, 0, -1, {QStringLiteral(" my\tlist ")}},
        // "dup" leaves categories 1 and 4 (and the orphans); the new one
        // goes last into 7, the category of the selected sample.
        {"收藏 over a title stored in other categories", &TFmMain::TBSave, nullptr, 3, 1, {QStringLiteral("dup")}},
        // "  gap  " moves from category 1 into 3; "gap" stays.
        {"收藏 of a title with blanks into a category", &TFmMain::TBSave, nullptr, 1, -1, {QStringLiteral("  gap  ")}},
        {"收藏 of a new title beside a sample", &TFmMain::TBSave, nullptr, 2, 0, {QStringLiteral("新的")}},
        {"删除 of a title with blanks", nullptr, &TFmMain::TBDel, 1, 0, {}},
        // The empty title goes, the NULL one stays.
        {"删除 of the empty title", nullptr, &TFmMain::TBDel, 3, 2, {}},
        {"删除 of a category with samples", nullptr, &TFmMain::TBDel, 2, -1, {}},
        {"删除 of an empty category", nullptr, &TFmMain::TBDel, 1, -1, {}},
        {"新类 of a name that exists", nullptr, &TFmMain::TBNewGroup, 0, -1, {QStringLiteral("last")}},
    };
    int touches = 0;
    for (const Command& command : commands) {
      SCOPED_TRACE(command.what);
      QTreeWidgetItem* firstInPlace = inPlace.Node(0, -1);
      for (Window* w : {&inPlace, &reload}) {
        QDir::setCurrent(QFileInfo(w->file).path());
        // What the user did before: a label edited in place, categories
        // opened, a node selected.
        QTreeWidget* tree = w->window->DBTree;
        tree->topLevelItem(tree->topLevelItemCount() - 1)->setText(0, QStringLiteral("edited"));
        tree->expandAll();
        tree->setCurrentItem(w->Node(command.category, command.sample));
        w->window->ERegEx->setText(QStringLiteral("\\d+"));
        w->answers->inputs.assign(command.inputs.begin(), command.inputs.end());
        if (w == &reload) {
          const std::string touch = "PRAGMA user_version = " + std::to_string(++touches);
          Exec(w->file, touch.c_str());
        }
        if (command.button) {
          (w->window.get()->*command.button)->click();
        } else {
          (w->window.get()->*command.toolButton)->click();
        }
        EXPECT_TRUE(w->answers->errors.empty()) << w->answers->errors.front().toStdString();
      }
      const std::vector<std::string> shown = Snapshot(inPlace.window->DBTree);
      EXPECT_EQ(shown, Snapshot(reload.window->DBTree));
      EXPECT_EQ(inPlace.Node(0, -1), firstInPlace) << "the window changed its tree in place";
    }
    // And what a window opening the file afresh shows.
    Window fresh(inPlaceFolder);
    fresh.window->DBTree->setCurrentItem(nullptr);
    fresh.window->DBTree->clearSelection();
    inPlace.window->DBTree->setCurrentItem(nullptr);
    EXPECT_EQ(Snapshot(inPlace.window->DBTree), Snapshot(fresh.window->DBTree));
  }
  QDir::setCurrent(previous);
}

}  // namespace
