#pragma once
// CjJsonCpp: a JSON record of four ordered maps (nested records, texts, text arrays and record
// arrays) written as one compact UTF-8 JSON object. CJsonCppReader holds a parsed document.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

class CjJsonCpp {
 public:
  CjJsonCpp() = default;
  CjJsonCpp(const CjJsonCpp& other);
  CjJsonCpp& operator=(const CjJsonCpp& other);
  // Virtual, so a derived record deleted through the base is destroyed whole.
  virtual ~CjJsonCpp();

  // Builds the JSON value in place: null when all four maps are empty.
  Json::Value& BuildJsonValue(Json::Value& value) const;
  virtual std::string ToJsonString();
  std::wstring ToJsonStringW();

  std::map<std::wstring, CjJsonCpp> objects;
  std::map<std::wstring, std::wstring> strings;
  std::map<std::wstring, std::vector<std::wstring>> stringArrays;
  std::map<std::wstring, std::vector<CjJsonCpp>> objectArrays;

 protected:
  // Compact one-line writer with UTF-8 output instead of \u escapes.
  static std::string WriteCompact(const Json::Value& value);
};

class CJsonCppReader {
 public:
  CJsonCppReader() = default;
  CJsonCppReader(const CJsonCppReader&) = delete;
  CJsonCppReader& operator=(const CJsonCppReader&) = delete;
  virtual ~CJsonCppReader() = default;
  virtual bool IsValid() { return true; }
  virtual bool ReleaseReader();
  virtual void Reset() {}

  // Parses UTF-8 JSON text into the root; false (root null) on a syntax error.
  bool Parse(const std::string& text, std::string* errors = nullptr);
  const Json::Value& Root() const { return root_; }

 private:
  Json::Value root_;
  std::unique_ptr<Json::CharReader> reader_;
};

// One usage event: the window (page), the button (element), the action type and extra values.
// The foundation only builds the record; the shell installs the sender that delivers it.
void ReportUsageEvent(std::wstring window, std::wstring button, std::wstring type,
                      std::map<std::wstring, std::wstring> params);

// The sender gets the event type ("1" for these events) and the record's JSON text.
using UsageEventSink = std::function<void(const std::wstring& eventType, const std::wstring& json)>;
void SetUsageEventSink(UsageEventSink sink);
