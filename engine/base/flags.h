#pragma once

// The one rule by which every command's arguments become flags and words.

#include <map>
#include <optional>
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
  void set(std::string name, std::string value);
  // The names given, in the order each was first given.
  const std::vector<std::string>& names() const { return order_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<std::string> order_;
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
// last occurrence of a flag wins. A word that reads as a negative number
// ("-1", "-2.5") is no flag: it is a positional word, or the value of the
// value flag before it.
parsedArgs parseFlags(const std::vector<std::string>& args);

// One flag a command takes: its name, what its value is called in the
// command's usage ("IDS"; empty for a switch), and whether the usage lists
// it (aliases such as y for yes are not).
struct flagSpec {
  std::string_view name;
  std::string_view value = "";
  bool listed = true;
};

// The first flag given (in the order given) that is not among `takes`.
std::optional<std::string> unknownFlag(const flagSet& flags, const std::vector<flagSpec>& takes);

// The usage of one command: "tarn free [--floor] [--only IDS] [--dry-run]
// [--yes]", its positional words (`words`, such as "[NAME VALUE]") last.
std::string commandUsage(std::string_view command, const std::vector<flagSpec>& takes, std::string_view words);

// A double-quoted string with \a \b \f \n \r \t \v \\ \" escapes,
// \xNN for bytes that are not UTF-8, \uXXXX / \UXXXXXXXX for every character
// that is not a letter, mark, number, punctuation, symbol or the ASCII
// space (controls, format characters, other spaces, private use and
// unassigned code points); printable Unicode kept as is.
std::string quote(std::string_view s);

}  // namespace tarn
