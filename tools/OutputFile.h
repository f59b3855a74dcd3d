// Output files that appear whole or not at all: everything is written into a
// new file beside the target, which is renamed over the target once the work
// succeeded. A failure, or an end without commit(), removes the new file and
// leaves an existing target as it was.
#ifndef QKZJPEG_TOOLS_OUTPUT_FILE_H
#define QKZJPEG_TOOLS_OUTPUT_FILE_H

#include <string>

namespace qkzjpeg {

class OutputFile {
 public:
  // Creates the new file (Failure when it cannot), with the permissions a
  // plain creation of the target would give.
  explicit OutputFile(const std::string &path);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // The new file's name, for a writer that opens it by name (the plug-in).
  const std::string &temporary() const { return temporary_; }
  // Appends to the new file.
  void write(const std::string &bytes);
  // Makes the new file the target.
  void commit();

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// `bytes` as the whole new content of `path`, through an OutputFile.
void WriteFileReplacing(const std::string &path, const std::string &bytes);

}  // namespace qkzjpeg

#endif
