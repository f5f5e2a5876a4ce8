// CPlatformOperator: the program's one client of the cloud account service.
//
// Every operation is a blocking call on the caller's thread: it builds a
// form body (every value percent-escaped), posts it over HTTPS to the API
// host, reads the JSON reply and returns a result code of
// cloud_result_codes.h. The hosts and an extra trust anchor are settings,
// read once when the object is made; with no API host configured every
// operation that would talk to the service answers cloud::kNoService and
// sends nothing. No request or reply body is ever logged.
#ifndef STUDIO_CLOUD_PLATFORM_OPERATOR_H
#define STUDIO_CLOUD_PLATFORM_OPERATOR_H

#include <QList>
#include <QString>

#include <json/json.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "cloud_result_codes.h"
#include "cloud_upload.h"
#include "ShellRecords.h"

class QPixmap;

// Where the cloud service is.
struct CloudServiceSettings {
  QString apiHost;  // host name of the REST interface; empty: no service
  QString webHost;  // host of the users' pictures (head pictures)
  QString caFile;   // a PEM file of one more trust anchor, or empty
};

// What the client needs of the program's settings and sign-in state (the
// program's settings object provides it). Any thread.
class CloudAccountData {
 public:
  virtual ~CloudAccountData() = default;
  virtual CloudServiceSettings GetServiceSettings() = 0;
  virtual bool IsLogin() = 0;
  virtual void GetLoginInfo(UserLoginInfo& out) = 0;
  virtual void SetLoginInfo(bool loggedIn, const UserLoginInfo& info) = 0;
  virtual QString GetClientVersion() = 0;
  virtual void SetCategoryList(const QList<CategoryInfo>& list) = 0;
};

class CPlatformOperator {
 public:
  // Where the operator made next finds its settings and sign-in state (not
  // owned; null: no service, nobody signed in). Call before GetInstance.
  static void SetAccountData(CloudAccountData* data);
  // The process's client, made on first use (any thread); null when it could
  // not be made.
  static CPlatformOperator* GetInstance();
  static void ReleaseInstance();

  int Login(const QString& account, const QString& password, const QString& imageCode, const QString& smCode,
            UserLoginInfo* out);
  int GetCheckeCode(const QString& account, QPixmap* out);
  int GetVerifyCodeForFeatureCode(const QString& account, const QString& password);
  int GetUserHeadPicUrl(QString& url);
  int SendFeedback(int feedbackType, const QString& content);
  int Logout();
  int GetServerVersion(QString& newestVersion, QString& changeLog, QString& updateUrl, int& option2);
  int GetCategory();
  int GetUploadVideoDomain(QString& domain, int& port);
  int UploadFile(const QString& filePath, const QString& domain, int port, QString& videoId);
  int UploadFilePic(const QString& picturePath, const QString& videoId, const QString& domain, int port);
  int UploadText(const QString& filePath, const QString& title, const QString& memo, int subCategory,
                 const QString& tags, const QString& videoId, int publicType);
  int StopShareMedia();
  void SetUploadProgressCallback(UploadProgressCallback fn, void* user);
  int ReportStatistics(const QString& data);

  // The picture host and the extra trust anchor, for the head-picture
  // download (empty when not configured).
  QString GetWebHost() const { return QString::fromLocal8Bit(webHost_.c_str()); }
  QString GetCaFile() const { return QString::fromLocal8Bit(caFile_.c_str()); }

  static QString GetErrorText(int code);
  static int MapServerResultCode(int serverCode);
  // The API path of a slot (0..15); empty outside.
  static std::string GetPathByIndex(int index);
  // The position a camera wrote into the movie; false when it holds none.
  static bool GetMediaGpsInfo(const QString& filePath, QString* longitude, QString* latitude);

  // The form body's fields, escaped and joined: "k1=v1&k2=v2".
  static std::string FormBody(const std::initializer_list<std::pair<const char*, std::string>>& fields);
  // The reply rule: 0, a mapped service code, 1000 or 1001; *root holds the
  // parsed reply.
  static int ReplyCode(const std::string& reply, Json::Value* root);

  // The readers of the operations' replies: ReplyCode, then the operation's
  // fields. An output the reply does not give is left as it was; *changeLog
  // and *list are appended to. ReadLoginReply takes a null out.
  static int ReadLoginReply(const std::string& reply, UserLoginInfo* out);
  // kJsonInvalid without user.avatarPath.
  static int ReadHeadPictureReply(const std::string& reply, QString* url);
  // kJsonInvalid without versionResp's texts; kJsonParseError when option2
  // is neither text nor missing.
  static int ReadVersionReply(const std::string& reply, QString* newestVersion, QString* changeLog,
                              QString* updateUrl, int* option2);
  // kJsonParseError when list or an entry has another shape (entries before
  // it stay appended).
  static int ReadCategoryReply(const std::string& reply, QList<CategoryInfo>* list);
  static int ReadServerInfoReply(const std::string& reply, QString* domain, int* port);
  static int ReadUploadReply(const std::string& reply, QString* videoId);

 private:
  CPlatformOperator();

  bool HasService() const { return !apiHost_.empty(); }
  std::string Url(int slot) const;
  const char* CaFile() const { return caFile_.empty() ? nullptr : caFile_.c_str(); }
  // Posts body to url; 0 or kNoTransport. The reply stays as received
  // (UTF-8), whatever the locale.
  int PostRequest(const std::string& url, const std::string& body, std::string* reply);
  std::string ClientVersion();
  UserLoginInfo LoginInfo();
  bool IsLogin();

  std::string apiHost_;
  std::string webHost_;
  std::string caFile_;
};

#endif  // STUDIO_CLOUD_PLATFORM_OPERATOR_H
