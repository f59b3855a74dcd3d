// The registry of qkzjpeg's subcommands. Each subcommand lives in a file of
// its own and registers itself with a static Registrar, so adding one means
// adding one file:
//
//   static const Registrar registrar([] {
//     Subcommand s;
//     s.name = "api";
//     s.summary = "...";
//     s.run = RunApi;
//     return s;
//   }());
//
// Main parses the common options and the subcommand's own options and hands the
// result over in a Context.
#ifndef QKZJPEG_TOOLS_SUBCOMMAND_H
#define QKZJPEG_TOOLS_SUBCOMMAND_H

#include <iosfwd>
#include <string>
#include <vector>

#include "Options.h"

namespace qkzjpeg {

struct Context {
  std::string subcommand;  // its name, for messages
  CommonOptions common;
  ParsedArgs args;  // the subcommand's options and positional arguments
  std::ostream &out;
  std::ostream &err;
};

struct Subcommand {
  const char *name = "";
  int order = 0;             // place in the list of qkzjpeg --help
  const char *summary = "";  // one line for qkzjpeg --help
  const char *arguments = "";  // positional arguments as the synopsis shows them ("[DIR]")
  const char *description = "";  // the text of SUBCOMMAND --help, lines ending in '\n'
  std::vector<OptionDefinition> options;  // its own options, besides the common ones
  bool reporting = false;           // accepts --json
  size_t minPositionals = 0;
  size_t maxPositionals = 0;
  int (*run)(Context &) = nullptr;  // answers the exit status
};

struct Registrar {
  explicit Registrar(Subcommand subcommand);
};

// Every registered subcommand, in their help order.
std::vector<const Subcommand *> Subcommands();
const Subcommand *FindSubcommand(const std::string &name);

// All options the subcommand accepts: its own, then the common ones.
std::vector<OptionDefinition> OptionsOf(const Subcommand &subcommand);

}  // namespace qkzjpeg

#endif
