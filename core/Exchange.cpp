#include "core/Exchange.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include "codepage/CodePage.h"
#include "common/Messages.h"
#include "core/RecordText.h"

namespace {

using messages::Tr;
using messages::TrFormat;

// ordered_json keeps the keys in the order written, so that the file reads
// title, pattern, options, test text, note rather than alphabetically.
using Json = nlohmann::ordered_json;

constexpr const char* kEscapedKey = "escaped";
constexpr std::size_t kRecordFields = 4;

// ---------------------------------------------------------------- text forms

// The characters of code page 936 that survive the trip to Unicode and back
// unchanged, with their UTF-8: single bytes by value, double-byte characters
// by (lead - 0x81) * 256 + trail. Built once from the code-page module; only
// texts that need the escaped form look here.
struct CharacterTable {
  std::array<std::string, 256> single;
  std::vector<std::string> pairs;
};

std::string RoundTrip(std::string_view bytes) {
  bool lossless = true;
  std::string utf8 = codepage::ToUtf8(bytes, &lossless);
  if (!lossless) return {};
  try {
    return codepage::FromUtf8(utf8) == bytes ? utf8 : std::string();
  } catch (const QuorvelError&) {
    return {};
  }
}

const CharacterTable& Characters() {
  static const CharacterTable table = [] {
    CharacterTable t;
    for (unsigned b = 0; b < 256; ++b) {
      if (codepage::IsLeadByte(static_cast<unsigned char>(b))) continue;
      t.single[b] = RoundTrip(std::string(1, static_cast<char>(b)));
    }
    t.pairs.resize(126 * 256);
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        t.pairs[(lead - 0x81) * 256 + trail] = RoundTrip(std::string_view(pair, 2));
      }
    }
    return t;
  }();
  return table;
}

// The escaped form: characters of the code page stand as themselves, every
// other byte (and the record separator 0x01) as \xNN with two upper-case hex
// digits, and the backslash as \\.
std::string Escape(std::string_view bytes) {
  const CharacterTable& table = Characters();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (codepage::IsLeadByte(b) && i + 1 < bytes.size()) {
      const auto trail = static_cast<unsigned char>(bytes[i + 1]);
      const std::string& character = table.pairs[(b - 0x81) * 256 + trail];
      if (!character.empty()) {
        out += character;
        i += 2;
        continue;
      }
    }
    if (b != static_cast<unsigned char>(kRecordSeparator) && !table.single[b].empty()) {
      out += table.single[b];
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    ++i;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// UTF-8 text of the file to code page bytes; nothing is substituted.
std::string ToCodePage(const std::string& utf8, const std::string& place) {
  try {
    return codepage::FromUtf8(utf8);
  } catch (const QuorvelError& error) {
    throw ExchangeError(place, error.what());
  }
}

std::string Unescape(const std::string& text, const std::string& place) {
  std::string out;
  std::string run;  // characters since the last escape, converted together
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      run += text[i++];
      continue;
    }
    out += ToCodePage(run, place);
    run.clear();
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      i += 2;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexValue(text[i + 2]) >= 0 &&
               HexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 4;
    } else {
      throw ExchangeError(place, TrFormat("bad escape at byte {1} of the escaped text: only \\xNN (two hex digits) "
                                          "and \\\\ are escapes",
                                          {std::to_string(i)}));
    }
  }
  return out + ToCodePage(run, place);
}

// A text in the file: a plain string when its bytes are characters of the
// code page that come back unchanged and hold no 0x01; otherwise
// {"escaped": "..."}.
Json TextValue(std::string_view bytes, std::size_t& escaped) {
  if (bytes.find(kRecordSeparator) == std::string_view::npos) {
    std::string utf8 = RoundTrip(bytes);
    if (!utf8.empty() || bytes.empty()) return Json(std::move(utf8));
  }
  ++escaped;
  Json object = Json::object();
  object[kEscapedKey] = Escape(bytes);
  return object;
}

// ---------------------------------------------------------------- writing

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The four fields of a record of the usual form (separator first, exactly
// four separators); none for any other record.
std::optional<std::vector<std::string_view>> RecordFields(std::string_view record) {
  if (record.empty() || record.front() != kRecordSeparator) return std::nullopt;
  if (std::count(record.begin(), record.end(), kRecordSeparator) != kRecordFields) return std::nullopt;
  std::vector<std::string_view> fields = SplitOn(record.substr(1), kRecordSeparator);
  return fields;
}

// The "tests" value: the two lists of lines (a must-match line with
// expected groups as {"line": ..., "groups": {"name": ...}}), the expected
// output or null, and with an output the template and step-line group it
// was made with.
Json TestsValue(const SampleTests& tests, std::size_t& escaped) {
  Json out = Json::object();
  Json match = Json::array();
  for (const MatchCase& item : tests.match) {
    if (item.groups.empty()) {
      match.push_back(TextValue(item.line, escaped));
      continue;
    }
    Json withGroups = Json::object();
    withGroups["line"] = TextValue(item.line, escaped);
    Json groups = Json::object();
    // Group names are letters, digits and "_" (the reader checks it), so
    // they stand as keys as they are.
    for (const auto& [group, text] : item.groups) groups[group] = TextValue(text, escaped);
    withGroups["groups"] = std::move(groups);
    match.push_back(std::move(withGroups));
  }
  out["match"] = std::move(match);
  Json noMatch = Json::array();
  for (const std::string& line : tests.noMatch) noMatch.push_back(TextValue(line, escaped));
  out["noMatch"] = std::move(noMatch);
  if (!tests.output) {
    out["output"] = nullptr;
    return out;
  }
  out["output"] = TextValue(tests.output->text, escaped);
  out["template"] = TextValue(tests.output->replacementTemplate, escaped);
  out["stepGroup"] = tests.output->stepLines ? TextValue(tests.output->groupNumberText, escaped) : Json(nullptr);
  return out;
}

Json RecordValue(const ExchangeSample& sample, std::size_t& escaped);

Json SampleValue(const ExchangeSample& sample, std::size_t& escaped) {
  Json out = RecordValue(sample, escaped);
  if (!sample.tests.Empty()) out["tests"] = TestsValue(sample.tests, escaped);
  return out;
}

Json RecordValue(const ExchangeSample& sample, std::size_t& escaped) {
  Json out = Json::object();
  out["title"] = TextValue(sample.title, escaped);
  const auto fields = RecordFields(sample.record);
  if (!fields) {
    out["record"] = TextValue(sample.record, escaped);
    return out;
  }
  out["pattern"] = TextValue((*fields)[0], escaped);
  // The chosen options are their names joined by ",": the list of names.
  // An empty field is the empty list.
  Json names = Json::array();
  if (!(*fields)[1].empty()) {
    std::size_t before = escaped;
    for (std::string_view name : SplitOn((*fields)[1], ',')) names.push_back(TextValue(name, escaped));
    escaped = std::min(escaped, before + 1);  // the option field counts once
  }
  out["options"] = std::move(names);
  out["testText"] = TextValue((*fields)[2], escaped);
  out["note"] = TextValue((*fields)[3], escaped);
  return out;
}

// ---------------------------------------------------------------- reading

std::string Describe(const Json& value) {
  if (value.is_number()) return Tr("a number");
  if (value.is_string()) return Tr("a string");
  if (value.is_boolean()) return Tr("true or false");
  if (value.is_null()) return Tr("null");
  if (value.is_array()) return Tr("an array");
  return Tr("an object");
}

// At most this many characters of the file are echoed in a message.
constexpr std::size_t kExcerptCharacters = 32;

// A piece of the file's UTF-8 text for a message, which is code page text:
// characters the code page holds stand as themselves, control characters
// and bytes that are not UTF-8 as \xNN, other characters as \u{XXXX}; at
// most kExcerptCharacters characters, then "...".
std::string Excerpt(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size(); ++characters) {
    if (characters == kExcerptCharacters) return out + "...";
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length > 1) {
      if (i + length > utf8.size()) length = 0;
      for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) length = 0;
      }
    }
    if (length == 1 && b >= 0x20 && b != 0x7F) {
      out += static_cast<char>(b);
    } else if (length > 1) {
      const std::string_view character = utf8.substr(i, length);
      try {
        out += codepage::FromUtf8(character);
      } catch (const QuorvelError&) {
        char32_t code = b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        char number[16];
        std::snprintf(number, sizeof number, "\\u{%X}", static_cast<unsigned>(code));
        out += number;
      }
    } else {
      length = 1;
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    i += length;
  }
  return out;
}

// A string of the file quoted for a message.
std::string Quoted(const Json& value) {
  std::string quoted(1, '"');
  quoted += Excerpt(value.get_ref<const std::string&>());
  quoted += '"';
  return quoted;
}

[[noreturn]] void WrongType(const Json& value, const std::string& place, const std::string& expected) {
  throw ExchangeError(place, TrFormat("expected {1}, found {2}", {expected, Describe(value)}));
}

std::string Join(const std::string& place, const char* key) {
  return place.empty() ? std::string(key) : place + "." + key;
}
std::string At(const std::string& place, std::size_t index) { return place + "[" + std::to_string(index) + "]"; }

// "line 3, column 12" for the byte at `offset` of the file (both counted
// from 1, the column in bytes).
std::string LineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return TrFormat("line {1}, column {2}", {std::to_string(lines + 1), std::to_string(offset - lineStart + 1)});
}

// The syntax fault the parser reports, in this program's words. The parser's
// message names the fault of the token it read ("invalid literal", "invalid
// string: ...") or the token it did not expect and the one it expected
// ("unexpected '}'; expected ':'"); the fault is classed from those.
std::string SyntaxFault(std::string_view parserMessage) {
  // Only the parser's own words: what follows " - ", without the text it
  // read (which is the file's and could hold any words).
  if (const std::size_t dash = parserMessage.find(" - "); dash != std::string_view::npos) {
    parserMessage.remove_prefix(dash + 3);
  }
  parserMessage = parserMessage.substr(0, parserMessage.find("; last read: "));
  const auto starts = [&](std::string_view words) { return parserMessage.rfind(words, 0) == 0; };
  // The lexer's faults of the token read; they all start "invalid".
  if (starts("invalid string: ill-formed UTF-8")) return Tr("a string holds bytes that are not UTF-8");
  if (starts("invalid string: control character")) {
    return Tr("a string holds a control character, which JSON allows only escaped (\\u00XX)");
  }
  if (starts("invalid string: missing closing quote")) return Tr("a string has no closing quote");
  if (starts("invalid string:")) return Tr("a string holds a bad escape sequence");
  if (starts("invalid number")) return Tr("a number is not written as JSON writes numbers");
  if (starts("invalid literal")) {
    return Tr("a value that is not JSON (a value is a string in double quotes, a number, true, false, null, "
              "an object or an array)");
  }
  // "unexpected TOKEN; expected TOKEN": a token in the wrong place.
  // An empty file: nlohmann 3.11.3 and later name it on its own, in a message
  // without the " - " part.
  if (starts("unexpected end of input") ||
      parserMessage.find("attempting to parse an empty input") != std::string_view::npos) {
    return Tr("the file ends before the JSON value is complete");
  }
  const std::size_t mark = parserMessage.find("; expected ");
  const std::string_view expected = mark == std::string_view::npos ? "" : parserMessage.substr(mark + 11);
  if (starts("unexpected")) {
    if (expected == "end of input") return Tr("more text follows the JSON value");
    if (expected == "':'") return Tr("a ':' is missing after a field name");
    if (expected == "string literal") return Tr("a field name in double quotes is missing");
    if (expected == "'}'") return Tr("a ',' or the closing '}' of an object is missing");
    if (expected == "']'") return Tr("a ',' or the closing ']' of an array is missing");
    return Tr("a value is missing");
  }
  return Tr("the JSON syntax is broken");
}

// Builds the document from the parser's events (nlohmann's SAX interface),
// so that what the parser alone would let pass or report without a place is
// refused here with one: a key that occurs twice in an object (the parser
// keeps the last silently), a number out of range, any syntax error.
class DocumentBuilder {
 public:
  DocumentBuilder(std::string_view text, Json& root) : text_(text), root_(root) {}

  bool null() { return Put(Json(nullptr)); }
  bool boolean(bool value) { return Put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return Put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return Put(Json(value)); }
  bool string(Json::string_t& value) { return Put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return Put(Json()); }  // never sent for JSON text
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(Json::string_t& name) {
    Level& level = open_.back();
    if (!level.keys.insert(name).second) {
      throw ExchangeError(Place(open_.size() - 1), TrFormat("the field \"{1}\" occurs twice", {Excerpt(name)}));
    }
    level.key = name;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::json::exception& error) {
    // The parser counts the bytes read up to the one it stopped at; the
    // place is that byte, or the start of a number out of range.
    if (error.id == 406) {
      const std::size_t start = position >= lastToken.size() ? position - lastToken.size() : 0;
      throw ExchangeError(LineAndColumn(text_, start), TrFormat("the number {1} is out of range", {Excerpt(lastToken)}));
    }
    const std::string place = LineAndColumn(text_, position > 0 ? position - 1 : 0);
    throw ExchangeError(place, lastToken.empty()
                                   ? TrFormat("not a JSON file in UTF-8: {1}", {SyntaxFault(error.what())})
                                   : TrFormat("not a JSON file in UTF-8: {1}; last read: '{2}'",
                                              {SyntaxFault(error.what()), Excerpt(lastToken)}));
  }

 private:
  struct Level {
    Json* value;
    std::string key;                       // an object's latest key
    std::unordered_set<std::string> keys;  // an object's keys so far
  };

  // The JSON path of the value open at `depth` (0: the top level).
  std::string Place(std::size_t depth) const {
    std::string place;
    for (std::size_t d = 1; d <= depth; ++d) {
      const Level& parent = open_[d - 1];
      place = parent.value->is_array() ? At(place, parent.value->size() - 1) : Join(place, parent.key.c_str());
    }
    return place.empty() ? Tr("(top level)") : place;
  }

  Json* Add(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[open_.back().key];
    slot = std::move(value);
    return &slot;
  }
  bool Put(Json&& value) {
    Add(std::move(value));
    return true;
  }
  bool Open(Json&& container) {
    open_.push_back({Add(std::move(container)), {}, {}});
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  Json& root_;
  std::vector<Level> open_;
};

class Reader {
 public:
  explicit Reader(std::size_t sampleMaxBytes) : sampleMaxBytes_(sampleMaxBytes) {}
  std::size_t escaped = 0;

  const Json& Field(const Json& object, const std::string& place, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
      throw ExchangeError(place.empty() ? Tr("(top level)") : place, TrFormat("the field \"{1}\" is missing", {key}));
    }
    return *found;
  }

  const Json& Object(const Json& value, const std::string& place) {
    if (!value.is_object()) WrongType(value, place.empty() ? Tr("(top level)") : place, Tr("an object"));
    return value;
  }

  const Json& Array(const Json& value, const std::string& place) {
    if (!value.is_array()) WrongType(value, place, Tr("an array"));
    return value;
  }

  std::string Text(const Json& value, const std::string& place) {
    if (value.is_string()) return ToCodePage(value.get_ref<const std::string&>(), place);
    // The escaped form; other fields beside "escaped" are ignored, as
    // everywhere in the file.
    if (value.is_object()) {
      const auto found = value.find(kEscapedKey);
      if (found != value.end() && found->is_string()) {
        ++escaped;
        return Unescape(found->get_ref<const std::string&>(), place);
      }
    }
    WrongType(value, place, Tr("a string or {\"escaped\": \"...\"}"));
  }

  // A field of a record: it must not hold the separator, which would split
  // the record into more fields than it was written with.
  std::string RecordField(const Json& value, const std::string& place) {
    std::string bytes = Text(value, place);
    if (bytes.find(kRecordSeparator) != std::string::npos) {
      throw ExchangeError(place, Tr("holds the byte 0x01, which separates the fields of a record; "
                                    "a record in another form is written as \"record\""));
    }
    return bytes;
  }

  ExchangeSample Sample(const Json& value, const std::string& place) {
    ExchangeSample sample = SampleRecord(value, place);
    // Version 1 knows no tests: a field of that name is ignored there, as
    // every unknown field is.
    if (const auto tests = value.find("tests"); version_ >= 2 && tests != value.end()) {
      sample.tests = Tests(*tests, Join(place, "tests"));
    }
    return sample;
  }

  SampleTests Tests(const Json& value, const std::string& place) {
    Object(value, place);
    SampleTests tests;
    // Either list may be left out when it is empty.
    static const Json kNone = Json::array();
    const std::string matchPlace = Join(place, "match");
    const Json& match = value.contains("match") ? Array(value["match"], matchPlace) : kNone;
    for (std::size_t i = 0; i < match.size(); ++i) {
      const std::string itemPlace = At(matchPlace, i);
      MatchCase item;
      if (match[i].is_object() && match[i].contains("line")) {
        item.line = Text(match[i]["line"], Join(itemPlace, "line"));
        if (const auto groups = match[i].find("groups"); groups != match[i].end()) {
          const std::string groupsPlace = Join(itemPlace, "groups");
          Object(*groups, groupsPlace);
          for (const auto& [name, text] : groups->items()) {
            const std::string groupPlace = Join(groupsPlace, name.c_str());
            const bool word = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            });
            if (!word) {
              throw ExchangeError(groupsPlace, TrFormat("\"{1}\" is no group: a group is a number or a name of "
                                                        "letters, digits and \"_\"",
                                                        {Excerpt(name)}));
            }
            item.groups.emplace_back(name, Text(text, groupPlace));
          }
        }
      } else {
        item.line = Text(match[i], itemPlace);
      }
      tests.match.push_back(std::move(item));
    }
    const std::string noMatchPlace = Join(place, "noMatch");
    const Json& noMatch = value.contains("noMatch") ? Array(value["noMatch"], noMatchPlace) : kNone;
    for (std::size_t i = 0; i < noMatch.size(); ++i) tests.noMatch.push_back(Text(noMatch[i], At(noMatchPlace, i)));
    if (const auto output = value.find("output"); output != value.end() && !output->is_null()) {
      ExpectedOutput expected;
      expected.text = Text(*output, Join(place, "output"));
      if (const auto templ = value.find("template"); templ != value.end()) {
        expected.replacementTemplate = Text(*templ, Join(place, "template"));
      }
      if (const auto group = value.find("stepGroup"); group != value.end() && !group->is_null()) {
        expected.stepLines = true;
        expected.groupNumberText = Text(*group, Join(place, "stepGroup"));
      }
      tests.output = std::move(expected);
    }
    return tests;
  }

  // The title and record text of a sample.
  ExchangeSample SampleRecord(const Json& value, const std::string& place) {
    Object(value, place);
    ExchangeSample sample;
    const std::string titlePlace = Join(place, "title");
    // A title of any length is taken: the store holds longer titles than
    // the window's title box makes (older data, outside edits), and a file
    // exported from such a library must come back.
    sample.title = Text(Field(value, place, "title"), titlePlace);
    if (const auto record = value.find("record"); record != value.end()) {
      for (const char* key : {"pattern", "options", "testText", "note"}) {
        if (value.contains(key)) {
          throw ExchangeError(place, TrFormat("has both \"record\" and \"{1}\"; a sample has one or the other", {key}));
        }
      }
      sample.record = Text(*record, Join(place, "record"));
      return sample;
    }
    RecordInputs fields;
    fields.pattern = RecordField(Field(value, place, "pattern"), Join(place, "pattern"));
    const std::string optionsPlace = Join(place, "options");
    const Json& names = Array(Field(value, place, "options"), optionsPlace);
    const std::size_t before = escaped;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string name = RecordField(names[i], At(optionsPlace, i));
      if (name.find(',') != std::string::npos) {
        throw ExchangeError(At(optionsPlace, i), Tr("an option name cannot hold \",\", which separates the names"));
      }
      if (i > 0) fields.joinedOptions += ',';
      fields.joinedOptions += name;
    }
    escaped = std::min(escaped, before + 1);
    fields.testText = RecordField(Field(value, place, "testText"), Join(place, "testText"));
    fields.note = RecordField(Field(value, place, "note"), Join(place, "note"));
    sample.record = BuildRecordText(1, fields);
    return sample;
  }

  ExchangeLibrary Library(const Json& root) {
    Object(root, "");
    const Json& format = Field(root, "", "format");
    if (!format.is_string()) WrongType(format, "format", Tr("a string"));
    if (format.get_ref<const std::string&>() != kExchangeFormatName) {
      throw ExchangeError("format", TrFormat("{1} is not \"{2}\": this is not a favourites file",
                                             {Quoted(format), kExchangeFormatName}));
    }
    const Json& version = Field(root, "", "version");
    if (!version.is_number_integer()) WrongType(version, "version", Tr("a whole number"));
    if (version.is_number_unsigned() ? version.get<std::uint64_t>() > kExchangeFormatVersion
                                     : version.get<std::int64_t>() > kExchangeFormatVersion) {
      throw ExchangeError("version", TrFormat("the file has version {1}, newer than this program reads ({2})",
                                              {version.dump(), std::to_string(kExchangeFormatVersion)}));
    }
    if (version.get<std::int64_t>() < 1) {
      throw ExchangeError("version",
                          TrFormat("{1} is not a version of this format (versions start at 1)", {version.dump()}));
    }
    version_ = version.get<std::int64_t>();

    ExchangeLibrary library;
    const Json& categories = Array(Field(root, "", "categories"), "categories");
    library.categories.reserve(categories.size());
    for (std::size_t c = 0; c < categories.size(); ++c) {
      const std::string place = At("categories", c);
      const Json& category = Object(categories[c], place);
      ExchangeCategory out;
      out.name = Text(Field(category, place, "name"), Join(place, "name"));
      const std::string samplesPlace = Join(place, "samples");
      const Json& samples = Array(Field(category, place, "samples"), samplesPlace);
      out.samples.reserve(samples.size());
      for (std::size_t s = 0; s < samples.size(); ++s) {
        const std::string samplePlace = At(samplesPlace, s);
        out.samples.push_back(Sample(samples[s], samplePlace));
        // Checked here rather than by the store, which would refuse it only
        // after every sample before it was written.
        const std::size_t bytes = out.samples.back().title.size() + out.samples.back().record.size();
        if (bytes > sampleMaxBytes_) {
          throw ExchangeError(samplePlace, TrFormat("the sample is {1} bytes long in code page 936; the library "
                                                    "holds at most {2} bytes per sample",
                                                    {std::to_string(bytes), std::to_string(sampleMaxBytes_)}));
        }
      }
      library.categories.push_back(std::move(out));
    }
    library.escapedFields = escaped;
    return library;
  }

 private:
  std::size_t sampleMaxBytes_;
  std::int64_t version_ = kExchangeFormatVersion;
};

// Parses `text` into a document, refusing what ReadExchange refuses.
Json Parse(std::string_view text) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw ExchangeError(LineAndColumn(text, nul), Tr("not a JSON file in UTF-8: a NUL byte (0x00)"));
  }
  Json root;
  DocumentBuilder builder(text, root);
  Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  return root;
}

}  // namespace

std::string WriteExchange(const ExchangeLibrary& library, std::size_t* escapedFields) {
  std::size_t escaped = 0;
  Json root = Json::object();
  root["format"] = kExchangeFormatName;
  bool anyTests = false;
  for (const ExchangeCategory& category : library.categories) {
    for (const ExchangeSample& sample : category.samples) anyTests = anyTests || !sample.tests.Empty();
  }
  // Without tests the file is what version 1 was, for older programs.
  root["version"] = anyTests ? kExchangeFormatVersion : 1;
  Json categories = Json::array();
  for (const ExchangeCategory& category : library.categories) {
    Json out = Json::object();
    out["name"] = TextValue(category.name, escaped);
    Json samples = Json::array();
    for (const ExchangeSample& sample : category.samples) samples.push_back(SampleValue(sample, escaped));
    out["samples"] = std::move(samples);
    categories.push_back(std::move(out));
  }
  root["categories"] = std::move(categories);
  if (escapedFields) *escapedFields = escaped;
  // Every string is UTF-8 made here, so strict output cannot fail.
  return root.dump(2, ' ', false) + "\n";
}

ExchangeLibrary ReadExchange(std::string_view text, std::size_t sampleMaxBytes) {
  // The parser takes a NUL byte for the end of the text; JSON has none
  // outside escapes, so one anywhere is a fault of the file (Parse).
  try {
    return Reader(sampleMaxBytes).Library(Parse(text));
  } catch (const nlohmann::json::exception& error) {
    // Not expected after a complete parse; still a refusal of the file,
    // never an error without a place.
    throw ExchangeError("(file)", TrFormat("cannot be read: {1}", {Excerpt(error.what())}));
  }
}

std::string EncodeTests(const SampleTests& tests) {
  std::size_t escaped = 0;
  return TestsValue(tests, escaped).dump(-1, ' ', false);
}

SampleTests DecodeTests(std::string_view text) {
  try {
    return Reader(kExchangeSampleMaxBytes).Tests(Parse(text), "tests");
  } catch (const nlohmann::json::exception& error) {
    throw ExchangeError("tests", TrFormat("cannot be read: {1}", {Excerpt(error.what())}));
  }
}
