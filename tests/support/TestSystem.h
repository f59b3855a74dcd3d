// What the tests need of the system they run on, in one small layer with a
// POSIX side (support/posix) and a Windows side (support/windows): temporary
// folders, the environment, shell commands (the independent programs that
// make and judge our files are the Linux machine's own, which a Windows
// program under Wine reaches through the machine's /bin/sh), and the
// debugger output the plug-in writes.
#ifndef QKZ_TESTS_SUPPORT_TEST_SYSTEM_H
#define QKZ_TESTS_SUPPORT_TEST_SYSTEM_H

#include <stdio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsys {

// A new, empty folder whose name starts with `prefix`, in a place the shell's
// programs see under the same name; "" when none could be made.
std::string NewTemporaryFolder(const std::string &prefix);
// A new, empty folder in the system's own temporary folder, named in the
// system's own form (on Windows a drive and backslashes, which the shell's
// programs do not see).
std::string NewNativeTemporaryFolder(const std::string &prefix);
// The separator of the system's own path form.
extern const char kPathSeparator;
// Removes the folder and everything in it.
void RemoveFolder(const std::string &path);

void SetEnvironment(const std::string &name, const std::string &value);
void UnsetEnvironment(const std::string &name);

// Runs a POSIX shell command line; its exit status, or -1 when it could not
// be run. A Windows program reaches the shell only under Wine: elsewhere the
// calling test fails, saying that its check needs the Linux machine's programs. Standard output goes into *output when one is given, otherwise it
// is discarded; standard error is always discarded.
int RunShell(const std::string &command, std::string *output);

// Text in another encoding, by the names "UTF-8", "UTF-16LE", "UTF-32LE" and
// "WINDOWS-1252", as the system converts it; none when it refuses the text.
std::optional<std::string> ConvertText(const std::string &text, const char *from, const char *to);

// The size of the stream's buffer, once it has one.
size_t StreamBufferSize(FILE *stream);

// A shell command that prints the names a shared library exports, one a line.
std::string ExportedNamesCommand(const std::string &library);

// A shared library loaded by this process itself (apart from any host's
// copy), the address of one of its exports, and unloading it.
void *OpenLibrary(const std::string &path);
void *LibraryExport(void *library, const char *name);
void CloseLibrary(void *library);

// Every OutputDebugStringA of this process since the last take or clear, one
// entry a call.
std::vector<std::string> TakeDebugOutput();
void ClearDebugOutput();

// While on, the tick count the plug-in reads moves one millisecond each time
// it is read: the POSIX layer's clock is driven; on Windows the GetTickCount
// import of every loaded module (the plug-in's among them) is pointed at a
// driven clock of the test's own.
void DriveClockOneMillisecondPerReading(bool on);

// A straight-alpha colour premultiplied, c * a / 255 to the nearest: what a
// Direct2D buffer keeps.
uint32_t Premultiplied(uint32_t argb);

// GDI+ as at the start: available, with all its entry points, refusing no
// lock (the POSIX layer's can be told otherwise; the system's cannot).
void ResetGdiplus();

// Whether this is a Windows program running under Wine (where the sharing
// rules of the C runtime's file opening are known to differ from Windows).
bool RunningUnderWine();

}  // namespace testsys

#endif
