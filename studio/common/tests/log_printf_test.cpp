// The log writer: the line format, the 5118-character buffer and its
// fallback, and the function names of the line prefix.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "log_printf.h"
#include "ossary.h"
#include "studio_test.h"

namespace {

struct Widget {
  std::string Name() const { return LogFunctionName(__PRETTY_FUNCTION__); }
  template <typename T>
  static std::string Tmpl(T) { return LogFunctionName(__PRETTY_FUNCTION__); }
};

TEST(LogPrintf, FunctionNamesDropTypeAndParameters) {
  EXPECT_EQ(Widget().Name(), "{anonymous}::Widget::Name");
  EXPECT_EQ(Widget::Tmpl(1), "{anonymous}::Widget::Tmpl");
  const struct { const char* pretty; const char* name; } cases[] = {
      {"bool EditOperator::Edt_Play()", "EditOperator::Edt_Play"},
      {"static EditOperator* EditOperator::GetInstance()", "EditOperator::GetInstance"},
      {"void f(int, char*)", "f"},
      {"std::map<int, int> A::B(std::map<int, int>)", "A::B"},
      {"main", "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogFunctionName(c.pretty), c.name) << c.pretty;
}

TEST(LogPrintf, WritesOneLinePerCallWithTheLinePrefix) {
  studio_test::TempDir dir;
  studio_test::ScopedEnv logDir("OSSARY_LOG_DIR", dir.path().c_str());
  const std::string properties = dir.File("log4cxx.properties");
  std::ofstream(properties) << "log4j.rootLogger=INFO, f\n"
                               "log4j.appender.f=org.apache.log4j.FileAppender\n"
                               "log4j.appender.f.File=${OSSARY_LOG_DIR}/t.log\n"
                               "log4j.appender.f.layout=org.apache.log4j.PatternLayout\n"
                               "log4j.appender.f.layout.ConversionPattern=%c|%m\n";
  EXPECT_EQ(LogPrintf("closed %d", 1), OSSARY_ERR_CLOSED);
  ASSERT_EQ(Ossary_Init(properties.c_str()), OSSARY_OK);
  EXPECT_EQ(NS_LOG_ERROR("fail nRet=%x", 0x80000004u), OSSARY_OK);
  const int line = __LINE__ - 1;
  EXPECT_EQ(NS_LOG_INFO("plain"), OSSARY_OK);
  const std::string longText(6000, 'a');
  EXPECT_EQ(LogPrintf("long %s", longText.c_str()), OSSARY_OK);
  EXPECT_EQ(LogPrintf("%s", std::string(5117, 'b').c_str()), OSSARY_OK);  // just fits
  Ossary_Shutdown();

  const studio_test::Bytes bytes = studio_test::ReadBytes(dir.File("t.log"));
  const std::string pid = std::to_string(getpid());
  const std::string fn = "{anonymous}::LogPrintf_WritesOneLinePerCallWithTheLinePrefix_Test::TestBody";
  const std::string expected = "PLUG|[" + pid + "] NS   ERROR\t<" + fn + ">\t<" + std::to_string(line) +
                               ">,fail nRet=80000004\n" + "PLUG|[" + pid + "] NS   INFO \t<" + fn + ">\t<" +
                               std::to_string(line + 2) + ">,plain\n" + "PLUG|long %s\n" + "PLUG|" +
                               std::string(5117, 'b') + "\n";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

}  // namespace
