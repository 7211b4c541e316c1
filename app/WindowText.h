// Text between the window's controls (Unicode) and the core (code page 936).
// What the controls show is what the engine and the store get: text the code
// page cannot hold is refused with a notice, never altered.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Raised when a command meets text it cannot pass on unchanged. The window
// stops the command and shows the notice (a notice, not the error box).
class CommandStopped {
 public:
  explicit CommandStopped(QString notice) : notice_(std::move(notice)) {}
  const QString& Notice() const { return notice_; }

 private:
  QString notice_;
};

// `text` (from the control the user knows as `where`) in code page 936.
// Raises CommandStopped naming the first character the code page cannot
// hold and where it stands.
std::string CodePageText(const QString& text, const QString& where);

// The same for memo text, whose lines the control separates by LF: the
// result separates them by CR LF, as the core expects.
std::string CodePageMemoText(const QString& text, const QString& where);

// Where the character at `position` (UTF-16 units) of a control's text
// stands, as the user counts: "第 2 行第 5 个字符" in text with line breaks,
// "第 5 个字符" in one-line text.
QString PlaceInText(const QString& text, qsizetype position);

// Code page text for a one-line control. Bytes that form no character show
// as "\xNN" and set *lossless (when given) to false.
QString ShownText(std::string_view bytes, bool* lossless = nullptr);

// Code page text for a memo: CR LF, a lone CR and a lone LF each become one
// line break of the control.
QString ShownMemoText(std::string_view bytes, bool* lossless = nullptr);

// Appends `bytes` to `out` with CR LF and a lone CR each turned into LF: the
// line breaks of code page text as a memo separates its lines.
void AppendLfText(std::string& out, std::string_view bytes);

// Runs `take`, which gathers a command's inputs; a refusal it raises (a
// CommandStopped notice or an error of the core) comes back as the text to
// show in a status line, instead of being raised. Nothing: all was taken.
std::optional<QString> RefusalOf(const std::function<void()>& take);
