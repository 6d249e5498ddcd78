// Shows that a job which cannot be queued (out of memory) is not waited
// for. Allocation is made to fail by replacing operator new, which holds
// for the whole program: so this test has a binary of its own, and every
// non-aligned form of the operators is replaced, so that no allocation is
// ever freed by a different family than made it.

#include "runtime/walk_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <new>

namespace {
thread_local bool failAllocations = false;

void* allocate(std::size_t n) {
  if (failAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* allocateOrNull(std::size_t n) noexcept {
  if (failAllocations) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }
// GCC cannot see that these operators new are malloc and warns on the free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace tarn {
namespace {

TEST(WalkPool, AJobThatCannotBeQueuedIsNotWaitedFor) {
  walkPool pool(1);
  waitGroup wg;
  bool threw = false;
  try {
    failAllocations = true;
    pool.add(wg, [] {});
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  failAllocations = false;
  EXPECT_TRUE(threw);
  auto waited = std::async(std::launch::async, [&] { wg.wait(); });
  if (waited.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    wg.done();  // let the waiter go before failing
    FAIL() << "the wait counts a job that was never queued";
  }
  pool.close();
}

}  // namespace
}  // namespace tarn
