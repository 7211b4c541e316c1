#include "core/LibraryExchange.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codepage/CodePage.h"
#include "core/RecordText.h"
#include "favourites/CLS_ADO.h"
#include "favourites/testing/TempLibrary.h"

namespace {

namespace fs = std::filesystem;
using S = TStatement;

std::string G(const char* utf8) { return codepage::FromUtf8(utf8); }

std::string Record(const std::string& pattern, const std::string& test = "", const std::string& note = "") {
  return BuildRecordText(1, {pattern, "", test, note});
}

// The file's tables exactly as stored, read over a connection of its own.
std::vector<std::string> Rows(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) ADD_FAILURE() << "cannot open " << file;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      row += '|' + std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

void Exec(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) ADD_FAILURE() << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

class LibraryExchangeTest : public testing::Test {
 protected:
  std::unique_ptr<TADO> Open(const char* name) { return dir.Open(name); }
  static std::string AddCategory(TADO& store, const std::string& name) {
    store.RunSQL(0, S::InsertGroup, {name}, true);
    return store.LastInsertId();
  }
  // Every sample as category name|title|record, in tree order.
  static std::vector<std::string> Contents(TADO& store) {
    std::vector<std::string> rows;
    for (const ExchangeCategory& c : ReadLibrary(store).categories) {
      if (c.samples.empty()) rows.push_back(c.name + "|");
      for (const ExchangeSample& s : c.samples) rows.push_back(c.name + "|" + s.title + "|" + s.record);
    }
    return rows;
  }

  testsupport::TempLibrary dir{"quorvel-exchange"};
};

// Export then import into an empty library gives the same tables, byte for
// byte, with categories and samples in the same order: also categories of
// one name. A title used twice (an outside edit) comes back unique.
TEST_F(LibraryExchangeTest, ExportThenImportIntoAnEmptyLibraryGivesTheSameTables) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  {
    auto store = Open("from.mdb");
    const std::string first = AddCategory(*store, G("常用"));
    const std::string empty = AddCategory(*store, "empty");
    const std::string twin = AddCategory(*store, G("常用"));
    const std::string odd = AddCategory(*store, all);
    (void)empty;
    store->AddSample(all.substr(1, 255), Record(all, all, all), first);
    store->AddSample("\x01" "crlf", BuildRecordText(1, {"a\r\n", "preCaseLess", "\r\n", "\"'"}), first);
    store->AddSample("sql", Record("'; DROP TABLE sample; --", "SELECT 1", ""), twin);
    store->AddSample("sql", Record("same title, other category"), odd);
    store->AddSample("", "", odd);
    store->AddSample("five", "\x01p\x01o\x01t\x01\x01n", odd);
  }
  auto from = Open("from.mdb");
  std::size_t escaped = 0;
  const std::string file = WriteExchange(ReadLibrary(*from), &escaped);
  EXPECT_GT(escaped, 0u);

  auto to = Open("to.mdb");
  const ImportSummary summary = ImportLibrary(*to, ReadExchange(file));
  EXPECT_EQ(summary.categoriesAdded, 4u);
  EXPECT_EQ(summary.samplesAdded, 6u);
  EXPECT_EQ(summary.skipped, 0u);
  EXPECT_EQ(summary.renamed, 1u);
  EXPECT_EQ(summary.escapedFields, escaped);
  const char* groups = "SELECT id, title FROM groups ORDER BY id";
  EXPECT_EQ(Rows(dir.folder() / "to.mdb", groups), Rows(dir.folder() / "from.mdb", groups));
  const char* samples = "SELECT id, title, disp, groupid FROM sample ORDER BY id";
  std::vector<std::string> expected = Rows(dir.folder() / "from.mdb", samples);
  ASSERT_EQ(expected.size(), 6u);
  expected[3] = "|4|sql" + G("（导入）") + "|" + Record("same title, other category") + "|4";
  EXPECT_EQ(Rows(dir.folder() / "to.mdb", samples), expected);
}

TEST_F(LibraryExchangeTest, ImportAddsWithoutChangingWhatIsStored) {
  auto store = Open("reg.mdb");
  const std::string common = AddCategory(*store, G("常用"));
  AddCategory(*store, G("常用"));  // a second of the same name: never chosen
  const std::string other = AddCategory(*store, G("其他"));
  store->AddSample(G("邮箱"), Record("\\w+@\\w+"), common);
  store->AddSample(G("日期"), Record("\\d+"), common);
  store->AddSample(G("网址"), Record("https?://"), other);
  store->AddSample(G("日期（导入）"), Record("taken"), other);
  const std::vector<std::string> before = Rows(dir.file(), "SELECT * FROM sample ORDER BY id");

  ExchangeLibrary file;
  file.categories.push_back({G("常用"),
                             {{G("邮箱"), Record("\\w+@\\w+")},   // identical: skipped
                              {G("日期"), Record("\\d{4}")},      // title taken: （导入） is too, so （导入2）
                              {G("新的"), Record("new")},         // added
                              {G("网址"), Record("https?://")}}});  // same as in 其他: added renamed
  file.categories.push_back({G("常用 "), {}});                     // not the same name: created
  file.categories.push_back({G("新类"), {{G("邮箱"), Record("other")}, {G("邮箱"), Record("other 2")}}});
  file.escapedFields = 3;

  const ImportSummary summary = ImportLibrary(*store, file);
  EXPECT_EQ(summary.categoriesAdded, 2u);
  EXPECT_EQ(summary.samplesAdded, 5u);
  EXPECT_EQ(summary.skipped, 1u);
  EXPECT_EQ(summary.renamed, 4u);
  EXPECT_EQ(summary.escapedFields, 3u);

  // The stored rows are untouched, the new ones follow them.
  const std::vector<std::string> after = Rows(dir.file(), "SELECT * FROM sample ORDER BY id");
  ASSERT_EQ(after.size(), before.size() + 5);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 4), before);
  EXPECT_EQ(Contents(*store),
            (std::vector<std::string>{
                G("常用|邮箱|") + Record("\\w+@\\w+"),
                G("常用|日期|") + Record("\\d+"),
                G("常用|日期（导入2）|") + Record("\\d{4}"),
                G("常用|新的|") + Record("new"),
                G("常用|网址（导入）|") + Record("https?://"),
                G("常用|"),
                G("其他|网址|") + Record("https?://"),
                G("其他|日期（导入）|") + Record("taken"),
                G("常用 |"),
                G("新类|邮箱（导入）|") + Record("other"),
                G("新类|邮箱（导入2）|") + Record("other 2"),
            }));

  // The same file again adds nothing but the categories that still have no
  // match: its samples are all there, some under their new titles.
  const ImportSummary again = ImportLibrary(*store, file);
  EXPECT_EQ(again.samplesAdded, 0u);
  EXPECT_EQ(again.skipped, 6u);
  EXPECT_EQ(again.categoriesAdded, 0u);
}

// A renamed title that would pass 255 bytes is cut short first, never inside
// a double-byte character, so that it fits with its suffix; the numbering
// stays unique, and the library goes out to a file and comes back.
TEST_F(LibraryExchangeTest, ARenamedTitleIsCutShortToFitTheTitleLimit) {
  auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  const std::string a = "a", zhong = G("中"), first = G("（导入）"), second = G("（导入2）");  // 8 and 9 bytes
  struct Case {
    const char* what;
    std::string title;   // stored, then twice in the file with other records
    std::string renamed;  // the start of the title kept with （导入）
    std::string renamed2;  // ... and with （导入2）
  };
  const Case cases[] = {
      {"247 bytes: fits with （导入）, not with （导入2）", times(a, 247), times(a, 247), times(a, 246)},
      {"255 bytes of ASCII", times(a, 255), times(a, 247), times(a, 246)},
      {"255 bytes, double-byte after one ASCII", a + times(zhong, 127), a + times(zhong, 123),
       a + times(zhong, 122)},  // 246 would cut a character in half
      {"254 bytes of double-byte", times(zhong, 127), times(zhong, 123), times(zhong, 123)},
      {"a trail byte in the ASCII range", times(a, 246) + "\x81\x40" + times("b", 7), times(a, 246), times(a, 246)},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = Open(("case" + std::to_string(++number) + ".mdb").c_str());
    store->AddSample(c.title, Record("stored"), AddCategory(*store, "c"));
    ExchangeLibrary file;
    file.categories.push_back({"c", {{c.title, Record("one")}, {c.title, Record("two")}}});

    EXPECT_EQ(ImportLibrary(*store, file).renamed, 2u);
    EXPECT_EQ(Contents(*store), (std::vector<std::string>{"c|" + c.title + "|" + Record("stored"),
                                                          "c|" + c.renamed + first + "|" + Record("one"),
                                                          "c|" + c.renamed2 + second + "|" + Record("two")}));
    const ExchangeLibrary exported = ReadExchange(WriteExchange(ReadLibrary(*store)));
    EXPECT_EQ(ImportLibrary(*store, exported).samplesAdded, 0u);
    EXPECT_EQ(ImportLibrary(*store, file).samplesAdded, 0u);
  }
}

// Every title of the library after an import, in tree order.
std::vector<std::string> Titles(TADO& store) {
  std::vector<std::string> titles;
  for (const ExchangeCategory& c : ReadLibrary(store).categories) {
    for (const ExchangeSample& s : c.samples) titles.push_back(s.title);
  }
  return titles;
}

// Small libraries and files that broke the merge rules: the titles after the
// first import are unique and as listed; the second import of the same file
// adds nothing, and neither does an import of the library's own export.
TEST_F(LibraryExchangeTest, TitlesStayUniqueAndASecondImportAddsNothing) {
  const std::string x = G("X"), imported = G("（导入）"), imported2 = G("（导入2）"), imported3 = G("（导入3）");
  const std::string longTitle(255, 'a');
  struct Case {
    const char* what;
    std::vector<ExchangeCategory> stored;
    std::vector<ExchangeCategory> file;
    std::vector<std::string> titles;  // every title after the first import, in tree order
    std::size_t categories;           // categories after the first import
  };
  const std::vector<Case> cases = {
      {"two categories of one name in the file", {},
       {{"K", {{"a", Record("1")}}}, {"K", {{"b", Record("2")}}}}, {"a", "b"}, 2},
      {"two categories of one name in both", {{"K", {{"a", Record("1")}}}, {"K", {{"b", Record("2")}}}},
       {{"K", {{"a", Record("1")}}}, {"K", {{"b", Record("2")}, {"c", Record("3")}}}}, {"a", "b", "c"}, 2},
      {"the library holds X; the file X and X（导入）", {{"K", {{x, Record("1")}}}},
       {{"K", {{x, Record("2")}, {x + imported, Record("3")}}}}, {x, x + imported2, x + imported}, 1},
      {"the file holds X（导入） before X", {{"K", {{x, Record("1")}}}},
       {{"K", {{x + imported, Record("3")}, {x, Record("2")}}}}, {x, x + imported, x + imported2}, 1},
      {"two samples titled X into an empty library", {},
       {{"K", {{x, Record("1")}}}, {"L", {{x, Record("2")}, {x, Record("3")}}}}, {x, x + imported, x + imported2}, 2},
      {"the same sample twice in the file", {}, {{"K", {{x, Record("1")}, {x, Record("1")}}}}, {x, x + imported}, 1},
      {"a title ending in a lone lead byte", {{"K", {{"t\xD6", Record("1")}}}},
       {{"K", {{"t\xD6", Record("2")}, {"t\xD6", Record("3")}}}}, {"t\xD6", "t" + imported, "t" + imported2}, 1},
      {"a title of one lone lead byte", {{"K", {{"\x81", Record("1")}}}}, {{"K", {{"\x81", Record("2")}}}},
       {"\x81", imported}, 1},
      {"long titles cut short", {{"K", {{longTitle, Record("1")}}}},
       {{"K", {{longTitle, Record("2")}, {longTitle, Record("3")}, {longTitle + "b", Record("4")},
               {longTitle + "b", Record("5")}}}},
       {longTitle, longTitle.substr(0, 247) + imported, longTitle.substr(0, 246) + imported2, longTitle + "b",
        longTitle.substr(0, 246) + imported3},
       1},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = Open(("unique" + std::to_string(++number) + ".mdb").c_str());
    for (const ExchangeCategory& category : c.stored) {
      const std::string id = AddCategory(*store, category.name);
      for (const ExchangeSample& sample : category.samples) store->AddSample(sample.title, sample.record, id);
    }
    ExchangeLibrary file;
    file.categories = c.file;
    ImportLibrary(*store, file);
    EXPECT_EQ(Titles(*store), c.titles);
    EXPECT_EQ(ReadLibrary(*store).categories.size(), c.categories);
    const std::vector<std::string> once = Contents(*store);

    const ImportSummary again = ImportLibrary(*store, file);
    EXPECT_EQ(again.samplesAdded + again.categoriesAdded, 0u);
    const ImportSummary own = ImportLibrary(*store, ReadExchange(WriteExchange(ReadLibrary(*store))));
    EXPECT_EQ(own.samplesAdded + own.categoriesAdded, 0u);
    EXPECT_EQ(Contents(*store), once);
  }
}

// 20,000 samples of one title: each gets its own number, and the import of
// the same file again skips every one (the renamed titles are recognised).
TEST_F(LibraryExchangeTest, ThousandsOfSamplesOfOneTitleAreNumberedInTurn) {
  auto store = Open("reg.mdb");
  store->AddSample("t", Record("stored"), AddCategory(*store, "c"));
  ExchangeLibrary file;
  file.categories.push_back({"c", {}});
  for (int i = 0; i < 20000; ++i) file.categories[0].samples.push_back({"t", Record(std::to_string(i))});
  const ImportSummary first = ImportLibrary(*store, file);
  EXPECT_EQ(first.renamed, 20000u);
  const std::vector<std::string> titles = Titles(*store);
  ASSERT_EQ(titles.size(), 20001u);
  EXPECT_EQ(titles[1], "t" + G("（导入）"));
  EXPECT_EQ(titles[2], "t" + G("（导入2）"));
  EXPECT_EQ(titles[20000], "t" + G("（导入20000）"));
  const ImportSummary again = ImportLibrary(*store, file);
  EXPECT_EQ(again.samplesAdded, 0u);
  EXPECT_EQ(again.skipped, 20000u);
}

// A stop asked for during the import rolls everything back.
TEST_F(LibraryExchangeTest, AStoppedImportAddsNothing) {
  auto store = Open("reg.mdb");
  store->AddSample("kept", Record("k"), AddCategory(*store, "a"));
  const auto samples = Rows(dir.file(), "SELECT * FROM sample");
  ExchangeLibrary file;
  file.categories.push_back({"new", {{"n", Record("n")}}});
  std::atomic<bool> stop{true};
  EXPECT_THROW(ImportLibrary(*store, file, &stop), ImportStopped);
  EXPECT_EQ(Rows(dir.file(), "SELECT * FROM groups").size(), 1u);
  EXPECT_EQ(Rows(dir.file(), "SELECT * FROM sample"), samples);
  stop = false;
  EXPECT_EQ(ImportLibrary(*store, file, &stop).samplesAdded, 1u);
}

// Samples whose category is gone are exported in a category named for the
// lost id, counted, and come back on import.
TEST_F(LibraryExchangeTest, SamplesOfALostCategoryAreExported) {
  auto store = Open("from.mdb");
  store->AddSample("home", Record("h"), AddCategory(*store, "a"));
  Exec(dir.folder() / "from.mdb",
       "INSERT INTO sample(title, disp, groupid) VALUES ('lost 1', 'r1', 7), ('lost 2', 'r2', 9), ('lost 3', 'r3', 7)");
  const ExchangeLibrary library = ReadLibrary(*store);
  EXPECT_EQ(library.orphanedSamples, 3u);
  const std::string lost = kLostCategoryPrefix;
  EXPECT_EQ(library.categories,
            (std::vector<ExchangeCategory>{{"a", {{"home", Record("h")}}},
                                           {lost + "7", {{"lost 1", "r1"}, {"lost 3", "r3"}}},
                                           {lost + "9", {{"lost 2", "r2"}}}}));
  auto to = Open("to.mdb");
  EXPECT_EQ(ImportLibrary(*to, ReadExchange(WriteExchange(library))).samplesAdded, 4u);
  EXPECT_EQ(ReadLibrary(*to).orphanedSamples, 0u);
}

TEST_F(LibraryExchangeTest, AFailedImportLeavesTheLibraryAsItWas) {
  auto store = Open("reg.mdb");
  store->AddSample("kept", Record("k"), AddCategory(*store, "a"));
  // The store refuses one sample, late in the file.
  Exec(dir.file(),
       "CREATE TRIGGER refuse BEFORE INSERT ON sample WHEN CAST(NEW.title AS TEXT) = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  const auto groups = Rows(dir.file(), "SELECT * FROM groups");
  const auto samples = Rows(dir.file(), "SELECT * FROM sample");

  ExchangeLibrary file;
  file.categories.push_back({"a", {{"new", Record("n")}}});
  file.categories.push_back({"b", {{"fine", Record("f")}, {"boom", Record("b")}}});
  try {
    ImportLibrary(*store, file);
    ADD_FAILURE() << "the import went through";
  } catch (const QuorvelError& error) {
    EXPECT_NE(std::string(error.what()).find("refused by the test"), std::string::npos) << error.what();
  }
  EXPECT_EQ(Rows(dir.file(), "SELECT * FROM groups"), groups);
  EXPECT_EQ(Rows(dir.file(), "SELECT * FROM sample"), samples);
  // The store goes on working.
  store->AddSample("after", Record("a"), "1");
}

TEST_F(LibraryExchangeTest, ExportsOneCategoryByIdOrByName) {
  auto store = Open("reg.mdb");
  const std::string a = AddCategory(*store, "a");
  const std::string b1 = AddCategory(*store, "b");
  const std::string b2 = AddCategory(*store, "b");
  store->AddSample("in a", Record("1"), a);
  store->AddSample("in b1", Record("2"), b1);
  store->AddSample("in b2", Record("3"), b2);

  const ExchangeLibrary byId = ReadCategoryById(*store, " " + b2 + " ");
  ASSERT_EQ(byId.categories.size(), 1u);
  EXPECT_EQ(byId.categories[0], (ExchangeCategory{"b", {{"in b2", Record("3")}}}));
  const ExchangeLibrary byName = ReadCategoryByName(*store, "b");
  ASSERT_EQ(byName.categories.size(), 1u);
  EXPECT_EQ(byName.categories[0], (ExchangeCategory{"b", {{"in b1", Record("2")}}}));

  EXPECT_THROW(ReadCategoryById(*store, "99"), QuorvelError);
  EXPECT_THROW(ReadCategoryByName(*store, "B"), QuorvelError);
}

}  // namespace
