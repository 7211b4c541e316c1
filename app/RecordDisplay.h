// Showing a favourite: its record split into fields and each field turned
// into the text a control shows. For a favourite with megabytes of test text
// that takes a good part of a second, so a big record is prepared on a worker
// thread (TRecordPreparer) and the window only puts the prepared texts in.
#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
  std::exception_ptr error;  // what the split raised, after the steps it got to
};

// Splits `record` with `matcher` as ShowRecord does (preview or load) and
// returns the steps, with their texts converted from the code page. Errors
// are returned in `error`, not raised.
PreparedRecord PrepareRecord(bool preview, const std::string& record, TRegexMatcher& matcher);

class TRecordPreparer : public QObject {
  Q_OBJECT

 public:
  using ReadyHandler = std::function<void(PreparedRecord&)>;

  // `onReady` is called on the GUI thread with each prepared record.
  explicit TRecordPreparer(ReadyHandler onReady, QObject* parent = nullptr);
  // Waits for a preparation under way and drops it.
  ~TRecordPreparer() override;

  // Prepares `record`: a small one at once (onReady is called before this
  // returns), a big one on a worker thread, handed to onReady later. The
  // worker owns the matcher until then; nothing else may touch it. A
  // preparation still under way is finished first.
  void Start(bool preview, std::string record, TRegexMatcher& matcher);

  // Whether a big record is being prepared.
  bool Busy() const { return worker_.joinable(); }
  // Waits for the preparation under way, if any, and hands it over now.
  void Finish();
  // Waits for it and drops it; the matcher is free afterwards.
  void Abandon();

 private:
  void HandOver(unsigned generation);

  ReadyHandler onReady_;
  std::thread worker_;
  PreparedRecord prepared_;  // written by the worker, read after joining it
  unsigned generation_ = 0;  // tells a late hand-over of a finished or dropped preparation apart
};
