// Output files that appear whole or not at all: everything is written into a
// new file beside the target, which is renamed over the target once the work
// succeeded. A failure, or an end without commit(), removes the new file and
// leaves an existing target as it was; so does an interrupt, a hang-up, a
// termination or a closed pipe that ends the process. A replaced target keeps
// its permission bits, and a target that is a symbolic link is written where
// the link points.
//
// "-" is standard output: the bytes go there as they are written (as a pipe
// takes them), so a failure may leave part of them behind. So do they to a
// target that exists and is not a regular file (a device, a named pipe):
// such a target is written, never replaced.
//
// The new file is flushed to disk before it replaces an existing target, so
// that a crash cannot leave the target's old bytes lost and the new ones not
// yet written; a target that did not exist has nothing to lose and is not
// flushed, nor is any output once SkipFlushing() was called (--no-sync).
#ifndef QKZJPEG_TOOLS_OUTPUT_FILE_H
#define QKZJPEG_TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qkzjpeg {

// Whether a file argument names standard input or output.
inline bool IsStandardStream(const std::string &path) { return path == "-"; }

class OutputFile {
 public:
  // Creates the new file (Failure when it cannot), with the permissions of
  // the file it replaces, or those a plain creation of the target would give.
  explicit OutputFile(const std::string &path);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // A file for a writer that opens its output by name (the plug-in): the new
  // file, or for standard output a scratch file whose bytes commit() sends.
  const std::string &temporary();
  // Appends to the output; small pieces are gathered, larger ones written as
  // they are.
  void write(const void *bytes, size_t size);
  void write(const std::string &bytes) { write(bytes.data(), bytes.size()); }
  // Makes the new file the target (or flushes standard output).
  void commit();
  // From now on no output is flushed to disk before it replaces its target.
  static void SkipFlushing();

 private:
  void flush();
  void writeOut(const char *p, size_t left);
  void startWriteback();

  std::string path_;    // as given, for messages
  std::string target_;  // where the bytes end up (a link's target)
  std::string temporary_;
  int fd_ = -1;
  bool standardOutput_ = false;
  bool direct_ = false;  // written as it goes: standard output, or a device or pipe
  bool committed_ = false;
  bool flushed_ = false;  // sent to disk before the rename: it replaces a file
  size_t gather_;  // the most bytes gathered for one write
  int64_t written_ = 0;        // bytes in the new file
  int64_t writebackFrom_ = 0;  // where the part not yet sent to disk begins
  std::vector<char> buffer_;
};

// Whether the codec's message says it could not write its output (a full
// disk), which the user hears as the output's failure.
bool IsCodecWriteFailure(const std::string &message);

// `bytes` as the whole new content of `path`, through an OutputFile.
void WriteFileReplacing(const std::string &path, const std::string &bytes);

}  // namespace qkzjpeg

#endif
