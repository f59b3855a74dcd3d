// What the reading subcommands (info, decode) share: a host with the plug-in
// loaded, and a JPEGImporterQKZ on a file whose events are collected, so a
// failure can be reported with the codec's own text.
#ifndef QKZJPEG_TOOLS_IMPORTER_SESSION_H
#define QKZJPEG_TOOLS_IMPORTER_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "InputFile.h"
#include "Options.h"
#include "qkzhost/Host.h"

namespace qkzjpeg {

// The importer's constants as registered (kOrientation..., ColorSpace...).
const char *OrientationName(int64_t orientation);  // nullptr outside 1 to 8
const char *ColorSpaceName(int64_t colorSpace);    // "unknown" for values the codec does not define

// One importer on one file ("-" for standard input). The Error event's texts and the codec's warnings
// (Info events of level -1) are kept in the order they came.
class ImporterSession {
 public:
  ImporterSession(qkzhost::Host &host, const std::string &path);

  qkzhost::Host &host() { return host_; }
  REALobject importer() const { return importer_.get(); }

  RBInteger integer(const char *property);
  bool boolean(const char *property);
  std::string bytes(const char *property);  // a String property's bytes ("" for nil)
  void setInteger(const char *property, RBInteger value);
  void setBoolean(const char *property, bool value);

  // Calls a method of the importer and throws Failure when it raised a host
  // exception.
  bool callBoolean(const char *declaration);
  RBInteger callInteger(const char *declaration);
  void call(const char *declaration);

  const std::vector<std::string> &errors() const { return errors_; }
  const std::vector<std::string> &warnings() const { return warnings_; }

  // "what: the codec's first error text", or `what` alone when the codec said
  // nothing.
  std::string failure(const std::string &what) const;

 private:
  void checkException(const char *declaration);

  qkzhost::Host &host_;
  // Before the importer: its destructor may still raise events into them.
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
  qkzhost::ObjectRef importer_;
};

}  // namespace qkzjpeg

#endif
