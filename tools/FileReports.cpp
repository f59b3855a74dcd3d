/*
 * Runs one report callback over the positional files, sharing a single JSON writer and progress
 * bar among them, and turns each Failure into an error line and a failing exit status.
 */
#include "FileReports.h"

#include <vector>

#include "Options.h"
#include "Progress.h"

namespace qkzjpeg {

int ReportEachFile(Context &ctx, const std::function<void(const std::string &file, JsonWriter &json)> &report) {
  const std::vector<std::string> &files = ctx.args.positionals;
  const bool several = files.size() > 1;
  JsonWriter j(ctx.out);
  if (ctx.common.json && several) j.beginArray();
  ProgressBar bar("reading", several && ProgressWanted(ctx.common.quiet));
  bool failed = false;
  for (size_t i = 0; i < files.size(); ++i) {
    try {
      if (!ctx.common.json && i > 0) ctx.out << '\n';
      report(files[i], j);
    } catch (const Failure &e) {
      failed = true;
      bar.finish();
      ctx.err << "qkzjpeg: " << ctx.subcommand << ": " << e.what() << '\n';
      if (ctx.common.json && several) j.beginObject().member("file", files[i]).member("error", e.what()).endObject();
    }
    bar.update(i + 1, files.size());
  }
  bar.finish();
  if (ctx.common.json && several) j.endArray();
  // A lone file's failure adds no error object, so there may be no JSON value to finish; with
  // several, the array exists regardless.
  if (ctx.common.json && (several || !failed)) j.finish();
  return failed ? kExitFailure : kExitSuccess;
}

}  // namespace qkzjpeg
