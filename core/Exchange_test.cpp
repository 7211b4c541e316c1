/*
 * Checks the favourites file format from both sides: libraries built in memory are written and
 * read back for comparison, and hand-made JSON texts are either accepted or refused with an
 * expected message. Expected texts are typed as UTF-8 and converted to code page 936 before they
 * meet the in-memory form. The refusal tests are tables of a file and its message, run through
 * ReadExchange, where a text that is accepted counts as a failure. The message language is shared
 * by the whole process, so the test that switches it to Chinese has to switch it back before it
 * ends.
 */
#include "core/Exchange.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codepage/CodePage.h"
#include "common/Messages.h"
#include "core/RecordText.h"

namespace {

// Turns a UTF-8 literal into the in-memory form: "中" is three bytes in the source and the two
// bytes D6 D0 afterwards. The parameter is a C string, so a text with a NUL byte has to be built
// another way.
std::string G(const char* utf8) { return codepage::FromUtf8(utf8); }

// Builds the usual four-field record. Records with another number of fields, or with text before
// the first separator, are spelled out by hand where a test needs them.
std::string Record(const std::string& pattern, const std::string& options, const std::string& test,
                   const std::string& note) {
  return BuildRecordText(1, {pattern, options, test, note});
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The bytes are in ascending order, so substr(1) drops the NUL and substr(2) drops the NUL and the
// separator 0x01; the cases below rely on that.
std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// An ExchangeError from the reader is not caught here, so a text that the writer makes and the
// reader refuses fails the calling test.
ExchangeLibrary RoundTrip(const ExchangeLibrary& library, std::size_t* escaped = nullptr) {
  return ReadExchange(WriteExchange(library, escaped));
}

TEST(ExchangeFormat, WritesReadableJsonWithTheFourFieldsApart) {
  ExchangeLibrary library;
  // The first sample has quotes, backslashes, a line break and two options; the second has empty
  // fields, whose options must become an empty array and not an array with one empty name. The
  // second category shows that one without samples is still written.
  library.categories.push_back(
      {G("常用"),
       {{G("日期"), Record("(\\d+)-(\\d+)", "preCaseLess,preMultiLine", "a 1-2\r\nb 3-4", G("日期 \"对\""))},
        {"empty", Record("x", "", "", "")}}});
  library.categories.push_back({G("空类"), {}});
  // Starts at a value the writer could not leave by chance, so the 0 expected below proves that
  // the counter was set.
  std::size_t escaped = 99;
  // Comparing the whole text fixes the order of the fields, the indentation, the LF line ends and
  // the final line break. The raw string needs its own delimiter because the pattern contains a
  // parenthesis followed by a quote, which would end a plain raw string.
  EXPECT_EQ(WriteExchange(library, &escaped),
            R"j({
  "format": "quorvel-favourites",
  "version": 1,
  "categories": [
    {
      "name": "常用",
      "samples": [
        {
          "title": "日期",
          "pattern": "(\\d+)-(\\d+)",
          "options": [
            "preCaseLess",
            "preMultiLine"
          ],
          "testText": "a 1-2\r\nb 3-4",
          "note": "日期 \"对\""
        },
        {
          "title": "empty",
          "pattern": "x",
          "options": [],
          "testText": "",
          "note": ""
        }
      ]
    },
    {
      "name": "空类",
      "samples": []
    }
  ]
}
)j");
  // Quotes, backslashes, CR LF and Chinese characters go through JSON's own escaping and do not
  // count as the escaped form.
  EXPECT_EQ(escaped, 0u);
}

TEST(ExchangeFormat, EscapesOnlyWhatPlainTextCannotCarry) {
  // Some literals below are split after \x01 because the next letter, b or f, is a hexadecimal
  // digit and would be taken into the escape.
  ExchangeLibrary library;
  // 0xD6 alone is half a character; 0x80 is the euro sign of code page 936.
  library.categories.push_back(
      {"a\x01" "b",
       {{"t\xD6", Record("\\x41 \\\\", "pre\x81", "\x80", G("中") + "\xD6")},
        {"r", "\x01only two\x01" "fields"}}});
  std::size_t escaped = 0;
  const std::string text = WriteExchange(library, &escaped);
  // Two escapings lie on top of each other: the byte 0x01 becomes the four characters \x01 in the
  // escaped form, and JSON then doubles the backslash.
  EXPECT_NE(text.find(R"("name": {
        "escaped": "a\\x01b"
      })"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("escaped": "t\\xD6")"), std::string::npos) << text;
  // A backslash in a plain text is just a character.
  EXPECT_NE(text.find(R"j("pattern": "\\x41 \\\\")j"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("escaped": "pre\\x81")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"testText\": \"€\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("escaped": "中\\xD6")"), std::string::npos) << text;
  // This record has two separators instead of four, so it cannot be split into the usual fields
  // and is written as one text. The expected piece stops before the closing brace, as what follows
  // does not matter here.
  EXPECT_NE(text.find(R"("record": {
            "escaped": "\\x01only two\\x01fields")"),
            std::string::npos)
      << text;
  EXPECT_EQ(escaped, 5u);  // name, title, options, note, record

  const ExchangeLibrary back = ReadExchange(text);
  EXPECT_EQ(back.categories, library.categories);
  // The reader counts the escaped texts by itself and must arrive at the writer's number.
  EXPECT_EQ(back.escapedFields, 5u);
}

TEST(ExchangeFormat, EveryTextComesBackByteForByte) {
  const std::string all = AllBytes();
  // Reversing puts different bytes side by side: 0x81 is followed by 0x82 in one text and by 0x80
  // in the other, so the decoder meets other pairs.
  std::string reversed(all.rbegin(), all.rend());
  const std::string title255(255, 'T');
  // 125 single bytes and 65 characters of two bytes make 125 + 130 = 255 bytes, so the title ends
  // exactly at the length with a whole character.
  const std::string chinese255 = std::string(125, 'x') + G(Repeat("标", 65).c_str());
  struct Case {
    const char* what;
    ExchangeSample sample;
  };
  // The fields are cut to suit the case: where 0x01 must stay out of a field, the text starts at
  // the third byte. Strings with a NUL are given an explicit length, since a plain literal would
  // end at it. The records with three, five or no separated fields, or with leading text, cannot
  // come from the Record helper and are written out.
  const std::vector<Case> cases = {
      {"every byte in every field", {all.substr(1), Record(all.substr(2), all, reversed, all.substr(2))}},
      {"every byte with 0x01 inside the fields", {"t", Record(all, all, reversed, all)}},
      {"CR LF and lone CR, LF", {"crlf", Record("a\r\n", "", "\r\n\r\n\n\r", "x\ry\nz")}},
      {"quotes and SQL", {"'; DROP TABLE sample; --", Record("\"q\" 'a'", "", "SELECT * FROM groups", "\"")}},
      {"empty fields", {"", Record("", "", "", "")}},
      {"empty options between names", {"o", Record("p", ",preCaseLess,,", "", "")}},
      {"255-byte titles", {title255, Record("p", "", "", "")}},
      {"a Chinese 255-byte title", {chinese255, Record("p", "", "", "")}},
      {"half a character at the end", {"\xB1", Record("\xB1", "", "\xD6\xD0\xD6", "")}},
      {"escape-like text", {"\\x01\\", Record("\\xZZ\\", "\\", "\\\\x41", "\\x")}},
      {"five fields", {"5", "\x01p\x01o\x01test\x01more\x01note"}},
      {"three fields", {"3", "\x01p\x01o\x01t"}},
      {"no separator", {"0", "plain"}},
      {"text before the first separator", {"b", "lead\x01p\x01o\x01t\x01n"}},
      {"the empty record", {"e", ""}},
      {"only separators", {"s", "\x01\x01\x01\x01\x01"}},
      {"NUL bytes", {std::string("\0t", 2), Record(std::string("\0", 1), "", std::string("a\0b", 3), "")}},
  };
  for (const Case& c : cases) {
    ExchangeLibrary library;
    // The category name carries the 256 bytes too. The second category has an empty name and holds
    // the sample twice, which shows that equal samples are kept apart and not merged.
    library.categories.push_back({all, {c.sample}});
    library.categories.push_back({"", {c.sample, c.sample}});
    EXPECT_EQ(RoundTrip(library).categories, library.categories) << c.what;
  }
}

// Random texts drawn from the bytes that matter (separator, backslash,
// lead and trail bytes, the euro byte, bytes that form no character) come
// back unchanged, however they are cut into fields.
TEST(ExchangeFormat, RandomTextsComeBackByteForByte) {
  const std::string alphabet = std::string("\x00\x01\\x4A1,\r\n \"\x7F\x80\x81\x40\xA3\xA8\xD6\xD0\xFE\xFF", 21);
  // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a failure
  // can be repeated. The order in which the arguments of Record draw from it is left to the
  // compiler, so two compilers may build different libraries.
  std::mt19937 random(20240601);
  // Lengths run from 0 to 11, so empty texts occur as well, and short ones often end in the middle
  // of a character.
  auto text = [&] {
    std::string t(random() % 12, ' ');
    for (char& c : t) c = alphabet[random() % alphabet.size()];
    return t;
  };
  ExchangeLibrary library;
  for (int c = 0; c < 20; ++c) {
    ExchangeCategory category{text(), {}};
    for (int s = 0; s < 50; ++s) {
      // About three samples in four get a record of four fields; the rest get a random text as the
      // whole record, with separators wherever they fall.
      category.samples.push_back({text(), random() % 4 ? Record(text(), text(), text(), text()) : text()});
    }
    library.categories.push_back(std::move(category));
  }
  EXPECT_EQ(RoundTrip(library).categories, library.categories);
}

TEST(ExchangeFormat, RefusesABadFileNamingThePlace) {
  // Ends just before the value of "categories", so a case adds that value and the closing brace.
  const std::string head = R"({"format": "quorvel-favourites", "version": 1, "categories": )";
  // Puts the given samples into one category, which is why the places below begin with
  // categories[0].samples[0].
  auto sample = [&](const std::string& fields) {
    return head + R"([{"name": "a", "samples": [)" + fields + "]}]}";
  };
  // A valid sample to stand before a bad one, so that the index in the place is seen to move to
  // samples[1].
  const std::string good = R"({"title": "t", "pattern": "p", "options": [], "testText": "", "note": ""})";
  struct Case {
    std::string file;
    std::string message;  // the start of the message
  };
  // Columns count bytes from 1 and name the byte where reading stopped. In the third case the
  // opening quote is column 12 and D6 is column 13; D6 starts a two-byte UTF-8 sequence that D0
  // cannot continue, so the message says column 14. "Bad escape at byte 1" counts from 0 instead:
  // in a\x4 the backslash is the second byte.
  const std::vector<Case> cases = {
      {"", "line 1, column 1: not a JSON file in UTF-8: the file ends before the JSON value is complete"},
      {"{\"format\": \n  \"quorvel-favourites\",}",
       "line 2, column 24: not a JSON file in UTF-8: a field name in double quotes is missing"},
      {"{\"format\": \"\xD6\xD0\"}", "line 1, column 14: not a JSON file in UTF-8: a string holds bytes that are not "
                                  "UTF-8; last read: '\"\\xD6"},
      {"{\"a\": tru}", "line 1, column 10: not a JSON file in UTF-8: a value that is not JSON (a value is a string in "
                        "double quotes, a number, true, false, null, an object or an array); last read: '"},
      // The text read is echoed escaped where it is not whole characters.
      {"{\"a\": 中x}", "line 1, column 7: not a JSON file in UTF-8: a value that is not JSON (a value is a string in "
                       "double quotes, a number, true, false, null, an object or an array); last read: '\"a\": \\xE4'"},
      {"[1]", "(top level): expected an object, found an array"},
      {R"({"version": 1})", "(top level): the field \"format\" is missing"},
      {R"({"format": "other", "version": 1, "categories": []})", "format: \"other\" is not \"quorvel-favourites\""},
      {R"({"format": 1})", "format: expected a string, found a number"},
      {R"({"format": "收藏😀"})", "format: \"" + G("收藏") + "\\u{1F600}\" is not"},
      {R"({"format": "收藏"})", "format: \"" + G("收藏") + "\" is not"},
      {R"({"format": "quorvel-favourites", "version": 3, "categories": []})",
       "version: the file has version 3, newer than this program reads (2)"},
      {R"({"format": "quorvel-favourites", "version": 0, "categories": []})", "version: 0 is not a version"},
      {R"({"format": "quorvel-favourites", "version": 1.5, "categories": []})",
       "version: expected a whole number, found a number"},
      {R"({"format": "quorvel-favourites", "version": "1", "categories": []})", "version: expected a whole number"},
      {R"({"format": "quorvel-favourites", "version": 1})", "(top level): the field \"categories\" is missing"},
      {head + "{}}", "categories: expected an array, found an object"},
      {head + R"([{"name": "a", "samples": []}, {"samples": []}]})", "categories[1]: the field \"name\" is missing"},
      {head + R"([{"name": null, "samples": []}]})", "categories[0].name: expected a string or {\"escaped\""},
      {head + R"([{"name": "a"}]})", "categories[0]: the field \"samples\" is missing"},
      {sample(good + "," + R"({"title": "t", "pattern": "p", "options": [], "testText": ""})"),
       "categories[0].samples[1]: the field \"note\" is missing"},
      {sample(R"({"title": 5, "pattern": "p", "options": [], "testText": "", "note": ""})"),
       "categories[0].samples[0].title: expected a string"},
      {sample(R"({"title": "t", "pattern": "p", "options": "preCaseLess", "testText": "", "note": ""})"),
       "categories[0].samples[0].options: expected an array, found a string"},
      {sample(R"({"title": "t", "pattern": "p", "options": ["a", true], "testText": "", "note": ""})"),
       "categories[0].samples[0].options[1]: expected a string"},
      {sample(R"({"title": "t", "pattern": "p", "options": ["a,b"], "testText": "", "note": ""})"),
       "categories[0].samples[0].options[0]: an option name cannot hold \",\""},
      {sample(R"({"title": "t", "pattern": "p😀", "options": [], "testText": "", "note": ""})"),
       "categories[0].samples[0].pattern: The character U+1F600 cannot be held by code page 936"},
      {sample(R"({"title": "t", "pattern": "p", "options": [], "testText": "a\u0001b", "note": ""})"),
       "categories[0].samples[0].testText: holds the byte 0x01"},
      {sample(R"({"title": "t", "pattern": "p", "options": [], "testText": "", "note": {"escaped": "\\x01"}})"),
       "categories[0].samples[0].note: holds the byte 0x01"},
      {sample(R"({"title": "t", "pattern": {"escaped": "a\\x4"}, "options": [], "testText": "", "note": ""})"),
       "categories[0].samples[0].pattern: bad escape at byte 1"},
      {sample(R"({"title": "t", "pattern": {"escaped": "\\n"}, "options": [], "testText": "", "note": ""})"),
       "categories[0].samples[0].pattern: bad escape at byte 0"},
      {sample(R"({"title": "t", "pattern": {"escaped": "😀"}, "options": [], "testText": "", "note": ""})"),
       "categories[0].samples[0].pattern: The character U+1F600"},
      {sample(R"({"title": "t", "pattern": {"b": 1}, "options": [], "testText": "", "note": ""})"),
       "categories[0].samples[0].pattern: expected a string or {\"escaped\""},
      {sample(R"({"title": "t", "record": "x", "note": ""})"),
       "categories[0].samples[0]: has both \"record\" and \"note\""},
      {sample(R"({"title": "t", "record": 1})"), "categories[0].samples[0].record: expected a string"},
      {sample(R"({"pattern": "p"})"), "categories[0].samples[0]: the field \"title\" is missing"},
      {sample("[]"), "categories[0].samples[0]: expected an object, found an array"},
  };
  for (const Case& c : cases) {
    try {
      ReadExchange(c.file);
      ADD_FAILURE() << "accepted: " << c.file;
    } catch (const ExchangeError& error) {
      // Cuts the message to the expected length before comparing, so the cases may give just its
      // beginning, while a failure still prints both texts.
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message) << c.file;
    }
  }
}

// Faults the JSON parser alone lets pass or reports without a place: each
// is refused naming the place, in the same words as every other refusal,
// and text of the file is echoed short and escaped.
TEST(ExchangeFormat, RefusesHostileJsonNamingThePlaceWithAShortEscapedExcerpt) {
  const std::string head = R"({"format": "quorvel-favourites", "version": 1, "categories": )";
  // Long enough to show that the echoed number is cut.
  const std::string digits(5000, '9');
  struct Case {
    const char* what;
    std::string file;
    std::string message;  // the whole message
  };
  // The head is 61 bytes long, which gives the columns: after "[]}" in 62 to 64 the NUL is byte
  // 65, and the number 1e400 starts at byte 71. Excerpts are cut after 32 bytes, so the long
  // number shows its minus sign and 31 digits, and the long string its quote and 31 letters.
  // Faults inside the unknown field "x" are refused as well, although its content is otherwise
  // ignored.
  const std::vector<Case> cases = {
      {"a number out of range in an unknown field", head + "[], \"x\": 1e400}",
       "line 1, column 71: the number 1e400 is out of range"},
      {"a 5,000-digit number", "{\"x\":\n -" + digits + "e9999}",
       "line 2, column 2: the number -" + std::string(31, '9') + "... is out of range"},
      {"a NUL byte after the value", head + "[]}" + std::string("\0garbage", 8),
       "line 1, column 65: not a JSON file in UTF-8: a NUL byte (0x00)"},
      {"bytes after the value", head + "[]}\n{}",
       "line 2, column 1: not a JSON file in UTF-8: more text follows the JSON value; last read: "
       "'\"categories\": []}<U+000A>{'"},
      {"a wrong format, then the right one",
       R"({"format": "other", "format": "quorvel-favourites", "version": 1, "categories": []})",
       "(top level): the field \"format\" occurs twice"},
      {"a key twice deep inside", head + R"([{"name": "a", "samples": [{"title": "t", "title": "u"}]}]})",
       "categories[0].samples[0]: the field \"title\" occurs twice"},
      {"a key twice inside an unknown field", head + R"([], "x": [{}, {"k": 1, "k": 2}]})",
       "x[1]: the field \"k\" occurs twice"},
      {"control characters in the format", R"({"format": "\u001b]0;owned\u0007\r\n"})",
       "format: \"\\x1B]0;owned\\x07\\x0D\\x0A\" is not \"quorvel-favourites\": this is not a favourites file"},
      {"a long string with an escape sequence in it", "{\"x\": \"" + std::string(100, 'a') + "\x1b[2J",
       "line 1, column 108: not a JSON file in UTF-8: a string holds a control character, which JSON allows only "
       "escaped (\\u00XX); last read: '\"" + std::string(31, 'a') + "...'"},
  };
  for (const Case& c : cases) {
    try {
      ReadExchange(c.file);
      ADD_FAILURE() << "accepted: " << c.what;
    } catch (const ExchangeError& error) {
      // The whole message is compared here, because the length of the excerpt and its escaping are
      // what the test is about.
      EXPECT_EQ(std::string(error.what()), c.message) << c.what;
    }
  }
}

// Every JSON syntax fault is named in this program's words, through the
// catalogue (the window shows them in Chinese), never in the parser's.
TEST(ExchangeFormat, SyntaxFaultsInTheUsersLanguage) {
  struct Case {
    std::string file;
    const char* english;
    const char* chinese;
  };
  // The files are run twice, first against the English phrase and then against the Chinese one.
  // Several files share a phrase, since different breaks in the syntax lead to the same advice.
  const std::vector<Case> cases = {
      {"", "the file ends before the JSON value is complete", "文件在 JSON 值完整之前就结束了"},
      {R"({"a": 1)", "the file ends before the JSON value is complete", "文件在 JSON 值完整之前就结束了"},
      {R"({"a": 'x'})", "a value that is not JSON", "不是 JSON 的值"},
      {"{\"a\": \"\xD6\xD0\"}", "a string holds bytes that are not UTF-8", "字符串中有不是 UTF-8 的字节"},
      {"{\"a\": \"x\ty\"}", "a string holds a control character", "字符串中有控制字符"},
      {R"({"a": "xy)", "a string has no closing quote", "字符串缺少结尾的引号"},
      {R"({"a": "\q"})", "a string holds a bad escape sequence", "字符串中有错误的转义序列"},
      {R"({"a": "\ud800"})", "a string holds a bad escape sequence", "字符串中有错误的转义序列"},
      {R"({"a": -x})", "a number is not written as JSON writes numbers", "数字的写法不符合 JSON 的规定"},
      {R"({"a" 1})", "a ':' is missing after a field name", "字段名之后缺少“:”"},
      {R"({"a": 1 "b": 2})", "a ',' or the closing '}' of an object is missing", "缺少“,”或对象结尾的“}”"},
      {"[1 2]", "a ',' or the closing ']' of an array is missing", "缺少“,”或数组结尾的“]”"},
      {R"({"a": 1,})", "a field name in double quotes is missing", "缺少双引号中的字段名"},
      {"{1: 2}", "a field name in double quotes is missing", "缺少双引号中的字段名"},
      {R"({"a": })", "a value is missing", "缺少一个值"},
      {"[1,]", "a value is missing", "缺少一个值"},
      {"{} {}", "more text follows the JSON value", "JSON 值之后还有别的文本"},
      // The parser's words inside the text it read are the file's, not a fault.
      {"[\"unexpected end of input\" 1]", "a ',' or the closing ']' of an array is missing",
       "缺少“,”或数组结尾的“]”"},
  };
  // The return type is spelled out so that the text is copied into a string. Deduced, it would be
  // a pointer into the exception, which is gone once the handler is left.
  const auto message = [](const std::string& file) -> std::string {
    try {
      ReadExchange(file);
    } catch (const ExchangeError& error) {
      return error.what();
    }
    return "accepted";
  };
  for (const Case& c : cases) {
    const std::string english = message(c.file);
    EXPECT_NE(english.find(std::string("not a JSON file in UTF-8: ") + c.english), std::string::npos)
        << c.file << " -> " << english;
    // These words would show that the parser's own message had slipped through beside the
    // translated one.
    EXPECT_EQ(english.find("syntax error"), std::string::npos) << english;
  }
  // A message is put together when the error is raised, so the switch has to come before the files
  // are read again.
  messages::UseChinese();
  for (const Case& c : cases) {
    const std::string chinese = message(c.file);
    // Messages are in code page 936 like the other texts in memory, so the expected phrase is
    // converted before the search, and the message is converted back to UTF-8 for printing.
    EXPECT_NE(chinese.find(G("不是 UTF-8 编码的 JSON 文件：") + G(c.chinese)), std::string::npos)
        << c.file << " -> " << codepage::ToUtf8(chinese);
    EXPECT_EQ(chinese.find("syntax error"), std::string::npos) << codepage::ToUtf8(chinese);
  }
  // A character the code page cannot hold, in the same language.
  const std::string emoji = R"({"format": "quorvel-favourites", "version": 1, "categories": [{"name": "😀", "samples": []}]})";
  // The place stays a JSON path in both languages, but the colon after it is the full-width one,
  // as the pattern joining place and problem is translated too.
  EXPECT_EQ(message(emoji), G("categories[0].name：字符 U+1F600 不能用代码页 936（GBK）表示"));
  // Puts the English messages back for tests that run later in the same process. A failed EXPECT
  // above does not leave the test, so this is still reached. The variable is removed at the end,
  // after UseLocale has read it.
  setenv("LC_ALL", "C", 1);
  messages::UseLocale();
  EXPECT_EQ(message(emoji), "categories[0].name: The character U+1F600 cannot be held by code page 936");
  unsetenv("LC_ALL");
}

// A sample the store could not hold is refused before anything is stored
// (the limit is set low here in place of a gigabyte file).
TEST(ExchangeFormat, RefusesASampleOverTheStoresLimit) {
  // Title and record count together: "ok" takes 2 + 10 = 12 bytes and "big" 3 + 11 = 14. With a
  // limit of 13 the first passes and the second is refused, so the place names samples[1].
  const std::string file = R"({"format": "quorvel-favourites", "version": 1, "categories": [{"name": "a", "samples": [
      {"title": "ok", "record": "0123456789"},
      {"title": "big", "record": "01234567890"}]}]})";
  try {
    ReadExchange(file, 13);
    ADD_FAILURE() << "accepted";
  } catch (const ExchangeError& error) {
    EXPECT_EQ(std::string(error.what()), "categories[0].samples[1]: the sample is 14 bytes long in code page 936; "
                                         "the library holds at most 13 bytes per sample");
  }
  // A sample of exactly the limit is still accepted.
  EXPECT_EQ(ReadExchange(file, 14).categories[0].samples.size(), 2u);
}

TEST(ExchangeFormat, ReadsWhatAPersonMightWrite) {
  // Any whole-number version up to the current one, unknown fields, the
  // escaped form where plain would do, and a record given whole.
  const ExchangeLibrary library = ReadExchange(R"({
    "version": 1, "format": "quorvel-favourites", "comment": "mine",
    "categories": [{"name": "常用", "samples": [
      {"title": {"escaped": "a\\\\b"}, "pattern": "中", "options": ["preExtra"], "testText": "t", "note": "n",
       "added": "2024"},
      {"title": "r", "record": "\u0001x"},
      {"title": {"escaped": "\\x81", "by": "hand"}, "record": ""}]}]})");
  ASSERT_EQ(library.categories.size(), 1u);
  EXPECT_EQ(library.categories[0].name, G("常用"));
  EXPECT_EQ(library.categories[0].samples,
            (std::vector<ExchangeSample>{
                {"a\\b", Record(G("中"), "preExtra", "t", "n")}, {"r", "\x01x"}, {"\x81", ""}}));
  // The two escaped titles are counted, also the one that did not need the form.
  EXPECT_EQ(library.escapedFields, 2u);

  // A title longer than the window makes (older data, outside edits) comes
  // back whole: an export of such a library must restore.
  ExchangeLibrary longTitles;
  // The titles are 300 and 400 bytes long, the second being 200 characters of two bytes, so both
  // exceed kExchangeTitleMaxBytes.
  longTitles.categories.push_back({"c", {{std::string(300, 'x'), ""}, {G(Repeat("标", 200).c_str()), ""}}});
  EXPECT_EQ(RoundTrip(longTitles).categories, longTitles.categories);
}

TEST(ExchangeFormat, DeeplyNestedJsonIsRefusedWithoutOverflow) {
  // 200,000 open brackets would exhaust the stack if reading went one call deeper for each. That
  // would end the process and could not be caught, so an ordinary ExchangeError is the proof; its
  // wording is left open.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_THROW(ReadExchange(R"({"format": "quorvel-favourites", "version": 1, "categories": )" + deep + "}"),
               ExchangeError);
}

}  // namespace
