// quorvel-lib: the favourites library from a shell. Exports it (or one
// category) as the exchange file, imports such a file into it, lists it;
// always on reg.mdb in the working folder, as the window does.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codepage/CodePage.h"
#include "common/Error.h"
#include "core/Exchange.h"
#include "core/LibraryExchange.h"
#include "favourites/CLS_ADO.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp = R"(Usage: quorvel-lib export [--category NAME] [FILE]
       quorvel-lib import FILE
       quorvel-lib list
       quorvel-lib --help

Works on the favourites library reg.mdb in the working folder, like the
Quorvel window.

  export   writes the library, or with --category the first category named
           NAME, as a favourites file (UTF-8 JSON, format
           "quorvel-favourites" version 1) to FILE, or to standard output
           when FILE is absent or "-". FILE is replaced only once the whole
           file is written.
  import   adds the categories and samples of FILE ("-": standard input)
           to the library in one transaction; nothing stored is changed or
           deleted. A category goes into the first category of the same
           name, or a new one; a sample that category already holds is
           skipped; a sample whose title the library already uses is added
           with "（导入）" appended to its title (cut short first where it
           would pass 255 bytes). A file with any fault is refused as a
           whole, naming the place of the fault.
  list     prints each category (with its number of samples) and the titles
           of its samples, in the tree's order.

Texts are UTF-8 here and code page 936 (GBK) in the library; a text whose
bytes are not all GBK characters is written in an escaped form
({"escaped": "...\xNN..."}) that import turns back into the same bytes.

Exit status: 0 done; 1 a bad file or a library error (message on standard
error, nothing changed); 2 usage.
)";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure whose message is UTF-8 already (it names a file as given on the
// command line); the core's QuorvelError messages are code page text.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Arguments {
  std::string command;
  std::optional<std::string> category;
  std::string file;  // empty or "-": standard input or output
};

Arguments Parse(int argc, char** argv, bool& help) {
  Arguments a;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      help = true;
    } else if (arg == "--category" || arg.rfind("--category=", 0) == 0) {
      if (arg == "--category") {
        if (i + 1 >= argc) throw UsageError("--category needs a NAME");
        a.category = argv[++i];
      } else {
        a.category = arg.substr(std::strlen("--category="));
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      throw UsageError("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (help) return a;
  if (positional.empty()) throw UsageError("no command given (export, import or list)");
  a.command = positional[0];
  const std::size_t files = positional.size() - 1;
  if (a.command == "export") {
    if (files > 1) throw UsageError("export takes at most one FILE");
  } else if (a.command == "import") {
    if (files != 1) throw UsageError("import takes one FILE");
  } else if (a.command == "list") {
    if (files != 0) throw UsageError("list takes no FILE");
  } else {
    throw UsageError("unknown command " + a.command);
  }
  if (a.category && a.command != "export") throw UsageError("--category goes with export only");
  if (files == 1) a.file = positional[1];
  return a;
}

bool IsStandardStream(const std::string& file) { return file.empty() || file == "-"; }

std::string ReadAll(const std::string& file) {
  std::FILE* f = IsStandardStream(file) ? stdin : std::fopen(file.c_str(), "rb");
  if (f == nullptr) throw Failure("cannot read " + file + ": " + std::strerror(errno));
  std::string content;
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) throw Failure("cannot read " + file);
  return content;
}

void WriteDirectly(const std::string& file, const std::string& content) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) throw Failure("cannot write " + file + ": " + std::strerror(errno));
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  if (std::fclose(f) != 0 || !written) throw Failure("cannot write " + file + ": " + std::strerror(errno));
}

// A regular file (new or old) is written beside itself first and renamed
// into place, so that a failed export never leaves half a file where the old
// one was; a symbolic link keeps pointing at it. Anything else (a pipe, a
// device) is written to directly: renaming would replace it.
void WriteAll(const std::string& file, const std::string& content) {
  if (IsStandardStream(file)) {
    if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() || std::fflush(stdout) != 0) {
      throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    return;
  }
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    WriteDirectly(file, content);
    return;
  }
  const std::string target =
      std::filesystem::exists(status) ? std::filesystem::canonical(file, error).string() : file;
  std::string temporary = (target.empty() ? file : target) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw Failure("cannot write " + file + ": " + std::strerror(errno));
  std::FILE* f = fdopen(fd, "wb");
  bool ok = f != nullptr && std::fwrite(content.data(), 1, content.size(), f) == content.size();
  ok = f != nullptr && std::fclose(f) == 0 && ok;
  if (f == nullptr) close(fd);
  if (ok) {
    // mkstemp makes the file for its owner only; a favourites file is an
    // ordinary document.
    const mode_t mask = umask(0);
    umask(mask);
    ok = chmod(temporary.c_str(), 0666 & ~mask) == 0 &&
         std::rename(temporary.c_str(), (target.empty() ? file : target).c_str()) == 0;
  }
  if (!ok) {
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    throw Failure("cannot write " + file + ": " + reason);
  }
}

// The library in the working folder. Export and list need it to be there;
// import creates it, as the window does.
std::unique_ptr<TADO> OpenLibrary(bool mayCreate) {
  if (!mayCreate && !std::filesystem::exists(TADO::kDefaultFile)) {
    throw QuorvelError(std::string("there is no ") + TADO::kDefaultFile + " in the working folder");
  }
  auto store = std::make_unique<TADO>();
  store->OpenQueries(1);
  return store;
}

std::string Utf8(const std::string& bytes) { return codepage::ToUtf8(bytes); }

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int Export(const Arguments& args) {
  std::optional<std::string> name;
  if (args.category) {
    try {
      name = codepage::FromUtf8(*args.category);
    } catch (const QuorvelError& error) {
      throw UsageError(std::string("--category: ") + error.what());
    }
  }
  auto store = OpenLibrary(false);
  const ExchangeLibrary library = name ? ReadCategoryByName(*store, *name) : ReadLibrary(*store);
  std::size_t escaped = 0;
  const std::string text = WriteExchange(library, &escaped);
  WriteAll(args.file, text);
  std::size_t samples = 0;
  for (const ExchangeCategory& c : library.categories) samples += c.samples.size();
  // The summary goes where it cannot mix with the file.
  std::FILE* out = IsStandardStream(args.file) ? stderr : stdout;
  std::fprintf(out, "Exported %s and %s%s%s.\n", Plural(library.categories.size(), "category", "categories").c_str(),
               Plural(samples, "sample", "samples").c_str(),
               IsStandardStream(args.file) ? "" : (" to " + args.file).c_str(),
               escaped ? (" (" + Plural(escaped, "text", "texts") + " in the escaped form)").c_str() : "");
  return kExitOk;
}

int Import(const Arguments& args) {
  const std::string text = ReadAll(args.file);
  ExchangeLibrary library;
  try {
    library = ReadExchange(text);
  } catch (const ExchangeError& error) {
    throw Failure((IsStandardStream(args.file) ? std::string("standard input") : args.file) + ": " +
                  Utf8(error.what()));
  }
  auto store = OpenLibrary(true);
  const ImportSummary s = ImportLibrary(*store, library);
  std::printf("Imported: %s added, %s added, %zu skipped (already there), %zu renamed (title + %s), %s.\n",
              Plural(s.categoriesAdded, "category", "categories").c_str(),
              Plural(s.samplesAdded, "sample", "samples").c_str(), s.skipped, s.renamed,
              Utf8(kImportedTitleSuffix).c_str(), Plural(s.escapedFields, "escaped text", "escaped texts").c_str());
  return kExitOk;
}

int List() {
  auto store = OpenLibrary(false);
  for (const ExchangeCategory& c : ReadLibrary(*store).categories) {
    std::printf("%s (%zu)\n", Utf8(c.name).c_str(), c.samples.size());
    for (const ExchangeSample& s : c.samples) std::printf("  %s\n", Utf8(s.title).c_str());
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  try {
    const Arguments args = Parse(argc, argv, help);
    if (help) {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (args.command == "export") return Export(args);
    if (args.command == "import") return Import(args);
    return List();
  } catch (const UsageError& error) {
    std::fprintf(stderr, "quorvel-lib: %s\nTry 'quorvel-lib --help'.\n", error.what());
    return kExitUsage;
  } catch (const Failure& error) {
    std::fprintf(stderr, "quorvel-lib: %s\n", error.what());
    return kExitFailed;
  } catch (const std::exception& error) {
    // The core's messages are code page text (they may name a category).
    std::fprintf(stderr, "quorvel-lib: %s\n", Utf8(error.what()).c_str());
    return kExitFailed;
  }
}
