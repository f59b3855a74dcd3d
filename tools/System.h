// What the tool needs of the operating system beyond standard C++: one small
// interface with a POSIX side (tools/posix) and a Windows side
// (tools/windows).
#ifndef QKZJPEG_TOOLS_SYSTEM_H
#define QKZJPEG_TOOLS_SYSTEM_H

#include <string>

#include "ImageFiles.h"

namespace qkzjpeg {
namespace sys {

// The width of the terminal on `fd`, or 0 when it is none or unknown.
int TerminalColumns(int fd);
bool IsTerminal(int fd);
// The folder of the running program, or "".
std::string ExecutableDirectory();

// A new file beside `path` for writing (its name in `temporary`), as a file
// descriptor, or -1 with errno set. It gets the permissions a new file gets.
int CreateTemporaryBeside(const std::string &path, std::string &temporary);
// Writes the file's data through to the disk; false with errno set.
bool FlushToDisk(int fd);
// Puts `from` in the place of `to`, replacing it; false with errno set.
bool RenameOver(const std::string &from, const std::string &to);

// Shows the plug-in's debug output (the debugger output of this process) on
// standard error from now on.
void EchoDebugOutput();
// While on, the system clock the plug-in reads moves one millisecond each
// time it is read, so that an object told to yield every millisecond yields
// at every yield point. Where the clock cannot be driven (Windows), the real
// clock stays: yields then come at most once a millisecond.
void StepClockOnEveryReading(bool on);

// PNG files: through libgd on POSIX, through zlib on Windows (PngFiles.cpp).
std::string EncodePNG(const Image &image);
Image DecodePNG(const std::string &bytes, const std::string &name);

}  // namespace sys
}  // namespace qkzjpeg

#endif
