#include "model/name_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using model::NameMap;

std::vector<std::string> walk(const NameMap<int>& m) {
  std::vector<std::string> names;
  for (const auto& [name, v] : m) names.push_back(name);
  return names;
}

TEST(NameMap, WalksInNameOrderWhateverTheInsertionOrder) {
  // Output order follows the walk, so it must be std::map's byte order,
  // also after names arrive late, out of order and past a table growth.
  NameMap<int> m;
  std::vector<std::string> want;
  for (int i = 99; i >= 0; --i) {
    const std::string name = "job-" + std::to_string(i);
    m.try_emplace(name, i);
    want.push_back(name);
  }
  m["Z"] = 1;  // capitals sort before small letters
  m["\xc3\xa9t\xc3\xa9"] = 2;
  want.push_back("Z");
  want.push_back("\xc3\xa9t\xc3\xa9");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(walk(m), want);
  m.insert_or_assign("a", 3);
  want.insert(want.begin() + 1, "a");
  EXPECT_EQ(walk(m), want);
}

TEST(NameMap, LookupsAndInsertionsBehaveLikeAMap) {
  NameMap<int> m;
  EXPECT_EQ(m.find("x"), m.end());
  EXPECT_THROW((void)m.at("x"), std::out_of_range);
  int& first = m["b"];
  first = 7;
  for (int i = 0; i < 1000; ++i) m.try_emplace("n" + std::to_string(i), i);
  EXPECT_EQ(first, 7);  // values stay where they are as the table grows
  EXPECT_FALSE(m.emplace("b", 1).second);
  EXPECT_EQ(m.at("b"), 7);
  EXPECT_FALSE(m.insert_or_assign("b", 8).second);
  EXPECT_EQ(m.at("b"), 8);
  EXPECT_TRUE(m.contains("n999"));
  EXPECT_EQ(m.count("n1000"), 0u);
  EXPECT_EQ(m.size(), 1001u);

  // A found entry walks on to the next name.
  auto it = m.find("n998");
  ASSERT_NE(it, m.end());
  ++it;
  ASSERT_NE(it, m.end());
  EXPECT_EQ(it->first, "n999");
  ++it;
  EXPECT_EQ(it, m.end());
}

TEST(NameMap, CopiesAreIndependentAndMovesLeaveItEmpty) {
  NameMap<int> m;
  m["b"] = 2;
  m["a"] = 1;
  NameMap<int> copy = m;
  copy["c"] = 3;
  EXPECT_EQ(walk(m), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(walk(copy), (std::vector<std::string>{"a", "b", "c"}));
  NameMap<int> moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the state is defined
  EXPECT_EQ(moved.at("c"), 3);
  copy = moved;
  EXPECT_EQ(copy.at("a"), 1);
}

TEST(NameMap, ThreadsWalkingAtOnceSeeOneOrder) {
  // Checks run on several threads over one pipeline; the first walk after
  // an insertion sorts, and the others must not see it half done.
  NameMap<int> m;
  for (int i = 5000; i > 0; --i) m.try_emplace(std::to_string(i), i);
  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&m, &s] { s = walk(m); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), 5000u);
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  }
}

}  // namespace
