#pragma once

// The one rule by which every command's arguments become flags and words.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// One flag argument as the user wrote it.
struct givenFlag {
  std::string name;   // without its dashes and any "=value"
  std::string typed;  // the whole argument as typed
  bool inlineValue = false;  // written as name=value
};

// Flag name to value; a flag given without a value maps to "".
class flagSet {
 public:
  bool has(std::string_view name) const { return values_.find(name) != values_.end(); }
  // The value, or "" when absent or given without one.
  std::string get(std::string_view name) const;
  void set(std::string name, std::string value);
  // Records one flag argument and its value (the last given wins).
  void add(givenFlag flag, std::string value);
  // The names given, in the order each was first given.
  const std::vector<std::string>& names() const { return order_; }
  // Every flag argument, in the order given.
  const std::vector<givenFlag>& given() const { return given_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<std::string> order_;
  std::vector<givenFlag> given_;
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

// A flag argument a command refuses.
struct refusedFlag {
  std::string typed;  // as typed; "=value" kept only for a switch given one
  bool switchWithValue = false;  // a switch the command takes, written with "=value"
};

// The first flag argument given (in the order given) that is not among
// `takes`, or that is a switch of `takes` written with "=value": a switch is
// present or absent, so "--yes=false" would read as yes.
std::optional<refusedFlag> unknownFlag(const flagSet& flags, const std::vector<flagSpec>& takes);

// The message for a refused flag, without "tarn: " or a line feed:
// "unknown flag -x" or "--yes=false: --yes takes no value", control
// characters made visible.
std::string refusedFlagMessage(const refusedFlag& bad);

// The usage of one command: "tarn free [--floor] [--only IDS] [--dry-run]
// [--yes]", its positional words (`words`, such as "[NAME VALUE]") last.
std::string commandUsage(std::string_view command, const std::vector<flagSpec>& takes, std::string_view words);

// A double-quoted string with \a \b \f \n \r \t \v \\ \" escapes,
// \xNN for bytes that are not UTF-8, \uXXXX / \UXXXXXXXX for every character
// that is not a letter, mark, number, punctuation, symbol or the ASCII
// space (controls, format characters, other spaces, private use and
// unassigned code points); printable Unicode kept as is.
std::string quote(std::string_view text);

}  // namespace tarn
