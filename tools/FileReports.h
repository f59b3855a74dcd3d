// The reporting subcommands' walk over many files: one report each (text
// reports separated by an empty line, or one JSON value each, in an array
// when there are several), a progress bar over the files, and a file that
// cannot be read reported on standard error (and in the array) while the
// others still are.
#ifndef QKZJPEG_TOOLS_FILE_REPORTS_H
#define QKZJPEG_TOOLS_FILE_REPORTS_H

#include <functional>
#include <string>

#include "Json.h"
#include "Subcommand.h"

namespace qkzjpeg {

// Calls `report` for each of ctx's positional files (its JSON writer, or the
// text stream ctx.out); a Failure it throws marks that file failed. The exit
// status: failure when any file failed.
int ReportEachFile(Context &ctx, const std::function<void(const std::string &file, JsonWriter &json)> &report);

}  // namespace qkzjpeg

#endif
