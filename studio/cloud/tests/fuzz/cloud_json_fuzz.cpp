// The cloud client's JSON text rules over a service reply: the reply made
// ready for parsing (UTF-8 to the locale's encoding, characters above U+00FE
// escaped), parsed through jsoncpp as the client parses it, and every value
// parsed written back under the client's quoting rules, which must read
// again as JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& reply : {text, PrepareJsonReply(text)}) {
    Json::Value value;
    if (!JsonParse(reply, &value)) continue;
    Json::Value again;
    if (!JsonParse(JsonWriteCompact(value), &again)) __builtin_trap();
  }
  (void)JsonQuote(text, true);
  (void)EscapeJsonUnicode(text.c_str());
  return 0;
}
