// The shared Io: concurrent tasks with their own big stacks, cancellation that reaches the
// blocking step a task is in, and monotonic sleeps that a task's end or a cancel cut short.
#include "platform/io/io.hpp"
#include "platform/io/mutex.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvarin::io {
namespace {

using namespace std::chrono_literals;
constexpr auto kForever = std::chrono::hours(1);  // cut short in every test that uses it

TEST(Io, RunsTasksConcurrentlyOnLargeStacks) {
  Io io;
  std::mutex m;
  std::condition_variable cv;
  bool first_started = false;
  // The second task can only finish if the first one runs at the same time.
  auto first = io.start<size_t>([&] {
    {
      std::lock_guard lock(m);
      first_started = true;
    }
    cv.notify_all();
    pthread_attr_t attr;
    size_t stack = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return stack;
  });
  auto second = io.start<bool>([&] {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 5s, [&] { return first_started; });
  });
  ASSERT_TRUE(first && second);
  EXPECT_GE(first->await(), size_t{16} << 20);
  EXPECT_TRUE(second->await());
}

TEST(Io, ReusesIdleThreadsAndStillRunsManyTasks) {
  Io io;
  int total = 0;
  for (int i = 0; i < 50; ++i) {
    auto task = io.start<int>([i] { return i; });
    ASSERT_TRUE(task);
    total += task->await();
  }
  EXPECT_EQ(total, 49 * 50 / 2);
}

// A thread whose task was awaited is already free: the next task runs on it instead of a new
// thread (a new 16 MiB stack per request would cost more than the request).
TEST(Io, ATaskStartedAfterAnAwaitRunsOnTheSameThread) {
  Io io;
  auto first = io.start<pthread_t>([] { return pthread_self(); });
  ASSERT_TRUE(first);
  const pthread_t thread = first->await();
  for (int i = 0; i < 200; ++i) {
    auto task = io.start<pthread_t>([] { return pthread_self(); });
    ASSERT_TRUE(task);
    ASSERT_TRUE(pthread_equal(task->await(), thread)) << "task " << i << " ran on another thread";
  }
}

// Many tasks at once: every one runs, also those queued for threads already asleep.
TEST(Io, TasksStartedTogetherAllRun) {
  Io io(Io::Options{.idle_keep = std::chrono::milliseconds(60000)});
  for (int round = 0; round < 20; ++round) {
    std::vector<Task<int>> tasks;
    for (int i = 0; i < 8; ++i) {
      auto task = io.start<int>([i] { return i; });
      ASSERT_TRUE(task);
      tasks.push_back(std::move(*task));
    }
    int total = 0;
    for (auto& task : tasks) total += task.await();
    EXPECT_EQ(total, 28);
    if (round % 5 == 4) std::this_thread::sleep_for(2ms);  // let the free threads fall asleep
  }
}

TEST(Io, ReportsWhenItCannotRunATaskConcurrently) {
  Io io(Io::Options{.concurrency_unavailable = true});
  bool ran = false;
  EXPECT_FALSE(io.start<int>([&] {
    ran = true;
    return 1;
  }));
  EXPECT_FALSE(ran);
  Io able;
  auto task = able.start<int>([] { return 7; });
  ASSERT_TRUE(task);
  EXPECT_EQ(task->await(), 7);
}

TEST(Io, CancelReachesASleepingTaskAndHandsBackItsResult) {
  Io io;
  std::atomic<bool> sleeping{false};
  auto task = io.start<Status>([&] {
    sleeping = true;
    return io.sleep(kForever, currentCancel());
  });
  ASSERT_TRUE(task);
  for (int i = 0; i < 500 && !sleeping; ++i) std::this_thread::sleep_for(1ms);
  Status result = task->cancel();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Canceled);
}

TEST(Io, ASleepEndsWhenTheWatchedTaskEnds) {
  Io io;
  std::atomic<bool> release{false};
  auto task = io.start<int>([&] {
    for (int i = 0; i < 5000 && !release; ++i) std::this_thread::sleep_for(1ms);
    return 3;
  });
  ASSERT_TRUE(task);
  release = true;
  EXPECT_TRUE(io.sleep(kForever, nullptr, &task->core()));
  EXPECT_TRUE(task->done());
  EXPECT_EQ(task->await(), 3);
}

TEST(Io, CurrentCancelIsTheTasksOwnSignal) {
  Io io;
  EXPECT_EQ(currentCancel(), nullptr);
  auto task = io.start<bool>([] { return currentCancel() != nullptr && !currentCancel()->canceled(); });
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->await());
}

TEST(CancelableMutex, AWaitForItEndsWithCanceled) {
  Io io;
  CancelableMutex mutex;
  ASSERT_TRUE(mutex.lock(nullptr));
  std::atomic<bool> waiting{false};
  auto task = io.start<Status>([&] {
    waiting = true;
    return mutex.lock();
  });
  ASSERT_TRUE(task);
  for (int i = 0; i < 500 && !waiting; ++i) std::this_thread::sleep_for(1ms);
  Status result = task->cancel();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Canceled);
  mutex.unlock();
  EXPECT_TRUE(mutex.lock(nullptr));  // the cancelled wait did not take it
  mutex.unlock();
}

TEST(CancelableMutex, PassesFromOneHolderToTheNext) {
  Io io;
  CancelableMutex mutex;
  ASSERT_TRUE(mutex.lock(nullptr));
  auto task = io.start<Status>([&] {
    Status s = mutex.lock();
    if (s) mutex.unlock();
    return s;
  });
  ASSERT_TRUE(task);
  mutex.unlock();
  EXPECT_TRUE(task->await());
}

TEST(IoWatch, WatchesRunInTimeOrderOnOneThreadAndAgainWhenTheyAsk) {
  Io io;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto record = [&](int which) {
    std::lock_guard lock(m);
    order.push_back(which);
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
  };
  const auto now = Io::Clock::now();
  int repeats = 0;
  auto late = io.watch(now + 60ms, [&]() -> std::optional<Io::Clock::time_point> {
    record(3);
    return std::nullopt;
  });
  auto early = io.watch(now + 20ms, [&]() -> std::optional<Io::Clock::time_point> {
    record(1);
    if (++repeats == 2) return std::nullopt;
    return Io::Clock::now() + 20ms;  // once more, between the other two
  });
  ASSERT_TRUE(late);
  ASSERT_TRUE(early);
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 1, 3}));
  EXPECT_EQ(threads[0], threads[2]);
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(IoWatch, AnEarlierWatchWakesTheSleepingWatchdog) {
  Io io;
  std::atomic<bool> ran{false};
  auto far = io.watch(Io::Clock::now() + kForever, [] { return std::optional<Io::Clock::time_point>(); });
  ASSERT_TRUE(far);
  std::this_thread::sleep_for(20ms);  // the watchdog now sleeps until the far one
  auto near = io.watch(Io::Clock::now(), [&] {
    ran = true;
    return std::optional<Io::Clock::time_point>();
  });
  ASSERT_TRUE(near);
  for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ran);
}

TEST(IoWatch, StoppingWaitsForARunningCallbackAndNothingRunsAfter) {
  Io io;
  std::atomic<bool> inside{false}, release{false};
  std::atomic<int> runs{0};
  auto watch = io.watch(Io::Clock::now(), [&]() -> std::optional<Io::Clock::time_point> {
    ++runs;
    inside = true;
    for (int i = 0; i < 5000 && !release; ++i) std::this_thread::sleep_for(1ms);
    return Io::Clock::now();  // due again at once
  });
  ASSERT_TRUE(watch);
  for (int i = 0; i < 2000 && !inside; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(inside);
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  watch->stop();
  EXPECT_TRUE(release);  // stop() returned only once the callback had
  const int after_stop = runs;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(runs, after_stop);
  releaser.join();
}

TEST(IoWatch, AnIoThatCannotRunConcurrentlyOffersNoWatch) {
  Io io(Io::Options{.concurrency_unavailable = true});
  EXPECT_FALSE(io.watch(Io::Clock::now(), [] { return std::optional<Io::Clock::time_point>(); }));
}

}  // namespace
}  // namespace kelvarin::io
