// The text components a memo of the window can be built on, side by side on
// the same texts, offscreen: the test memo as it was (a QPlainTextEdit that
// holds a long line as pieces), a plain QPlainTextEdit, and QScintilla.
// For each component and text it reports how long the GUI thread went without
// answering during a load and a paste (the longest gap of a 1 ms timer), when
// the text was all in, a keystroke's latency afterwards (the key handled and
// the memo repainted), End, Ctrl+Right and a Shift+End selection on the long
// line, marking 100,000 ranges, and the memory the text took; then what each
// keeps of CR / LF / CR LF, undo, an input method's commit and the accessible
// text. Usage: memo_bench [REPETITIONS [NAME-PART]]; medians are printed.
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <Qsci/qsciscintilla.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TestMemo.h"
#include "app/WindowControls.h"
#include "bench/Heartbeat.h"

namespace {

long RssKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, rss = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    std::fclose(f);
  }
  return rss * 4;
}

// Marks `count` ranges of `length` characters, `step` apart, as a
// QPlainTextEdit can: extra selections (a cursor each, kept by the document).
void MarkWithExtraSelections(QPlainTextEdit& memo, int count, int length, int step) {
  QList<QTextEdit::ExtraSelection> marks;
  marks.reserve(count);
  QTextCharFormat format;
  format.setBackground(Qt::yellow);
  for (int i = 0; i < count; ++i) {
    QTextCursor c(memo.document());
    c.setPosition(i * step);
    c.setPosition(i * step + length, QTextCursor::KeepAnchor);
    marks.append({c, format});
  }
  memo.setExtraSelections(marks);
}

// One candidate behind a common face.
struct Memo {
  virtual ~Memo() = default;
  virtual QWidget* Widget() = 0;
  virtual void Load(const QString& text) = 0;
  virtual void Paste(const QString& text) = 0;
  virtual bool Busy() const { return false; }
  virtual QString Text() const = 0;
  virtual void Mark(int count, int length, int step) = 0;
  virtual void Undo() = 0;
  virtual void CaretToStart() = 0;
};

struct PieceMemo : Memo {
  TTestMemo memo;
  QWidget* Widget() override { return &memo; }
  void Load(const QString& text) override { memo.SetText(text); }
  void Paste(const QString& text) override {
    QApplication::clipboard()->setText(text);
    memo.paste();
  }
  bool Busy() const override { return memo.Loading(); }
  QString Text() const override { return memo.Text(); }
  void Mark(int count, int length, int step) override { MarkWithExtraSelections(memo, count, length, step); }
  void Undo() override { memo.undo(); }
  void CaretToStart() override { memo.moveCursor(QTextCursor::Start); }
};

struct PlainMemo : Memo {
  QPlainTextEdit memo;
  QWidget* Widget() override { return &memo; }
  void Load(const QString& text) override { SetMemoText(&memo, text); }
  void Paste(const QString& text) override {
    QApplication::clipboard()->setText(text);
    memo.paste();
  }
  QString Text() const override { return MemoText(&memo); }
  void Mark(int count, int length, int step) override { MarkWithExtraSelections(memo, count, length, step); }
  void Undo() override { memo.undo(); }
  void CaretToStart() override { memo.moveCursor(QTextCursor::Start); }
};

struct ScintillaMemo : Memo {
  QsciScintilla memo;
  ScintillaMemo() {
    memo.setUtf8(true);
    memo.setWrapMode(QsciScintilla::WrapWord);
    memo.setMarginWidth(1, 0);
    memo.SendScintilla(QsciScintillaBase::SCI_SETLAYOUTCACHE, QsciScintillaBase::SC_CACHE_PAGE);
    memo.SendScintilla(QsciScintillaBase::SCI_INDICSETSTYLE, 8, QsciScintillaBase::INDIC_FULLBOX);
  }
  QWidget* Widget() override { return &memo; }
  void Load(const QString& text) override {
    memo.setText(text);
    memo.SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
  }
  void Paste(const QString& text) override {
    QApplication::clipboard()->setText(text);
    memo.paste();
  }
  QString Text() const override { return memo.text(); }
  void Mark(int count, int length, int step) override {
    // Byte positions: the bench texts are ASCII here.
    memo.SendScintilla(QsciScintillaBase::SCI_SETINDICATORCURRENT, 8);
    for (int i = 0; i < count; ++i) {
      memo.SendScintilla(QsciScintillaBase::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(i * step),
                         static_cast<long>(length));
    }
  }
  void Undo() override { memo.undo(); }
  void CaretToStart() override { memo.setCursorPosition(0, 0); }
};

struct Candidate {
  const char* name;
  std::function<std::unique_ptr<Memo>()> make;
};

struct Case {
  const char* name;
  QString text;
};

QString Lines(qsizetype bytes) {
  QString text;
  text.reserve(bytes + 100);
  int n = 0;
  while (text.size() < bytes) {
    text += QStringLiteral("line %1 of the sample text, some words and 12345 numbers to match\n").arg(n++);
  }
  return text;
}

QString LongLine(qsizetype size, bool blanks) {
  QString text;
  text.reserve(size);
  const QString word = QStringLiteral("abcdefgh");
  while (text.size() < size) {
    text += word;
    if (blanks) text += QLatin1Char(' ');
  }
  text.truncate(size);
  return text;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `op` on the event loop and waits until the memo is done (and 300 ms
// more for idle work such as wrapping); returns {longest gap, done after}.
std::pair<double, double> Measure(QWidget* w, Memo& memo, const std::function<void()>& op) {
  Heartbeat beat;
  QElapsedTimer done;
  beat.Start();
  done.start();
  QTimer::singleShot(0, [&] {
    op();
    w->repaint();
  });
  QCoreApplication::processEvents();
  while (memo.Busy() || done.elapsed() < 5) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double doneMs = done.elapsed();
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return {static_cast<double>(beat.Stop()), doneMs};
}

double Timed(const std::function<void()>& op) {
  QElapsedTimer t;
  t.start();
  op();
  return t.nsecsElapsed() / 1e6;
}

// The key handled and the memo repainted.
double Key(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
  return Timed([&] {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(w, &release);
    w->repaint();
  });
}

void Features(const Candidate& candidate) {
  auto memo = candidate.make();
  QWidget* w = memo->Widget();
  w->resize(400, 300);
  w->show();
  // CR / LF / CR LF byte for byte.
  const QString mixed = QStringLiteral("a\r\nb\rc\nd");
  memo->Load(mixed);
  while (memo->Busy()) QCoreApplication::processEvents();
  QString back = memo->Text();
  const bool keepsBreaks = back == mixed;
  // Undo of a typed key.
  memo->Load(QStringLiteral("abc"));
  while (memo->Busy()) QCoreApplication::processEvents();
  w->setFocus();
  memo->CaretToStart();
  QTest::keyClick(w, Qt::Key_X);
  const bool typed = memo->Text().startsWith(QLatin1Char('x'));
  memo->Undo();
  const bool undone = memo->Text() == QStringLiteral("abc");
  // An input method's commit.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("中文"));
  QApplication::sendEvent(w, &commit);
  const bool ime = memo->Text().contains(QStringLiteral("中文"));
  // The accessible text.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  QAccessibleTextInterface* t = a ? a->textInterface() : nullptr;
  QString accessible;
  int caret = -1;
  if (t) {
    accessible = t->text(0, t->characterCount());
    caret = t->cursorPosition();
  }
  std::printf("%-10s CR/LF/CRLF kept: %s (%s)  typed %s undo %s  IME commit %s  accessible: role %d text \"%s\" caret %d\n",
              candidate.name, keepsBreaks ? "yes" : "no", qPrintable(back.toUtf8().toPercentEncoding()),
              typed ? "yes" : "no", undone ? "yes" : "no", ime ? "yes" : "no", a ? int(a->role()) : -1,
              qPrintable(accessible), caret);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

  const std::vector<Candidate> candidates = {
      {"scintilla", [] { return std::make_unique<ScintillaMemo>(); }},
      {"plain", [] { return std::make_unique<PlainMemo>(); }},
      {"pieces", [] { return std::make_unique<PieceMemo>(); }},
  };
  const std::vector<Case> cases = {
      {"8MB-lines", Lines(8 << 20)},
      {"1MB-line-blanks", LongLine(1 << 20, true)},
      {"1MB-line-noblank", LongLine(1 << 20, false)},
  };

  std::printf("%-10s %-17s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "memo", "text", "loadGap", "loadDone",
              "pasteGap", "pasteDone", "keyEnd", "keyMid", "End", "C+Right", "S+End", "mark100k", "memMB");
  for (const Candidate& candidate : candidates) {
    for (const Case& c : cases) {
      const QString label = QStringLiteral("%1 %2").arg(QLatin1String(candidate.name), QLatin1String(c.name));
      if (!only.isEmpty() && !label.contains(only)) continue;
      std::vector<double> loadGap, loadDone, pasteGap, pasteDone, keyEnd, keyMid, end, ctrlRight, shiftEnd, mark,
          mem;
      for (int r = 0; r < repetitions; ++r) {
        const long before = RssKb();
        auto memo = candidate.make();
        QWidget* w = memo->Widget();
        w->resize(400, 300);
        w->show();
        if (!QTest::qWaitForWindowExposed(w)) return 1;
        w->setFocus();
        auto [lg, ld] = Measure(w, *memo, [&] { memo->Load(c.text); });
        loadGap.push_back(lg);
        loadDone.push_back(ld);
        mem.push_back((RssKb() - before) / 1024.0);
        // A paste of the same text into the emptied memo; the keys and marks
        // below go into the pasted text.
        memo->Load(QString());
        while (memo->Busy()) QCoreApplication::processEvents();
        auto [pg, pd] = Measure(w, *memo, [&] { memo->Paste(c.text); });
        pasteGap.push_back(pg);
        pasteDone.push_back(pd);
        // Keystrokes at the end of the text and in its middle.
        QTest::keyClick(w, Qt::Key_End, Qt::ControlModifier);
        keyEnd.push_back(Key(w, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
        memo->CaretToStart();
        // The middle of the long line or of the text: End on the first line
        // then some Ctrl+Right.
        end.push_back(Key(w, Qt::Key_End));
        memo->CaretToStart();
        ctrlRight.push_back(Key(w, Qt::Key_Right, Qt::ControlModifier));
        memo->CaretToStart();
        shiftEnd.push_back(Key(w, Qt::Key_End, Qt::ShiftModifier));
        memo->CaretToStart();
        keyMid.push_back(Key(w, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y")));
        mark.push_back(Timed([&] {
          memo->Mark(100000, 3, 10);
          w->repaint();
        }));
      }
      std::printf("%-10s %-17s %8.0f %8.0f %8.0f %8.0f %8.1f %8.1f %8.1f %8.1f %8.1f %8.0f %8.0f\n", candidate.name,
                  c.name, Median(loadGap), Median(loadDone), Median(pasteGap), Median(pasteDone), Median(keyEnd),
                  Median(keyMid), Median(end), Median(ctrlRight), Median(shiftEnd), Median(mark), Median(mem));
      std::fflush(stdout);
    }
  }
  if (only.isEmpty() || only == QStringLiteral("features")) {
    for (const Candidate& candidate : candidates) Features(candidate);
  }
  return 0;
}
