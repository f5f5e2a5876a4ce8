#include "cloud_json.h"

#include <QTextCodec>

#include <cstdio>
#include <memory>
#include <sstream>

#include "cloud_helpers.h"

namespace {

void AppendEscape(QString* out, unsigned code) {
  char hex[8];
  snprintf(hex, sizeof hex, "\\u%04x", code & 0xffff);
  out->append(QLatin1String(hex));
}

}  // namespace

QString EscapeJsonUnicodePadded(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c.unicode() > 254)
      AppendEscape(&out, c.unicode());
    else
      out.append(c);
  }
  return out;
}

QString EscapeJsonUnicode(const char* text) {
  return EscapeJsonUnicodePadded(QTextCodec::codecForLocale()->toUnicode(text != nullptr ? text : ""));
}

std::string PrepareJsonReply(const std::string& utf8Reply) {
  const std::string local = Utf8ToAnsiString(utf8Reply.c_str());
  const QString escaped = EscapeJsonUnicodePadded(QTextCodec::codecForLocale()->toUnicode(local.c_str()));
  const QByteArray bytes = QTextCodec::codecForLocale()->fromUnicode(escaped);
  return std::string(bytes.constData(), bytes.size());
}

bool JsonParse(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return false;
  *out = value;
  return true;
}

std::string JsonQuote(const std::string& localText, bool escapeUnicode) {
  if (escapeUnicode) {
    // Characters above U+00FE become "\u" escapes here, directly, so that a
    // backslash the value itself holds is always written escaped below.
    QTextCodec* codec = QTextCodec::codecForLocale();
    std::string out = "\"";
    for (const QChar c : codec->toUnicode(localText.c_str())) {
      if (c.unicode() > 254) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\u%04x", c.unicode());
        out += hex;
        continue;
      }
      const QByteArray one = codec->fromUnicode(QString(c));
      const std::string quoted = JsonQuote(std::string(one.constData(), one.size()), false);
      out.append(quoted, 1, quoted.size() - 2);
    }
    out += '"';
    return out;
  }
  std::string out = "\"";
  for (const unsigned char c : localText) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char hex[8];
          snprintf(hex, sizeof hex, "\\u%04X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonWriteCompact(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::intValue: return std::to_string(value.asLargestInt());
    case Json::uintValue: return std::to_string(value.asLargestUInt());
    case Json::realValue: {
      Json::StreamWriterBuilder builder;
      builder["indentation"] = "";
      return Json::writeString(builder, value);
    }
    case Json::stringValue: return JsonQuote(value.asString(), true);
    case Json::arrayValue: {
      std::string out = "[";
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i != 0) out += ',';
        out += JsonWriteCompact(value[i]);
      }
      return out + "]";
    }
    case Json::objectValue: {
      std::string out = "{";
      bool first = true;
      for (const std::string& name : value.getMemberNames()) {
        if (!first) out += ',';
        first = false;
        out += JsonQuote(name, false);
        out += ':';
        out += JsonWriteCompact(value[name]);
      }
      return out + "}";
    }
  }
  return "null";
}
