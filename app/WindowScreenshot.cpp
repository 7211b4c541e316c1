// Renders the main window with a small sample library to a PNG, so that
// anyone can look at it without a display:
//   quorvel_screenshot OUTPUT.png WORKDIR
// WORKDIR gets a fresh reg.mdb with a few categories and samples.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>

#include "app/Main.h"
#include "core/RecordText.h"
#include "app/WindowControls.h"
#include "codepage/CodePage.h"
#include "favourites/CLS_ADO.h"

namespace {

// Boxes that cannot wait for a user: they print what they would show.
class PrintedDialogs : public TDialogs {
 public:
  void Notice(const QString& text) override { std::fprintf(stderr, "notice: %s\n", qPrintable(text)); }
  bool Ask(const QString&, const QString&) override { return true; }
  QString Input(const QString&, const QString&, const QString& defaultText) override { return defaultText; }
  void Error(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
};

std::string Gbk(const char* utf8) { return codepage::FromUtf8(utf8); }

void FillLibrary() {
  TADO store;
  store.OpenQueries(1);
  const char* groups[] = {"常用校验", "文本处理", "Web"};
  for (const char* name : groups) store.RunSQL(0, TStatement::InsertGroup, {Gbk(name)}, true);
  auto add = [&](const char* group, const char* title, const char* pattern, const char* options,
                 const char* text, const char* note) {
    const std::string record = BuildRecordText(1, {Gbk(pattern), options, Gbk(text), Gbk(note)});
    store.AddSample(Gbk(title), record, group);
  };
  add("1", "电子邮件地址", R"(\w+([-.]\w+)*@\w+([-.]\w+)*\.\w+)", "preCaseLess", "ab@example.com", "简单的邮箱校验");
  add("1", "中国大陆手机号", R"(1[3-9]\d{9})", "", "13800138000", "11 位手机号");
  add("1", "日期 yyyy-mm-dd", R"((\d{4})-(\d{2})-(\d{2}))", "", "2024-05-01", "年、月、日三个子项");
  add("2", "行首空白", R"(^[ \t]+)", "preMultiLine", "  缩进\r\n\t制表", "去掉每行开头的空白");
  add("3", "HTML 标签", R"(<[^>]+>)", "preUnGreedy", "<b>粗体</b>", "");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvel_screenshot OUTPUT.png WORKDIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(kAppTitle);
  const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(QString::fromLocal8Bit(argv[2]));
  QDir::setCurrent(QString::fromLocal8Bit(argv[2]));
  QFile::remove(QStringLiteral("reg.mdb"));
  try {
    FillLibrary();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not fill reg.mdb: %s\n", e.what());
    return 1;
  }

  TFmMain window(std::make_unique<PrintedDialogs>());
  window.show();
  window.DBTree->expandAll();
  // Preview the first sample, then a test run with step lines.
  QTreeWidgetItem* sample = window.DBTree->topLevelItem(0)->child(2);
  window.DBTree->setCurrentItem(sample);
  window.TBClick(window.DBTree);
  window.ERegEx->setText(QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})"));
  window.SMemo->setPlainText(QStringLiteral("开始 2024-05-01\n结束 2024-06-30"));
  window.ListIN->setCurrentRow(1);
  window.OPTClick(window.OPTIN);
  window.TBTest->click();
  QApplication::processEvents();

  if (!window.grab().save(output)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(output));
    return 1;
  }
  std::printf("%s\n", qPrintable(output));
  return 0;
}
