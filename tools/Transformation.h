// One run of the plug-in's JPEGTransformationQKZ from a file into a file, as
// the transform subcommand runs it and as decode runs it to take the
// luminance of a colour file losslessly (--mode gray).
#ifndef QKZJPEG_TOOLS_TRANSFORMATION_H
#define QKZJPEG_TOOLS_TRANSFORMATION_H

#include <string>
#include <vector>

#include "Progress.h"
#include "qkzhost/Host.h"

namespace qkzjpeg {

struct TransformationRequest {
  std::string input;         // as the user named it, for messages ("-" for standard input)
  std::string output;        // as the user named it, for messages
  std::string inputPath;     // what the plug-in opens
  std::string outputPath;    // what the plug-in writes
  const char *kind = nullptr;  // the property of the one transform, or none
  RBInteger copyOption = 1;
  bool trim = false, grayscale = false, progressive = false, optimize = false;
};

// Runs the transformation; Failure naming the file at fault: the output when
// the codec could not write it (a full disk), else the input. The codec's
// warnings about damaged data are answered. `bar`, when enabled, follows the
// work: how far the plug-in has read the input, then how much it has written.
std::vector<std::string> RunTransformation(qkzhost::Host &host, const TransformationRequest &request,
                                           ProgressBar &bar);

}  // namespace qkzjpeg

#endif
