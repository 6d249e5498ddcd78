#pragma once

// The one rule by which every command's arguments become flags and words.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// Flag name to value; a flag given without a value maps to "".
class flagSet {
 public:
  bool has(std::string_view name) const { return values_.find(name) != values_.end(); }
  // The value, or "" when absent or given without one.
  std::string get(std::string_view name) const;
  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The flags that take the next argument as their value:
// only, port, every, min, kind, unused.
bool isValueFlag(std::string_view name);

struct parsedArgs {
  flagSet flags;
  std::vector<std::string> words;  // arguments not starting with "-", in order
};

// Any number of leading dashes names the same flag; "name=value" carries its
// value; a value flag takes the next argument unless it starts with "-"; the
// last occurrence of a flag wins.
parsedArgs parseFlags(const std::vector<std::string>& args);

// Go's %q: a double-quoted string with \a \b \f \n \r \t \v \\ \" escapes,
// \xNN for bytes that are not UTF-8, \uXXXX / \UXXXXXXXX for non-printable
// characters, printable Unicode kept as is.
std::string quote(std::string_view s);

}  // namespace tarn
