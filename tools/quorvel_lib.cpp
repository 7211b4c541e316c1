// quorvel-lib: the favourites library from a shell. Exports it (or one
// category) as the exchange file, imports such a file into it, lists it,
// runs the favourites' tests;
// on reg.mdb in the working folder, as the window does, or on the library
// file named with --library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codepage/CodePage.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "core/Exchange.h"
#include "core/LibraryExchange.h"
#include "core/SampleTests.h"
#include "favourites/CLS_ADO.h"
#include "regex/RegexMatcher.h"
#include "tools/ToolText.h"

namespace {

using messages::Tr;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using tooltext::Say;
using tooltext::Shown;

// "1 category", "2 categories": the count and the word, by the catalogue.
std::string Count(std::size_t n, const std::string& one, const std::string& many) {
  return Say(n == 1 ? one : many, {std::to_string(n)});
}

// ---------------------------------------------------------------- the command line

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure whose message is terminal text already (UTF-8, escaped).
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Arguments {
  std::string command;
  std::optional<std::string> category;
  std::optional<std::string> library;  // --library: the library file
  std::optional<std::string> junit;    // test --junit: the report file
  std::optional<std::string> timeLimit;  // test --time-limit: seconds per case
  std::string file = "-";              // "-": standard input or output
};

// The value of an option given as "--name VALUE" or "--name=VALUE"; once.
void TakeValue(std::optional<std::string>& value, const std::string& name, int argc, char** argv, int& i) {
  const std::string arg = argv[i];
  if (value) throw UsageError(Say(Tr("{1} is given twice"), {name}));
  if (arg == name) {
    if (i + 1 >= argc) throw UsageError(Say(Tr("{1} needs a value"), {name}));
    value = argv[++i];
  } else {
    value = arg.substr(name.size() + 1);
  }
  if (value->empty()) throw UsageError(Say(Tr("{1} needs a value that is not empty"), {name}));
}

Arguments Parse(int argc, char** argv, bool& help) {
  Arguments a;
  std::vector<std::string> positional;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options) {
      positional.push_back(arg);
    } else if (arg == "--") {
      options = false;  // everything after it is a command or a FILE
    } else if (arg == "--help") {
      help = true;
    } else if (arg == "--category" || arg.rfind("--category=", 0) == 0) {
      TakeValue(a.category, "--category", argc, argv, i);
    } else if (arg == "--library" || arg.rfind("--library=", 0) == 0) {
      TakeValue(a.library, "--library", argc, argv, i);
    } else if (arg == "--junit" || arg.rfind("--junit=", 0) == 0) {
      TakeValue(a.junit, "--junit", argc, argv, i);
    } else if (arg == "--time-limit" || arg.rfind("--time-limit=", 0) == 0) {
      TakeValue(a.timeLimit, "--time-limit", argc, argv, i);
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      throw UsageError(Say(Tr("unknown option {1}"), {arg}));
    } else {
      positional.push_back(arg);
    }
  }
  if (help) return a;
  if (positional.empty()) throw UsageError(Say(Tr("no command given (export, import, list or test)")));
  a.command = positional[0];
  const std::size_t files = positional.size() - 1;
  if (a.command == "export") {
    if (files > 1) throw UsageError(Say(Tr("export takes at most one FILE")));
  } else if (a.command == "import") {
    if (files != 1) throw UsageError(Say(Tr("import takes one FILE")));
  } else if (a.command == "list") {
    if (files != 0) throw UsageError(Say(Tr("list takes no FILE")));
  } else if (a.command == "test") {
    if (files != 0) throw UsageError(Say(Tr("test takes no FILE")));
  } else {
    throw UsageError(Say(Tr("unknown command {1}"), {a.command}));
  }
  if (a.category && a.command != "export" && a.command != "test") {
    throw UsageError(Say(Tr("--category goes with export and test only")));
  }
  if ((a.junit || a.timeLimit) && a.command != "test") {
    throw UsageError(Say(Tr("{1} goes with test only"), {a.junit ? "--junit" : "--time-limit"}));
  }
  if (files == 1) {
    a.file = positional[1];
    if (a.file.empty()) throw UsageError(Say(Tr("the FILE name is empty (\"-\" is standard input or output)")));
  }
  return a;
}

bool IsStandardStream(const std::string& file) { return file == "-"; }

// ---------------------------------------------------------------- files

std::string ReadAll(const std::string& file) {
  std::FILE* f = IsStandardStream(file) ? stdin : std::fopen(file.c_str(), "rb");
  if (f == nullptr) throw Failure(Say(Tr("cannot read {1}: {2}"), {file, std::strerror(errno)}));
  std::string content;
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
  const int error = std::ferror(f) ? errno : 0;
  if (f != stdin) std::fclose(f);
  if (error != 0) {
    throw Failure(Say(Tr("cannot read {1}: {2}"), {IsStandardStream(file) ? "-" : file, std::strerror(error)}));
  }
  return content;
}

// The unfinished file of an export, removed when the export is interrupted
// (Ctrl+C, a hang-up, kill, the file size limit) before it is renamed into
// place.
char g_unfinished[4096];
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

extern "C" void RemoveUnfinished(int signal) {
  if (g_unfinished[0] != '\0') unlink(g_unfinished);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class UnfinishedFile {
 public:
  explicit UnfinishedFile(const std::string& path) {
    std::snprintf(g_unfinished, sizeof g_unfinished, "%s", path.c_str());
    for (int s : kInterruptions) std::signal(s, RemoveUnfinished);
  }
  ~UnfinishedFile() {
    for (int s : kInterruptions) std::signal(s, SIG_DFL);
    g_unfinished[0] = '\0';
  }
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;
};

[[noreturn]] void CannotWrite(const std::string& file, int error) {
  throw Failure(Say(Tr("cannot write {1}: {2}"), {file, std::strerror(error)}));
}

void WriteFd(int fd, const std::string& content, const std::string& file) {
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) CannotWrite(file, errno);
    done += static_cast<std::size_t>(n);
  }
}

// Writes into the file itself: a pipe or a device, or a file whose other
// names (hard links) or owner would not survive a rename.
void WriteInPlace(const std::string& file, const std::string& content, bool truncate) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
  if (fd < 0) CannotWrite(file, errno);
  try {
    WriteFd(fd, content, file);
  } catch (...) {
    close(fd);
    throw;
  }
  if (close(fd) != 0) CannotWrite(file, errno);
}

// A regular file is written beside itself first (as FILE.unfinished-XXXXXX,
// removed if the export is interrupted) and renamed into place, so that a
// failed export never leaves half a file where the old one was. An existing
// file keeps its mode and owner, and a symbolic link keeps pointing at it; a
// file with other hard links is written in place so that every name still
// shows it. A new file gets the usual mode for the umask (0644 for umask
// 022, 0600 for 077). Anything else (a pipe, a device) is written to
// directly.
void WriteAll(const std::string& file, const std::string& content) {
  if (IsStandardStream(file)) {
    if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() || std::fflush(stdout) != 0) {
      throw Failure(Say(Tr("cannot write to standard output: {1}"), {std::strerror(errno)}));
    }
    return;
  }
  struct stat old {};
  const bool exists = stat(file.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return WriteInPlace(file, content, false);
  if (exists && old.st_nlink > 1) return WriteInPlace(file, content, true);

  std::error_code error;
  const std::string target = exists ? std::filesystem::canonical(file, error).string() : file;
  if (error) CannotWrite(file, error.value());
  std::string unfinished = target + ".unfinished-XXXXXX";
  const int fd = mkostemp(unfinished.data(), O_CLOEXEC);
  if (fd < 0) CannotWrite(file, errno);
  UnfinishedFile cleanup(unfinished);
  int failed = 0;
  if (exists) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // The owner cannot be kept across a rename: write in place instead.
      close(fd);
      unlink(unfinished.c_str());
      return WriteInPlace(file, content, true);
    }
    if (fchmod(fd, old.st_mode & 07777) != 0) failed = errno;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) failed = errno;
  }
  try {
    if (failed == 0) WriteFd(fd, content, file);
  } catch (...) {
    close(fd);
    unlink(unfinished.c_str());
    throw;
  }
  if (failed == 0 && fsync(fd) != 0) failed = errno;
  if (close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0 && std::rename(unfinished.c_str(), target.c_str()) != 0) failed = errno;
  if (failed != 0) {
    unlink(unfinished.c_str());
    CannotWrite(file, failed);
  }
}

// ---------------------------------------------------------------- the library

std::string LibraryFile(const Arguments& args) { return args.library.value_or(TADO::kDefaultFile); }

// Export and list need the library to be there and open it read-only, so
// that they never change it (not even an empty file, which the window would
// set up as a new library); import creates it, as the window does.
std::unique_ptr<TADO> OpenLibrary(const std::string& file, bool mayCreate) {
  if (!mayCreate && !std::filesystem::exists(file)) {
    throw Failure(file == TADO::kDefaultFile ? Say(Tr("there is no reg.mdb in the working folder"))
                                             : Say(Tr("there is no library {1}"), {file}));
  }
  auto store = std::make_unique<TADO>(file, mayCreate ? TAccess::ReadWrite : TAccess::ReadOnly);
  store->OpenQueries(1);
  return store;
}

// An export must not replace the library it reads, also when FILE is
// another name of it (a link).
void RefuseTheLibrary(const std::string& file, const std::string& library) {
  if (IsStandardStream(file)) return;
  struct stat target {}, open {};
  if (stat(file.c_str(), &target) == 0 && stat(library.c_str(), &open) == 0 && target.st_dev == open.st_dev &&
      target.st_ino == open.st_ino) {
    throw Failure(Say(Tr("{1} is the library itself; export to another file"), {file}));
  }
}

// The category named with --category, in code page 936; none without it.
std::optional<std::string> CategoryName(const Arguments& args) {
  if (!args.category) return std::nullopt;
  try {
    return codepage::FromUtf8(*args.category);
  } catch (const QuorvelError& error) {
    throw UsageError("--category: " + Shown(error.what()));
  }
}

int Export(const Arguments& args) {
  const std::optional<std::string> name = CategoryName(args);
  const std::string libraryFile = LibraryFile(args);
  RefuseTheLibrary(args.file, libraryFile);
  auto store = OpenLibrary(libraryFile, false);
  const ExchangeLibrary library = name ? ReadCategoryByName(*store, *name) : ReadLibrary(*store);
  std::size_t escaped = 0;
  const std::string text = WriteExchange(library, &escaped);
  WriteAll(args.file, text);
  std::size_t samples = 0;
  for (const ExchangeCategory& c : library.categories) samples += c.samples.size();
  const std::string categories = Count(library.categories.size(), Tr("{1} category"), Tr("{1} categories"));
  const std::string sampleCount = Count(samples, Tr("{1} sample"), Tr("{1} samples"));
  std::string summary = IsStandardStream(args.file)
                            ? Say(Tr("Exported {1} and {2}"), {categories, sampleCount})
                            : Say(Tr("Exported {1} and {2} to {3}"), {categories, sampleCount, args.file});
  if (escaped > 0) {
    summary += " (" + Say(Tr("{1} in the escaped form"), {Count(escaped, Tr("{1} text"), Tr("{1} texts"))}) + ")";
  }
  if (library.orphanedSamples > 0) {
    summary += " (" +
               Say(Tr("{1} of no existing category, in categories named for the lost category's id"),
                   {Count(library.orphanedSamples, Tr("{1} sample"), Tr("{1} samples"))}) +
               ")";
  }
  summary += ".";
  // The summary goes where it cannot mix with the file.
  std::fprintf(IsStandardStream(args.file) ? stderr : stdout, "%s\n", summary.c_str());
  return kExitOk;
}

int Import(const Arguments& args) {
  const std::string text = ReadAll(args.file);
  ExchangeLibrary library;
  try {
    library = ReadExchange(text);
  } catch (const ExchangeError& error) {
    throw Failure(Say(Tr("{1}: {2}"), {IsStandardStream(args.file) ? Say(Tr("standard input")) : args.file,
                                       Shown(error.what())}));
  }
  auto store = OpenLibrary(LibraryFile(args), true);
  const ImportSummary s = ImportLibrary(*store, library);
  std::printf("%s\n", Say(Tr("Imported: {1} added, {2} added, {3} skipped (already there), {4} renamed (title + "
                             "{5}), {6}."),
                          {Count(s.categoriesAdded, Tr("{1} category"), Tr("{1} categories")),
                           Count(s.samplesAdded, Tr("{1} sample"), Tr("{1} samples")), std::to_string(s.skipped),
                           std::to_string(s.renamed), Shown(kImportedTitleSuffix),
                           Count(s.escapedFields, Tr("{1} escaped text"), Tr("{1} escaped texts"))})
                          .c_str());
  if (s.testsMerged > 0) {
    std::printf("%s\n", Say(Tr("Tests merged into {1} already there: the cases of the file they lacked were added."),
                            {Count(s.testsMerged, Tr("{1} sample"), Tr("{1} samples"))})
                            .c_str());
  }
  return kExitOk;
}

int List(const Arguments& args) {
  auto store = OpenLibrary(LibraryFile(args), false);
  // A listing needs no tests: tests that cannot be read do not stop it.
  for (const ExchangeCategory& c : ReadLibrary(*store, TestsReading::Skip).categories) {
    std::printf("%s (%zu)\n", Shown(c.name).c_str(), c.samples.size());
    for (const ExchangeSample& s : c.samples) std::printf("  %s\n", Shown(s.title).c_str());
  }
  return kExitOk;
}


// ---------------------------------------------------------------- test

// How long one case may run before it is stopped and counted as failed.
constexpr double kDefaultTimeLimitSeconds = 10;

std::chrono::milliseconds TimeLimit(const Arguments& args) {
  double seconds = kDefaultTimeLimitSeconds;
  if (args.timeLimit) {
    const std::string& text = *args.timeLimit;
    char* end = nullptr;
    errno = 0;
    // A decimal number as a person writes it: strtod alone would also take
    // leading blanks and hexadecimal ("0x10" as 16 seconds).
    const bool decimal = (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.') &&
                         text.find_first_not_of("0123456789.eE+-") == std::string::npos;
    seconds = std::strtod(text.c_str(), &end);
    if (!decimal || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > 86400) {
      throw UsageError(Say(Tr("--time-limit needs a number of seconds above 0 and at most 86400, not {1}"), {text}));
    }
  }
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

struct TestedFavourite {
  const std::string* category;
  const ExchangeSample* sample;
  std::vector<CaseResult> results;
};

// Runs the favourites' tests on one worker per core; each worker has its
// own matcher and its own timer.
void RunAll(std::vector<TestedFavourite>& favourites, std::chrono::milliseconds limit) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(cores, favourites.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    TRegexMatcher matcher;
    CaseTimer timer(limit);
    for (std::size_t i; (i = next.fetch_add(1)) < favourites.size();) {
      TestedFavourite& f = favourites[i];
      if (!f.sample->testsError.empty()) {
        f.results = {CaseResult{CaseKind::Stored, 0, false, f.sample->testsError}};
        continue;
      }
      f.results = EvaluateTests(PatternOfRecord(f.sample->record), f.sample->tests, matcher, &timer);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  if (workers > 0) work();
  for (std::thread& t : threads) t.join();
}

// Text for an XML attribute or element: UTF-8 with control characters as
// \xNN (XML 1.0 cannot hold most of them) and the markup characters as
// entities.
std::string Xml(std::string_view utf8) {
  std::string out;
  for (const char c : tooltext::EscapeControls(utf8)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// A JUnit XML report: one test suite per category, one test case per case
// of a favourite's tests, named by the favourite's title and the case.
std::string JUnitReport(const std::vector<TestedFavourite>& favourites, std::size_t failedCases) {
  std::size_t cases = 0;
  for (const TestedFavourite& f : favourites) cases += f.results.size();
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"quorvel-lib test\" tests=\"" + std::to_string(cases) + "\" failures=\"" +
         std::to_string(failedCases) + "\">\n";
  for (std::size_t i = 0; i < favourites.size();) {
    std::size_t end = i;
    std::size_t suiteCases = 0, suiteFailures = 0;
    while (end < favourites.size() && favourites[end].category == favourites[i].category) {
      for (const CaseResult& r : favourites[end].results) {
        ++suiteCases;
        suiteFailures += r.passed ? 0 : 1;
      }
      ++end;
    }
    const std::string suite = Xml(codepage::ToUtf8(*favourites[i].category));
    xml += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(suiteCases) + "\" failures=\"" +
           std::to_string(suiteFailures) + "\">\n";
    for (; i < end; ++i) {
      const std::string title = Xml(codepage::ToUtf8(favourites[i].sample->title));
      for (const CaseResult& r : favourites[i].results) {
        xml += "    <testcase classname=\"" + suite + "\" name=\"" + title + ": " + Xml(codepage::ToUtf8(CaseName(r))) +
               "\"";
        if (r.passed) {
          xml += "/>\n";
        } else {
          xml += ">\n      <failure message=\"" + Xml(codepage::ToUtf8(r.reason)) + "\"/>\n    </testcase>\n";
        }
      }
    }
    xml += "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

int Test(const Arguments& args) {
  const std::chrono::milliseconds limit = TimeLimit(args);
  const std::optional<std::string> name = CategoryName(args);
  const std::string libraryFile = LibraryFile(args);
  if (args.junit) RefuseTheLibrary(*args.junit, libraryFile);
  ExchangeLibrary library;
  {
    auto store = OpenLibrary(libraryFile, false);
    // Stored tests that cannot be read fail their favourite, not the run.
    library = name ? ReadCategoryByName(*store, *name, TestsReading::Report) : ReadLibrary(*store, TestsReading::Report);
  }
  std::vector<TestedFavourite> favourites;
  for (const ExchangeCategory& c : library.categories) {
    for (const ExchangeSample& s : c.samples) {
      if (!s.tests.Empty() || !s.testsError.empty()) favourites.push_back({&c.name, &s, {}});
    }
  }
  RunAll(favourites, limit);

  // A favourite passes when every case of its tests passes. A report on
  // standard output ("--junit -") keeps it to itself: the lines for the
  // reader go to standard error then.
  std::FILE* const lines = args.junit && IsStandardStream(*args.junit) ? stderr : stdout;
  std::size_t passed = 0, failed = 0, failedCases = 0;
  for (const TestedFavourite& f : favourites) {
    bool all = true;
    for (const CaseResult& r : f.results) {
      if (r.passed) continue;
      all = false;
      ++failedCases;
      std::fprintf(lines, "%s\n", Say(Tr("{1} / {2}: {3}: {4}"), {Shown(*f.category), Shown(f.sample->title),
                                                                 Shown(CaseName(r)), Shown(r.reason)})
                                     .c_str());
    }
    ++(all ? passed : failed);
  }
  if (args.junit) WriteAll(*args.junit, JUnitReport(favourites, failedCases));
  // The last line stays in these words in every language: scripts read it.
  std::fprintf(lines, "%zu passed, %zu failed\n", passed, failed);
  return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  messages::UseLocale();
  bool help = false;
  try {
    const Arguments args = Parse(argc, argv, help);
    if (help) {
      std::fputs(Say(Tr(R"(Usage: quorvel-lib [--library FILE] export [--category NAME] [FILE]
       quorvel-lib [--library FILE] import FILE
       quorvel-lib [--library FILE] list
       quorvel-lib --help

Works on the favourites library reg.mdb in the working folder, like the
Quorvel window, or with --library on the library FILE.

  export   writes the library, or with --category the first category named
           NAME, as a favourites file (UTF-8 JSON, format
           "quorvel-favourites" version 1, 2 with tests) to FILE, or to standard output
           when FILE is absent or "-". FILE is replaced only once the whole
           file is written; it keeps its mode, owner and other hard links,
           and a new FILE gets the mode the umask gives (0644 or 0600). The
           library is opened read-only and never written over. Samples
           whose category no longer exists are exported in categories named
           after the lost category's id.
  import   adds the categories and samples of FILE ("-": standard input)
           to the library in one transaction; nothing stored is changed or
           deleted, and importing the same file again adds nothing. The n-th
           category of a name goes into the n-th category of that name, or a
           new one; a sample that category already holds is skipped; titles
           stay unique: a sample whose title is taken is added with
           "{1}" ("{2}"...) appended to its title (cut short first
           where it would pass 255 bytes). A file with any fault is refused
           as a whole, naming the place of the fault.
  list     prints each category (with its number of samples) and the titles
           of its samples, in the tree's order.

"--" ends the options. Texts are UTF-8 here and code page 936 (GBK) in the
library; a text whose bytes are not all GBK characters is written in an
escaped form ({"escaped": "...\xNN..."}) that import turns back into the
same bytes. Control characters and bytes that form no character are shown
as \xNN.

Exit status: 0 done; 1 a bad file or a library error (message on standard
error, nothing changed); 2 usage.
)"),
                     {Shown(kImportedTitleSuffix), Shown("\xA3\xA8\xB5\xBC\xC8\xEB" "2" "\xA3\xA9")})
                     .c_str(),
                 stdout);
      std::fputs(Say(Tr(R"(
Tests of the favourites:

       quorvel-lib [--library FILE] test [--category NAME] [--junit FILE]
                   [--time-limit SECONDS]

  test     runs the tests kept with each favourite (of the first category
           named NAME with --category): its lines that must match and must
           not match, with its pattern and options, and its expected
           output. Prints one line per failing case (category / title:
           case: reason) and ends with the line "N passed, M failed",
           counting favourites (one without tests counts as neither). A
           case that runs longer than the time limit (default {1} seconds)
           is stopped and fails. --junit also writes a JUnit XML report to
           FILE. Exit status: 0 all passed; 1 a test failed, or a library
           error; 2 usage.
)"),
                     {"10"})
                     .c_str(),
                 stdout);
      return kExitOk;
    }
    if (args.command == "test") return Test(args);
    if (args.command == "export") return Export(args);
    if (args.command == "import") return Import(args);
    return List(args);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "quorvel-lib: %s\n%s\n", error.what(), Say(Tr("Try '{1} --help'."), {"quorvel-lib"}).c_str());
    return kExitUsage;
  } catch (const Failure& error) {
    std::fprintf(stderr, "quorvel-lib: %s\n", error.what());
    return kExitFailed;
  } catch (const std::exception& error) {
    // The core's messages are code page text (they may name a category).
    std::fprintf(stderr, "quorvel-lib: %s\n", Shown(error.what()).c_str());
    return kExitFailed;
  }
}
