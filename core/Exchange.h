// The exchange file of the favourites library: UTF-8 JSON, format
// "quorvel-favourites", version 1, or version 2 when some sample carries
// tests (docs/exchange-format.md describes both).
//
// In memory every text is code page 936, exactly as the store holds it; in
// the file it is UTF-8. A text whose bytes the plain UTF-8 form cannot carry
// exactly (bytes that form no character of the code page, or the record
// separator 0x01) is written in an escaped form that reading reverses, so
// that writing and reading give back every byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.h"
#include "common/Messages.h"
#include "core/SampleTests.h"

inline constexpr const char* kExchangeFormatName = "quorvel-favourites";
// The newest version this program reads and writes. A library without
// tests is written as version 1, which older programs read.
inline constexpr int kExchangeFormatVersion = 2;
// The longest sample title the window's title box makes, in code page
// bytes; import keeps a title it renames within it. A file may carry longer
// titles (older data, outside edits): they are taken as they are.
inline constexpr std::size_t kExchangeTitleMaxBytes = 255;

struct ExchangeSample {
  std::string title;   // as stored, not trimmed
  std::string record;  // the record text, byte for byte
  SampleTests tests = {};  // none for most samples
  // Why its stored tests cannot be read, when the library was read with
  // TestsReading::Report and they cannot (`tests` is then empty).
  std::string testsError = {};
  bool operator==(const ExchangeSample&) const = default;
};

struct ExchangeCategory {
  std::string name;
  std::vector<ExchangeSample> samples;  // in tree order
  bool operator==(const ExchangeCategory&) const = default;
};

struct ExchangeLibrary {
  std::vector<ExchangeCategory> categories;  // in tree order
  // Set by ReadExchange: how many texts of the file were in the escaped form.
  std::size_t escapedFields = 0;
  // Set by ReadLibrary: how many samples belonged to no stored category and
  // were put into categories named for their lost category id.
  std::size_t orphanedSamples = 0;
};

// The file's text for `library`: version 2 when some sample has tests, else
// version 1; UTF-8 JSON with two-space indents and LF
// line ends. A record of the usual four fields is written as pattern,
// option names, test text and note; any other record (more or fewer
// separators, or bytes before the first) as one escaped "record" text.
// `*escapedFields` (when given) is set to the number of texts written in the
// escaped form.
std::string WriteExchange(const ExchangeLibrary& library, std::size_t* escapedFields = nullptr);

// A file that cannot be read. `place` says where: a JSON path counted from
// 0 (categories[3].samples[2].title), "(top level)", or "line L, column C"
// (bytes, from 1) when the text is not JSON. The message is "place:
// problem"; text of the file in it is cut short and escaped (control
// characters and bytes that are no character as \xNN).
class ExchangeError : public QuorvelError {
 public:
  ExchangeError(const std::string& place, const std::string& problem)
      : QuorvelError(messages::TrFormat("{1}: {2}", {place, problem})), place(place) {}
  std::string place;
};

// The most a sample (title and record text together) may hold, in code page
// bytes: what the store's database takes in one row (SQLite's limit of
// 1,000,000,000 bytes), less room for the row's other parts.
inline constexpr std::size_t kExchangeSampleMaxBytes = 999'999'000;

// Reads the file's text. Raises ExchangeError, and returns nothing, for a
// text that is not JSON in UTF-8 (also: anything after the value, a NUL
// byte, a key twice in one object, a number out of range), another format
// or a newer version, a missing field or one of the wrong type, a bad
// escape, text the code page cannot hold, or a byte 0x01 inside a record
// field, or a sample over `sampleMaxBytes` (which the store could not
// hold). Fields the format does not know are ignored, also beside
// "escaped". Safe to call on any thread.
ExchangeLibrary ReadExchange(std::string_view text, std::size_t sampleMaxBytes = kExchangeSampleMaxBytes);

// A sample's tests as the store keeps them: the "tests" value of the file,
// as compact JSON.
std::string EncodeTests(const SampleTests& tests);
// Reads what EncodeTests wrote. Raises ExchangeError (place "tests") for a
// text that is not such a value.
SampleTests DecodeTests(std::string_view text);
