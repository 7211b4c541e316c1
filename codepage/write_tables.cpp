// Writes the code page tables, as ICU gives them, to the C++ source file
// named by its one argument. Run by the build.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "codepage/CharacterTables.h"

namespace {

template <typename T>
bool WriteArray(std::FILE* f, const char* type, const char* name, const std::vector<T>& values) {
  std::fprintf(f, "alignas(64) const %s %s[%zu] = {\n", type, name, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::fprintf(f, "0x%lx,%s", static_cast<unsigned long>(values[i]), i % 16 == 15 ? "\n" : "");
  }
  return std::fprintf(f, "};\n") > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  try {
    using namespace codepage::tables;
    const Contents t = TablesFromIcu();
    const std::string temporary = std::string(argv[1]) + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) {
      std::perror(temporary.c_str());
      return 1;
    }
    std::fprintf(f, "// Made by write_tables from ICU's windows-936 converter; do not edit.\n"
                    "#include \"codepage/CharacterTables.h\"\n\nnamespace codepage::tables {\n\n");
    bool ok = WriteArray(f, "char16_t", "kPairUnits", t.pairUnits) &&
              WriteArray(f, "std::uint32_t", "kPairUtf8", t.pairUtf8) &&
              WriteArray(f, "std::uint16_t", "kCodePoints", t.codePoints) &&
              WriteArray(f, "std::uint16_t", "kPairLower", t.pairLower) &&
              WriteArray(f, "std::uint16_t", "kPairUpper", t.pairUpper) &&
              std::fprintf(f, "\n}  // namespace codepage::tables\n") > 0;
    ok = std::fclose(f) == 0 && ok;
    // In place only when whole: an interrupted build leaves no half file.
    if (!ok || std::rename(temporary.c_str(), argv[1]) != 0) {
      std::perror(argv[1]);
      std::remove(temporary.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
