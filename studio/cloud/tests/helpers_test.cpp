// Digest, Base64, JSON text rules and the result-code table against the
// standards' vectors and the service's code list.
#include <gtest/gtest.h>

#include <QSet>
#include <QTextCodec>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cloud_helpers.h"
#include "cloud_json.h"
#include "cloud_result_codes.h"
#include "loopback_service.h"
#include "platform_operator.h"

namespace {

TEST(CloudHelpers, Md5MatchesRfc1321Suite) {
  const struct { const char* text; const char* md5; } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  char dir[] = "/tmp/cloud_md5_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(Md5String(c.text), c.md5) << c.text;
    const std::string path = std::string(dir) + "/f";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(c.text, f);
    fclose(f);
    EXPECT_EQ(GetFileMd5(path.c_str()), c.md5) << c.text;
  }
  // Whole 1 KiB blocks and a ragged end, against md5sum.
  for (size_t size : {1024u, 3072u, 5000u}) {
    const std::string path = std::string(dir) + "/b" + std::to_string(size);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t i = 0; i < size; ++i) fputc(static_cast<int>(i * 7 % 251), f);
    fclose(f);
    EXPECT_EQ(GetFileMd5(path.c_str()), Md5sumOf(path)) << size;
    EXPECT_EQ(GetFileSize(path.c_str()), static_cast<int64_t>(size));
  }
  EXPECT_EQ(GetFileMd5("/nonexistent/file"), "");
  EXPECT_EQ(GetFileSize("/nonexistent/file"), -1);
  EXPECT_EQ(GetFileSize(dir), -1);  // a folder has no size to upload
  RunTool(std::string("rm -rf ") + dir);
}

TEST(CloudHelpers, Base64MatchesRfc4648Vectors) {
  const struct { const char* bytes; const char* text; } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64EncodeString(c.bytes), c.text) << c.bytes;
    std::string back;
    EXPECT_TRUE(Base64DecodeString(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.bytes);
  }
  // Length 0: the zero-terminated text; null data: null.
  char* t = Base64Encode(0, reinterpret_cast<const unsigned char*>("foobar"));
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "Zm9vYmFy");
  free(t);
  EXPECT_EQ(Base64Encode(3, nullptr), nullptr);
  // The high bits use "+" and "/".
  EXPECT_EQ(Base64EncodeString("\xfb\xff"), "+/8=");
  std::string out;
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Z=9v"}) EXPECT_FALSE(Base64DecodeString(bad, &out)) << bad;
}

TEST(CloudHelpers, Utf8ToTheLocaleEncoding) {
  QTextCodec* saved = QTextCodec::codecForLocale();
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
  const struct { const char* utf8; const char* local; } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xe9"},
      {"\xe4\xb8\xad!", "?!"},  // not in the encoding: its default character
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsiString(c.utf8), c.local) << c.utf8;
  EXPECT_EQ(Utf8ToAnsiString(nullptr), "");
  EXPECT_EQ(Utf8ToAnsi(nullptr), nullptr);
  // A writer's value in that encoding: above U+00FE escaped, below kept.
  EXPECT_EQ(EscapeJsonUnicode("caf\xe9\xff"), QString::fromUtf8("caf\xc3\xa9") + "\\u00ff");
  QTextCodec::setCodecForLocale(saved);
}

TEST(CloudJson, EscapesAndQuotesRoundTrip) {
  const struct { QString in; QString out; } escapes[] = {
      {QString::fromUtf8("a\xc3\xa9"), QString::fromUtf8("a\xc3\xa9")},  // U+00E9 stays
      {QString(QChar(0xff)), "\\u00ff"},
      {QString(QChar(0x100)), "\\u0100"},
      {QString::fromUtf8("\xe4\xb8\xad"), "\\u4e2d"},
  };
  for (const auto& e : escapes) EXPECT_EQ(EscapeJsonUnicodePadded(e.in), e.out) << e.in.toStdString();

  // Every backslash is written escaped, so each value reads back unchanged.
  const struct { std::string value; std::string quoted; } quotes[] = {
      {"plain", "\"plain\""},
      {"a\\nb", "\"a\\\\nb\""},
      {"\\u0041", "\"\\\\u0041\""},
      {"ends\\", "\"ends\\\\\""},
      {"q\"\t\x01", "\"q\\\"\\t\\u0001\""},
      {"\xc4\x80", "\"\\u0100\""},
  };
  for (const auto& q : quotes) {
    EXPECT_EQ(JsonQuote(q.value, true), q.quoted) << q.value;
    Json::Value object;
    object["k"] = q.value;
    Json::Value back;
    ASSERT_TRUE(JsonParse(JsonWriteCompact(object), &back)) << q.value;
    EXPECT_EQ(back["k"].asString(), q.value);
  }
  Json::Value doc;
  doc["appid"] = "Tarnix";
  doc["client"] = 13;
  doc["detail"]["actionLog"].append(Json::Value(Json::objectValue));
  EXPECT_EQ(JsonWriteCompact(doc), "{\"appid\":\"Tarnix\",\"client\":13,\"detail\":{\"actionLog\":[{}]}}");
  // A reply's non-Latin-1 text reaches the reader as escapes and reads back.
  Json::Value reply;
  ASSERT_TRUE(JsonParse(PrepareJsonReply("{\"n\":\"\xe4\xb8\xad\"} // note"), &reply));
  EXPECT_EQ(reply["n"].asString(), "\xe4\xb8\xad");
}

TEST(CloudResultCodes, MapsServiceCodesAndGivesTexts) {
  const int map[][2] = {{0, 0},       {1013, 14}, {1030, 31},   {1069, 42},   {6002, 35},  {-5, 5},
                        {-1, 1},      {1001, 6},  {1042, 30},   {4002, 33},   {1002, 9999}, {4003, 9999},
                        {1019, 9999}, {1068, 9999}, {123456, 9999}};
  for (const auto& m : map) EXPECT_EQ(MapServerResultCode(m[0]), m[1]) << m[0];
  const struct { int code; const char* text; } texts[] = {
      {41, "用户未登录"}, {1016, "网络连接失败"}, {9999, "未知错误"},  {0, "未知错误"},
      {-1, "未知错误"},  {43, "未知错误"},     {1000, "JSON格式非法"}, {cloud::kNoService, "未配置云服务"},
  };
  for (const auto& t : texts) EXPECT_EQ(GetWebOperErrorText(t.code), QString::fromUtf8(t.text)) << t.code;
  // Every code the client can return has a text of its own, each a different one.
  const QString unknown = GetWebOperErrorText(cloud::kUnknown);
  QSet<QString> seen;
  for (int code = 1; code <= 1017; code = code == 42 ? 1000 : code + 1) {
    const QString text = GetWebOperErrorText(code);
    EXPECT_NE(text, unknown) << code;
    EXPECT_FALSE(seen.contains(text)) << code;
    seen.insert(text);
  }
}

TEST(CloudGps, ReadsThePositionFromTheTextTrack) {
  char dir[] = "/tmp/cloud_gps_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  const struct {
    const char* name;
    const char* text;  // the first subtitle, or null for no text track
    bool found;
    const char* longitude;
    const char* latitude;
  } cases[] = {
      {"both", "120.12    30.28", true, "120.12", "30.28"},
      {"one", "120.12", true, "120.12", "kept"},
      {"three", "1.5    2.5    9", true, "1.5", "2.5"},  // reading stops after the latitude
      {"none", nullptr, false, "kept", "kept"},
  };
  for (const auto& c : cases) {
    const std::string movie = d + "/" + c.name + ".mp4";
    std::string command = std::string(CLOUD_FFMPEG) + " -v error -y -f lavfi -i color=c=black:s=64x64:d=1 ";
    if (c.text != nullptr) {
      FILE* srt = fopen((d + "/gps.srt").c_str(), "w");
      ASSERT_NE(srt, nullptr);
      fprintf(srt, "1\n00:00:00,000 --> 00:00:01,000\n%s\n", c.text);
      fclose(srt);
      command += "-i " + d + "/gps.srt -c:s mov_text ";
    }
    ASSERT_TRUE(RunTool(command + "-c:v libx264 " + movie)) << c.name;
    QString longitude = "kept", latitude = "kept";
    EXPECT_EQ(CPlatformOperator::GetMediaGpsInfo(QString::fromStdString(movie), &longitude, &latitude), c.found)
        << c.name;
    EXPECT_EQ(longitude, c.longitude) << c.name;
    EXPECT_EQ(latitude, c.latitude) << c.name;
  }
  QString a, b;
  EXPECT_FALSE(CPlatformOperator::GetMediaGpsInfo(QString::fromStdString(d + "/gps.srt"), &a, &b));  // not a movie
  RunTool("rm -rf " + d);
}

}  // namespace
