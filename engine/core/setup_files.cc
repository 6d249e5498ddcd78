// env.sh and the one line of ~/.zshrc that reads it.

#include <string_view>

#include "base/paths.h"
#include "base/term.h"
#include "base/utf8.h"
#include "runtime/config.h"
#include "runtime/files.h"
#include "core/setup.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace tarn {

namespace {

constexpr size_t kEnvFileCap = 1 << 20;
constexpr size_t kZshrcCap = 16 << 20;

constexpr std::string_view kEnvFileHead =
    "# Written by Tarn Room (tarn setup). Settings that make agent worktrees share what is\n"
    "# already on disk. Turn them off in the app or with: tarn setup off <id>\n";

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool shellName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!isAlnum(c) && c != '_') return false;
  }
  return true;
}

bool plainWord(std::string_view value) {
  for (char c : value) {
    if (!isAlnum(c) && std::string_view("_-./:,+=@%").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The text between double quotes that the shell reads back as `value`.
std::string doubleQuotedBody(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

// `value` as one shell word. Values come back from readEnvFile, which keeps
// everything between the quote characters at the ends, so a quoted form is
// chosen that reads back unchanged wherever one exists.
std::string shellWord(std::string_view value) {
  if (plainWord(value)) return std::string(value);
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  if (value.find_first_of("\\\"$`") == std::string_view::npos) return "\"" + std::string(value) + "\"";
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string envFileText(const std::map<std::string, std::string>& vars) {
  std::string text(kEnvFileHead);
  for (const auto& [name, value] : vars) {
    if (!shellName(name)) continue;
    if (name == "GOFLAGS") {
      const std::string body = doubleQuotedBody(value);
      text += "case \" $GOFLAGS \" in *\" " + body + " \"*) ;; *) export GOFLAGS=\"${GOFLAGS:+$GOFLAGS }" + body +
              "\" ;; esac\n";
      text += "# export GOFLAGS=" + shellWord(value) + "\n";
    } else {
      text += "export " + name + "=" + shellWord(value) + "\n";
    }
  }
  return text;
}

}  // namespace

std::string envFilePath() { return joinPath(configDir(), "env.sh"); }

std::map<std::string, std::string> readEnvFile() {
  std::map<std::string, std::string> vars;
  auto text = readRegularFile(envFilePath(), kEnvFileCap, /*followLink=*/false);
  if (!text.ok() || !text->has_value()) return vars;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = trimSpace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("# ")) line.remove_prefix(2);
    if (!line.starts_with("export ")) continue;
    line.remove_prefix(7);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    const size_t first = value.find_first_not_of("\"'");
    if (first == std::string_view::npos) {
      value = {};
    } else {
      value = value.substr(first, value.find_last_not_of("\"'") - first + 1);
    }
    vars[std::string(line.substr(0, eq))] = std::string(value);
  }
  return vars;
}

error writeEnvFile(const std::map<std::string, std::string>& vars) {
  return writeInConfigDir("env.sh", envFileText(vars), /*replace=*/true);
}

std::string profileLine() {
  std::string path = envFilePath();
  std::string prefix;
  const std::string home = foldersInUse().home;
  if (!home.empty() && inside(path, home)) {
    prefix = "$HOME";
    path = path.substr(cleanPath(home).size());
  }
  const std::string quoted = prefix + doubleQuotedBody(path);
  return "[ -f \"" + quoted + "\" ] && . \"" + quoted + "\"  # Tarn Room: stop the copies";
}

error ensureProfileLine() {
  const std::string home = foldersInUse().home;
  // Without a home folder the file would land wherever tarn happens to run.
  if (home.empty()) return error("$HOME is not defined");
  const std::string zshrc = joinPath(home, ".zshrc");
  const std::string line = profileLine();
  // Dotfiles are often links, so a link here is followed; but a FIFO or a
  // device in its place is refused rather than waited on, and the file's
  // mode is never changed.
  auto content = readRegularFile(zshrc, kZshrcCap, /*followLink=*/true);
  const std::string existing = content.ok() && content->has_value() ? **content : "";
  if (existing.find(line) != std::string::npos) return error();
  platform::uniqueFd fd;
  if (int err = platform::openOrCreateAt(platform::kCwd, zshrc.c_str(), platform::openAccess::append, 0644, &fd,
                                         /*followLink=*/true)) {
    return error::fromErrno("open " + zshrc, err);
  }
  platform::fileStat st;
  if (int err = platform::statFd(fd.get(), &st)) return error::fromErrno("stat " + zshrc, err);
  if (st.kind != platform::fileKind::regular) return error(zshrc + ": is not a regular file");
  std::string add = !existing.empty() && existing.back() != '\n' ? "\n" : "";
  add += line + "\n";
  return writeAll(fd.get(), add, zshrc);
}

}  // namespace tarn
