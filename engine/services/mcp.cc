/*
 * Answers an agent's JSON-RPC lines with tarn's four disk-space tools. serveMCP pulls lines
 * through lineReader, which bounds each kept line, and passes every non-blank one to handleMCP.
 * handleMCP decodes the request, drops notifications and dispatches on the method, routing
 * tools/call through callTool to the headroom, plan, reserve and release code. Apart from the
 * reader's buffer, nothing here is kept between requests: each tool reads configuration, disk
 * space, reservations or reports when it runs.
 */
#include "services/mcp.h"

#include <cerrno>
#include <chrono>

#include "base/term.h"
#include "base/utf8.h"
#include "runtime/config.h"
#include "runtime/files.h"
#include "core/report_file.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "runtime/state.h"
#include "platform/file_io.h"
#include "services/reservations.h"
#include "storage/records.h"

namespace tarn {

namespace {

// The JSON-RPC codes used here: for a line that does not decode, for an unknown method, and (as
// invalid params) for an unknown tool name.
constexpr int64_t kParseError = -32700;
constexpr int64_t kMethodNotFound = -32601;
constexpr int64_t kInvalidParams = -32602;

constexpr std::string_view kProtocolVersion = "2025-06-18";
constexpr std::string_view kInstructions =
    "Tarn keeps a floor of free disk space on this Mac while coding agents work. Call headroom before creating "
    "worktrees, installing dependencies or running large builds, and reserve for work that will use several GB. "
    "Freeing space is the user's action: suggest they run tarn free.";
// The one answer for reserve arguments that fail to decode or that carry an unusable gb.
constexpr std::string_view kGBText = "reserve needs gb, a positive number of gigabytes.";
// A report older than this tells nothing about what freeing could give now.
constexpr std::chrono::minutes kRecentReport{10};

jsonValue noArguments() { return jsonValue::object({{"properties", jsonValue::object()}, {"type", "object"}}); }

jsonValue argument(std::string_view type, std::string_view description) {
  return jsonValue::object({{"description", description}, {"type", type}});
}

jsonValue tool(std::string_view name, std::string_view description, jsonValue inputSchema) {
  return jsonValue::object({{"description", description}, {"inputSchema", std::move(inputSchema)}, {"name", name}});
}

// The initialize result carries the tools capability with listChanged false, since mcpTools always
// returns the same four, plus the instructions, the protocol version and kVersion.
jsonValue initializeResult() {
  return jsonValue::object(
      {{"capabilities", jsonValue::object({{"tools", jsonValue::object({{"listChanged", false}})}})},
       {"instructions", kInstructions},
       {"protocolVersion", kProtocolVersion},
       {"serverInfo", jsonValue::object({{"name", "tarn"}, {"version", kVersion}})}});
}

// A tool's answer becomes a single text content item with its isError flag, so a tool failure
// still travels as a JSON-RPC result rather than an rpc error.
jsonValue toolResult(const toolAnswer& a) {
  return jsonValue::object({{"content", jsonValue::array({jsonValue::object({{"text", a.text}, {"type", "text"}})})},
                            {"isError", a.isError}});
}

rpcError errorOf(int64_t code, std::string message) { return rpcError{code, std::move(message)}; }

// The answer to a line that does not decode (or is too long to): id null.
rpcResponse parseErrorReply() { return rpcResponse{"null", std::nullopt, errorOf(kParseError, "parse error")}; }

// Whether gb GB in bytes is above 0 and fits a signed 64-bit count; checked
// on the float, before any conversion.
bool usableGB(double gb) { return gb > 0 && gb * 1e9 < 9223372036854775808.0; }

toolAnswer reserveTool(const mcpSources& from, std::string_view arguments) {
  double gb = 0;
  std::string why;
  if (!decodeObject(arguments, {{"gb", &gb}, {"why", &why}}) || !usableGB(gb)) {
    return {std::string(kGBText), /*isError=*/true};
  }
  auto answer = reserve(from.config, gb, why);
  if (!answer.ok()) return {"Nothing is reserved: " + answer.err().message() + ".", /*isError=*/true};
  return {std::move(*answer), /*isError=*/false};
}

// A decode failure clears id, so release sees an empty id. release's errorOr<bool> is an error,
// true for a reservation released, or false, which is still answered as a tool error.
toolAnswer releaseTool(std::string_view arguments) {
  std::string id;
  if (!decodeObject(arguments, {{"id", &id}})) id.clear();
  const auto released = release(id);
  if (!released.ok()) {
    return {"Could not release " + id + ": " + released.err().message() + ".", /*isError=*/true};
  }
  if (*released) return {"Released " + id + ".", /*isError=*/false};
  return {"No live reservation " + id + ".", /*isError=*/true};
}

// Runs a fresh scan with the current settings on every call. The report is saved with
// stateWriteReport; a failed save is ignored, so the plan is answered anyway.
toolAnswer planTool(const mcpSources& from) {
  const Report r = BuildReport(from.config.current(), from.scan);
  (void)stateWriteReport(r);
  return {planText(r), /*isError=*/false};
}

}  // namespace

// The schemas only advertise arguments; what is actually required is enforced by reserveTool and
// releaseTool.
jsonValue mcpTools() {
  jsonValue reserveSchema = jsonValue::object(
      {{"properties", jsonValue::object({{"gb", argument("number", "Roughly how many GB the work will write")},
                                         {"why", argument("string", "What the room is for, shown to the user")}})},
       {"required", jsonValue::array({"gb"})},
       {"type", "object"}});
  jsonValue releaseSchema =
      jsonValue::object({{"properties", jsonValue::object({{"id", argument("string", "The id reserve returned")}})},
                         {"required", jsonValue::array({"id"})},
                         {"type", "object"}});
  return jsonValue::array({
      tool("headroom",
           "How much disk is free on this Mac, the floor the user keeps free, room reserved by agents, and what "
           "`tarn free` could free. Read-only and instant. Call it before creating worktrees, installing "
           "dependencies or running large builds.",
           noArguments()),
      tool("plan",
           "Measure what agents and developer tools hold on this Mac and list Tarn's plan, cheapest to get back "
           "first. Read-only; can take up to a minute. Tarn never frees space from here: the user runs `tarn free`.",
           noArguments()),
      tool("reserve",
           "Tell Tarn you are about to use about this many GB (for example a test suite across several worktrees). "
           "Holds the room for 30 minutes so Tarn's watcher keeps it free, and says whether it fits before the "
           "floor. Never blocks and never frees space.",
           std::move(reserveSchema)),
      tool("release", "Give back a reservation once the work is done.", std::move(releaseSchema)),
  });
}

// Names match exactly. An unknown one returns exists false, which handleMCP answers with an
// invalid-params error instead of a tool result.
toolAnswer callTool(const mcpSources& from, std::string_view name, std::string_view arguments) {
  if (name == "headroom") return {headroomText(from.config), /*isError=*/false};
  if (name == "plan") return planTool(from);
  if (name == "reserve") return reserveTool(from, arguments);
  if (name == "release") return releaseTool(arguments);
  return {"", /*isError=*/false, /*exists=*/false};
}

// Free space is that of the volume holding the home folder. Example: a 60 GB floor with 45 GB free
// gives Over the floor by 15.0 GB; with 75 GB free it gives Above the floor by 15.0 GB.
std::string headroomText(const configSource& config) {
  const int64_t floor = floorBytes(config.current().FloorGB);
  const platform::volumeSpace space = diskSpace(config.folders().home);
  const std::vector<reservation> live = loadReservations();

  std::string text = "Free: " + fmtGB(space.free) + " of " + fmtGB(space.capacity) + "\n";
  text += "Floor the user keeps free: " + fmtGBTrim(floor) + "\n";
  if (space.free < floor) {
    text += "Over the floor by " + fmtGB(subBytes(floor, space.free)) + "\n";
  } else {
    text += "Above the floor by " + fmtGB(subBytes(space.free, floor)) + "\n";
  }
  if (!live.empty()) {
    text += "Reserved by agents: " + fmtGB(reservedBytes(live)) + " in " +
            plural(static_cast<int64_t>(live.size()), "reservation", "reservations") + "\n";
  }
  // Only a report no older than kRecentReport counts; otherwise the answer points to the plan
  // tool.
  if (const auto recent = stateRecentReport(kRecentReport)) {
    text += "tarn free could free " + fmtGB(recent->AutoBytes()) + " without losing work (measured " +
            ago(recent->At) + ")\n";
  } else {
    text += "No recent scan: call plan to see what Tarn could free.\n";
  }
  return text;
}

// Kinds come in kindOrder, and each gets its heading only before its first item, so empty kinds
// and kinds not in kindOrder print nothing. Within a kind, items keep r.Plan's order.
std::string planText(const Report& r) {
  std::string text = fmtGB(r.Free) + " free, floor " + fmtGBTrim(r.Floor) + ". tarn free would free " +
                     fmtGB(r.AutoBytes()) + ".\n";
  for (const std::string& kind : kindOrder) {
    bool headed = false;
    for (const Item& it : r.Plan) {
      if (it.Kind != kind) continue;
      if (!headed) {
        text += "\n" + kindTitle(kind) + " (" + kindCost(kind) + ")\n";
        headed = true;
      }
      std::string size = fmtGB(it.Bytes);
      if (it.Shown > 0) size += " (shows " + fmtGB(it.Shown) + ")";
      // Skip is tested first, so a skipped item reads not worth it even when Auto is set.
      const char* mark = it.Skip ? "not worth it" : it.Auto ? "auto" : "asks the user";
      text += "- " + it.Title + ": " + size + " [" + mark + "]\n";
    }
  }
  return text;
}

std::optional<rpcResponse> handleMCP(const mcpSources& from, std::string_view line) {
  const std::optional<rpcRequest> req = decodeRequest(line);
  // An undecodable line gets the parse-error reply with id null, since its id cannot be read.
  if (!req) return parseErrorReply();
  // A notification: never answered and never acted on, whatever its method.
  if (req->ID.empty() || req->ID == "null") return std::nullopt;

  // The reply echoes the request's id text; exactly one of Result and Error is set below.
  rpcResponse reply{req->ID, std::nullopt, std::nullopt};
  const std::string& method = req->Method;
  if (method == "ping") {
    reply.Result = jsonValue::object();
  } else if (method == "initialize") {
    reply.Result = initializeResult();
  } else if (method == "tools/list") {
    reply.Result = jsonValue::object({{"tools", mcpTools()}});
  } else if (method == "tools/call") {
    std::string name;
    std::string arguments;
    // arguments stays raw JSON for the tool to decode. A failed decode clears both, so callTool
    // sees an empty name and the reply is unknown tool with nothing after it.
    if (!decodeObject(req->Params, {{"name", &name}, {"arguments", rawText{&arguments}}})) {
      name.clear();
      arguments.clear();
    }
    const toolAnswer answer = callTool(from, name, arguments);
    if (answer.exists) {
      reply.Result = toolResult(answer);
    } else {
      reply.Error = errorOf(kInvalidParams, "unknown tool: " + name);
    }
  } else {
    reply.Error = errorOf(kMethodNotFound, "method not found: " + method);
  }
  return reply;
}

namespace {

// Request lines from a descriptor. A line longer than maxLine is read to
// its end but not kept, so memory stays bounded whatever comes in.
class lineReader {
 public:
  lineReader(int fd, size_t maxLine) : fd_(fd), maxLine_(maxLine) {}

  enum class status { line, tooLong, end };

  // The next line with its line feed (the last one may lack it). `end`
  // once the input has ended or failed and no bytes are left.
  status next(std::string& line) {
    line.clear();
    bool tooLong = false;
    bool any = false;
    for (;;) {
      // end is one past the line feed, or the buffer's end when no feed is buffered. content
      // leaves the feed out, so the cap counts line bytes only: with maxLine 100, 100 bytes then a
      // feed fit, while 101 bytes are too long.
      const size_t feed = buf_.find('\n', pos_);
      const size_t end = feed == std::string::npos ? buf_.size() : feed + 1;
      const size_t content = end - pos_ - (feed == std::string::npos ? 0 : 1);
      // any tells a last line without a feed, which is still a line, apart from an input that is
      // already used up.
      any = any || end > pos_;
      // Once a line is over the cap, its partial copy's memory is freed and the rest of the line
      // is consumed without being kept, so the whole line is skipped whatever its length.
      if (!tooLong && line.size() + content > maxLine_) {
        tooLong = true;
        std::string().swap(line);
      }
      if (!tooLong) line.append(buf_, pos_, end - pos_);
      pos_ = end;
      if (feed != std::string::npos) break;
      // No feed yet, so refill. This is reached only when pos_ has consumed the whole buffer, so
      // no unread bytes are dropped.
      if (!fill()) break;
    }
    // A too-long last line at the end of input is still reported; the next call then returns end.
    if (tooLong) return status::tooLong;
    return any ? status::line : status::end;
  }

 private:
  // Replaces the consumed buffer with the next bytes; false at the end of
  // the input or on a read error.
  bool fill() {
    // Reuses the buffer for up to kChunk bytes. Zero bytes or a read error empty it, so the
    // caller's next search finds nothing.
    buf_.resize(kChunk);
    pos_ = 0;
    size_t got = 0;
    const bool read = platform::readSome(fd_, buf_.data(), kChunk, &got) == 0 && got > 0;
    buf_.resize(read ? got : 0);
    return read;
  }

  static constexpr size_t kChunk = 64 << 10;
  int fd_;
  size_t maxLine_;
  std::string buf_;
  size_t pos_ = 0;
};

}  // namespace

// Each result of next gets at most one reply: end stops the loop, a too-long line is answered
// without decoding, and a whitespace-only line gets none.
void serveMCP(const mcpSources& from, int in, int out, size_t maxLine) {
  lineReader reader(in, maxLine);
  std::string line;
  for (;;) {
    const lineReader::status got = reader.next(line);
    if (got == lineReader::status::end) return;
    std::optional<rpcResponse> reply;
    if (got == lineReader::status::tooLong) {
      reply = parseErrorReply();
    } else if (!trimSpace(line).empty()) {
      reply = handleMCP(from, line);
    }
    // One write per reply, at once: the agent waits for it. A peer that
    // has gone away makes the write fail, which changes nothing here.
    if (reply) (void)writeAll(out, encodeLine(*reply), "standard output");
  }
}

}  // namespace tarn
