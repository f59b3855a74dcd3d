// A clock for Windows programs of the host (the tool, the tests) to drive:
// while on, the tick count that the plug-in and every other loaded module
// read moves one millisecond at each reading, so that an object told to
// yield every millisecond yields at every yield point. (On POSIX the
// platform layer's own clock does this.)
#ifndef QKZHOST_DRIVEN_CLOCK_H
#define QKZHOST_DRIVEN_CLOCK_H

namespace qkzhost {

// On: the modules loaded now read the driven clock, starting from 1000. Off:
// they read the system's again.
void DriveTickCount(bool on);

}  // namespace qkzhost

#endif
