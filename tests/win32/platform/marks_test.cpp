// Interface marks as named semaphores: one holder at a time in this process
// and in others, gone when the holder closes or dies, and names that the
// system would read as paths kept apart. Needs nothing from outside.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child.h"
#include "platform/ifmark.h"

TEST(InterfaceMark, SecondHolderInThisProcessIsRefusedUntilTheFirstCloses) {
  std::string name = wintest::unique("COM3");
  PLAT_MARK first = nullptr, second = nullptr;
  ASSERT_EQ(plat_mark_create(name.c_str(), &first), PLAT_MARK_CREATED);
  EXPECT_EQ(plat_mark_create(name.c_str(), &second), PLAT_MARK_EXISTS);
  EXPECT_EQ(second, nullptr);
  plat_mark_close(first);
  EXPECT_EQ(plat_mark_create(name.c_str(), &second), PLAT_MARK_CREATED);
  plat_mark_close(second);
  plat_mark_close(nullptr);
}

// A backslash cannot stand in a semaphore name and an empty name makes an
// unnamed semaphore; both must still behave as names, each distinct from
// every other.
TEST(InterfaceMark, AwkwardNamesAreMarksOfTheirOwn) {
  std::string base = wintest::unique("m");
  const std::string names[] = {base + "\\x", base + "%5Cx", base + "/x", "Global\\" + base, base + std::string(300, 'n'),
                               ""};
  PLAT_MARK marks[6] = {};
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(plat_mark_create(names[i].c_str(), &marks[i]), PLAT_MARK_CREATED) << i;
    PLAT_MARK again = nullptr;
    EXPECT_EQ(plat_mark_create(names[i].c_str(), &again), PLAT_MARK_EXISTS) << i;
  }
  for (auto m : marks) plat_mark_close(m);
}

TEST(InterfaceMark, ForeignSemaphoreOfTheSameNameCounts) {
  // The adapter maker's configuration program holds a plain semaphore named
  // after itself; the driver must see it.
  std::string name = wintest::unique("Prologix");
  HANDLE foreign = CreateSemaphoreA(nullptr, 0, 1, name.c_str());
  ASSERT_NE(foreign, nullptr);
  PLAT_MARK m = nullptr;
  EXPECT_EQ(plat_mark_create(name.c_str(), &m), PLAT_MARK_EXISTS);
  CloseHandle(foreign);
  EXPECT_EQ(plat_mark_create(name.c_str(), &m), PLAT_MARK_CREATED);
  plat_mark_close(m);
}

TEST(InterfaceMark, HeldByAnotherProcessUntilItClosesOrIsKilled) {
  for (bool kill_it : {false, true}) {
    SCOPED_TRACE(kill_it ? "killed" : "closed");
    std::string name = wintest::unique(kill_it ? "GPIB0" : "a\\b");
    wintest::CHILD holder;
    ASSERT_TRUE(holder.start("hold-mark", name));
    ASSERT_TRUE(holder.wait_ready());
    PLAT_MARK m = nullptr;
    EXPECT_EQ(plat_mark_create(name.c_str(), &m), PLAT_MARK_EXISTS);
    if (kill_it)
      holder.kill();
    else
      EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(plat_mark_create(name.c_str(), &m), PLAT_MARK_CREATED);
    plat_mark_close(m);
  }
}
