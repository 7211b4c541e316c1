// quorvel-run: the test run from a shell, for scripts and for checking the
// engine without a window. Standard output is exactly the text the window's
// output memo would hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Profile.h"
#include "core/TestRun.h"
#include "codepage/CodePage.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "regex/LargePages.h"
#include "regex/RegexMatcher.h"
#include "tools/ToolText.h"

#include <nlohmann/json.hpp>

namespace {

using messages::Tr;
using tooltext::Say;

constexpr int kExitOk = 0;
constexpr int kExitRunError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitGaveUp = 3;
constexpr int kExitTimedOut = 3;
// A run stopped by a signal exits as a shell reports a process the signal
// ended: 128 plus the signal's number.
constexpr int kExitSignalBase = 128;

// The help text, by the catalogue; {1} stands for the step line's start and
// {2} for the default template.
std::string HelpText() {
  return messages::Tr(R"(Usage: quorvel-run [OPTIONS] [--] PATTERN [FILE]

Runs PATTERN over the test text in FILE (standard input when FILE is absent
or "-"), replaces every match in place by the template and prints what the
output memo of the Quorvel window would hold: one step line per match
("{1}" and the chosen sub-expression), then the modified text; every
line is followed by CR LF. PATTERN is used exactly as given, blanks included;
a pattern that is blank prints nothing.

Options:
  --options NAMES   chosen compile options, comma-separated, in chosen order:
                    preCaseLess, preMultiLine, preSingleLine, preExtended,
                    preAnchored, preDollarEndOnly, preExtra, preUnGreedy,
                    preCharacters (characters of code page 936, not bytes)
                    (other names are ignored)
  --template TEXT   replacement template (default "{2}"; may be empty):
                    $0..$99, \0..\99, ${n}, ${name}, \g<name>, \U1 \L1 \F1 \I1,
                    $$ and \$ for "$", \\ for "\"
  --group TEXT      sub-expression number shown on the step lines (default 1)
  --no-steps        no step lines, only the modified text
  --profile         instead of the output, print one JSON object that tells
                    where the engine's work goes: "steps" (total), "complete"
                    (false when stopped or given up), "verdict" ("linear",
                    "polynomial" or "exponential", measured by running the
                    costliest attempt with its repeated text shorter and
                    longer; "unknown" when that could not be measured and
                    the run did not finish), "degree" (for polynomial, else
                    null), "items"
                    (per item of PATTERN: "offset" and "length" in its bytes,
                    "text", "entered", "backtracked"), "hottest" (index in
                    "items" of the item responsible, or null), "explanation"
                    (why, in plain words, with a fix where a standard one
                    applies); the other options apply to the run profiled
  --budget STEPS    with --profile: stop the profile after this many engine
                    steps (default 100000000); it reports what it counted,
                    with "complete" false and exit status 3
  --timeout SECONDS stop a run that takes longer (fractions allowed): the
                    output so far is printed as a stopped run in the window
                    holds it (the step lines so far, then the text with the
                    replacements made so far), with a warning; exit status 3
  --raw             arguments, input and output are bytes of code page 936
                    (GBK), passed unchanged; without it they are UTF-8 and
                    text that code page 936 cannot hold is refused
  --help            this text
  --                ends the options

Interrupting a run (SIGINT, Ctrl+C) or asking it to end (SIGTERM) stops it
the same way: the output so far is printed, with a warning.

Exit status: 0 done; 1 the pattern does not compile or the group number is
not a number (message on standard error); 2 usage, file or text errors,
nothing run; 3 the engine gave up a search (match limit, stack, more than 99
groups) or --timeout stopped the run: the output is printed but may be
incomplete; 130 stopped by SIGINT and 143 stopped by SIGTERM (128 plus the
signal number, as for a process the signal ends), output printed as for 3.
)");
}

struct Arguments {
  std::string pattern;
  std::string file;
  std::string options;
  std::string replacementTemplate = "\xE2\x97\x86";  // ◆ in UTF-8
  bool templateGiven = false;
  std::string group = "1";
  bool steps = true;
  bool profile = false;
  std::int64_t budget = 0;  // 0: the profile's default
  bool raw = false;
  double timeoutSeconds = 0;  // 0: none
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be read, or text that cannot be converted: the same
// exit status as a usage error, but --help would not help.
class TextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

double ParseSeconds(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  // Up to about a year; beyond that the clock arithmetic would overflow.
  if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !(seconds > 0) || seconds > 3e7) {
    throw UsageError(Say(Tr("--timeout needs a number of seconds above 0, not '{1}'"), {text}));
  }
  return seconds;
}

std::int64_t ParseBudget(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long steps = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || end != text.c_str() + text.size() ||
      errno != 0 || steps <= 0) {
    throw UsageError(Say(Tr("--budget needs a whole number of steps above 0, not '{1}'"), {text}));
  }
  return steps;
}

Arguments Parse(int argc, char** argv, bool& help) {
  Arguments a;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    if (std::size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    auto takeValue = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= argc) throw UsageError(Say(Tr("{1} needs a value"), {name}));
      return argv[++i];
    };
    if (name == "--help") help = true;
    else if (name == "--options") a.options = takeValue();
    else if (name == "--template") { a.replacementTemplate = takeValue(); a.templateGiven = true; }
    else if (name == "--group") a.group = takeValue();
    else if (name == "--timeout") a.timeoutSeconds = ParseSeconds(takeValue());
    else if (name == "--no-steps" && !hasValue) a.steps = false;
    else if (name == "--raw" && !hasValue) a.raw = true;
    else if (name == "--profile" && !hasValue) a.profile = true;
    else if (name == "--budget") a.budget = ParseBudget(takeValue());
    else throw UsageError(Say(Tr("unknown option {1}"), {arg}));
  }
  if (help) return a;
  if (a.budget > 0 && !a.profile) throw UsageError(Say(Tr("--budget works only with --profile")));
  if (positional.empty()) throw UsageError(Say(Tr("no PATTERN given")));
  if (positional.size() > 2) throw UsageError(Say(Tr("too many arguments")));
  a.pattern = positional[0];
  if (positional.size() == 2) a.file = positional[1];
  return a;
}

// Grows `content` by up to `room` bytes and lets `fill` write them; `fill`
// returns how many it wrote. Where the library allows, the new bytes are not
// zero-filled first (for a large text that is a pass over memory saved).
template <typename Fill>
void AppendRead(std::string& content, std::size_t room, Fill fill) {
  const std::size_t old = content.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
  content.resize_and_overwrite(old + room, [&](char* data, std::size_t) { return old + fill(data + old); });
#else
  content.resize(old + room);
  content.resize(old + fill(content.data() + old));
#endif
}

// Appends everything left in the file `fd` to `content`; false on a read
// error.
bool ReadAll(int fd, std::string& content) {
  for (;;) {
    // Use the room already there first (a regular file's size plus one byte
    // to see its end); otherwise double the room as the text grows, so that
    // a long pipe is copied a few times at most.
    const std::size_t spare = content.capacity() - content.size();
    const std::size_t room = spare > 0 ? spare : std::max<std::size_t>(1 << 16, content.size());
    ssize_t got = 0;
    AppendRead(content, room, [&](char* at) {
      do got = read(fd, at, room);
      while (got < 0 && errno == EINTR);
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    });
    if (got == 0) return true;
    if (got < 0) return false;
  }
}

// The input file (standard input for "" or "-"), open for reading, closed
// at the end of the reader's scope.
class InputFile {
 public:
  explicit InputFile(const std::string& file)
      : file_(file),
        standardInput_(file.empty() || file == "-"),
        fd_(standardInput_ ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw TextError(Say(Tr("cannot read {1}: {2}"), {file, std::strerror(errno)}));
  }
  ~InputFile() {
    if (!standardInput_) close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int Fd() const { return fd_; }
  // For a regular file, room in `content` for its size and `spare` bytes
  // more, all at once (it may still grow), on large pages where there are.
  void Reserve(std::string& content, std::size_t spare) const {
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      content.reserve(static_cast<std::size_t>(info.st_size) + spare);
      regex_internal::AdviseLargePages(content.data(), content.capacity());
    }
  }
  TextError ReadError(int error) const {
    return TextError(
        Say(Tr("cannot read {1}: {2}"), {standardInput_ ? Say(Tr("standard input")) : file_, std::strerror(error)}));
  }

 private:
  std::string file_;
  bool standardInput_;
  int fd_;
};

std::string ReadInput(const std::string& file) {
  std::string content;
  const InputFile input(file);
  input.Reserve(content, 1);
  if (!ReadAll(input.Fd(), content)) throw input.ReadError(errno);
  return content;
}

// Reads the UTF-8 file `file` (standard input for "" or "-") and converts it
// to code page 936 as it reads, a small piece at a time, so that the UTF-8
// form never occupies fresh memory of its own; the result is what
// codepage::FromUtf8 gives for the whole text, and so is any error, which is
// put in `conversionError` (a read error is raised at once).
std::string ReadUtf8Input(const std::string& file, std::string& conversionError) {
  std::string content;
  const InputFile input(file);
  // The code page form is never longer than the UTF-8 one (the converter
  // asks for a few bytes to spare behind a piece).
  input.Reserve(content, 16);
  std::size_t consumed = 0;  // bytes of the input converted so far
  auto converted = [&](std::string rest) {
    // What is left could not be converted: the error of the text from there
    // on, as FromUtf8 gives it for the whole text.
    if (!ReadAll(input.Fd(), rest)) throw input.ReadError(errno);
    try {
      content += codepage::FromUtf8(rest);
    } catch (const codepage::InvalidUtf8& e) {
      conversionError = Say(Tr("input: {1}"), {tooltext::Shown(codepage::InvalidUtf8Message(consumed + e.byte))});
    } catch (const QuorvelError& e) {
      conversionError = Say(Tr("input: {1}"), {tooltext::Shown(e.what())});
    }
    return content;
  };
  // A piece that stays in the processor's cache, with room before it for a
  // character cut by the last piece's end.
  constexpr std::size_t kPiece = 1 << 17;
  std::vector<char> buffer(kPiece + 4);
  std::size_t carried = 0, units = 0;
  for (;;) {
    ssize_t got = 0;
    do got = read(input.Fd(), buffer.data() + carried, kPiece);
    while (got < 0 && errno == EINTR);
    if (got < 0) throw input.ReadError(errno);
    if (got == 0) break;
    const std::string_view piece(buffer.data(), carried + static_cast<std::size_t>(got));
    const std::size_t took = codepage::AppendFromUtf8(piece, content, units);
    consumed += took;
    carried = piece.size() - took;
    if (carried >= 4) return converted(std::string(piece.substr(took)));
    std::memmove(buffer.data(), buffer.data() + took, carried);
  }
  if (carried > 0) return converted(std::string(buffer.data(), carried));
  return content;
}

// Writes each line as the output memo holds it (followed by CR LF) to
// standard output, converted to UTF-8 unless raw, through a buffer of its own
// so that many short step lines cost one write per buffer. A run clears its
// output only before its first line, so there is never anything to take back.
class StandardOutput : public TestOutput {
 public:
  explicit StandardOutput(bool raw) : raw_(raw) {
    buffer_.reserve(kBufferSize + 64);
    if (!raw_) utf8_.emplace();
  }
  ~StandardOutput() override { Flush(); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  void Clear() override {}
  void AppendLine(std::string_view line) override {
    if (raw_) {
      AppendRaw(line, {});
      return;
    }
    if (IsAscii(line)) {
      if (line.size() >= kBufferSize) {
        // A long line (the modified text) goes out as it is.
        Flush();
        Write(line);
      } else {
        buffer_.append(line);
      }
    } else {
      lossless_ = utf8_->Append(line, buffer_, [this] { Flush(); }, kConvertedPiece) && lossless_;
    }
    buffer_.append("\r\n");
    if (buffer_.size() >= kBufferSize) Flush();
  }
  void AppendJoinedLine(std::string_view head, std::string_view tail) override {
    if (raw_) AppendRaw(head, tail);
    else TestOutput::AppendJoinedLine(head, tail);
  }
  void Flush() {
    Write(std::string_view(rawLines_.get(), rawSize_));
    rawSize_ = 0;
    Write(buffer_);
    buffer_.clear();
  }
  bool Lossless() const { return lossless_; }
  bool Failed() const { return failed_; }

 private:
  static constexpr std::size_t kBufferSize = 1 << 20;
  // A long line is converted and written in pieces that stay in the
  // processor's cache between the two.
  static constexpr std::size_t kConvertedPiece = 1 << 17;
  static bool IsAscii(std::string_view text) {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  }
  // Raw mode: the bytes as they are, `head`, `tail` and CR LF, gathered in
  // a plain array (a step line per match: no string bookkeeping per piece).
  void AppendRaw(std::string_view head, std::string_view tail) {
    const std::size_t n = head.size() + tail.size() + 2;
    if (n > kBufferSize - rawSize_) {
      Flush();
      if (n > kBufferSize) {
        // A long line (the modified text) goes out as it is.
        Write(head);
        Write(tail);
        Write("\r\n");
        return;
      }
    }
    char* const at = rawLines_.get() + rawSize_;
    CopyBytes(at, head.data(), head.size());
    CopyBytes(at + head.size(), tail.data(), tail.size());
    std::memcpy(at + head.size() + tail.size(), "\r\n", 2);
    rawSize_ += n;
  }
  void Write(std::string_view bytes) {
    while (!bytes.empty() && !failed_) {
      const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) failed_ = true;
      else bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool raw_;
  std::unique_ptr<char[]> rawLines_ = raw_ ? std::make_unique_for_overwrite<char[]>(kBufferSize) : nullptr;
  std::size_t rawSize_ = 0;
  bool lossless_ = true;
  bool failed_ = false;
  std::string buffer_;
  // Only without --raw.
  std::optional<codepage::Utf8Writer> utf8_;
};

// The run's control, for the signal handler; set while a run may be stopped.
std::atomic<TestRunControl*> runControl{nullptr};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
  stopSignal = signal;
  // A lock-free atomic store: safe in a signal handler.
  if (TestRunControl* control = runControl.load()) control->RequestStop();
}

// Stops the run on SIGINT and SIGTERM from now on.
void InstallStopSignals() {
  static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<TestRunControl*>::is_always_lock_free);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Asks for a stop when the time is up, on a thread of its own; ends at once
// when the run finishes first.
class Deadline {
 public:
  Deadline(double seconds, TestRunControl& control) {
    if (seconds <= 0) return;
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    thread_ = std::thread([this, limit, &control] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, limit, [this] { return finished_; })) {
        control.RequestStop();
      }
    });
  }
  ~Deadline() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;
};

std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> out;
  if (names.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = names.find(',', start);
    out.push_back(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The profile as one JSON object (UTF-8) and a line break. Offsets and
// lengths count the pattern's bytes in code page 936.
std::string ProfileJson(const PatternProfile& profile) {
  auto utf8 = [](const std::string& text) { return codepage::ToUtf8(text); };
  nlohmann::ordered_json json;
  json["steps"] = profile.steps;
  json["complete"] = profile.complete;
  json["verdict"] = VerdictName(profile.verdict);
  json["degree"] = profile.verdict == ProfileVerdict::Polynomial ? nlohmann::ordered_json(profile.degree) : nullptr;
  json["items"] = nlohmann::ordered_json::array();
  for (const ProfiledItem& item : profile.items) {
    json["items"].push_back({{"offset", item.offset},
                             {"length", item.length},
                             {"text", utf8(item.text)},
                             {"entered", item.entered},
                             {"backtracked", item.backtracked}});
  }
  json["hottest"] = profile.hottest >= 0 ? nlohmann::ordered_json(profile.hottest) : nullptr;
  json["explanation"] = utf8(profile.explanation);
  // A byte that is no character of the code page must not end the output.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  messages::UseLocale();
  TestRunControl control;
  runControl.store(&control);
  bool help = false;
  Arguments args;
  TestRunInputs inputs;
  try {
    args = Parse(argc, argv, help);
    if (help) {
      std::fputs(Say(HelpText(), {"\xE7\xAC\xAC 1\xE6\xAC\xA1->", "\xE2\x97\x86"}).c_str(), stdout);
      return kExitOk;
    }
    std::string inputError;
    std::string text = args.raw ? ReadInput(args.file) : ReadUtf8Input(args.file, inputError);
    // Everything the run sees is in the code page; without --raw, convert
    // first, so that nothing runs when some text cannot be held.
    auto in = [&](const std::string& s, const char* what) {
      if (args.raw) return s;
      try {
        return codepage::FromUtf8(s);
      } catch (const QuorvelError& e) {
        throw TextError(Say(Tr("{1}: {2}"), {what, tooltext::Shown(e.what())}));
      }
    };
    inputs.pattern = in(args.pattern, "PATTERN");
    if (!inputError.empty()) throw TextError(inputError);
    inputs.testText = std::move(text);
    inputs.replacementTemplate =
        args.raw && !args.templateGiven ? std::string("\xA1\xF4") : in(args.replacementTemplate, "--template");
    inputs.groupNumberText = in(args.group, "--group");
    inputs.chosenOptions = SplitNames(in(args.options, "--options"));
    inputs.stepLines = args.steps;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-run: %s\n", e.what());
    if (dynamic_cast<const UsageError*>(&e) != nullptr) {
      std::fprintf(stderr, "%s\n", Say(Tr("Try '{1} --help'."), {"quorvel-run"}).c_str());
    }
    return kExitUsage;
  }

  TRegexMatcher matcher;
  StandardOutput output(args.raw);
  int status = kExitOk;
  std::string message;
  std::int64_t cutCharacterMatches = 0;
  try {
    TestRunResult result;
    if (args.profile) {
      InstallStopSignals();
      Deadline deadline(args.timeoutSeconds, control);
      ProfileSettings settings;
      if (args.budget > 0) settings.stepBudget = args.budget;
      const PatternProfile profile = ProfileTestRun(inputs, settings, &control);
      const std::string json = ProfileJson(profile);
      if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "quorvel-run: %s\n", Say(Tr("cannot write the output: {1}"), {std::strerror(errno)}).c_str());
        return kExitUsage;
      }
      result.stopped = control.StopRequested();
      if (!profile.complete && !result.stopped) {
        // Over the budget or given up: the profile's reason says which, as
        // a sentence of its own.
        status = kExitGaveUp;
        message = Say(Tr("warning: the profile is incomplete: {1}"), {tooltext::Shown(profile.incompleteReason)});
      }
    } else {
      // Until now a signal ends the program as usual; from here on it stops
      // the run and the output so far is still printed.
      InstallStopSignals();
      Deadline deadline(args.timeoutSeconds, control);
      result = RunTest(std::move(inputs), matcher, output, &control);
    }
    cutCharacterMatches = result.cutCharacterMatches;
    if (result.stopped) {
      const int signal = stopSignal;
      if (signal != 0) {
        status = kExitSignalBase + signal;
        message = Say(Tr("warning: the run was stopped by {1}; the output is incomplete"),
                      {signal == SIGINT ? "SIGINT" : "SIGTERM"});
      } else {
        status = kExitTimedOut;
        message = Say(Tr("warning: the run took longer than --timeout and was stopped; the output is incomplete"));
      }
    } else if (result.engineGaveUp) {
      status = kExitGaveUp;
      message = Say(Tr("warning: the engine gave up a search ({1}); the output may be incomplete"),
                    {tooltext::Shown(result.gaveUpReason)});
    }
  } catch (const QuorvelError& e) {
    status = kExitRunError;
    message = args.raw ? e.what() : tooltext::Shown(e.what());
  }
  output.Flush();
  if (output.Failed()) {
    std::fprintf(stderr, "quorvel-run: %s\n", Say(Tr("cannot write the output: {1}"), {std::strerror(errno)}).c_str());
    return kExitUsage;
  }
  if (!output.Lossless()) {
    std::fprintf(stderr, "quorvel-run: %s\n",
                 Say(Tr("warning: the output holds bytes that are not characters of code page 936; they are shown "
                        "as \\xNN (use --raw for the bytes)"))
                     .c_str());
  }
  if (cutCharacterMatches > 0) {
    std::fprintf(stderr, "quorvel-run: %s\n",
                 Say(Tr("warning: {1} matches began or ended between the two bytes of a character; the modified "
                        "text may hold damaged characters (--options preCharacters matches by characters)"),
                     {std::to_string(cutCharacterMatches)})
                     .c_str());
  }
  if (!message.empty()) std::fprintf(stderr, "quorvel-run: %s\n", message.c_str());
  return status;
}
