/*
 * Terminal helpers for the storage commands: grouping digits, reading size and age options, the
 * page header and Full Disk Access note, and the live progress frame of a storage scan. parseSize
 * and the plain-number forms of parseAge both pass through positiveProduct, so what they return is
 * a whole count of at least one that fits int64. liveStorageScan lets runWithLiveDisplay feed
 * ScanStorage's progress updates to storageFrame, which turns each update into one frame.
 */
#include "cli/storage_term.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/env.h"
#include "base/numbers.h"
#include "base/term.h"
#include "base/utf8.h"
#include "runtime/run.h"
#include "cli/report_header.h"
#include "storage/storage.h"
#include "storage/strings.h"

namespace tarn {

namespace {

// value × unit truncated toward zero, when that is a count of at least 1
// that fits a signed 64-bit integer.
std::optional<int64_t> positiveProduct(double value, double unit) {
  // Written as !(value > 0) so that NaN is refused along with zero and negatives.
  if (!(value > 0)) return std::nullopt;
  const long double product = static_cast<long double>(value) * static_cast<long double>(unit);
  // 2^63 is exact in long double; anything at or past it does not fit.
  if (!(product < 9223372036854775808.0L)) return std::nullopt;
  const auto count = static_cast<int64_t>(product);
  // Truncation can leave nothing: "0.4B" becomes 0 bytes and is refused.
  if (count < 1) return std::nullopt;
  return count;
}

}  // namespace

// A comma goes before each digit whose remaining digit count is a multiple of three, and the minus
// sign is copied first. So -1234567 becomes "-1,234,567".
std::string groupDigits(int64_t n) {
  const std::string digits = std::to_string(n);
  const size_t sign = digits[0] == '-' ? 1 : 0;
  std::string out(digits, 0, sign);
  for (size_t i = sign; i < digits.size(); i++) {
    if (i > sign && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

errorOr<int64_t> parseSize(std::string_view text) {
  const error refused(quote(text) + " isn't a size like 500MB or 2GB");
  std::string number = upperASCII(trimSpace(text));
  static constexpr struct {
    std::string_view unit;
    double bytes;
  } kUnits[] = {{"TB", 1e12}, {"GB", 1e9}, {"MB", 1e6}, {"KB", 1e3}, {"T", 1e12},
                {"G", 1e9},   {"M", 1e6},  {"K", 1e3},  {"B", 1}};
  // A number with no unit is taken as megabytes, so "500" means 500,000,000 bytes.
  double multiplier = 1e6;
  // The two-letter units come before the single letters, so that "2GB" is not read as "2G"
  // followed by a stray "B". Only the first match is used.
  for (const auto& u : kUnits) {
    if (number.ends_with(u.unit)) {
      // Trimming again lets a space sit between number and unit, as in "1.5 gb", which becomes
      // 1,500,000,000.
      number = std::string(trimSpace(std::string_view(number).substr(0, number.size() - u.unit.size())));
      multiplier = u.bytes;
      break;
    }
  }
  std::optional<double> value = parseFloat(number);
  if (!value) return refused;
  std::optional<int64_t> bytes = positiveProduct(*value, multiplier);
  if (!bytes) return refused;
  return *bytes;
}

errorOr<duration> parseAge(std::string_view text) {
  const error refused(quote(text) + " isn't an age like 180d, 6w or 1y");
  const std::string age = lowerASCII(trimSpace(text));
  constexpr double kDay = 24.0 * 3600 * 1e9;
  static constexpr struct {
    std::string_view unit;
    double days;
  } kUnits[] = {{"mo", 30}, {"d", 1}, {"w", 7}, {"y", 365}};
  for (const auto& u : kUnits) {
    if (!age.ends_with(u.unit)) continue;
    std::optional<double> value = parseFloat(std::string_view(age).substr(0, age.size() - u.unit.size()));
    // A suffix whose number fails to parse goes on to the other units and then the fallbacks,
    // instead of being refused at once.
    if (!value) continue;
    if (auto ns = positiveProduct(*value, u.days * kDay)) return duration(*ns);
  }
  // A bare number counts as days, so "180" means 180 days. A bare number that is not positive is
  // refused here and never reaches parseDuration.
  if (std::optional<double> days = parseFloat(age)) {
    if (auto ns = positiveProduct(*days, kDay)) return duration(*ns);
    return refused;
  }
  errorOr<duration> d = parseDuration(age);
  // Any other form goes to parseDuration and is accepted only when it comes out positive.
  if (d.ok() && d->count() > 0) return *d;
  return refused;
}

// Stdout is flushed first, so that text already written comes out ahead of the error when both
// streams share a terminal. The function always returns 2.
int refuseOption(std::FILE* out, std::FILE* err, std::string_view message) {
  std::fflush(out);
  std::fprintf(err, "tarn: %.*s\n", static_cast<int>(message.size()), message.data());
  return 2;
}

void storageHeader(std::FILE* out, std::string_view title, const Storage& st) {
  const std::string right =
      st.Partial ? "stopped at " + st.Took + ", sizes are minimums" : "measured in " + st.Took;
  std::fprintf(out, "\n  %s\n\n", row(bold(title), muted(right), kScreenWidth).c_str());
  printFailedSteps(out, st.Failed);
}

void storageNotes(std::FILE* out, const Storage& st) {
  if (st.FullDiskAccess) return;
  static constexpr std::string_view kNote =
      "Without Full Disk Access, Mail, Messages, Safari and app containers are counted as "
      "System Data, not measured. Grant it in System Settings > Privacy & Security > Full Disk "
      "Access.";
  for (const std::string& line : wrap(kNote, kScreenWidth)) {
    std::fprintf(out, "  %s\n", amber(line).c_str());
  }
  std::fprintf(out, "\n");
}

// A zero LastUsed falls back to the modification time.
timestamp lastTouched(const LargeFile& f) { return f.LastUsed.isZero() ? f.Modified : f.LastUsed; }

liveFrame storageFrame(const StorageProgress& p) {
  static constexpr struct {
    std::string_view step;
    std::string_view phrase;
  } kPhrases[] = {
      {"Disk", "the disk"},
      {"Spotlight", "the large files Spotlight knows"},
      {"Your home folder", "your home folder"},
      {"Applications", "your apps"},
      {"Leftovers", "what deleted apps left"},
      {"Finishing", "the last details"},
  };
  // A step with no entry in the table is shown under its own name.
  const std::string step = currentStep(p.Steps, p.Done, "Finishing");
  std::string phrase = "Measuring ";
  std::string_view own = step;
  for (const auto& e : kPhrases) {
    if (e.step == step) own = e.phrase;
  }
  phrase += own;
  liveFrame frame;
  frame.done = static_cast<int>(p.Done.size());
  frame.steps = static_cast<int>(p.Steps.size());
  if (!p.Current.empty()) {
    // The current item is cut so that the phrase and the item together stay within 68 cells.
    phrase += "  " + muted(trunc(visible(p.Current), 68 - width(phrase)));
  }
  frame.phrase = std::move(phrase);
  char count[48];
  std::snprintf(count, sizeof count, "%d of %d", frame.done, frame.steps);
  frame.counter = muted(count);
  // The file and byte counts are added only once at least one file has been seen.
  if (p.Files > 0) {
    frame.counter += muted("  ·  " + groupDigits(p.Files) + " files  ·  ") + fmtGB(p.Bytes);
  }
  return frame;
}

Storage liveStorageScan(const Config& cfg, const storageOptions& opts) {
  // The listener given to ScanStorage comes from runWithLiveDisplay, which renders each update
  // through storageFrame.
  return runWithLiveDisplay<StorageProgress>(
      [&](const std::function<void(const StorageProgress&)>& listener) {
        return ScanStorage(cfg, opts, listener);
      },
      storageFrame);
}

}  // namespace tarn
