// The upload identifiers.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_guid.h"

namespace {

TEST(CloudGuid, GuidsAreWellFormedAndUnique) {
  // "{8-4-4-4-12}", the third group in lowercase hex, the others uppercase.
  auto wellFormed = [](const std::string& g) {
    if (g.size() != 38 || g.front() != '{' || g.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
      const char c = g[i];
      if (i == 9 || i == 14 || i == 19 || i == 24) {
        if (c != '-') return false;
      } else if (i > 14 && i < 19) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
      } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
        return false;
      }
    }
    return true;
  };
  std::mutex lock;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const std::string g = MakeGuidString();
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(wellFormed(g)) << g;
        seen.insert(g);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
