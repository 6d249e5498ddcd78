#include "storage/plist.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <optional>

#include <pugixml.hpp>

#include "base/utf8.h"
#include "runtime/run.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "storage/storage_scan.h"

namespace tarn {

namespace {

constexpr duration kPlutilTimeout = std::chrono::seconds(5);

// Elements of the root dictionary sit at this depth: plist, dict, then a
// key or a value.
constexpr int kEntryDepth = 3;

std::string_view localName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Follows the document as the stream of tags and text it was read from.
class plistReader {
 public:
  void start(int depth, std::string_view name) {
    if (depth != kEntryDepth) return;
    inKey_ = localName(name) == "key";
    inString_ = localName(name) == "string";
    text_.clear();
  }
  void text(int depth, std::string_view data) {
    if (depth == kEntryDepth && (inKey_ || inString_)) text_.append(data);
  }
  void end(int depth) {
    if (depth != kEntryDepth) return;
    if (inKey_) {
      key_ = text_;
    } else {
      // A value of any other type ends the key without a string for it.
      if (inString_ && !key_.empty()) values_[key_] = std::string(trimSpace(text_));
      key_.clear();
    }
    inKey_ = inString_ = false;
  }
  std::map<std::string, std::string> take() { return std::move(values_); }

 private:
  std::map<std::string, std::string> values_;
  std::string key_;
  std::string text_;
  bool inKey_ = false;
  bool inString_ = false;
};

// The bytes of the file at `path` when it is a regular file (a link is
// followed). Any bundle can hold an Info.plist that is a named pipe or a
// link to a device: opened without waiting and refused, instead of holding
// the apps phase, and so the whole scan, forever.
std::optional<std::string> readRegularFile(const std::string& path) {
  platform::uniqueFd fd;
  if (platform::openToRead(platform::kCwd, path.c_str(), &fd, /*followLink=*/true) != 0) return std::nullopt;
  platform::fileStat st;
  if (platform::statFd(fd.get(), &st) != 0 || st.kind != platform::fileKind::regular) return std::nullopt;
  std::string out;
  if (platform::readUpTo(fd.get(), SIZE_MAX, &out) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::map<std::string, std::string> plistStringsFromXML(std::string_view xml) {
  pugi::xml_document doc;
  // The default options skip a document type without reading its
  // declarations, and only the five predefined entities and character
  // references are ever replaced. A parse error keeps the part read before
  // it. White space stays, so text is as the file wrote it.
  (void)doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);

  plistReader reader;
  // Walked without recursion: the nesting depth is the file's to choose.
  int depth = 0;
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      depth++;
      reader.start(depth, n.name());
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
      reader.end(depth);
      depth--;
    } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      reader.text(depth, n.value());
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      if (!n || n.type() == pugi::node_document) {
        n = pugi::xml_node();
        break;
      }
      reader.end(depth);
      depth--;
    }
    if (n) n = n.next_sibling();
  }
  return reader.take();
}

std::map<std::string, std::string> readPlistStrings(const std::string& path) {
  std::optional<std::string> content = readRegularFile(path);
  if (!content) return {};
  if (content->starts_with("bplist")) {
    commandOutput r = run(kPlutilTimeout, "", "plutil", {"-convert", "xml1", "-o", "-", absolutePath(path)});
    if (r.err) return {};
    return plistStringsFromXML(r.out);
  }
  return plistStringsFromXML(*content);
}

errorOr<jsonValue> plistJSON(duration timeout, std::string_view name, const std::vector<std::string>& args) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  commandOutput listed = run(timeout, "", name, args);
  if (listed.err) return listed.err;
  const duration left = std::chrono::duration_cast<duration>(deadline - std::chrono::steady_clock::now());
  if (left <= duration::zero()) return error("signal: killed");
  commandOutput converted = runCommand({.name = "plutil",
                                        .args = {"-convert", "json", "-o", "-", "-"},
                                        .timeout = left,
                                        .input = std::move(listed.out)});
  if (converted.err) return converted.err;
  errorOr<jsonValue> decoded = parseJSON(converted.out);
  if (!decoded.ok()) return decoded.err();
  if (!decoded->isObject()) return error("plutil: not a JSON object");
  return decoded;
}

}  // namespace tarn
