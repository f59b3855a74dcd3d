// File arguments with wildcards, for the subcommands that take many files:
// where the shell leaves a pattern as it is (quoted, or a shell that does not
// expand), the tool expands it itself.
#ifndef QKZJPEG_TOOLS_WILDCARDS_H
#define QKZJPEG_TOOLS_WILDCARDS_H

#include <string>
#include <vector>

namespace qkzjpeg {

// Whether `name` matches `pattern`: * any run of characters, ? one
// character, [abc] and [a-z] one of a set ([!...] one not in it).
bool MatchesWildcard(const std::string &pattern, const std::string &name);

// The files a list of file arguments names, each expanded by the system
// layer (sys::ExpandWildcards: the shell's rules on POSIX, the system's own
// on Windows); Failure "PATTERN: no file matches" for a pattern that matches
// none.
std::vector<std::string> ExpandWildcards(const std::vector<std::string> &arguments);

}  // namespace qkzjpeg

#endif
