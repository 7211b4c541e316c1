// The engine's character tables for code page 936, built from the code
// page's fixed per-byte answers rather than from the process's C locale, so
// that matching never changes when some library calls setlocale().
#pragma once

#include <functional>
#include <vector>

#include "codepage/CodePage.h"

namespace regex_internal {

// Lays out the answers for bytes 0-255 as the engine's own table builder
// (pcre2_maketables) does: lower-case map, case-flip map, ten class bitmaps,
// type table; except that the vertical tab is no space: the escape \s never
// matches it.
std::vector<unsigned char> LayOutCharTables(const std::function<codepage::ByteClass(unsigned char)>& classify);

// The tables for code page 936. The engine keeps a pointer to them in its
// compile context and in every compiled pattern: they must outlive both.
std::vector<unsigned char> CodePageCharTables();

}  // namespace regex_internal
