// A reader of XML property lists, enough for an app extension's Info.plist.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace macos_standin::detail {

/// One value of a property list.
struct PlistValue {
  enum class Kind { String, Integer, Real, Boolean, Date, Data, Array, Dict };
  Kind kind = Kind::String;
  std::string text;                                       // strings, numbers, dates, data as written
  bool boolean = false;                                   // <true/> or <false/>
  std::vector<PlistValue> items;                          // an array's values
  std::vector<std::string> keys;                          // a dictionary's keys, in order,
  std::vector<PlistValue> values;                         // and their values

  /// The entry `key` of a dictionary; null if absent or not a dictionary.
  const PlistValue* find(std::string_view key) const;
};

/// Reads an XML property list; the error names what is wrong and on which line.
[[nodiscard]] std::expected<PlistValue, std::string> parse_plist(std::string_view xml);

}  // namespace macos_standin::detail
