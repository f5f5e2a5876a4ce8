// The identifier an upload names its file with.
#ifndef STUDIO_CLOUD_GUID_H
#define STUDIO_CLOUD_GUID_H

#include <string>

// A new random identifier "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}" (38
// characters, the third group in lowercase hex, the others uppercase); the
// empty text when no random bytes could be had. Any thread.
std::string MakeGuidString();

#endif  // STUDIO_CLOUD_GUID_H
