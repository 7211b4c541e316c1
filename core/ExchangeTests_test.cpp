// Tests of favourites in the favourites file (version 2) and through export
// and import of the store.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/Messages.h"
#include "core/Exchange.h"
#include "core/LibraryExchange.h"
#include "core/RecordText.h"
#include "favourites/CLS_ADO.h"
#include "favourites/testing/TempLibrary.h"

namespace {

// Initialised before the first test runs, since the tests compare English message texts. LC_ALL is
// set first so that UseLocale() finds it, and the 1 replaces a value the environment already has.
const bool kEnglish = [] {
  setenv("LC_ALL", "C", 1);
  messages::UseLocale();
  return true;
}();

// Holds NUL and the record separator 0x01 too. The counter is an int because a char could never
// reach 256.
std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// Two samples made with the same title and pattern have the same record, which is what import
// compares to find a sample already stored.
ExchangeSample Sample(const std::string& title, const std::string& pattern, SampleTests tests = {}) {
  ExchangeSample sample{title, BuildRecordText(1, {pattern, "preCaseLess", "a1\r\nb2", "note"})};
  sample.tests = std::move(tests);
  return sample;
}

// Group names stay plain because reading refuses others, such as "a b"; their values and the other
// texts carry the odd bytes.
SampleTests EveryByteTests() {
  const std::string all = AllBytes();
  return {{{"plain", {}}, {all, {{"0", all}, {"name_1", "x"}}}}, {all, ""}, ExpectedOutput{all, all, true, all}};
}

TEST(ExchangeTests, AFileWithTestsIsVersion2AndOneWithoutStaysVersion1) {
  ExchangeLibrary library;
  library.categories.push_back({"c", {Sample("t", "\\d")}});
  const std::string plain = WriteExchange(library);
  EXPECT_NE(plain.find("\"version\": 1,"), std::string::npos);
  // The field name "testText" does not match here, as the search is case-sensitive.
  EXPECT_EQ(plain.find("tests"), std::string::npos);

  // One sample with tests is enough to raise the whole file to version 2; the first sample still
  // has none.
  library.categories[0].samples.push_back(
      Sample("u", "(\\d)", {{{"a1", {}}, {"b2", {{"1", "2"}}}}, {"x"}, ExpectedOutput{"a#\r\nb#\r\n", "#", false, "1"}}));
  const std::string withTests = WriteExchange(library);
  EXPECT_NE(withTests.find("\"version\": 2,"), std::string::npos);
  // A case without groups is a bare string, one with groups an object. In the raw string \r\n is
  // backslash and letter, as JSON escapes it. The false in ExpectedOutput shows up as a null
  // stepGroup.
  EXPECT_NE(withTests.find(R"("tests": {
            "match": [
              "a1",
              {
                "line": "b2",
                "groups": {
                  "1": "2"
                }
              }
            ],
            "noMatch": [
              "x"
            ],
            "output": "a#\r\nb#\r\n",
            "template": "#",
            "stepGroup": null
          })"),
            std::string::npos)
      << withTests;
  EXPECT_EQ(ReadExchange(withTests).categories, library.categories);
}

TEST(ExchangeTests, EveryByteOfEveryTextComesBack) {
  ExchangeLibrary library;
  library.categories.push_back({"c", {Sample("t", "p", EveryByteTests())}});
  // Just the categories are compared: reading also sets escapedFields, which the library built
  // here leaves at 0.
  EXPECT_EQ(ReadExchange(WriteExchange(library)).categories, library.categories);
  EXPECT_EQ(DecodeTests(EncodeTests(EveryByteTests())), EveryByteTests());
  // A case of each single byte on its own, too.
  SampleTests single;
  // Inside AllBytes a lead byte may pair with the byte after it, as 0x81 does with 0x82; alone it
  // forms no character and takes the escaped form.
  for (int b = 0; b < 256; ++b) single.noMatch.emplace_back(1, static_cast<char>(b));
  EXPECT_EQ(DecodeTests(EncodeTests(single)), single);
}

TEST(ExchangeTests, ReadsWhatAPersonWritesAndRefusesFaultsByPlace) {
  // The tests value is spliced in as raw JSON, so a case can hold faults that WriteExchange would
  // not produce.
  const auto file = [](const std::string& version, const std::string& tests) {
    return R"({"format": "quorvel-favourites", "version": )" + version +
           R"(, "categories": [{"name": "c", "samples": [
             {"title": "t", "pattern": "p", "options": [], "testText": "", "note": "", "tests": )" +
           tests + "}]}]}";
  };
  // Lists left out are empty; output null is none.
  EXPECT_EQ(ReadExchange(file("2", R"({"noMatch": ["x"], "output": null})")).categories[0].samples[0].tests,
            (SampleTests{{}, {"x"}, std::nullopt}));
  // Version 1 has no tests: the field is ignored there, as any unknown field.
  EXPECT_TRUE(ReadExchange(file("1", R"({"match": ["x"]})")).categories[0].samples[0].tests.Empty());
  // The JSON text \\q decodes to \q, so that case passes the JSON parser and fails in the escaped
  // form itself.
  struct Case {
    std::string tests, message;
  } cases[] = {
      {R"(["x"])", "categories[0].samples[0].tests: expected an object, found an array"},
      {R"({"match": "x"})", "categories[0].samples[0].tests.match: expected an array, found a string"},
      {R"({"match": [1]})", "categories[0].samples[0].tests.match[0]: expected a string or {\"escaped\": \"...\"}"},
      {R"({"match": [{"line": "x", "groups": {"a b": "x"}}]})",
       "categories[0].samples[0].tests.match[0].groups: \"a b\" is no group"},
      {R"({"noMatch": [{"escaped": "\\q"}]})", "categories[0].samples[0].tests.noMatch[0]: bad escape"},
      {R"({"output": 3})", "categories[0].samples[0].tests.output: expected a string"},
  };
  for (const Case& c : cases) {
    try {
      ReadExchange(file("2", c.tests));
      ADD_FAILURE() << "accepted " << c.tests;
    } catch (const ExchangeError& error) {
      // rfind with position 0 gives 0 exactly when the message starts with the expected text; what
      // follows it is left open.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

// Each test gets its own fixture object and so its own dir, which outlives the stores opened in
// the test body.
class LibraryTestsTest : public testing::Test {
 protected:
  testsupport::TempLibrary dir{"quorvel-exchange-tests"};
};

TEST_F(LibraryTestsTest, ExportAndImportCarryTheTests) {
  ExchangeLibrary library;
  library.categories.push_back({"c", {Sample("with", "p", EveryByteTests()), Sample("without", "q")}});
  auto first = dir.Open("first.mdb");
  ImportLibrary(*first, library);
  EXPECT_EQ(ReadLibrary(*first).categories, library.categories);
  // Through the file into another library.
  auto second = dir.Open("second.mdb");
  // The whole route: store to library, to file text, back to a library and into an empty store.
  ImportLibrary(*second, ReadExchange(WriteExchange(ReadLibrary(*first))));
  EXPECT_EQ(ReadLibrary(*second).categories, library.categories);
  EXPECT_EQ(ReadCategoryByName(*second, "c").categories, library.categories);
}

TEST_F(LibraryTestsTest, ImportMergesTheCasesOfASampleThatIsThereAlready) {
  auto store = dir.Open();
  ExchangeLibrary stored;
  stored.categories.push_back({"c", {Sample("a", "p", {{{"1", {}}}, {}, std::nullopt}), Sample("b", "q")}});
  ImportLibrary(*store, stored);

  ExchangeLibrary file;
  file.categories.push_back({"c",
                             {Sample("a", "p", {{{"1", {}}, {"2", {}}}, {"x"}, ExpectedOutput{"o\r\n", "", false, "1"}}),
                              Sample("b", "q", {{}, {"y"}, std::nullopt}), Sample("c", "r")}});
  // "a" and "b" are held under the same title and record, so they count as skipped although both
  // gain cases; "c" is new and is added.
  const ImportSummary summary = ImportLibrary(*store, file);
  EXPECT_EQ(summary.samplesAdded, 1u);
  EXPECT_EQ(summary.skipped, 2u);
  EXPECT_EQ(summary.testsMerged, 2u);
  // A copy, because the library returned by ReadLibrary is gone after this statement and a
  // reference would dangle.
  const auto samples = ReadLibrary(*store).categories[0].samples;
  ASSERT_EQ(samples.size(), 3u);
  // The case "1", in both the store and the file, is kept once.
  EXPECT_EQ(samples[0].tests, (SampleTests{{{"1", {}}, {"2", {}}}, {"x"}, ExpectedOutput{"o\r\n", "", false, "1"}}));
  EXPECT_EQ(samples[1].tests, (SampleTests{{}, {"y"}, std::nullopt}));
  // Again: nothing new.
  EXPECT_EQ(ImportLibrary(*store, file).testsMerged, 0u);
}

TEST_F(LibraryTestsTest, TestsThatCannotBeReadAreAnErrorNamingTheSample) {
  auto store = dir.Open();
  ExchangeLibrary library;
  library.categories.push_back({"c", {Sample("broken", "p", {{}, {"x"}, std::nullopt})}});
  ImportLibrary(*store, library);
  store->RunSQL(0, TStatement::SelectAllSampleTests, {}, false);
  const std::string id = store->FieldText("sampleid");
  // Saved by direct SQL because WriteSampleTests would encode valid JSON. The id was copied out
  // first, since this statement uses the same slot 0.
  store->RunSQL(0, TStatement::SaveSampleTests, {id, "{not json"}, true);
  try {
    ReadLibrary(*store);
    ADD_FAILURE() << "read";
  } catch (const QuorvelError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("The tests of the favourite \"broken\" cannot be read", 0), 0u)
        << error.what();
  }
  // ReadAllTests catches the fault per entry, so it returns the sample with an error text instead
  // of throwing.
  const auto all = ReadAllTests(*store);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].error.empty());

  // A listing reads past them; a test run gets the reason with the sample,
  // also of one category, and the samples beside it as they are.
  ExchangeLibrary more;
  more.categories.push_back({"c", {Sample("fine", "q", {{}, {"y"}, std::nullopt})}});
  // This import succeeds despite the broken tests: stored tests are decoded just for a held sample
  // whose file entry brings tests, and "fine" is not held yet.
  ImportLibrary(*store, more);
  for (const TestsReading reading : {TestsReading::Skip, TestsReading::Report}) {
    SCOPED_TRACE(static_cast<int>(reading));
    for (const ExchangeLibrary& read : {ReadLibrary(*store, reading), ReadCategoryByName(*store, "c", reading)}) {
      ASSERT_EQ(read.categories.size(), 1u);
      const auto& samples = read.categories[0].samples;
      ASSERT_EQ(samples.size(), 2u);
      EXPECT_TRUE(samples[0].tests.Empty());
      // Both sides are bools: the reason must be there under Report and absent under Skip, where
      // no tests text is fetched at all.
      EXPECT_EQ(samples[0].testsError.rfind("cannot be read: line 1, column 3", 0) == 0, reading == TestsReading::Report)
          << samples[0].testsError;
      // Skip leaves out readable tests as well, so "fine" has its case under Report alone.
      EXPECT_EQ(samples[1].tests.Empty(), reading == TestsReading::Skip);
      EXPECT_TRUE(samples[1].testsError.empty());
    }
  }
}

}  // namespace
