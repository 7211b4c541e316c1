// The yardstick for replace-all on this engine: the least a program can do,
// with every memory advantage quorvel-run has. It reads the text in one
// piece into memory advised for large pages, compiles the pattern with the
// JIT, loops pcre2_jit_match from match to match copying the kept text and
// the template into one output reservation (virtual address space reserved
// generously up front, committed by the kernel only as it is written, also
// advised for large pages, moved rather than copied should it ever run out)
// and writes the result once. With --steps it also streams one step line per
// match ("第 1次->" and the chosen group, the whole match by default) through
// a buffer of 1 MiB, as quorvel-run does with --group; its output then
// equals quorvel-run --raw's.
//
//   limit_replace [--steps[=GROUP]] [--multiline] PATTERN TEMPLATE FILE
//
// The template may refer to groups as $0..$99; $$ is a dollar sign. The
// pattern is compiled with CR, LF and CR LF as line breaks (--multiline:
// ^ and $ also at line breaks).
//
// Only for texts whose matches the in-place replacement cannot change
// (look-behind, \b and ^ are not re-examined after an insertion here).
#include <fcntl.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

void AdviseLargePages(char* data, size_t size) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Anonymous memory reserved up front and committed as it is written.
char* Reserve(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) std::abort();
  AdviseLargePages(static_cast<char*>(p), size);
  return static_cast<char*>(p);
}

// The output: one reservation; should it fill, the kernel moves its pages
// to a larger one (no copy).
struct Output {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  explicit Output(size_t reserve) : data(Reserve(reserve)), capacity(reserve) {}
  void Grow(size_t need) {
    size_t bigger = capacity * 2;
    while (bigger < need) bigger *= 2;
    void* p = mremap(data, capacity, bigger, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) std::abort();
    data = static_cast<char*>(p);
    capacity = bigger;
    AdviseLargePages(data, capacity);
  }
  void Append(const char* bytes, size_t n) {
    if (size + n > capacity) Grow(size + n);
    std::memcpy(data + size, bytes, n);
    size += n;
  }
};

void WriteAll(const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(STDOUT_FILENO, data, n);
    if (w <= 0) std::exit(1);
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// The step lines, written whenever a MiB has gathered.
struct StepLines {
  static constexpr size_t kSize = 1 << 20;
  std::vector<char> buffer = std::vector<char>(kSize + 4096);
  size_t size = 0;
  void Append(const char* bytes, size_t n) {
    if (size + n > kSize) Flush();
    if (n > kSize) {
      WriteAll(bytes, n);
      return;
    }
    std::memcpy(buffer.data() + size, bytes, n);
    size += n;
  }
  void Flush() {
    WriteAll(buffer.data(), size);
    size = 0;
  }
};

// Writes "第%2d次->" for `counter` at `line`; returns its length. By hand,
// as quorvel-run does: it runs once per match.
int StepPrefix(char* line, int counter) {
  char digits[16];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(counter); v != 0 || n == 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  int k = 0;
  line[k++] = '\xB5';
  line[k++] = '\xDA';
  if (n < 2) line[k++] = ' ';
  while (n > 0) line[k++] = digits[--n];
  std::memcpy(line + k, "\xB4\xCE->", 4);
  return k + 4;
}

// The template cut into literal pieces and group references.
struct Piece {
  std::string literal;
  int group = -1;  // a reference when >= 0
};
std::vector<Piece> ParseTemplate(const char* t) {
  std::vector<Piece> pieces(1);
  for (const char* p = t; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '$') {
      pieces.back().literal += '$';
      ++p;
    } else if (p[0] == '$' && p[1] >= '0' && p[1] <= '9') {
      int group = p[1] - '0';
      ++p;
      if (p[1] >= '0' && p[1] <= '9') group = group * 10 + (*++p - '0');
      pieces.push_back({{}, group});
      pieces.push_back({});
    } else {
      pieces.back().literal += *p;
    }
  }
  return pieces;
}

}  // namespace

int main(int argc, char** argv) {
  int steps = -1;  // the group on the step lines; -1: no step lines
  bool multiLine = false;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (std::strcmp(argv[arg], "--steps") == 0) steps = 0;
    else if (std::strncmp(argv[arg], "--steps=", 8) == 0) steps = std::atoi(argv[arg] + 8);
    else if (std::strcmp(argv[arg], "--multiline") == 0) multiLine = true;
    else break;
  }
  if (argc - arg != 3) {
    std::fprintf(stderr, "usage: limit_replace [--steps[=GROUP]] [--multiline] PATTERN TEMPLATE FILE\n");
    return 2;
  }
  const char* pattern = argv[arg];
  const std::vector<Piece> pieces = ParseTemplate(argv[arg + 1]);

  const int fd = open(argv[arg + 2], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  const size_t length = static_cast<size_t>(st.st_size);
  char* text = Reserve(length + 1);
  for (size_t got = 0; got < length;) {
    const ssize_t r = read(fd, text + got, length - got);
    if (r <= 0) return 2;
    got += static_cast<size_t>(r);
  }
  close(fd);

  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   multiLine ? PCRE2_MULTILINE : 0, &error, &errorOffset, context);
  if (code == nullptr) return 1;
  if (pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) return 1;
  pcre2_match_data* match = pcre2_match_data_create(100, nullptr);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match);

  // Address space for twice the text and 64 MiB more, committed only where
  // written.
  Output out(2 * length + (64 << 20));
  StepLines lines;
  size_t kept = 0;
  int counter = 1;
  int found;
  auto group = [&](int g, const char*& start, size_t& n) {
    start = text;
    n = 0;
    if (g < found && ov[2 * g] != PCRE2_UNSET) {
      start = text + ov[2 * g];
      n = ov[2 * g + 1] - ov[2 * g];
    }
  };
  while ((found = pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text), length, kept, PCRE2_NOTEMPTY, match,
                                  nullptr)) > 0) {
    if (steps >= 0) {
      char line[64];
      int n = StepPrefix(line, counter);
      const char* start;
      size_t size;
      group(steps, start, size);
      if (size <= sizeof line - 2 - static_cast<size_t>(n)) {
        std::memcpy(line + n, start, size);
        std::memcpy(line + n + size, "\r\n", 2);
        lines.Append(line, static_cast<size_t>(n) + size + 2);
      } else {
        lines.Append(line, static_cast<size_t>(n));
        lines.Append(start, size);
        lines.Append("\r\n", 2);
      }
    }
    ++counter;
    out.Append(text + kept, ov[0] - kept);
    for (const Piece& p : pieces) {
      if (p.group < 0) {
        out.Append(p.literal.data(), p.literal.size());
      } else {
        const char* start;
        size_t size;
        group(p.group, start, size);
        out.Append(start, size);
      }
    }
    kept = ov[1];
  }
  lines.Flush();
  if (counter == 1) {
    // Nothing replaced: the text goes out as it was read.
    WriteAll(text, length);
    WriteAll("\r\n", 2);
    return 0;
  }
  out.Append(text + kept, length - kept);
  out.Append("\r\n", 2);
  WriteAll(out.data, out.size);
  return 0;
}
