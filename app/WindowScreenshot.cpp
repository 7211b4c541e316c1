// Renders the main window with a small sample library to a PNG, so that
// anyone can look at it without a display:
//   quorvel_screenshot OUTPUT.png WORKDIR [BOXDIR]
// WORKDIR gets a fresh reg.mdb with a few categories and samples. With
// BOXDIR, the four real boxes (notice, question, input, error) are rendered
// there too, as box-notice.png, box-question.png, box-input.png and
// box-error.png.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>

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
  QString OpenFileName(const QString&, const QString&, const QString&) override { return QString(); }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return QString(); }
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

// Shows one real box, saves a picture of it once it is up, and closes it.
bool RenderBox(const QString& file, const std::function<void(TQtDialogs&)>& show) {
  bool saved = false;
  QTimer::singleShot(100, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box) return;
    saved = box->grab().save(file);
    box->done(0);
  });
  TQtDialogs dialogs;
  show(dialogs);
  if (!saved) std::fprintf(stderr, "could not write %s\n", qPrintable(file));
  return saved;
}

bool RenderBoxes(const QString& folder) {
  QDir().mkpath(folder);
  const QDir dir(folder);
  bool ok = RenderBox(dir.filePath(QStringLiteral("box-notice.png")), [](TQtDialogs& d) {
    d.Notice(QStringLiteral("Quorvel正则表达式工具包 V1.0\n试验 Perl 兼容正则表达式，收藏常用的表达式\n"
                            "正则引擎 PCRE2，收藏夹：/home/user/regex/reg.mdb"));
  });
  ok &= RenderBox(dir.filePath(QStringLiteral("box-question.png")), [](TQtDialogs& d) {
    d.Ask(QStringLiteral("收藏提示"), QStringLiteral("你要收藏的记录内容如下:\n\n表达式:(\\d+)-(\\d+)\n"
                                                 "参数集:preCaseLess\n说明:日期\n\n确定收藏吗?"));
  });
  ok &= RenderBox(dir.filePath(QStringLiteral("box-input.png")), [](TQtDialogs& d) {
    d.Input(QStringLiteral("标题输入"), QStringLiteral("请输入简要标题(<100)作为标识:"), QStringLiteral("日期"));
  });
  ok &= RenderBox(dir.filePath(QStringLiteral("box-error.png")), [](TQtDialogs& d) {
    d.Error(ErrorBoxText(Gbk("“reg.mdb”是旧版数据库格式（Access/Jet）的收藏夹文件，这个版本不能打开它。"
                             "文件保持原样，没有被改动")));
  });
  return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: quorvel_screenshot OUTPUT.png WORKDIR [BOXDIR]\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(kAppTitle);
  LoadToolkitTranslation();
  const QString boxes = argc == 4 ? QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[3])) : QString();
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
  // The run ends on its worker, and the live marks follow a short pause.
  QElapsedTimer waited;
  waited.start();
  while ((window.TestRunning() || waited.elapsed() < 500) && waited.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  if (!window.grab().save(output)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(output));
    return 1;
  }
  std::printf("%s\n", qPrintable(output));
  if (!boxes.isEmpty()) {
    if (!RenderBoxes(boxes)) return 1;
    std::printf("%s/box-*.png\n", qPrintable(boxes));
  }
  return 0;
}
