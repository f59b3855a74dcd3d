// Conventions every subcommand of qkzjpeg shares: how options are spelled and
// parsed, the options that choose the host, how a failure is reported, and how
// the plug-in is found and loaded.
//
// Errors: a subcommand throws UsageError for a command line it cannot accept
// (exit status 2) and Failure when the operation itself failed (exit status 1).
// Main prints either as the single line "qkzjpeg: SUBCOMMAND: message".
#ifndef QKZJPEG_TOOLS_OPTIONS_H
#define QKZJPEG_TOOLS_OPTIONS_H

#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qkzhost/Host.h"

namespace qkzjpeg {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One option a command line may carry. Long names are written without the
// leading dashes ("host-version"); a short name is one letter ('o' for -o).
struct OptionDefinition {
  std::string name;
  char shortName = 0;
  std::string valueName;  // empty: a switch without a value
  std::string help;
  bool repeatable = false;  // every occurrence is kept, in order
  // An earlier spelling that is no longer taken: giving it is a usage error
  // with this text, which says what to write instead. Left out of the help.
  std::string retired = "";

  bool takesValue() const { return !valueName.empty(); }
};

// What a command line said: the value(s) of each option given, and the
// positional arguments in order.
struct ParsedArgs {
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> positionals;

  bool has(const std::string &name) const { return values.count(name) != 0; }
  // The last value given, or `fallback` when the option is absent.
  std::string value(const std::string &name, const std::string &fallback = "") const;
  std::vector<std::string> all(const std::string &name) const;
  // Keeps what `later` says in addition to, or instead of, what this says.
  void merge(const ParsedArgs &later, const std::vector<OptionDefinition> &definitions);
};

// Parses `args` against `definitions`. Accepts "--name value", "--name=value",
// "-n value", "-nvalue", and "--" to end the options. With stopAtPositional,
// parsing stops at the first positional argument, which is left in *rest
// together with everything after it. UsageError for an unknown option or a
// missing value.
ParsedArgs ParseArgs(const std::vector<std::string> &args, const std::vector<OptionDefinition> &definitions,
                     bool stopAtPositional = false, std::vector<std::string> *rest = nullptr);

// The options every subcommand accepts (those that choose the host, --quiet
// and --help); reporting subcommands add --json.
const std::vector<OptionDefinition> &CommonOptionDefinitions();
const OptionDefinition &JsonOptionDefinition();

// The option table as it appears in help texts.
void PrintOptionHelp(std::ostream &out, const std::vector<OptionDefinition> &definitions);

// What the common options chose.
struct CommonOptions {
  qkzhost::HostConfig host;
  // How the pictures the tool makes itself are made (--picture-backend);
  // the plug-in's own pictures follow the host.
  qkzhost::PictureOptions pictures;
  bool quiet = false;
  bool sync = true;  // replaced outputs reach the disk before the rename
  bool json = false;
  bool help = false;
};
// Reads the common options out of parsed arguments; UsageError for a value that
// is not one of the allowed ones.
CommonOptions ReadCommonOptions(const ParsedArgs &args);

const char *HostKindName(qkzhost::HostKind kind);
const char *PictureBackendName(qkzhost::PictureBackend backend);
// The version as the user would write it (2021.03, not 2021.0299999999999;
// 2019.0, not 2019).
std::string FormatVersion(double version);

// Whether an environment variable holds a value that switches a feature on:
// "1", "true" or "yes" in any letter case (the plug-in's own rule for QKZDEBUG).
bool EnvironmentSwitchOn(const char *name);

// Where the plug-in library is: $QKZJPEG_PLUGIN if set, else the library
// beside the executable, else ../lib/qkzjpeg/ from the executable's folder.
// No path of the machine the tool was built on is used. The answer may name a
// file that does not exist (the one beside the executable); loading then
// reports it.
std::string PluginPath();

// Loads the plug-in into `host`; Failure with the reason when it cannot.
void LoadPlugin(qkzhost::Host &host, const std::string &path);

// What the last call into the plug-in raised, as "Class: message" (taking it),
// or "" when it raised nothing.
std::string TakeRaised(qkzhost::Host &host);

}  // namespace qkzjpeg

#endif
