// Showing a favourite: its record split into fields and each field turned
// into the text a control shows. For a favourite with megabytes of test text
// that takes a good part of a second, so a big record is prepared on a worker
// thread (TRecordPreparer) and the window only puts the prepared texts in.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/WorkerHandover.h"

class TRegexMatcher;

// What showing a record does to the controls, in the order it does it.
struct PreparedRecord {
  enum class Kind { Pattern, Options, TestText, ClearNote, AppendNoteLine, Note };
  struct Step {
    Kind kind;
    QString text;         // the control's text (lines separated by LF); not for Options
    std::string options;  // Options: the joined option names, as stored
  };
  std::vector<Step> steps;
  bool lossless = true;      // every byte of the shown fields formed a character
  QString unshown;           // load: UnshownPart of the record (empty when it shows whole)
  std::exception_ptr error;  // what the split raised, after the steps it got to
};

// Splits `record` with `matcher` as ShowRecord does (preview or load) and
// returns the steps, with their texts converted from the code page. Errors
// are returned in `error`, not raised.
PreparedRecord PrepareRecord(bool preview, const std::string& record, TRegexMatcher& matcher);

// What of `record` a load cannot show: the window has four controls for the
// four fields, so a record with more (a field that held the byte 0x01, kept
// byte for byte by an imported favourites file) loses every field after the
// fourth, and bytes before the first separator belong to no field. Returns
// a sentence naming those parts (how many fields, how many bytes, how they
// begin), or the empty text when the record shows whole.
QString UnshownPart(std::string_view record);

class TRecordPreparer {
 public:
  using ReadyHandler = std::function<void(PreparedRecord&)>;

  // `onReady` is called on the GUI thread with each prepared record.
  explicit TRecordPreparer(ReadyHandler onReady);

  // Prepares `record`: a small one at once (onReady is called before this
  // returns), a big one on a worker thread, handed to onReady later. The
  // worker owns the matcher until then; nothing else may touch it. A
  // preparation still under way is finished first.
  void Start(bool preview, std::string record, TRegexMatcher& matcher);

  // Whether a big record is being prepared.
  bool Busy() const { return worker_.Busy(); }
  // Waits for the preparation under way, if any, and hands it over now.
  void Finish() { worker_.Finish(); }
  // Waits for it and drops it; the matcher is free afterwards.
  void Abandon() { worker_.Drop(); }

 private:
  ReadyHandler onReady_;
  TWorkerHandover<PreparedRecord> worker_;
};
