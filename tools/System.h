// What the tool needs of the operating system beyond standard C++, in one
// small interface (tools/posix has its POSIX side, tools/windows its Windows
// side). Files are the system's numbered descriptors; a call that fails
// answers -1 (or false) with errno saying why, as the messages quote it.
// Every name and text is UTF-8, whatever the system speaks.
#ifndef QKZJPEG_TOOLS_SYSTEM_H
#define QKZJPEG_TOOLS_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qkzjpeg {
namespace sys {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// The program's arguments (those after its name) from main's.
std::vector<std::string> Arguments(int argc, char **argv);
// Appends the files a file argument names: the files of its folder that a
// pattern matches, in name order (Windows: * and ? by the system's own rules,
// since its shells leave them to the program; POSIX: a pattern the shell left,
// by the shell's rules); the argument as it is otherwise. False when a pattern
// matched no file.
bool ExpandWildcards(const std::string &argument, std::vector<std::string> &into);
// The value of an environment variable; "" when it is not set.
std::string EnvironmentVariable(const char *name);

// The standard streams carry bytes as they are (Windows would otherwise turn
// line ends into two bytes and stop reading at a ^Z), and text written to a
// console shows as the characters it holds.
void SetUpStandardStreams();

// A file opened for reading as bytes, not handed on to programs the tool
// starts.
int OpenForReading(const std::string &path);
// Up to n bytes: how many, 0 at the end, -1 on failure (an interrupted call
// is repeated).
int64_t Read(int fd, void *into, size_t n);
int64_t Write(int fd, const void *from, size_t n);
int Close(int fd);
// The bytes a regular file still holds past where reading stands; -1 for
// anything else (a pipe, a terminal).
int64_t RemainingInRegularFile(int fd);
// What is at `path`: nothing, a regular file, a folder, or something else (a
// device, a named pipe), which is read and written as it stands.
enum class FileKind { kNone, kRegular, kFolder, kOther };
FileKind KindOf(const std::string &path);
// Whether the file may be read, without opening it.
bool CanRead(const std::string &path);
// An existing file opened for writing as it stands.
int OpenForWriting(const std::string &path);
// The size of the file at `path`; -1 when there is none.
int64_t FileSize(const std::string &path);

// Where writing `path` lands: the file at the end of its chain of symbolic
// links (which need not exist yet).
std::string FollowLinks(const std::string &path);
// A file name under which the plug-in, which opens its input by name, reads
// standard input: the system's own where it has one, otherwise a scratch copy
// of the whole stream, removed when the tool ends. "" when none can be made.
std::string StandardInputByName();
// The folder for scratch files.
std::string TemporaryFolder();
// Creates a new file `prefix` plus a unique ending, open for writing; its
// descriptor, with `prefix` extended to the file's name.
int CreateUniqueFile(std::string &prefix);
// Gives the new file open as fd the permissions of the regular file
// `replaced`, or when there is none those a plain creation would give.
void TakePermissions(int fd, const std::string &replaced);
// Starts sending `length` bytes of the file from `offset` to disk without
// waiting for them, where the system can.
void StartWriteback(int fd, int64_t offset, int64_t length);
// Sends the file to disk and closes it.
bool FlushAndClose(int fd);
// Puts `from` in the place of `to`, replacing any file there in one step.
bool MoveOver(const std::string &from, const std::string &to);
bool RemoveFile(const std::string &path);

// From now on, a signal that ends the process (an interrupt, a termination,
// a hang-up, a closed pipe, as the system has them; on Windows Ctrl+C,
// Ctrl+Break and closing the console, with the work stopped) first runs
// `cleanup`, then ends it as it would have; one the caller chose to ignore
// stays ignored. `cleanup` may do only what a signal handler may, such as
// RemoveFileInSignal, which removes the file even while this process holds
// it open.
void OnEndingSignal(void (*cleanup)());
void RemoveFileInSignal(const char *path);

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
