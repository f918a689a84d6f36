/*
 * Checks that tasks posted from several threads all run on the thread that calls drain(), in each
 * poster's order, and that a drain runs only what was waiting when it began. The tasks write to
 * plain shared locals without a lock, which works only because a single thread drains.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/completion_queue.h"

using runtime::CompletionQueue;

TEST(CompletionQueue, TasksFromManyThreadsRunOnTheDrainingThreadInPostOrder) {
  CompletionQueue q;
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  const auto mainId = std::this_thread::get_id();
  bool offThread = false;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        q.post([&, t, i] {
          if (std::this_thread::get_id() != mainId) offThread = true;
          seen[t].push_back(i);
        });
      }
    });
  }
  // Draining starts while the workers may still be posting; the loop ends once 8 * 500 = 4000
  // tasks have run.
  size_t ran = 0;
  while (ran < kThreads * kEach) ran += q.drain();
  for (auto& w : workers) w.join();
  ran += q.drain();
  EXPECT_EQ(ran, size_t(kThreads * kEach));
  EXPECT_FALSE(offThread);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), size_t(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(s[i], i) << "each thread's tasks keep their order";
  }
}

TEST(CompletionQueue, PostsDuringADrainWaitAndClosedQueuesDropWork) {
  CompletionQueue q;
  int runs = 0;
  q.post([&] {
    ++runs;
    q.post([&] { ++runs; });
  });
  q.post([] { throw std::runtime_error("bad completion"); });  // logged, not fatal
  EXPECT_EQ(q.drain(), 2u);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(q.drain(), 1u);
  EXPECT_EQ(runs, 2);
  q.post([&] { ++runs; });
  // close() also drops the task already queued above, so the next drain finds nothing.
  q.close();
  q.post([&] { ++runs; });
  EXPECT_EQ(q.drain(), 0u);
  EXPECT_EQ(runs, 2);
}
