#include "Wildcards.h"

#include "Options.h"
#include "System.h"

namespace qkzjpeg {
namespace {

// The set at pattern[at] (just after '['): whether `ch` is in it, and where
// the set ends (*end, after ']'); false with *end 0 when the set has no end.
bool InSet(const std::string &pattern, size_t at, char ch, size_t *end) {
  bool negated = false;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) negated = true, ++at;
  bool found = false;
  for (size_t i = at; i < pattern.size(); ++i) {
    if (pattern[i] == ']' && i > at) {
      *end = i + 1;
      return found != negated;
    }
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      found = found || (pattern[i] <= ch && ch <= pattern[i + 2]);
      i += 2;
    } else {
      found = found || pattern[i] == ch;
    }
  }
  *end = 0;
  return false;
}

}  // namespace

bool MatchesWildcard(const std::string &pattern, const std::string &name) {
  // Backtracking over the last star only: linear in practice.
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    if (p < pattern.size()) {
      size_t end = 0;
      if (pattern[p] == '[' && InSet(pattern, p + 1, name[n], &end)) {
        p = end, ++n;
        continue;
      }
      if (pattern[p] == '[' && end == 0 && name[n] == '[') {  // a '[' without its end is itself
        ++p, ++n;
        continue;
      }
      if (pattern[p] != '[' && (pattern[p] == '?' || pattern[p] == name[n])) {
        ++p, ++n;
        continue;
      }
    }
    if (starP == std::string::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> ExpandWildcards(const std::vector<std::string> &arguments) {
  std::vector<std::string> files;
  for (const std::string &argument : arguments)
    if (!sys::ExpandWildcards(argument, files)) throw Failure(argument + ": no file matches");
  return files;
}

}  // namespace qkzjpeg
