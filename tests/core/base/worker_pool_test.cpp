// Worker pools: a job waiting for the user gives its place in a Replace pool and keeps it in a
// Hold pool, whose jobs then run strictly in order; queued work is finished before the end.
#include "core/base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using OnUserWait = WorkerPool::OnUserWait;

// A job that waits for the user until `answer` is set, the way a file dialog's command does.
std::function<void()> waiting_job(std::shared_future<void> answer, std::atomic<int>& waiting) {
  return [answer, &waiting] {
    WorkerPool::WaitingForUser w;
    ++waiting;
    answer.wait();
    --waiting;
  };
}

TEST(WorkerPool, AJobWaitingForTheUserHoldsBackOthersOnlyInAHoldPool) {
  struct Case {
    OnUserWait on_wait;
    std::size_t workers;
    int waiting;  // jobs waiting for the user at once: one more than the workers, too
    bool others_run;
  };
  const Case cases[] = {
      {OnUserWait::Replace, 1, 1, true},
      {OnUserWait::Replace, 4, 5, true},
      {OnUserWait::Hold, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "workers " << c.workers << " waiting " << c.waiting
                                    << (c.on_wait == OnUserWait::Hold ? " hold" : " replace"));
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<int> waiting = 0;
    std::promise<void> ran;
    auto other = ran.get_future();
    {
      WorkerPool pool(c.workers, c.on_wait);
      for (int i = 0; i < c.waiting; ++i) pool.post(waiting_job(answered, waiting));
      pool.post([&ran] { ran.set_value(); });
      if (c.others_run) {
        ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(test_support::eventually([&] { return waiting == c.waiting; }));
        EXPECT_EQ(pool.threads(), c.workers + static_cast<std::size_t>(c.waiting));
      } else {
        EXPECT_EQ(other.wait_for(300ms), std::future_status::timeout);
      }
      answer.set_value();
      EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
      // Back from the user, the stand-ins go: the pool is its own size again.
      EXPECT_TRUE(test_support::eventually([&] {
        pool.post([] {});
        return pool.threads() == c.workers;
      }));
    }
    EXPECT_EQ(waiting, 0);
  }
}

TEST(WorkerPool, AHoldPoolOfOneRunsItsJobsOneAtATimeInOrder) {
  std::vector<int> order;
  std::atomic<int> inside = 0, most = 0;
  {
    WorkerPool lane(1, OnUserWait::Hold);
    for (int i = 0; i < 50; ++i)
      lane.post([&, i] {
        most = std::max(most.load(), ++inside);
        WorkerPool::WaitingForUser w;  // changes nothing here
        if (i % 7 == 0) std::this_thread::sleep_for(2ms);
        order.push_back(i);
        --inside;
      });
  }  // the queued jobs all run before the pool ends
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(most, 1);
}

TEST(WorkerPool, WaitingOutsideAnyPoolOrTwiceOnOneWorkerChangesNothing) {
  { WorkerPool::WaitingForUser w; }  // on the test's own thread
  WorkerPool pool(2, OnUserWait::Replace);
  std::promise<std::size_t> during;
  pool.post([&] {
    WorkerPool::WaitingForUser outer;
    WorkerPool::WaitingForUser inner;
    during.set_value(pool.threads());
  });
  EXPECT_EQ(during.get_future().get(), 3u) << "one stand-in for one waiting worker";
  EXPECT_TRUE(test_support::eventually([&] {
    pool.post([] {});
    return pool.threads() == 2;
  }));
}

}  // namespace
