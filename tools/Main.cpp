// qkzjpeg: the plug-in's command-line user. Main reads the options that come
// before the subcommand, finds the subcommand, parses its command line, and
// turns what it throws into the exit status and the one-line message.
#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "Options.h"
#include "OutputFile.h"
#include "QKZVersion.h"
#include "Subcommand.h"
#include "System.h"
#include "Wildcards.h"

namespace qkzjpeg {
namespace {

const OptionDefinition kVersionOption{"version", 0, "", "show the tool's and the codec's version and exit"};

void PrintMainHelp(std::ostream &out) {
  out << "Usage: qkzjpeg [OPTIONS] SUBCOMMAND [ARGUMENTS] [OPTIONS]\n"
         "       qkzjpeg SUBCOMMAND --help\n"
         "       qkzjpeg --version\n"
         "\n"
         "Reads, writes and transforms JPEG files with the QKZ JPEG plug-in, loaded into a\n"
         "replacement host the way a program loads it.\n"
         "\n"
         "Subcommands:\n";
  for (const Subcommand *s : Subcommands()) {
    std::string name = std::string("  ") + s->name;
    if (name.size() < 14) name.resize(14, ' ');
    else name += "  ";
    out << name << s->summary << '\n';
  }
  out << "\nOptions (before or after the subcommand):\n";
  PrintOptionHelp(out, CommonOptionDefinitions());
  out << "Reporting subcommands also take --json.\n"
         "\n"
         "Before any subcommand:\n";
  PrintOptionHelp(out, {kVersionOption});
  out << "\n"
         "Environment:\n"
         "  QKZJPEG_PLUGIN   the plug-in library to load (default: " QKZ_PLUGIN_FILE_NAME " beside\n"
         "                   qkzjpeg, else in ../lib/qkzjpeg/ from qkzjpeg's folder)\n"
         "  QKZDEBUG=1       show the plug-in's debug log on standard error\n"
         "\n"
         "Exit status: 0 on success, 1 when the operation failed, 2 for a usage error.\n";
}

void PrintSubcommandHelp(std::ostream &out, const Subcommand &s) {
  out << "Usage: qkzjpeg " << s.name;
  if (*s.arguments) out << ' ' << s.arguments;
  out << " [OPTIONS]\n\n" << s.summary << '\n';
  if (*s.description) out << '\n' << s.description;
  if (!s.options.empty() || s.reporting) {
    out << "\nOptions:\n";
    std::vector<OptionDefinition> own = s.options;
    if (s.reporting) own.push_back(JsonOptionDefinition());
    PrintOptionHelp(out, own);
  }
  out << "\nHost options:\n";
  PrintOptionHelp(out, CommonOptionDefinitions());
}

// The codec version as the plug-in answers it, through the host as a program
// would ask: the shared method of the importer class. Empty, with the reason in
// *why, when the plug-in cannot tell (the host names a class or method that is
// not registered).
std::string CodecVersion(const CommonOptions &common, std::string *why) {
  try {
    qkzhost::Host host(common.host);
    LoadPlugin(host, PluginPath());
    qkzhost::StringRef version = host.callShared<qkzhost::StringRef>("JPEGImporterQKZ", "GetJPEGVersion as String");
    if (const std::string raised = TakeRaised(host); !raised.empty()) {
      *why = "GetJPEGVersion raised " + raised;
      return "";
    }
    if (version.bytes().empty()) {
      *why = "GetJPEGVersion answered an empty string";
      return "";
    }
    return version.bytes();
  } catch (const std::exception &e) {
    *why = e.what();
    return "";
  }
}

int PrintVersion(const CommonOptions &common) {
  std::string why;
  const std::string codec = CodecVersion(common, &why);
  std::cout << "qkzjpeg " << QKZ_VERSION << '\n';
  if (!codec.empty()) std::cout << "JPEG codec version " << codec << '\n';
  else std::cout << "JPEG codec version unavailable (" << why << ")\n";
  std::cout << "This software is based in part on the work of the Independent JPEG Group.\n";
  return kExitSuccess;
}

// Whatever was printed must have reached standard output: a report cut short
// by a full disk is a failure, not a success.
int Flushed(int status) {
  std::cout.flush();
  if (!std::cout) throw Failure("cannot write to standard output");
  return status;
}

int Run(const std::vector<std::string> &args) {
  std::string where;  // the subcommand, once known, for the error line
  try {
    std::vector<OptionDefinition> leadingDefinitions = CommonOptionDefinitions();
    leadingDefinitions.push_back(kVersionOption);
    std::vector<std::string> rest;
    ParsedArgs leading = ParseArgs(args, leadingDefinitions, true, &rest);
    if (leading.has("version")) return Flushed(PrintVersion(ReadCommonOptions(leading)));
    if (rest.empty()) {
      if (leading.has("help")) {
        PrintMainHelp(std::cout);
        return Flushed(kExitSuccess);
      }
      throw UsageError("no subcommand given (see qkzjpeg --help)");
    }
    const Subcommand *sub = FindSubcommand(rest[0]);
    if (!sub) {
      where = rest[0];
      throw UsageError("unknown subcommand (see qkzjpeg --help)");
    }
    where = sub->name;
    const std::vector<OptionDefinition> definitions = OptionsOf(*sub);
    ParsedArgs parsed = ParseArgs(std::vector<std::string>(rest.begin() + 1, rest.end()), definitions);
    if (leading.has("help") || parsed.has("help")) {
      PrintSubcommandHelp(std::cout, *sub);
      return Flushed(kExitSuccess);
    }
    ParsedArgs all = leading;
    all.merge(parsed, definitions);
    CommonOptions common = ReadCommonOptions(all);
    if (!common.sync) OutputFile::SkipFlushing();
    if (all.positionals.size() < sub->minPositionals)
      throw UsageError(std::string("missing argument (usage: qkzjpeg ") + sub->name + " " + sub->arguments + ")");
    if (all.positionals.size() > sub->maxPositionals)
      throw UsageError("unexpected argument '" + all.positionals[sub->maxPositionals] + "'");
    if (sub->maxPositionals == std::numeric_limits<size_t>::max()) all.positionals = ExpandWildcards(all.positionals);
    Context context{sub->name, common, all, std::cout, std::cerr};
    return Flushed(sub->run(context));
  } catch (const UsageError &e) {
    std::cerr << "qkzjpeg: " << (where.empty() ? "" : where + ": ") << e.what() << '\n';
    return kExitUsage;
  } catch (const std::exception &e) {
    // Failure, and anything the host or the library threw: the operation failed.
    std::cerr << "qkzjpeg: " << (where.empty() ? "" : where + ": ") << e.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace
}  // namespace qkzjpeg

int main(int argc, char **argv) {
  qkzjpeg::sys::SetUpStandardStreams();
  // The plug-in decides itself whether it logs (it reads QKZDEBUG at load); the
  // debugger output is shown only when asked for.
  if (qkzjpeg::EnvironmentSwitchOn("QKZDEBUG")) qkzjpeg::sys::EchoDebugOutput();
  return qkzjpeg::Run(qkzjpeg::sys::Arguments(argc, argv));
}
