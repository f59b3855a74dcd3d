/*
 * Drives one JPEGImporterQKZ through the host and keeps what its events report. The constructor
 * makes the importer, gives it the file and registers handlers that append to errors_ and
 * warnings_. Method calls go through the call functions, which turn a raised host exception into
 * Failure, while failure() builds a one-line message from the first error collected.
 */
#include "ImporterSession.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "InputFile.h"
#include "OutputFile.h"

namespace qkzjpeg {

const char *OrientationName(int64_t orientation) {
  static const char *const names[] = {"kOrientationTopLeft",     "kOrientationTopRight", "kOrientationBottomRight",
                                      "kOrientationBottomLeft",  "kOrientationLeftTop",  "kOrientationRightTop",
                                      "kOrientationRightBottom", "kOrientationLeftBottom"};
  // The range is checked before indexing; the table starts at orientation 1, so 6 gives names[5],
  // "kOrientationRightTop".
  return orientation >= 1 && orientation <= 8 ? names[orientation - 1] : nullptr;
}

const char *ColorSpaceName(int64_t colorSpace) {
  switch (colorSpace) {
    case 0: return "unknown";
    case 1: return "grayscale";
    case 2: return "RGB";
    case 3: return "YCbCr";
    case 4: return "CMYK";
    case 5: return "YCCK";
    case 6: return "big-gamut RGB";
    case 7: return "big-gamut YCC";
  }
  // Values outside 0 to 7 share the text of 0, so a caller cannot tell the two apart by name.
  return "unknown";
}

ImporterSession::ImporterSession(qkzhost::Host &host, const std::string &path) : host_(host) {
  importer_ = host_.newObject("JPEGImporterQKZ");
  if (!importer_) throw Failure("the host could not make a JPEGImporterQKZ");
  // Standard input is opened by the importer itself, once, by its name.
  host_.set(importer_.get(), "File", host_.newFolderItem(NameForPlugin(path)));
  // The handlers capture this lambda by value because they outlive the constructor. They also
  // capture `this`, so the session must stay at its address for as long as the importer can raise
  // events.
  const auto text = [](REALstring s) { return qkzhost::StringRef::retain(s).bytes(); };
  host_.on<void(REALobject, REALstring, RBInteger)>(
      importer_.get(), "Error",
      std::function<void(REALobject, REALstring, RBInteger)>(
          [this, text](REALobject, REALstring message, RBInteger) { errors_.push_back(text(message)); }));
  // Level -1 is a warning about the data (corrupt or truncated); levels 0 and
  // up are the codec's trace, which says nothing about the result.
  host_.on<void(REALobject, REALstring, RBInteger, RBInteger)>(
      importer_.get(), "Info",
      std::function<void(REALobject, REALstring, RBInteger, RBInteger)>(
          [this, text](REALobject, REALstring message, RBInteger level, RBInteger) {
            if (level < 0) warnings_.push_back(text(message));
          }));
}

RBInteger ImporterSession::integer(const char *property) { return host_.get<RBInteger>(importer_.get(), property); }
bool ImporterSession::boolean(const char *property) { return host_.get<bool>(importer_.get(), property); }
std::string ImporterSession::bytes(const char *property) {
  return host_.get<qkzhost::StringRef>(importer_.get(), property).bytes();
}
void ImporterSession::setInteger(const char *property, RBInteger value) {
  host_.set<RBInteger>(importer_.get(), property, value);
}
void ImporterSession::setBoolean(const char *property, bool value) { host_.set<bool>(importer_.get(), property, value); }

// Has to follow each host call directly, so that an exception is reported under the declaration
// that raised it.
void ImporterSession::checkException(const char *declaration) {
  const std::string raised = TakeRaised(host_);
  if (!raised.empty()) throw Failure(std::string(declaration) + " raised " + raised);
}

bool ImporterSession::callBoolean(const char *declaration) {
  // The answer is held back until the exception check has passed, so a caller never sees the
  // result of a call that raised.
  const bool answer = host_.call<bool>(importer_.get(), declaration);
  checkException(declaration);
  return answer;
}

RBInteger ImporterSession::callInteger(const char *declaration) {
  const RBInteger answer = host_.call<RBInteger>(importer_.get(), declaration);
  checkException(declaration);
  return answer;
}

void ImporterSession::call(const char *declaration) {
  host_.call(importer_.get(), declaration);
  checkException(declaration);
}

// errors_ is not emptied between calls, so the text is the first error of the whole session, even
// if a later call failed. Each line break becomes a space to keep the message on one line:
// "bad\r\ndata" turns into "bad", two spaces and "data".
std::string ImporterSession::failure(const std::string &what) const {
  std::string line = errors_.empty() ? what : what + ": " + errors_.front();
  for (char &ch : line)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return line;
}

}  // namespace qkzjpeg
