// The yardstick for replace-all on this engine: the least a program can do.
// It reads the text in one piece, compiles the pattern with the JIT, loops
// pcre2_match from match to match appending the kept text and the template to
// one growing buffer, and writes the result once. With --steps it also
// writes one step line per match ("第 1次->" and the whole match), as
// quorvel-run does with --group 0; its output then equals quorvel-run's.
//
//   limit_replace [--steps] PATTERN TEMPLATE FILE
//
// Only for texts whose matches the in-place replacement cannot change
// (look-behind, \b and ^ are not re-examined after an insertion here).
#include <fcntl.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Buffer {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  void Append(const char* bytes, size_t n) {
    if (size + n > capacity) {
      capacity = (size + n) * 2;
      data = static_cast<char*>(std::realloc(data, capacity));
      if (data == nullptr) std::abort();
    }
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

}  // namespace

int main(int argc, char** argv) {
  const bool steps = argc == 5 && std::strcmp(argv[1], "--steps") == 0;
  if (argc != 4 + steps) {
    std::fprintf(stderr, "usage: limit_replace [--steps] PATTERN TEMPLATE FILE\n");
    return 2;
  }
  const char* pattern = argv[1 + steps];
  const char* replacement = argv[2 + steps];
  const size_t replacementLength = std::strlen(replacement);

  const int fd = open(argv[3 + steps], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  const size_t length = static_cast<size_t>(st.st_size);
  char* text = static_cast<char*>(std::malloc(length + 1));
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
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error,
                                   &errorOffset, context);
  if (code == nullptr) return 1;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* match = pcre2_match_data_create(15, nullptr);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match);

  Buffer out;   // the modified text
  Buffer lines; // the step lines
  size_t from = 0;
  size_t kept = 0;
  int counter = 1;
  while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), length, from, PCRE2_NOTEMPTY, match, nullptr) > 0) {
    if (steps) {
      char prefix[32];
      const int n = std::snprintf(prefix, sizeof prefix, "\xB5\xDA%2d\xB4\xCE->", counter);
      lines.Append(prefix, static_cast<size_t>(n));
      lines.Append(text + ov[0], ov[1] - ov[0]);
      lines.Append("\r\n", 2);
    }
    ++counter;
    out.Append(text + kept, ov[0] - kept);
    out.Append(replacement, replacementLength);
    kept = ov[1];
    from = ov[1];
  }
  out.Append(text + kept, length - kept);
  out.Append("\r\n", 2);
  if (steps) WriteAll(lines.data, lines.size);
  WriteAll(out.data, out.size);
  return 0;
}
