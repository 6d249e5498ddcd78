// Build tool: writes the C++ source that carries the dashboard's files
// inside tarn, so the files stay ordinary, editable .html/.css/.js.
//
//   embed_web OUT.cc WEB_DIR
//
// defines tarn::pageHTML (WEB_DIR/page.html), tarn::storageCSS
// (WEB_DIR/storage.css) and tarn::storageJS (WEB_DIR/storage.js). In each
// of the three, a line holding nothing but <!-- include: NAME --> (white
// space around allowed) is replaced by the content of the file NAME beside
// it, without a final line feed of its own; included files are not expanded
// again.
//
// A line holding nothing but <!-- modules: A.js B.js ... --> joins script
// modules into the one function scope the line stands in. Each module says
// what it takes and gives in a restricted form of ES modules:
//
//   import {a, b} from "./other.js";        (at the start of a line; may wrap)
//   export function f() ...                 (also async function, const, let, class)
//   export {c, d};
//
// The joined text drops the import statements and the word export, so the
// modules share the scope as they are listed. The tool checks what ES modules
// would: every imported name is exported by its module, and that module is
// joined here or in an earlier script of the page. A script's imports from
// an earlier script reach it through window.tarn: the earlier script ends by
// setting it to those names, the later one starts by reading them.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool readText(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

std::string_view trimmed(std::string_view s) {
  const size_t start = s.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const size_t end = s.find_last_not_of(" \t\r");
  return s.substr(start, end - start + 1);
}

// The argument of a line holding nothing but <!-- WORD: ARGUMENT -->, or ""
// for any other line.
std::string_view directive(std::string_view line, std::string_view word) {
  std::string_view t = trimmed(line);
  if (t.size() < 7 || t.substr(0, 4) != "<!--" || t.substr(t.size() - 3) != "-->") return {};
  t = trimmed(t.substr(4, t.size() - 7));
  if (t.substr(0, word.size()) != word || t.substr(word.size(), 1) != ":") return {};
  return trimmed(t.substr(word.size() + 1));
}

// A file name that stays in the web folder.
bool plainName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool identChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The names of "a, b, c", or false when one is not a plain name.
bool nameList(std::string_view text, std::vector<std::string>* out) {
  while (!trimmed(text).empty()) {
    const size_t comma = text.find(',');
    const std::string_view name = trimmed(text.substr(0, comma));
    if (name.empty()) return false;
    for (char c : name) {
      if (!identChar(c)) return false;
    }
    out->emplace_back(name);
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return true;
}

struct module {
  std::string file;
  int script = 0;
  std::string body;
  // Imported names by the module they come from, with the line that asks.
  struct import {
    std::string from;
    std::vector<std::string> names;
    int line;
  };
  std::vector<import> imports;
  // Exported names; true for a let, whose later changes a copy would miss.
  std::map<std::string, bool> exports;
};

bool fail(const std::string& file, int line, const std::string& message) {
  std::cerr << "embed_web: " << file << ":" << line << ": " << message << "\n";
  return false;
}

// Reads a module: its body without import statements and export words, and
// what it imports and exports.
bool parseModule(const std::string& dir, module* m) {
  std::string text;
  if (!readText(dir + "/" + m->file, &text)) return fail(m->file, 0, "cannot read the module");
  const std::vector<std::string_view> all = lines(text);
  for (size_t i = 0; i < all.size(); i++) {
    std::string_view line = all[i];
    const int lineNo = static_cast<int>(i) + 1;
    const bool isImport = line.substr(0, 7) == "import ";
    const bool isExportList = line.substr(0, 8) == "export {";
    if (isImport || isExportList) {
      // The statement runs to its semicolon, perhaps over several lines.
      std::string statement(line);
      while (statement.find(';') == std::string::npos && i + 1 < all.size()) {
        statement += " ";
        statement += trimmed(all[++i]);
      }
      const std::string_view s = trimmed(statement);
      const size_t open = s.find('{');
      const size_t close = s.find('}');
      std::vector<std::string> names;
      if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
          !nameList(s.substr(open + 1, close - open - 1), &names) || names.empty()) {
        return fail(m->file, lineNo, "write imports and exports as {a, b}, without renaming");
      }
      const std::string_view tail = trimmed(s.substr(close + 1));
      if (isImport) {
        if (trimmed(s.substr(6, open - 6)) != "" || tail.substr(0, 4) != "from") {
          return fail(m->file, lineNo, "write an import as: import {a, b} from \"./file.js\";");
        }
        std::string_view from = trimmed(tail.substr(4));
        if (from.size() < 7 || (from.front() != '"' && from.front() != '\'') || from.substr(from.size() - 1) != ";" ||
            from[from.size() - 2] != from.front() || from.substr(1, 2) != "./") {
          return fail(m->file, lineNo, "write an import as: import {a, b} from \"./file.js\";");
        }
        from = from.substr(3, from.size() - 5);
        if (!plainName(from)) return fail(m->file, lineNo, "an import names a file beside it");
        m->imports.push_back({std::string(from), std::move(names), lineNo});
      } else {
        if (tail != ";") return fail(m->file, lineNo, "write an export list as: export {a, b};");
        for (const std::string& name : names) m->exports[name] = false;
      }
      continue;
    }
    if (line.substr(0, 7) == "export ") {
      line = line.substr(7);
      std::string_view rest = line;
      bool isLet = false;
      for (std::string_view kind : {"async function ", "function ", "const ", "let ", "class "}) {
        if (rest.substr(0, kind.size()) == kind) {
          isLet = kind == "let ";
          rest = rest.substr(kind.size());
          break;
        }
      }
      size_t n = 0;
      while (n < rest.size() && identChar(rest[n])) n++;
      if (n == 0 || rest.size() == line.size()) {
        return fail(m->file, lineNo, "export a function, const, let or class by its name");
      }
      m->exports[std::string(rest.substr(0, n))] = isLet;
    }
    m->body.append(line);
    m->body.push_back('\n');
  }
  if (!m->body.empty()) m->body.pop_back();
  return true;
}

struct page {
  std::string dir;
  std::vector<module> modules;
  int scripts = 0;
};

const module* find(const page& p, const std::string& file) {
  for (const module& m : p.modules) {
    if (m.file == file) return &m;
  }
  return nullptr;
}

// Reads the modules every modules line of the text names, as one more script.
bool collectModules(page* p, const std::string& file, const std::string& text) {
  const std::vector<std::string_view> all = lines(text);
  for (size_t i = 0; i < all.size(); i++) {
    const std::string_view list = directive(all[i], "modules");
    if (list.empty()) continue;
    const int script = p->scripts++;
    std::istringstream names{std::string(list)};
    for (std::string name; names >> name;) {
      if (!plainName(name) || find(*p, name)) {
        return fail(file, static_cast<int>(i) + 1, "cannot join " + name + " (outside the folder, or joined twice)");
      }
      module m;
      m.file = name;
      m.script = script;
      if (!parseModule(p->dir, &m)) return false;
      p->modules.push_back(std::move(m));
    }
  }
  return true;
}

// Checks what ES modules would check at load: every import is exported by a
// module of this script or an earlier one, and no two modules of a script
// give the same name.
bool checkModules(const page& p) {
  std::map<std::pair<int, std::string>, std::string> given;
  for (const module& m : p.modules) {
    for (const auto& [name, isLet] : m.exports) {
      const auto [at, fresh] = given.emplace(std::make_pair(m.script, name), m.file);
      if (!fresh) return fail(m.file, 0, name + " is also exported by " + at->second);
    }
    for (const module::import& imp : m.imports) {
      const module* from = find(p, imp.from);
      if (!from || from->script > m.script) {
        return fail(m.file, imp.line, imp.from + " is not joined into this script or an earlier one");
      }
      for (const std::string& name : imp.names) {
        const auto exported = from->exports.find(name);
        if (exported == from->exports.end()) return fail(m.file, imp.line, imp.from + " does not export " + name);
        if (from->script < m.script && exported->second) {
          return fail(m.file, imp.line, name + " is a let of an earlier script; export a function that reads it");
        }
      }
    }
  }
  return true;
}

// The names a script takes from earlier scripts, or, with `given`, the names
// of `script` that later scripts take.
std::set<std::string> crossNames(const page& p, int script, bool given) {
  std::set<std::string> names;
  for (const module& m : p.modules) {
    for (const module::import& imp : m.imports) {
      const int fromScript = find(p, imp.from)->script;
      if (fromScript == m.script) continue;
      if (given ? fromScript == script : m.script == script) names.insert(imp.names.begin(), imp.names.end());
    }
  }
  return names;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The text of a modules line: what the script takes from earlier scripts,
// its modules, and what it gives later ones.
std::string joinScript(const page& p, int script) {
  std::string out;
  const std::set<std::string> takes = crossNames(p, script, false);
  if (!takes.empty()) out += "const {" + joined(takes) + "} = window.tarn;\n";
  for (const module& m : p.modules) {
    if (m.script == script) out += m.body + "\n";
  }
  const std::set<std::string> gives = crossNames(p, script, true);
  if (!gives.empty()) out += "window.tarn = {" + joined(gives) + "};\n";
  if (!out.empty()) out.pop_back();
  return out;
}

bool expand(const page& p, const std::string& file, const std::string& text, int* script, std::string* out) {
  const std::vector<std::string_view> all = lines(text);
  for (size_t i = 0; i < all.size(); i++) {
    const std::string_view line = all[i];
    if (!directive(line, "modules").empty()) {
      out->append(joinScript(p, (*script)++));
    } else if (const std::string_view name = directive(line, "include"); !name.empty()) {
      std::string content;
      if (!plainName(name) || !readText(p.dir + "/" + std::string(name), &content)) {
        return fail(file, static_cast<int>(i) + 1, "cannot include " + std::string(name));
      }
      if (!content.empty() && content.back() == '\n') content.pop_back();
      out->append(content);
    } else {
      out->append(line);
    }
    if (i + 1 < all.size() || (!text.empty() && text.back() == '\n')) out->push_back('\n');
  }
  return true;
}

// The text as C++ string literals, one per line of the text; bytes that are
// not printable ASCII as three-digit octal escapes.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n\"\n    \"";
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  out += "\"";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_web OUT.cc WEB_DIR\n";
    return 2;
  }
  page p;
  p.dir = argv[2];
  struct asset {
    const char* name;
    const char* file;
    std::string text;
  } assets[] = {{"pageHTML", "page.html", {}}, {"storageCSS", "storage.css", {}}, {"storageJS", "storage.js", {}}};
  for (asset& a : assets) {
    if (!readText(p.dir + "/" + a.file, &a.text)) {
      std::cerr << "embed_web: cannot read " << p.dir << "/" << a.file << "\n";
      return 1;
    }
  }
  // The page's scripts run in this order, so a later one may take from an
  // earlier one.
  for (const asset& a : assets) {
    if (!collectModules(&p, a.file, a.text)) return 1;
  }
  if (!checkModules(p)) return 1;
  int script = 0;
  for (asset& a : assets) {
    std::string expanded;
    if (!expand(p, a.file, a.text, &script, &expanded)) return 1;
    a.text = std::move(expanded);
  }

  std::string src = "// Generated by embed_web from " + p.dir + "; do not edit.\n\n";
  src += "#include \"services/web_assets.h\"\n\nnamespace tarn {\nnamespace {\n\n";
  for (const asset& a : assets) {
    src += "constexpr char k_" + std::string(a.name) + "[] =\n    " + literal(a.text) + ";\n\n";
  }
  src += "}  // namespace\n\n";
  for (const asset& a : assets) {
    src += "const std::string_view " + std::string(a.name) + "(k_" + a.name + ", sizeof k_" + a.name + " - 1);\n";
  }
  src += "\n}  // namespace tarn\n";

  // Written whole to a temporary name and renamed, so an interrupted build
  // never leaves half a source behind.
  const std::string out = argv[1];
  const std::string tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << src;
    if (!f.flush()) {
      std::cerr << "embed_web: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::cerr << "embed_web: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
