/*
 * BuildJsonValue turns a CjJsonCpp record into a Json::Value, recursing into nested records, and
 * WriteCompact writes it; every key and text passes through ToUtf8. CJsonCppReader keeps one char
 * reader across Parse calls until ReleaseReader. ReportUsageEvent fills a record and hands its
 * text to the sink stored by SetUsageEventSink, both guarded by one mutex.
 */
#include "foundation/json_record.h"

#include <mutex>
#include <sstream>

#include "win32/text.h"

namespace {

// Text up to its first NUL as UTF-8; text that cannot be converted becomes empty.
std::string ToUtf8(const std::wstring& text) {
  const std::wstring_view head(text.c_str());
  for (wchar_t c : head) {
    const auto u = static_cast<std::uint32_t>(c);
    // Any unit beyond the Unicode range or in the surrogate range 0xD800..0xDFFF empties the whole
    // text, not just that character.
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::string();
  }
  return win32::WideToUtf8Str(head);
}

std::mutex& SinkLock() {
  static std::mutex m;
  return m;
}

UsageEventSink& Sink() {
  static UsageEventSink sink;
  return sink;
}

}  // namespace

CjJsonCpp::CjJsonCpp(const CjJsonCpp& other)
    : objects(other.objects), strings(other.strings), stringArrays(other.stringArrays), objectArrays(other.objectArrays) {}

CjJsonCpp& CjJsonCpp::operator=(const CjJsonCpp& other) {
  if (this == &other) return *this;
  objects = other.objects;
  strings = other.strings;
  stringArrays = other.stringArrays;
  objectArrays = other.objectArrays;
  return *this;
}

CjJsonCpp::~CjJsonCpp() {
  objects.clear();
  strings.clear();
  stringArrays.clear();
  objectArrays.clear();
}

Json::Value& CjJsonCpp::BuildJsonValue(Json::Value& value) const {
  // Starting from null means a record with all four maps empty stays null and is written as null.
  value = Json::Value(Json::nullValue);
  for (const auto& [key, text] : strings) value[ToUtf8(key)] = ToUtf8(text);
  for (const auto& [key, texts] : stringArrays) {
    for (const auto& text : texts) value[ToUtf8(key)].append(ToUtf8(text));
  }
  for (const auto& [key, record] : objects) {
    Json::Value nested;
    value[ToUtf8(key)] = record.BuildJsonValue(nested);
  }
  for (const auto& [key, records] : objectArrays) {
    for (const auto& record : records) {
      Json::Value nested;
      value[ToUtf8(key)].append(record.BuildJsonValue(nested));
    }
  }
  return value;
}

std::string CjJsonCpp::WriteCompact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

std::string CjJsonCpp::ToJsonString() {
  Json::Value value;
  return WriteCompact(BuildJsonValue(value));
}

std::wstring CjJsonCpp::ToJsonStringW() {
  const std::string utf8 = ToJsonString();
  // Only the text up to its first NUL is converted.
  return win32::Utf8ToWideStr(std::string_view(utf8.c_str()));
}

bool CJsonCppReader::ReleaseReader() {
  reader_.reset();
  return true;
}

bool CJsonCppReader::Parse(const std::string& text, std::string* errors) {
  if (!reader_) {
    Json::CharReaderBuilder builder;
    reader_.reset(builder.newCharReader());
  }
  std::string messages;
  root_ = Json::Value();
  const bool ok = reader_->parse(text.data(), text.data() + text.size(), &root_, &messages);
  // After a failure Root() is null; errors receives the reader's messages whether or not parsing
  // succeeded.
  if (!ok) root_ = Json::Value();
  if (errors) *errors = messages;
  return ok;
}

void SetUsageEventSink(UsageEventSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

void ReportUsageEvent(std::wstring window, std::wstring button, std::wstring type,
                      std::map<std::wstring, std::wstring> params) {
  CjJsonCpp record;
  record.strings[L"window"] = std::move(window);
  record.strings[L"button"] = std::move(button);
  record.strings[L"type"] = std::move(type);
  // With no params ext_data is an empty record and is written as null; ReportUsageEvent(L"main",
  // L"ok", L"click", {{L"n", L"2"}}) gives
  // {"button":"ok","ext_data":{"n":"2"},"type":"click","window":"main"}.
  CjJsonCpp& ext = record.objects[L"ext_data"];
  for (auto& [key, value] : params) ext.strings[key] = std::move(value);
  UsageEventSink sink;
  {
    std::lock_guard<std::mutex> guard(SinkLock());
    // The sink is copied under the lock and called outside it, so a slow sender holds no lock and
    // a sender may itself call SetUsageEventSink.
    sink = Sink();
  }
  if (sink) sink(L"1", record.ToJsonStringW());
}
