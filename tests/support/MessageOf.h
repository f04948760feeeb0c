// The message of the exception of class E that an action raises; a test failure, and the empty
// string, when it raises none.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

template <class E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "the expected exception was not raised";
  return {};
}
