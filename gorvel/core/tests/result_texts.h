// The check every library's text lookup of its result codes gets: each named
// code has a text of its own, and any other value the unknown text.
#ifndef GORVEL_CORE_TESTS_RESULT_TEXTS_H
#define GORVEL_CORE_TESTS_RESULT_TEXTS_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>

namespace gorvel_results {

template <typename Code, typename TextOf>
void ExpectEveryCodeNamed(TextOf textOf, std::initializer_list<Code> codes, std::initializer_list<Code> unlisted) {
  const std::string unknown = "unknown result code";
  std::set<std::string> texts;
  for (Code code : codes) {
    const char* text = textOf(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_FALSE(std::string(text).empty()) << code;
    EXPECT_NE(text, unknown) << code;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), codes.size()) << "two codes share a text";
  for (Code other : unlisted) EXPECT_EQ(textOf(other), unknown) << other;
}

}  // namespace gorvel_results

#endif  // GORVEL_CORE_TESTS_RESULT_TEXTS_H
