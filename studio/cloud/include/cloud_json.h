// How the cloud client reads and writes JSON text (jsoncpp underneath).
//
// Replies are prepared before parsing: every character above U+00FE becomes
// a "\u" escape of four lowercase hex digits, so the reader never meets a
// multi-byte sequence of the locale's encoding. The writer escapes those
// characters the same way, and every backslash of a value as "\\", so what
// it writes reads back as the value it was given.
#ifndef STUDIO_CLOUD_JSON_H
#define STUDIO_CLOUD_JSON_H

#include <QString>

#include <json/json.h>

#include <string>

// Each character above U+00FE replaced by "\u" and its code as four
// lowercase hex digits; every other character kept.
QString EscapeJsonUnicodePadded(const QString& text);
// The same for a text in the locale's 8-bit encoding.
QString EscapeJsonUnicode(const char* text);

// A service reply made ready for JsonParse: UTF-8 to the locale's encoding,
// then EscapeJsonUnicodePadded.
std::string PrepareJsonReply(const std::string& utf8Reply);

// Parses text (comments allowed) into *out; false when it is not JSON.
bool JsonParse(const std::string& text, Json::Value* out);

// A string value quoted for JSON: quote and backslash escaped, the control
// characters as jsoncpp writes them, and with escapeUnicode every character
// above U+00FE as a "\u" escape (member names are quoted without it).
std::string JsonQuote(const std::string& localText, bool escapeUnicode);
// The compact form of a value under JsonQuote's rules.
std::string JsonWriteCompact(const Json::Value& value);

#endif  // STUDIO_CLOUD_JSON_H
