// The cloud client's result codes: 0 success; 1 to 42 the service's codes
// mapped to a compact range (41: nobody signed in, made by the client);
// 1000 to 1017 failures the client finds itself; 9999 an unknown code of
// the service.
#ifndef STUDIO_CLOUD_RESULT_CODES_H
#define STUDIO_CLOUD_RESULT_CODES_H

#include <QString>

namespace cloud {
constexpr int kOk = 0;
constexpr int kNoLogin = 41;
constexpr int kJsonInvalid = 1000;      // parseable reply of the wrong shape
constexpr int kJsonParseError = 1001;   // reply not JSON, or a value of another type
constexpr int kReceiveDataError = 1007; // the check-code reply is no picture
constexpr int kNoTransport = 1016;      // the request did not reach the service
constexpr int kNoService = 1017;        // no service host is configured: nothing was sent
constexpr int kUnknown = 9999;
}  // namespace cloud

// The internal code of a service result code (0 stays 0; unknown: 9999).
int MapServerResultCode(int serverCode);
// The user-visible text of an internal code, through the language tables;
// a code without a text of its own gives the unknown-error text.
QString GetWebOperErrorText(int code);

#endif  // STUDIO_CLOUD_RESULT_CODES_H
