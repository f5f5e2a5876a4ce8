// The registry on its own: locked calls reach only registered handles, freed
// entries and their locks go to the next handle, and a closed handle takes no
// new pins.
#include "handle_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

constexpr int kNotRegistered = -1;

int CallOn(CHandleRegistry* registry, const void* handle) {
  return CallUnderHandleLock(registry, handle, kNotRegistered, [] { return 7; });
}

TEST(HandleRegistry, LockedCallsReachOnlyRegisteredHandles) {
  CHandleRegistry registry;
  int a = 0, b = 0;
  EXPECT_EQ(CallOn(nullptr, &a), kNotRegistered);
  EXPECT_EQ(CallOn(&registry, &a), kNotRegistered);
  EXPECT_EQ(CallOn(&registry, nullptr), kNotRegistered);
  ASSERT_TRUE(registry.AddHandle(&a));
  EXPECT_EQ(CallOn(&registry, &a), 7);
  PlatLock* lock = registry.FindLock(&a);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(registry.HandleOfLock(lock), &a);

  registry.RemoveHandle(&a);
  EXPECT_EQ(CallOn(&registry, &a), kNotRegistered);
  EXPECT_EQ(registry.HandleOfLock(lock), nullptr);
  ASSERT_TRUE(registry.AddHandle(&b));  // takes the freed entry and its lock
  EXPECT_EQ(registry.FindLock(&b), lock);
  EXPECT_EQ(registry.EntryCount(), 1u);
  ASSERT_TRUE(registry.AddHandle(&a));
  EXPECT_EQ(registry.EntryCount(), 2u);
  EXPECT_NE(registry.FindLock(&a), lock);
  EXPECT_EQ(registry.ObjectOf(&a), nullptr);
}

// A handle that is a plain number stands for an object kept beside it; the
// object goes with the handle when the entry is freed.
TEST(HandleRegistry, HandlesCarryTheirObject) {
  CHandleRegistry registry;
  int object = 0;
  void* const serial = reinterpret_cast<void*>(uintptr_t{1});
  ASSERT_TRUE(registry.AddHandle(serial, &object));
  EXPECT_EQ(registry.ObjectOf(serial), &object);
  EXPECT_EQ(registry.ObjectOf(&object), nullptr);
  registry.RemoveHandle(serial);
  EXPECT_EQ(registry.ObjectOf(serial), nullptr);
  void* const next = reinterpret_cast<void*>(uintptr_t{2});
  ASSERT_TRUE(registry.AddHandle(next));  // the freed entry, without the old object
  EXPECT_EQ(registry.ObjectOf(next), nullptr);
}

TEST(HandleRegistry, ClosedHandlesTakeNoNewPins) {
  CHandleRegistry registry;
  int a = 0;
  EXPECT_FALSE(registry.Pin(&a));
  ASSERT_TRUE(registry.AddHandle(&a));
  ASSERT_TRUE(registry.Pin(&a));
  registry.Unpin(&a);
  registry.Close(&a);  // nothing pinned: returns at once
  EXPECT_FALSE(registry.Pin(&a));
  registry.RemoveHandle(&a);
  ASSERT_TRUE(registry.AddHandle(&a));  // a new life for the entry
  EXPECT_TRUE(registry.Pin(&a));
  registry.Unpin(&a);
}

// A close waits for every pinned call, and the last one's Unpin ends the
// wait.
TEST(HandleRegistry, CloseWaitsForTheLastUnpin) {
  CHandleRegistry registry;
  int a = 0;
  ASSERT_TRUE(registry.AddHandle(&a));
  ASSERT_TRUE(registry.Pin(&a));
  ASSERT_TRUE(registry.Pin(&a));
  std::atomic<bool> closed{false};
  std::future<void> closing = std::async(std::launch::async, [&] {
    registry.Close(&a);
    closed = true;
  });
  // Once the handle takes no new pin, the close is under way and waits.
  while (registry.Pin(&a)) registry.Unpin(&a);
  registry.Unpin(&a);
  EXPECT_FALSE(closed) << "closed with a call still pinned";
  registry.Unpin(&a);
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the last unpin did not end the close";
  EXPECT_TRUE(closed);
}

}  // namespace
