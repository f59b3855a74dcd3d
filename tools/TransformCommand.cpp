// qkzjpeg transform: a lossless transformation of one JPEG file into another
// by the plug-in's JPEGTransformationQKZ, with the options named as jpegtran
// names them.
//
// The plug-in writes into a temporary file beside OUT, which is renamed over
// OUT only once the transformation succeeded, so a failure leaves no partial
// file and an existing OUT as it was. IN may therefore also be OUT.
#include <stdio.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "InputFile.h"
#include "Options.h"
#include "OutputFile.h"
#include "Progress.h"
#include "Subcommand.h"
#include "System.h"
#include "Transformation.h"

namespace qkzjpeg {
namespace {


// The one transform the options choose: the plug-in's property for it, or
// none.
const char *ChosenKind(const ParsedArgs &args) {
  std::vector<const char *> chosen;
  if (args.has("rotate")) {
    const std::string angle = args.value("rotate");
    if (angle == "90") chosen.push_back("Rotate90");
    else if (angle == "180") chosen.push_back("Rotate180");
    else if (angle == "270") chosen.push_back("Rotate270");
    else throw UsageError("invalid --rotate '" + angle + "' (expected 90, 180 or 270)");
  }
  if (args.has("flip")) {
    const std::string direction = args.value("flip");
    // The plug-in's property carries its historical spelling.
    if (direction == "horizontal") chosen.push_back("MirrorHorizonal");
    else if (direction == "vertical") chosen.push_back("MirrorVertical");
    else throw UsageError("invalid --flip '" + direction + "' (expected horizontal or vertical)");
  }
  if (args.has("transpose")) chosen.push_back("Transpose");
  if (args.has("transverse")) chosen.push_back("Transverse");
  if (args.all("rotate").size() > 1 || args.all("flip").size() > 1 || chosen.size() > 1)
    throw UsageError("only one of --rotate, --flip, --transpose and --transverse may be given");
  return chosen.empty() ? nullptr : chosen.front();
}

RBInteger CopyOption(const ParsedArgs &args) {
  const std::string copy = args.value("copy", "comments");
  if (copy == "none") return 0;
  if (copy == "comments") return 1;
  if (copy == "all") return 2;
  throw UsageError("invalid --copy '" + copy + "' (expected none, comments or all)");
}

int RunTransform(Context &ctx) {
  const ParsedArgs &args = ctx.args;
  const std::string &input = args.positionals.at(0);
  // -o OUT as every subcommand takes it; OUT as the second argument, as
  // jpegtran users write it, means the same.
  if (args.has("output") && args.positionals.size() > 1)
    throw UsageError("OUT given twice ('" + args.positionals[1] + "' and -o " + args.value("output") + ")");
  if (!args.has("output") && args.positionals.size() < 2) throw UsageError("no output file given (-o OUT)");
  const std::string output = args.has("output") ? args.value("output") : args.positionals[1];
  const char *kind = ChosenKind(args);
  const RBInteger copyOption = CopyOption(args);

  // The plug-in only answers false for a file it cannot open; say why here.
  // Standard input is opened by the plug-in once, by its name.
  const std::string inputPath = NameForPlugin(input);
  CheckReadable(input);

  qkzhost::Host host(ctx.common.host);
  LoadPlugin(host, PluginPath());
  OutputFile file(output);
  TransformationRequest request;
  request.input = IsStandardStream(input) ? "standard input" : input;
  request.output = IsStandardStream(output) ? "standard output" : output;
  request.inputPath = inputPath;
  request.outputPath = file.temporary();
  request.kind = kind;
  request.copyOption = copyOption;
  request.trim = args.has("trim");
  request.grayscale = args.has("grayscale");
  request.progressive = args.has("progressive");
  request.optimize = args.has("optimize");
  ProgressBar bar("transforming", ProgressWanted(ctx.common.quiet));
  const std::vector<std::string> warnings = RunTransformation(host, request, bar);
  if (!warnings.empty()) {
    if (!args.has("allow-damaged"))
      throw Failure(input + " is damaged: " + warnings.front() + " (--allow-damaged writes what was transformed)");
    if (!ctx.common.quiet)
      for (const std::string &w : warnings) ctx.err << "qkzjpeg: transform: warning: " << w << '\n';
  }
  const int64_t bytes = sys::FileSize(file.temporary());
  file.commit();
  // With the file on standard output, the report would corrupt it.
  if (!IsStandardStream(output) && !ctx.common.quiet) ctx.out << output << ": " << bytes << " bytes\n";
  return kExitSuccess;
}

const Registrar registrar([] {
  Subcommand s;
  s.name = "transform";
  s.order = 60;
  s.summary = "makes a lossless transformation of a JPEG file: rotation, flip, transposition, gray, trim";
  s.arguments = "IN -o OUT";
  s.description =
      "Transforms IN into OUT with JPEGTransformationQKZ, on the DCT coefficients, so nothing is\n"
      "decoded and no quality is lost. At most one of --rotate, --flip, --transpose and --transverse;\n"
      "without any, OUT is a lossless copy of IN. Partial blocks at the right and bottom edges that a\n"
      "transform cannot move stay as they are unless --trim drops them. OUT is written only when the\n"
      "transformation succeeded; an existing file of that name is otherwise left as it was. A damaged\n"
      "IN (one the codec warns about) fails unless --allow-damaged is given.\n";
  s.options = {
      {"output", 'o', "OUT", "the JPEG file to write (- for standard output); OUT may also follow IN"},
      {"rotate", 0, "90|180|270", "rotate clockwise by that many degrees"},
      {"flip", 0, "horizontal|vertical", "mirror left to right or top to bottom"},
      {"transpose", 0, "", "mirror across the upper-left to lower-right diagonal"},
      {"transverse", 0, "", "mirror across the upper-right to lower-left diagonal"},
      {"trim", 0, "", "drop the partial edge blocks the transform cannot move"},
      {"grayscale", 0, "", "keep the luminance only"},
      {"progressive", 0, "", "write a progressive file (default: sequential)"},
      {"optimize", 0, "", "optimise the Huffman tables"},
      {"copy", 0, "none|comments|all", "which markers to copy (default: comments)"},
      {"allow-damaged", 0, "", "write OUT when the codec reported damaged data"},
  };
  s.minPositionals = 1;
  s.maxPositionals = 2;
  s.run = RunTransform;
  return s;
}());

}  // namespace
}  // namespace qkzjpeg
