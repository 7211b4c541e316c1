// The message catalogue. Messages are written in the code as English texts
// and looked up in the gettext catalogue "quorvel" (po/zh_CN.po); the window
// always speaks Chinese, the shell tools follow the user's locale. Every text
// comes back in code page 936, like every other text of the core.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace messages {

// Chinese from now on (the window): through an installed Chinese locale
// when the system has one, else through LANGUAGE, which gettext follows up
// to glibc 2.38. Call it once at start, before other threads run: it sets
// the process's LANGUAGE and message locale.
void UseChinese();

// The language the locale environment asks for (the shell tools): Chinese
// when the first of LC_ALL, LC_MESSAGES and LANG that is set names a zh
// locale (as UseChinese does it when that very locale is not installed),
// English otherwise. Call it once at start, before other threads run.
void UseLocale();

// From now on Tr asks `lookup` instead of gettext: for the window, whose
// toolkit carries the catalogue itself, so that it speaks Chinese whatever
// locales the system has (gettext answers only under an installed locale
// other than C, and glibc 2.39 and later take C.UTF-8 for C). `lookup`
// gives the text in code page 936, or nothing for a text it does not hold;
// it is called from any thread. Call it once at start, before other threads
// run.
void UseCatalogue(std::function<std::optional<std::string>(const char* english)> lookup);

// The message whose English text is `english`, in the chosen language and in
// code page 936. A text the catalogue does not hold, or English, comes back
// as it is. `english` must be a literal so that xgettext finds it.
std::string Tr(const char* english);

// Tr, with "{1}", "{2}", ... replaced by the arguments in turn (texts in code
// page 936, put in as they are). A placeholder without an argument stays.
std::string TrFormat(const char* english, std::initializer_list<std::string_view> args);

}  // namespace messages
