#include "common/Messages.h"

#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace messages {
namespace {

constexpr const char* kDomain = "quorvel";

// Where the compiled catalogues are: beside an installed program
// (PREFIX/bin/../share/locale), else the build tree's own folder.
std::string CatalogueFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path installed = program.parent_path().parent_path() / "share" / "locale";
    if (std::filesystem::exists(installed / "zh_CN" / "LC_MESSAGES" / "quorvel.mo", error)) return installed.string();
  }
  return QUORVEL_BUILD_LOCALEDIR;
}

void BindCatalogue() {
  static std::once_flag once;
  std::call_once(once, [] {
    bindtextdomain(kDomain, CatalogueFolder().c_str());
    bind_textdomain_codeset(kDomain, "GBK");
  });
}

// Set once at start (UseCatalogue), read from any thread afterwards.
std::function<std::optional<std::string>(const char*)>& Catalogue() {
  static std::function<std::optional<std::string>(const char*)> lookup;
  return lookup;
}

bool NamesChinese(const char* locale) { return locale != nullptr && locale[0] == 'z' && locale[1] == 'h'; }

// Makes gettext answer in Chinese. An installed Chinese locale does it by
// itself. Without one, gettext before glibc 2.39 still follows LANGUAGE under
// a message locale other than "C", and C.UTF-8 is there on every system;
// later releases treat C.UTF-8 as "C" and stay English.
void AskForChinese() {
  setenv("LANGUAGE", "zh_CN", 1);
  const char* now = std::setlocale(LC_MESSAGES, nullptr);
  const std::string current = now != nullptr ? now : "C";
  if (NamesChinese(current.c_str())) return;
  for (const char* name : {"zh_CN.UTF-8", "zh_CN.utf8", "zh_CN.GBK", "zh_CN.gbk", "zh_CN"}) {
    if (std::setlocale(LC_MESSAGES, name) != nullptr) return;
  }
  if (current == "C" || current == "POSIX") {
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  }
}

}  // namespace

void UseChinese() {
  BindCatalogue();
  AskForChinese();
}

void UseLocale() {
  BindCatalogue();
  // Only the message category follows the locale: number formats and
  // character classes stay those of the C locale the core relies on.
  const char* chosen = std::setlocale(LC_MESSAGES, "");
  const char* asked = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      asked = value;
      break;
    }
  }
  if (NamesChinese(asked)) {
    if (chosen == nullptr) AskForChinese();
  } else {
    // English, whatever LANGUAGE says: the locale is what the user chose.
    std::setlocale(LC_MESSAGES, "C");
  }
}

void UseCatalogue(std::function<std::optional<std::string>(const char* english)> lookup) {
  Catalogue() = std::move(lookup);
}

std::string Tr(const char* english) {
  if (const auto& lookup = Catalogue()) {
    const int saved = errno;  // as below
    std::optional<std::string> text = lookup(english);
    errno = saved;
    return text ? std::move(*text) : std::string(english);
  }
  BindCatalogue();
  const int saved = errno;  // gettext may touch errno; callers format it after
  std::string text = dgettext(kDomain, english);
  errno = saved;
  return text;
}

std::string TrFormat(const char* english, std::initializer_list<std::string_view> args) {
  const std::string pattern = Tr(english);
  std::string text;
  text.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      std::size_t end = i + 1;
      while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9') ++end;
      if (end > i + 1 && end - i <= 4 && end < pattern.size() && pattern[end] == '}') {
        const std::size_t number = std::stoul(pattern.substr(i + 1, end - i - 1));
        if (number >= 1 && number <= args.size()) {
          text += *(args.begin() + (number - 1));
          i = end;
          continue;
        }
      }
    }
    text += pattern[i];
  }
  return text;
}

}  // namespace messages
