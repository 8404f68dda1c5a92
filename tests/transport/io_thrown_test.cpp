// A task that throws: its owner gets an error in place of the result, and the thread that ran it
// stays usable. Nothing thrown may end the process.
#include "platform/io/io.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace kelvarin::io {
namespace {

TEST(IoTask, WhatATaskThrowsComesBackAsItsError) {
  Io io;
  const struct {
    const char* name;
    std::function<Status()> work;
    Error expected;
  } kCases[] = {
      {"allocation failure", []() -> Status { throw std::bad_alloc(); }, OutOfMemory},
      {"length error", []() -> Status { throw std::length_error("too long"); }, InternalError},
      {"not an exception type", []() -> Status { throw 7; }, InternalError},
  };
  for (const auto& c : kCases) {
    auto awaited = io.start<Status>(c.work);
    ASSERT_TRUE(awaited) << c.name;
    Status s = awaited->await();
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error(), c.expected) << c.name;

    auto cancelled = io.start<Status>(c.work);
    ASSERT_TRUE(cancelled) << c.name;
    Status t = cancelled->cancel();
    ASSERT_FALSE(t) << c.name;
    EXPECT_EQ(t.error(), c.expected) << c.name;
  }
  // The threads that ran them take the next task.
  auto after = io.start<Result<int>>([] { return Result<int>(7); });
  ASSERT_TRUE(after);
  auto r = after->await();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
}

}  // namespace
}  // namespace kelvarin::io
