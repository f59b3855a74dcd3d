// Files the tool reads, with the reason in the failure when it cannot.
#ifndef QKZJPEG_TOOLS_INPUT_FILE_H
#define QKZJPEG_TOOLS_INPUT_FILE_H

#include <string>

#include "qkzhost/Host.h"

namespace qkzjpeg {

// Failure "cannot open PATH: reason" unless `path` opens for reading. The
// plug-in's classes answer only false for a file they cannot open; this says
// why. Standard input ("-") is not opened here: a pipe can be read once only.
// Nor is any other file that is not a regular one (a named pipe, a device):
// opening and closing a named pipe would take its writer's bytes, or cut the
// writer off, before the plug-in opens it; its permission is asked instead.
void CheckReadable(const std::string &path);

// At most `count` bytes from the start of the file; Failures as below.
std::string ReadFileStart(const std::string &path, size_t count);

// The name under which the plug-in, which opens its input itself, reads
// `path`: the path, or for standard input ("-") the name the system gives it
// (Failure "cannot read standard input" when there is none).
std::string NameForPlugin(const std::string &path);

// The whole file; Failure "cannot open PATH: reason" or "cannot read PATH: reason".
std::string ReadWholeFile(const std::string &path);

// The whole file ("-": standard input) in a new host memory block, read straight into it (a file
// whose size the system cannot tell, such as a pipe, is gathered first);
// Failure as ReadWholeFile gives it.
qkzhost::ObjectRef ReadFileIntoBlock(qkzhost::Host &host, const std::string &path);

}  // namespace qkzjpeg

#endif
