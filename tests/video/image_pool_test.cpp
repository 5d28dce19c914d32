#include "video/image_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

TEST(ImagePool, ABufferComesBackWhenItsLastHandleGoes) {
  CImagePool pool(64, 2, 2);
  auto a = pool.Acquire();
  auto b = pool.Acquire();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->pixels.get(), b->pixels.get());
  const uint8_t* pixelsOfA = a->pixels.get();
  auto copy = a;  // a second holder
  a.reset();
  auto c = pool.Acquire();  // a is still held through its copy: not handed out
  ASSERT_TRUE(c);
  EXPECT_NE(c->pixels.get(), pixelsOfA);
  copy.reset();
  auto d = pool.Acquire();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixels.get(), pixelsOfA);
}

TEST(ImagePool, GrowsToItsLimitThenHandsOutBuffersOfTheirOwn) {
  CImagePool pool(64, 1, 3);
  std::vector<std::shared_ptr<CImagePool::CSlot>> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(pool.Acquire());
    ASSERT_TRUE(held.back());
  }
  EXPECT_EQ(pool.Size(), 3u);
  // The two past the limit are not kept: once let go, only the kept three return.
  const uint8_t* own = held[4]->pixels.get();
  held[3].reset();
  held[4].reset();
  held[0].reset();
  auto again = pool.Acquire();
  ASSERT_TRUE(again);
  EXPECT_NE(again->pixels.get(), own);
  EXPECT_EQ(pool.Size(), 3u);
}

TEST(ImagePool, HeldBuffersOutliveThePool) {
  std::shared_ptr<CImagePool::CSlot> held;
  {
    CImagePool pool(4096, 3, 8);
    held = pool.Acquire();
    ASSERT_TRUE(held);
    std::memset(held->pixels.get(), 0x5A, 4096);
  }
  // AddressSanitizer reports a read of freed memory here if the pool took it along.
  EXPECT_EQ(held->pixels[4095], 0x5A);
  held.reset();
}

// The worker writes a buffer whole while painters read and let go of theirs
// on other threads: a painter never sees a buffer being rewritten (and
// ThreadSanitizer sees the lock order the two).
TEST(ImagePool, WorkerNeverWritesABufferAPainterStillReads) {
  constexpr int kBytes = 1024;
  CImagePool pool(kBytes, 3, 8);
  std::mutex lock;
  std::shared_ptr<CImagePool::CSlot> latest;  // guarded by lock
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> painters;
  for (int p = 0; p < 2; ++p) {
    painters.emplace_back([&] {
      while (!done) {
        std::shared_ptr<CImagePool::CSlot> mine;
        {
          std::lock_guard lk(lock);
          mine = latest;
        }
        if (!mine) continue;
        const uint8_t first = mine->pixels[0];
        for (int i = 1; i < kBytes; ++i)
          if (mine->pixels[i] != first) ++torn;
      }
    });
  }
  for (int n = 1; n <= 3000; ++n) {
    auto slot = pool.Acquire();
    ASSERT_TRUE(slot);
    std::memset(slot->pixels.get(), n & 0xFF, kBytes);
    std::lock_guard lk(lock);
    latest = std::move(slot);
  }
  done = true;
  for (auto& t : painters) t.join();
  EXPECT_EQ(torn, 0);
}
