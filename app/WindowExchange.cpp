// The favourites tree's context menu: export of the library or of one
// category to a favourites file, and import of such a file. The work runs on
// a worker thread while the GUI thread waits, painting but taking no input,
// so the store is still used by one thread at a time.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <exception>

#include "app/Main.h"
#include "app/WindowText.h"
#include "core/Exchange.h"
#include "core/LibraryExchange.h"
#include "favourites/CLS_ADO.h"

namespace {

const QString kExportAll = QStringLiteral("导出全部收藏…");
const QString kExportCategory = QStringLiteral("导出此分类…");
const QString kImport = QStringLiteral("导入收藏…");
const QString kFileFilter = QStringLiteral("收藏文件 (*.json);;所有文件 (*)");
const QString kLibraryFileName = QStringLiteral("收藏.json");

// How long work may take before the window shows a busy box.
constexpr int kBusyBoxDelayMilliseconds = 400;

// A file name made of a category name: characters that file systems refuse
// become "_".
QString FileNameOf(const QString& name) {
  QString file = name.trimmed();
  for (QChar& c : file) {
    if (c < QChar(32) || QStringLiteral("/\\:*?\"<>|").contains(c)) c = QLatin1Char('_');
  }
  if (file.isEmpty() || file.startsWith(QLatin1Char('.'))) file.prepend(QStringLiteral("分类"));
  return file + QStringLiteral(".json");
}

std::size_t SampleCount(const ExchangeLibrary& library) {
  std::size_t samples = 0;
  for (const ExchangeCategory& c : library.categories) samples += c.samples.size();
  return samples;
}

QString Count(std::size_t n) { return QString::number(static_cast<qulonglong>(n)); }

}  // namespace

void TFmMain::TreeMenu(const QPoint& at) {
  QTreeWidgetItem* item = DBTree->itemAt(at);
  const TTreeNode* node = item && item->type() == TTreeNode::kType ? static_cast<TTreeNode*>(item) : nullptr;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("DBTreeMenu"));
  QAction* exportAll = menu.addAction(kExportAll);
  QAction* exportCategory = menu.addAction(kExportCategory);
  exportCategory->setEnabled(node && node->Level() == 0);
  menu.addSeparator();
  QAction* import = menu.addAction(kImport);
  import->setEnabled(!Ado || !Ado->ReadOnly());
  const QAction* chosen = menu.exec(DBTree->viewport()->mapToGlobal(at));
  if (chosen == exportAll) {
    ExportFavourites(nullptr);
  } else if (chosen == exportCategory) {
    ExportFavourites(node);
  } else if (chosen == import) {
    ImportFavourites();
  }
}

namespace {

// While stoppable work runs, only the busy box takes clicks and keys: the
// window waits as it does for other work, but the box's 停止 answers.
class InputOnlyFor : public QObject {
 public:
  explicit InputOnlyFor(QWidget* box) : box_(box) {}

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::ContextMenu: {
        QWidget* widget = qobject_cast<QWidget*>(receiver);
        if (!widget && receiver->parent()) widget = qobject_cast<QWidget*>(receiver->parent());
        return !(widget && (widget == box_ || box_->isAncestorOf(widget)));
      }
      default:
        return false;
    }
  }

 private:
  QWidget* box_;
};

}  // namespace

void TFmMain::RunBusy(const std::function<void()>& work, std::atomic<bool>* stop) {
  std::exception_ptr failure;
  QThread* worker = QThread::create([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  QEventLoop loop;
  connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  // A box with a running bar, shown only when the work lasts; with a 停止
  // button (and Esc) when the work can be stopped.
  QProgressDialog box(QStringLiteral("请稍候…"), QString(), 0, 0, this);
  box.setObjectName(QStringLiteral("BusyBox"));
  box.setWindowTitle(kAppTitle);
  box.setWindowModality(Qt::WindowModal);
  box.setAutoClose(false);
  box.setAutoReset(false);
  if (stop) {
    auto* stopButton = new QPushButton(QStringLiteral("停止"));
    stopButton->setObjectName(QStringLiteral("BusyBoxStop"));
    box.setCancelButton(stopButton);
    // The box stays until the work has ended: stopping takes a moment.
    disconnect(&box, &QProgressDialog::canceled, &box, &QProgressDialog::cancel);
    auto askStop = [&box, stop, stopButton] {
      *stop = true;
      stopButton->setEnabled(false);
      box.setLabelText(QStringLiteral("正在停止……"));
    };
    connect(&box, &QProgressDialog::canceled, &box, askStop);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &box);
    connect(escape, &QShortcut::activated, &box, askStop);
  } else {
    box.setCancelButton(nullptr);
  }
  box.hide();
  // The box and the wait cursor show only when the work lasts: a quick
  // piece of work (a small save) changes nothing on screen.
  QTimer showBox;
  showBox.setSingleShot(true);
  bool waitCursor = false;
  connect(&showBox, &QTimer::timeout, &box, [&] {
    box.show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor = true;
  });
  showBox.start(kBusyBoxDelayMilliseconds);
  busy_ = true;
  worker->start();
  // Paint and timer events go on; clicks and keys wait until the work is
  // done, so that nothing else starts in the meantime (except on the box of
  // stoppable work).
  if (stop) {
    InputOnlyFor filter(&box);
    qApp->installEventFilter(&filter);
    loop.exec();
    qApp->removeEventFilter(&filter);
  } else {
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  worker->wait();
  delete worker;
  busy_ = false;
  if (waitCursor) QApplication::restoreOverrideCursor();
  if (failure) std::rethrow_exception(failure);
}

void TFmMain::ExportFavourites(const TTreeNode* category) {
  RequireStore();
  const QString proposed =
      QDir::current().filePath(category ? FileNameOf(category->text(0)) : kLibraryFileName);
  const QString path = dialogs_->SaveFileName(category ? kExportCategory : kExportAll, proposed, kFileFilter);
  if (path.isEmpty()) return;
  const std::string categoryId = category ? category->Data.str : std::string();

  std::size_t categories = 0;
  std::size_t samples = 0;
  std::size_t escaped = 0;
  std::size_t orphaned = 0;
  QString failure;
  RunBusy([&] {
    const ExchangeLibrary library = category ? ReadCategoryById(*Ado, categoryId) : ReadLibrary(*Ado);
    categories = library.categories.size();
    orphaned = library.orphanedSamples;
    samples = SampleCount(library);
    const std::string text = WriteExchange(library, &escaped);
    // Written beside the file and renamed into place: a failed export never
    // leaves half a file where the old one was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit()) {
      failure = file.errorString();
    }
  });
  if (!failure.isEmpty()) {
    dialogs_->Error(QStringLiteral("无法写入文件 %1：\n%2").arg(QDir::toNativeSeparators(path), failure));
    return;
  }
  QString notice = QStringLiteral("已导出 %1 个分类、%2 条收藏到\n%3")
                       .arg(Count(categories), Count(samples), QDir::toNativeSeparators(path));
  if (escaped > 0) {
    notice += QStringLiteral("\n其中 %1 个字段含有不构成 GBK 字符的字节或分隔符 0x01，"
                             "以转义形式（\\xNN）保存，导入时还原为原来的字节。")
                  .arg(Count(escaped));
  }
  if (orphaned > 0) {
    notice += QStringLiteral("\n其中 %1 条收藏所属的分类已不存在，已放入以原分类编号命名的分类“丢失的分类 N”。")
                  .arg(Count(orphaned));
  }
  dialogs_->Notice(notice);
}

void TFmMain::ImportFavourites() {
  RequireWritableStore();
  const QString path = dialogs_->OpenFileName(kImport, QDir::currentPath(), kFileFilter);
  if (path.isEmpty()) return;

  // Reading, checking and adding all happen on the worker: a large file
  // takes its time there while the window keeps painting. A store error is
  // raised after the rollback, so the library is as it was either way.
  ImportSummary summary;
  QString failure;
  // 停止 in the busy box: the import rolls back and nothing is stored.
  std::atomic<bool> stop{false};
  auto work = [&] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      failure = file.errorString();
      return;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      failure = file.errorString();
      return;
    }
    ExchangeLibrary library;
    try {
      library = ReadExchange(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    } catch (const ExchangeError& error) {
      failure = ErrorBoxText(error.what());
      return;
    }
    summary = ImportLibrary(*Ado, library, &stop);
  };
  try {
    RunBusy(work, &stop);
  } catch (const ImportStopped&) {
    dialogs_->Notice(QStringLiteral("导入已停止，收藏夹没有改变。"));
    return;
  }
  if (!failure.isEmpty()) {
    dialogs_->Error(QStringLiteral("无法导入文件 %1，收藏夹没有改变。\n%2").arg(QDir::toNativeSeparators(path), failure));
    return;
  }
  ReloadTree();
  QString notice = QStringLiteral("导入完成：\n新增分类 %1 个\n新增收藏 %2 条\n跳过相同的收藏 %3 条\n"
                                  "改名的收藏 %4 条（标题后加“（导入）”）\n转义字段 %5 个")
                       .arg(Count(summary.categoriesAdded), Count(summary.samplesAdded), Count(summary.skipped),
                            Count(summary.renamed), Count(summary.escapedFields));
  if (summary.testsMerged > 0) {
    notice += QStringLiteral("\n补充了测试用例的相同收藏 %1 条").arg(Count(summary.testsMerged));
  }
  dialogs_->Notice(notice);
}
