#include "app/WindowText.h"

#include <QList>
#include <algorithm>

#include "codepage/CodePage.h"
#include "common/Error.h"

namespace {

std::u16string_view Utf16View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// "第 2 行第 5 个字符" (or "第 5 个字符" for one-line text) for a position
// counted in UTF-16 units; columns count characters.
QString PlaceOf(const QString& text, std::size_t position) {
  const auto pos = static_cast<qsizetype>(std::min<std::size_t>(position, static_cast<std::size_t>(text.size())));
  const qsizetype lineStart = pos == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), pos - 1) + 1;
  const qsizetype column = QStringView(text).mid(lineStart, pos - lineStart).toUcs4().size() + 1;
  if (!text.contains(QLatin1Char('\n'))) return QStringLiteral("第 %1 个字符").arg(column);
  const qsizetype line = QStringView(text).left(pos).count(QLatin1Char('\n')) + 1;
  return QStringLiteral("第 %1 行第 %2 个字符").arg(line).arg(column);
}

}  // namespace

QString PlaceInText(const QString& text, qsizetype position) {
  return PlaceOf(text, static_cast<std::size_t>(std::max<qsizetype>(position, 0)));
}

std::string CodePageText(const QString& text, const QString& where) {
  try {
    return codepage::FromUtf16(Utf16View(text));
  } catch (const codepage::UnmappableText& e) {
    const char32_t c = e.character;
    const QString code = QStringLiteral("%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    throw CommandStopped(QStringLiteral("“%1”中%2“%3”（U+%4）不能用 GBK（代码页 936）表示，操作已停止。"
                                        "请删除或替换这个字符后再试。")
                             .arg(where, PlaceOf(text, e.position), QString::fromUcs4(&c, 1), code));
  }
}

std::string CodePageMemoText(const QString& text, const QString& where) {
  const std::string lf = CodePageText(text, where);
  // LF (0x0A) is never the second byte of a double-byte character, so a
  // byte-wise rewrite is safe.
  std::string crlf;
  crlf.reserve(lf.size() + static_cast<std::size_t>(std::count(lf.begin(), lf.end(), '\n')));
  for (const char b : lf) {
    if (b == '\n') crlf += '\r';
    crlf += b;
  }
  return crlf;
}

QString ShownText(std::string_view bytes, bool* lossless) {
  bool whole = true;
  // Straight into the control's string: megabytes of text need no second copy.
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  codepage::ToUtf16Pieces(
      bytes,
      [&text](std::u16string_view piece) {
        text.append(QStringView(piece.data(), static_cast<qsizetype>(piece.size())));
      },
      &whole);
  if (lossless && !whole) *lossless = false;
  return text;
}

void AppendLfText(std::string& out, std::string_view bytes) {
  // CR (0x0D) is never the second byte of a double-byte character, so a
  // byte-wise rewrite is safe.
  std::size_t from = 0;
  for (std::size_t cr = bytes.find('\r'); cr != std::string_view::npos; cr = bytes.find('\r', from)) {
    out.append(bytes, from, cr - from);
    out += '\n';
    from = cr + 1;
    if (from < bytes.size() && bytes[from] == '\n') ++from;
  }
  out.append(bytes, from, std::string_view::npos);
}

QString ShownMemoText(std::string_view bytes, bool* lossless) {
  std::string lf;
  lf.reserve(bytes.size());
  AppendLfText(lf, bytes);
  return ShownText(lf, lossless);
}

std::optional<QString> RefusalOf(const std::function<void()>& take) {
  try {
    take();
  } catch (const CommandStopped& stopped) {
    return stopped.Notice();
  } catch (const QuorvelError& e) {
    return ShownText(e.what());
  }
  return std::nullopt;
}
