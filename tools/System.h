// What the tool needs of the operating system beyond standard C++, in one
// small interface (tools/posix has its POSIX side).
#ifndef QKZJPEG_TOOLS_SYSTEM_H
#define QKZJPEG_TOOLS_SYSTEM_H

#include <string>

namespace qkzjpeg {
namespace sys {

// The width of the terminal on `fd`, or 0 when it is none or unknown.
int TerminalColumns(int fd);
bool IsTerminal(int fd);
// The folder of the running program, or "".
std::string ExecutableDirectory();

// Shows the plug-in's debug output (the debugger output of this process) on
// standard error from now on.
void EchoDebugOutput();
// While on, the system clock the plug-in reads moves one millisecond each
// time it is read, so that an object told to yield every millisecond yields
// at every yield point.
void StepClockOnEveryReading(bool on);

}  // namespace sys
}  // namespace qkzjpeg

#endif
