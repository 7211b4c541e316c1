#include "regex/CompileErrors.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <iterator>

namespace regex_internal {
namespace {

struct ClassicText {
  int code;          // the engine's compile error code
  const char* text;  // the classic engine's text for that refusal
};

// Sorted by code.
constexpr ClassicText kClassicTexts[] = {
    {0, ""},
};

}  // namespace

void SetCompileRules(pcre2_compile_context* context, bool strictEscapes) {
  std::uint32_t extra = 0;
  if (!strictEscapes) extra |= PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL;
#ifdef PCRE2_EXTRA_ALLOW_LOOKAROUND_BSK
  extra |= PCRE2_EXTRA_ALLOW_LOOKAROUND_BSK;
#endif
  pcre2_set_compile_extra_options(context, extra);
#if PCRE2_MAJOR > 10 || (PCRE2_MAJOR == 10 && PCRE2_MINOR >= 43)
  // Releases from 10.43 on also take look-behinds of varying length up to
  // this many characters; the matcher's look-behinds stay fixed.
  pcre2_set_max_varlookbehind(context, 0);
#endif
}

std::string CompileErrorText(int code) {
  const auto* it = std::lower_bound(std::begin(kClassicTexts), std::end(kClassicTexts), code,
                                    [](const ClassicText& t, int c) { return t.code < c; });
  if (it != std::end(kClassicTexts) && it->code == code && code != 0) return it->text;
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace regex_internal
