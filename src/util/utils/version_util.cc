/*
 * Decides whether a version string meets a list of version constraints. Text is matched against
 * one shared pattern and turned into a Version, and two of these are ordered first by number
 * groups, then by prerelease. The constraint is cut at commas and its pieces are tested one by one
 * with that order. The throwing check wraps the one that returns an error, so both follow the same
 * rules.
 */
#include "util/utils/version_util.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <regex>
#include <vector>

#include "util/utils/err.h"
#include "util/utils/text_util.h"

namespace velantra::utils {
namespace {

// Groups 1 to 3 are the numbers, with the dot included in 2 and 3; group 4 is the prerelease with
// its "-" and group 6 the metadata with its "+". ParseVersion relies on this numbering.
constexpr char kVersionPattern[] =
    "([0-9]+)(\\.[0-9]+)?(\\.[0-9]+)?"
    "(-[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?"
    "(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?";

struct Version {
  // Groups left out stay 0, which makes "6.5" equal to "6.5.0".
  int64_t groups[3] = {0, 0, 0};
  int written = 0;  // digit groups written
  std::string pre, meta;

  std::string Canonical() const {
    std::string s = std::to_string(groups[0]) + "." + std::to_string(groups[1]) + "." +
                    std::to_string(groups[2]);
    if (!pre.empty()) s += "-" + pre;
    if (!meta.empty()) s += "+" + meta;
    return s;
  }
};

// kForm means the pattern did not match, kRange that a number group is too large.
enum class Parse { kOk, kForm, kRange };

// On kRange the groups read so far are already stored, so *v is of use only after kOk.
Parse ParseVersion(const std::string& text, Version* v) {
  static const std::regex kRe(std::string("^") + kVersionPattern + "$");
  std::smatch m;
  if (!std::regex_match(text, m, kRe)) return Parse::kForm;
  for (int i = 0; i < 3; ++i) {
    if (!m[i + 1].matched) break;
    std::string g = m[i + 1].str();
    if (g.front() == '.') g.erase(0, 1);
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would be taken for a
    // new one.
    errno = 0;
    long long n = std::strtoll(g.c_str(), nullptr, 10);
    if (errno == ERANGE || n > INT32_MAX) return Parse::kRange;
    v->groups[i] = n;
    v->written = i + 1;
  }
  if (m[4].matched) v->pre = m[4].str().substr(1);
  if (m[6].matched) v->meta = m[6].str().substr(1);
  return Parse::kOk;
}

// The whole text must be consumed: "12a" stops at the "a" and is no integer.
bool IsInt64(const std::string& s) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  std::strtoll(s.c_str(), &end, 10);
  return *end == '\0' && errno != ERANGE && end != s.c_str();
}

// Parts compare as bytes, so "10" is below "9". If one side runs out, it is lower when the other's
// next part is an integer and higher otherwise: rc < rc.1, but rc > rc.x.
int ComparePre(const std::string& a, const std::string& b) {
  auto pa = Split(a, ".", false, false), pb = Split(b, ".", false, false);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const bool ha = i < pa.size(), hb = i < pb.size();
    if (ha && hb) {
      if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    } else if (!ha) {
      return IsInt64(pb[i]) ? -1 : 1;
    } else {
      return IsInt64(pa[i]) ? 1 : -1;
    }
  }
  return 0;
}

int Compare(const Version& a, const Version& b) {
  if (a.Canonical() == b.Canonical()) return 0;
  for (int i = 0; i < 3; ++i) {
    if (a.groups[i] != b.groups[i]) return a.groups[i] < b.groups[i] ? -1 : 1;
  }
  // Metadata does not affect the order: 6.5.0+build7 and 6.5.0 compare equal here.
  if (a.pre.empty() && b.pre.empty()) return 0;
  // A release is above its own prereleases.
  if (a.pre.empty()) return 1;
  if (b.pre.empty()) return -1;
  return ComparePre(a.pre, b.pre);
}

bool Satisfies(const Version& v, const std::string& op, const Version& c) {
  const int cmp = Compare(v, c);
  if (op.empty() || op == "=") return cmp == 0;
  if (op == "!=") return cmp != 0;
  if (op == ">") return cmp > 0;
  if (op == "<") return cmp < 0;
  if (op == ">=") return cmp >= 0;
  if (op == "<=") return cmp <= 0;
  // "~>"
  for (int i = 0; i + 1 < c.written; ++i) {
    if (v.groups[i] != c.groups[i]) return false;
  }
  return cmp >= 0;
}

}  // namespace

bool IsReleaseVersion(const std::string& version) {
  Version v;
  return ParseVersion(version, &v) == Parse::kOk;
}

std::pair<bool, Err> TryCheckSemVersionConstraints(const std::string& version,
                                                   const std::string& constraint) {
  if (constraint.empty()) return {true, {}};
  Version v;
  // Comes before the constraint is read, so an unreadable version gives false without an error
  // even if the constraint is malformed.
  if (ParseVersion(version, &v) != Parse::kOk) return {false, {}};
  static const std::regex kPiece(std::string("^[ \\t\\n\\f\\r]*(!=|>=|<=|~>|=|>|<)?[ \\t\\n\\f\\r]*(") +
                                 kVersionPattern + ")[ \\t\\n\\f\\r]*$");
  bool all = true;
  for (const auto& piece : Split(constraint, ",", false, false)) {
    std::smatch m;
    if (!std::regex_match(piece, m, kPiece)) return {false, Err("Malformed constraint: " + piece)};
    Version c;
    if (ParseVersion(m[2].str(), &c) == Parse::kRange) {
      return {false, Err("Error parsing version: " + m[2].str())};
    }
    // Does not return early, so a malformed piece after an unmet one is still reported.
    if (!Satisfies(v, m[1].matched ? m[1].str() : "", c)) all = false;
  }
  return {all, {}};
}

bool CheckSemVersionConstraints(const std::string& version, const std::string& constraint) {
  auto [ok, err] = TryCheckSemVersionConstraints(version, constraint);
  if (err) throw FatalStop(err.text());
  return ok;
}

}  // namespace velantra::utils
