// The check every result-text lookup of Tansoq's libraries gets: each named
// code has a text of its own, and any other value the unknown text.
#ifndef TANSOQ_TESTKIT_RESULT_TEXT_CHECK_H
#define TANSOQ_TESTKIT_RESULT_TEXT_CHECK_H

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tsqtest {

template <typename Code, typename Lookup>
void ExpectEveryCodeHasItsOwnText(const std::vector<Code>& codes, Lookup lookup,
                                  const std::vector<Code>& unlisted) {
  const std::string unknown = "unknown result code";
  std::set<std::string> texts;
  for (Code code : codes) {
    const char* text = lookup(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_NE(std::string(text), "") << code;
    EXPECT_NE(text, unknown) << code;
    EXPECT_TRUE(texts.insert(text).second) << "shared text: " << text;
  }
  for (Code code : unlisted) {
    ASSERT_NE(lookup(code), nullptr) << code;
    EXPECT_EQ(lookup(code), unknown) << code;
  }
}

}  // namespace tsqtest

#endif  // TANSOQ_TESTKIT_RESULT_TEXT_CHECK_H
