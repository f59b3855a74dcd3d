#include "Wildcards.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Options.h"

namespace qkzjpeg {
namespace {

bool HasWildcard(const std::string &text) { return text.find_first_of("*?[") != std::string::npos; }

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
  for (const std::string &argument : arguments) {
    std::error_code error;
    if (!HasWildcard(argument) || std::filesystem::exists(argument, error)) {
      files.push_back(argument);
      continue;
    }
    const size_t slash = argument.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : argument.substr(0, slash + 1);
    const std::string pattern = argument.substr(folder.size());
    if (HasWildcard(folder)) throw Failure(argument + ": wildcards are taken in the file name only, not in its folder");
    std::vector<std::string> matched;
    for (const auto &entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
      const std::string name = entry.path().filename().string();
      // Hidden files only when the pattern asks for them, as shells do.
      if (name[0] == '.' && pattern[0] != '.') continue;
      if (MatchesWildcard(pattern, name) && !entry.is_directory(error)) matched.push_back(folder + name);
    }
    if (matched.empty()) throw Failure(argument + ": no file matches");
    std::sort(matched.begin(), matched.end());
    files.insert(files.end(), matched.begin(), matched.end());
  }
  return files;
}

}  // namespace qkzjpeg
