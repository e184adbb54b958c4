#pragma once
// Resource providers: "TYPE:NAME" lookups that ignore case.
#include <map>
#include <string>
#include <vector>

#include "soui/sstring.h"

namespace SOUI {

class IResProvider {
 public:
  virtual ~IResProvider() = default;
  virtual bool HasResource(const SStringW& type, const SStringW& name) const = 0;
  virtual bool GetRawBuffer(const SStringW& type, const SStringW& name, std::string& out) const = 0;
  // All names of a type, upper case, for tools that walk the package.
  virtual std::vector<SStringW> EnumResources(const SStringW& type) const = 0;
};

// Resources kept in memory; used by tests and for built-in defaults.
class SResProviderMemory : public IResProvider {
 public:
  void Add(const SStringW& type, const SStringW& name, std::string data);
  bool HasResource(const SStringW& type, const SStringW& name) const override;
  bool GetRawBuffer(const SStringW& type, const SStringW& name, std::string& out) const override;
  std::vector<SStringW> EnumResources(const SStringW& type) const override;

 private:
  std::map<SStringW, std::string> items_;  // key "TYPE:NAME", upper case
};

// Resources in a folder. The index file "uires.idx" lists them:
//   <resource><LAYOUT><file name="XML_MAINWND" path="layout/main.xml"/></LAYOUT>...</resource>
// Without an entry, "<type lower>/<name>.<any extension>" is tried (case-insensitive).
class SResProviderFiles : public IResProvider {
 public:
  bool Init(const SStringW& folder);
  const SStringW& Folder() const { return folder_; }
  bool HasResource(const SStringW& type, const SStringW& name) const override;
  bool GetRawBuffer(const SStringW& type, const SStringW& name, std::string& out) const override;
  std::vector<SStringW> EnumResources(const SStringW& type) const override;
  SStringW PathOf(const SStringW& type, const SStringW& name) const;  // empty when missing

 private:
  SStringW folder_;
  std::map<SStringW, SStringW> index_;  // "TYPE:NAME" upper -> relative path
};

// Splits "type:name" into its two upper-case pieces; false without a colon.
bool SplitResRef(const SStringW& ref, SStringW& type, SStringW& name);

}  // namespace SOUI
