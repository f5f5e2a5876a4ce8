#include "cloud_result_codes.h"

#include "CLanguageParser.h"

namespace {

struct CodeRow {
  int code;
  int server;  // 0: no service code maps here
  const char* key;
  const char* text;
};

const CodeRow kRows[] = {
    {1, -1, "IDS_TarnixStudio_WebOper_ServerError", "服务器异常"},
    {2, -2, "IDS_TarnixStudio_WebOper_DDNS_DATA_NULL", "数据为空"},
    {3, -3, "IDS_TarnixStudio_WebOper_DDNS_SESSION_ERROR", "会话错误"},
    {4, -4, "IDS_TarnixStudio_WebOper_DDNS_UNDEFINED_ERROR", "未定义错误"},
    {5, -5, "IDS_TarnixStudio_WebOper_DDNS_NET_ERROR", "网络异常操作失败"},
    {6, 1001, "IDS_TarnixStudio_WebOper_USER_VERIFY_INDEXCODE_EXCEPTION", "用户名不合法"},
    {7, 1003, "IDS_TarnixStudio_WebOper_USER_VERIFY_PWD_EXCEPTION", "密码不合法"},
    {8, 1007, "IDS_TarnixStudio_WebOper_USER_PHONE_NOT_REGIST", "手机号未注册"},
    {9, 1008, "IDS_TarnixStudio_WebOper_USER_VERIFY_PHONE_EXCEPTION", "手机号不合法"},
    {10, 1009, "IDS_TarnixStudio_WebOper_USER_INDEXCODE_PHONE_MISMATCH", "用户名与手机不匹配"},
    {11, 1010, "IDS_TarnixStudio_WebOper_USER_REGIST_SEND_MESSAGE_FAILD", "获取验证码失败"},
    {12, 1011, "IDS_TarnixStudio_WebOper_USER_VERIFY_CHECKCODE_EXCEPTION", "验证码错误"},
    {13, 1012, "IDS_TarnixStudio_WebOper_USER_CHECKCODE_USELESS", "验证码失效"},
    {14, 1013, "IDS_TarnixStudio_WebOper_USER_NOT_EXIST", "用户不存在"},
    {15, 1014, "IDS_TarnixStudio_WebOper_DDNS_PWD_ERROR", "密码错误"},
    {16, 1015, "IDS_TarnixStudio_WebOper_USER_FREEZE_EXCEPTION", "用户被锁住"},
    {17, 1016, "IDS_TarnixStudio_WebOper_USER_STATUS_LOCK_EXCEPTION", "用户被冻结"},
    {18, 1017, "IDS_TarnixStudio_WebOper_USER_STATUS_CANCELED_EXCEPTION", "用户状态注销"},
    {19, 1018, "IDS_TarnixStudio_WebOper_USER_COMPANY_TEL_EXCEPTION", "电话格式不合法"},
    {20, 1021, "IDS_TarnixStudio_WebOper_USER_INVALID_PARAM_EXCEPTION", "验证参数异常"},
    {21, 1022, "IDS_TarnixStudio_WebOper_USER_CHILD_USER_NOT_EXITS", "子账户不存在"},
    {22, 1023, "IDS_TarnixStudio_WebOper_USER_CHILD_USER_LIMIT_REACHED", "子账户达到限额"},
    {23, 1024, "IDS_TarnixStudio_WebOper_USER_COMPANY_USER_NOT_AUTHED", "企业账户未认证"},
    {24, 1025, "IDS_TarnixStudio_WebOper_FILE_VALIDATION_FAILED", "上传文件验证失败"},
    {25, 1027, "IDS_TarnixStudio_WebOper_USER_EXIST_SUB_USER", "存在的用户是子用户"},
    {26, 1028, "IDS_TarnixStudio_WebOper_USER_COMPANY_USER_ALREADY_AUTHED", "企业账户已完成认证"},
    {27, 1031, "IDS_TarnixStudio_WebOper_USER_EMAIL_NOT_REGIST", "邮箱未注册"},
    {28, 1032, "IDS_TarnixStudio_WebOper_USER_VERIFY_EMAIL_EXCEPTION", "邮箱不合法"},
    {29, 1041, "IDS_TarnixStudio_WebOper_USER_CHECKCODE_LIMIT", "获取验证码过于频繁"},
    {30, 1042, "IDS_TarnixStudio_WebOper_USER_CHECKCODE_FREEZE", "该手机号被冻结，不能获取验证码"},
    {31, 1030, "IDS_TarnixStudio_WebOper_PAGE_SIZE_ILLEGAL", "输入参数不合法"},
    {32, 4001, "IDS_TarnixStudio_WebOper_SERVER_IP_EMPTY", "服务器ip不能为空"},
    {33, 4002, "IDS_TarnixStudio_WebOper_SERVER_PORT_EMPTY", "服务器端口不能为空"},
    {34, 6001, "IDS_TarnixStudio_WebOper_FEATURE_CODE_LOW_VERSION",
     "硬件特征码 为空，版本过低 (用于判断获取手机验证码)"},
    {35, 6002, "IDS_TarnixStudio_WebOper_FEATURE_CODE_MISMATCH",
     "硬件特征码检测失败，版本过低(用于判断获取手机验证码)"},
    {36, 6003, "IDS_TarnixStudio_WebOper_FEATURE_CODE_OPERATION_FAIL", "硬件特征码操作失败"},
    {37, 6004, "IDS_TarnixStudio_WebOper_FEATURE_CODE_NOTBIND", "硬件特征码未绑定"},
    {38, 0, "IDS_TarnixStudio_WebOper_USERNAME_SAME_CHARACTER", "用户名相同字符"},
    {39, 0, "IDS_TarnixStudio_WebOper_USERNAME_ALL_DIGITAL", "用户名全是数字"},
    {40, 0, "IDS_TarnixStudio_WebOper_USERNAME_LENGTH_INVALID",
     "用户名长度不合法，必须是4-20位字母、数字下划线的组合"},
    {41, 0, "IDS_TarnixStudio_WebOper_NO_LOGIN", "用户未登录"},
    {42, 1069, "IDS_TarnixStudio_WebOper_TERMINAL_MAX_LIMIT", "用户终端登陆达到上限"},
    {1000, 0, "IDS_TarnixStudio_WebOper_JSON_INVALID", "JSON格式非法"},
    {1001, 0, "IDS_TarnixStudio_WebOper_JSON_PARSER_ERROR", "JSON解析错误"},
    {1002, 0, "IDS_TarnixStudio_WebOper_INPUT_PARAM_ERROR", "传入参数错误"},
    {1003, 0, "IDS_TarnixStudio_WebOper_INPUT_PARAM_INVALID", "传入参数非法"},
    {1004, 0, "IDS_TarnixStudio_WebOper_BUILD_URL_ERROR", "构建URL错误"},
    {1005, 0, "IDS_TarnixStudio_WebOper_CONNECT_SERVER_ERROR", "连接服务器错误"},
    {1006, 0, "IDS_TarnixStudio_WebOper_SEND_DATA_ERROR", "发送数据错误"},
    {1007, 0, "IDS_TarnixStudio_WebOper_RECVICE_DATA_ERROR", "接收数据错误"},
    {1008, 0, "IDS_TarnixStudio_WebOper_PARSE_HTTP_RSP_ERROR", "解析HTTP头错误"},
    {1009, 0, "IDS_TarnixStudio_WebOper_PARSE_HTTP_RSP_RECODE_ERROR", "HTTP状态码错误"},
    {1010, 0, "IDS_TarnixStudio_WebOper_MEM_ERROR", "申请内存空间出错错误"},
    {1011, 0, "IDS_TarnixStudio_WebOper_USER_TYPY_ERROR", "错误的用户类型"},
    {1012, 0, "IDS_TarnixStudio_WebOper_GET_SESSION_FAILED", "获取session 失败"},
    {1013, 0, "IDS_TarnixStudio_WebOper_THREAD_CREATE_FAILED", "线程创建失败"},
    {1014, 0, "IDS_TarnixStudio_WebOper_FIND_CAMERAINFO_FAILED_BY_KEY", "获取监控点信息失败"},
    {1015, 0, "IDS_TarnixStudio_WebOper_FIND_DEVINFO_FAILED_BY_SERIAL", "获取设备信息失败"},
    {1016, 0, "IDS_TarnixStudio_WebOper_CONNECT_INTERNET_FAILED", "网络连接失败"},
    {1017, 0, "IDS_TarnixStudio_CloudNoServiceConfigured", "未配置云服务"},
};

const CodeRow kUnknownRow = {9999, 0, "IDS_TarnixStudio_WebOper_UNKNOWN_ERROR", "未知错误"};

}  // namespace

int MapServerResultCode(int serverCode) {
  if (serverCode == 0) return 0;
  for (const CodeRow& row : kRows)
    if (row.server != 0 && row.server == serverCode) return row.code;
  return cloud::kUnknown;
}

QString GetWebOperErrorText(int code) {
  const CodeRow* found = &kUnknownRow;
  for (const CodeRow& row : kRows)
    if (row.code == code) found = &row;
  return LanguageText(found->key, found->text);
}
