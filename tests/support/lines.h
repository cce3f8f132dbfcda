#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {

// Whether `expected` appear among `lines` in this order; other lines may lie between.
inline ::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& expected) {
  size_t i = 0;
  for (const auto& l : lines)
    if (i < expected.size() && l == expected[i]) ++i;
  if (i == expected.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const auto& l : lines) all += "\n  " + l;
  return ::testing::AssertionFailure() << "missing from here on: " << expected[i] << "\nlog:" << all;
}

}  // namespace support
