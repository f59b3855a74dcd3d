// Files the tool reads, with the reason in the failure when it cannot.
#ifndef QKZJPEG_TOOLS_INPUT_FILE_H
#define QKZJPEG_TOOLS_INPUT_FILE_H

#include <string>

namespace qkzjpeg {

// Failure "cannot open PATH: reason" unless `path` opens for reading. The
// plug-in's classes answer only false for a file they cannot open; this says why.
void CheckReadable(const std::string &path);

// At most `count` bytes from the start of the file; Failures as below.
std::string ReadFileStart(const std::string &path, size_t count);

// The whole file; Failure "cannot open PATH: reason" or "cannot read PATH: reason".
std::string ReadWholeFile(const std::string &path);

}  // namespace qkzjpeg

#endif
