// TWorkerHandover: runs one piece of work at a time on a worker thread and
// hands its result to a handler on the GUI thread, so that the window keeps
// answering while the work goes on. The window's long tasks (a test run, the
// preparation of a big favourite) go through it.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <thread>
#include <utility>

template <class Result>
class TWorkerHandover : public QObject {
 public:
  using Handler = std::function<void(Result&)>;

  // `onDone` is called on the GUI thread with the result of each piece of
  // work that is not dropped, once the worker has ended (Busy() is false).
  explicit TWorkerHandover(Handler onDone, QObject* parent = nullptr) : QObject(parent), onDone_(std::move(onDone)) {}
  // Waits for the work under way and drops its result.
  ~TWorkerHandover() override { Drop(); }
  TWorkerHandover(const TWorkerHandover&) = delete;
  TWorkerHandover& operator=(const TWorkerHandover&) = delete;

  // Starts `work` on a worker thread; its result is handed over when the GUI
  // thread's event loop next runs, or by Finish. Must not be called while
  // Busy().
  void Start(std::function<Result()> work) {
    const unsigned generation = ++generation_;
    worker_ = std::thread([this, generation, work = std::move(work)] {
      result_ = work();
      // Handed over on the GUI thread; dropped if this is gone by then.
      QMetaObject::invokeMethod(this, [this, generation] { HandOver(generation); }, Qt::QueuedConnection);
    });
  }

  // From Start until the result has been handed over or dropped.
  bool Busy() const { return worker_.joinable(); }

  // Waits for the work under way, if any, and hands its result over now.
  void Finish() {
    if (!worker_.joinable()) return;
    worker_.join();
    ++generation_;  // the queued hand-over finds nothing left to do
    Result result = std::move(result_);
    result_ = Result{};
    onDone_(result);
  }

  // Waits for the work under way, if any, and drops its result.
  void Drop() {
    if (worker_.joinable()) worker_.join();
    ++generation_;
    result_ = Result{};
  }

 private:
  void HandOver(unsigned generation) {
    if (generation == generation_) Finish();
  }

  Handler onDone_;
  std::thread worker_;
  Result result_;            // written by the worker, read after joining it
  unsigned generation_ = 0;  // tells a late hand-over of a finished or dropped piece of work apart
};
