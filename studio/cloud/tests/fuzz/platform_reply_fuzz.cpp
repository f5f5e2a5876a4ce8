// The platform operator's reading of the service's replies: the reply code
// and the fields of every operation (login, head picture, version check,
// categories, upload host, upload), through the operator's own readers.
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform_operator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  Json::Value root;
  const int code = CPlatformOperator::ReplyCode(reply, &root);

  UserLoginInfo user;
  // Every reader applies the reply rule first: the same code, or a code of
  // its own only where the rule found 0.
  const auto same = [code](int readerCode) { return readerCode == code || code == 0; };
  if (!same(CPlatformOperator::ReadLoginReply(reply, &user))) __builtin_trap();
  (void)CPlatformOperator::ReadLoginReply(reply, nullptr);
  QString url;
  if (!same(CPlatformOperator::ReadHeadPictureReply(reply, &url))) __builtin_trap();
  QString newest, changeLog, updateUrl;
  int option2 = 0;
  if (!same(CPlatformOperator::ReadVersionReply(reply, &newest, &changeLog, &updateUrl, &option2))) __builtin_trap();
  QList<CategoryInfo> categories;
  if (!same(CPlatformOperator::ReadCategoryReply(reply, &categories))) __builtin_trap();
  QString domain;
  int port = 0;
  if (!same(CPlatformOperator::ReadServerInfoReply(reply, &domain, &port))) __builtin_trap();
  QString videoId;
  if (!same(CPlatformOperator::ReadUploadReply(reply, &videoId))) __builtin_trap();
  return 0;
}
