#include "app/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTranslator>
#include <QValidator>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "codepage/CodePage.h"
#include "common/Messages.h"

QFont WindowFont() {
  // Where the Song face is not installed, the free AR PL UMing face takes
  // its place so that the Chinese texts still render in a Song style.
  static const bool substituted = [] {
    QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN"));
    QFont::insertSubstitution(QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"));
    return true;
  }();
  (void)substituted;
  QFont font(QStringLiteral("宋体"));
  font.setPointSize(9);
  return font;
}

namespace {

// The core's messages from the catalogue compiled into the window (the same
// catalogue as the shell tools', converted by the build): Chinese whatever
// locales the system has. Where it cannot be read, gettext answers, through
// the locales, as for the shell tools.
void UseWindowCatalogue() {
  // Kept to the end of the process: workers may ask it until then.
  static QTranslator* const catalogue = [] {
    auto* loaded = new QTranslator;
    if (loaded->load(QStringLiteral(":/catalogue/quorvel_zh_CN.qm"))) return loaded;
    delete loaded;
    return static_cast<QTranslator*>(nullptr);
  }();
  if (catalogue == nullptr) return;
  messages::UseCatalogue([](const char* english) -> std::optional<std::string> {
    // A null text where the catalogue has none.
    const QString text = catalogue->translate(nullptr, english);
    if (text.isEmpty()) return std::nullopt;
    try {
      return codepage::FromUtf16(text.toStdU16String());
    } catch (const QuorvelError&) {
      return std::nullopt;  // no text of the catalogue is outside code page 936
    }
  });
}

}  // namespace

bool LoadToolkitTranslation() {
  // The window always speaks Chinese, also in the messages of the core. The
  // locale's part stays for what the system itself says (error texts).
  messages::UseChinese();
  UseWindowCatalogue();
  // Owned by the application, which keeps it installed until it ends.
  auto* translation = new QTranslator(QCoreApplication::instance());
  if (!translation->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translation;
    return false;
  }
  return QCoreApplication::installTranslator(translation);
}

QString ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  const std::u16string wide = codepage::ToUtf16(text);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

int CodePageLength(const QString& text) {
  int bytes = 0;
  for (const char32_t c : text.toUcs4()) bytes += c < 0x80 ? 1 : 2;
  return bytes;
}

namespace {

// Refuses any edit that would make the text longer than kInputMaxBytes bytes
// in the code page, so the user sees at once where the entry ends.
class CodePageLengthValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    return CodePageLength(input) <= kInputMaxBytes ? Acceptable : Invalid;
  }
};

void CentreOnScreen(QWidget& box) {
  box.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    box.move(area.center() - box.rect().center());
  }
}

}  // namespace

void TQtDialogs::Notice(const QString& text) {
  // QMessageBox wraps long text at about half the screen's width itself.
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Ok);
  box.setFont(WindowFont());
  CentreOnScreen(box);
  box.exec();
}

bool TQtDialogs::Ask(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No,
                  QApplication::activeWindow());
  box.setFont(WindowFont());
  return box.exec() != QMessageBox::No;
}

QString TQtDialogs::Input(const QString& caption, const QString& prompt, const QString& defaultText) {
  QDialog box;
  box.setFont(WindowFont());
  box.setWindowTitle(caption);
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* label = new QLabel(prompt, &box);
  auto* edit = new QLineEdit(defaultText, &box);
  edit->setValidator(new CodePageLengthValidator(edit));
  edit->selectAll();
  label->setBuddy(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(label);
  layout->addWidget(edit);
  layout->addWidget(buttons);
  box.setMinimumWidth(300);
  CentreOnScreen(box);
  return box.exec() == QDialog::Accepted ? edit->text() : defaultText;
}

void TQtDialogs::Error(const QString& text) {
  QMessageBox box(QMessageBox::Critical, kAppTitle, text, QMessageBox::Ok, QApplication::activeWindow());
  box.setFont(WindowFont());
  box.exec();
}

QString TQtDialogs::OpenFileName(const QString& caption, const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileName(QApplication::activeWindow(), caption, folder, filter);
}

QString TQtDialogs::SaveFileName(const QString& caption, const QString& proposedPath, const QString& filter) {
  QFileDialog box(QApplication::activeWindow(), caption, QFileInfo(proposedPath).absolutePath(), filter);
  box.setAcceptMode(QFileDialog::AcceptSave);
  box.setFileMode(QFileDialog::AnyFile);
  // A name typed without an extension gets the filter's.
  box.setDefaultSuffix(QStringLiteral("json"));
  box.selectFile(QFileInfo(proposedPath).fileName());
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return QString();
  return box.selectedFiles().first();
}
