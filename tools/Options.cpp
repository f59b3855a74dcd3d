/*
 * Turns a command line into settings the subcommands can use, and finds and loads the plug-in.
 * Words are matched against a table of option definitions and gathered by option name; the common
 * options are then read from that result by the same names, so the table and the reader must agree
 * on spelling. The host version and kind are settled before the picture backend, which is checked
 * against them. Bad input leaves as UsageError and a plug-in that cannot be loaded as Failure,
 * both carrying text ready for the user.
 */
#include "Options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "Json.h"
#include "System.h"

namespace qkzjpeg {

// A switch is stored with an empty string, so asking for the value of a given switch yields "" and
// not the fallback.
std::string ParsedArgs::value(const std::string &name, const std::string &fallback) const {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return fallback;
  return it->second.back();
}

std::vector<std::string> ParsedArgs::all(const std::string &name) const {
  auto it = values.find(name);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

// A repeatable option keeps the earlier values and gains the later ones: {a} merged with {b} gives
// {a, b}. Otherwise the later list replaces the earlier, giving {b}. A name absent from the
// definitions counts as not repeatable. Options that `later` does not mention stay as they were.
void ParsedArgs::merge(const ParsedArgs &later, const std::vector<OptionDefinition> &definitions) {
  for (const auto &[name, list] : later.values) {
    bool repeatable = false;
    for (const auto &s : definitions)
      if (s.name == name) repeatable = s.repeatable;
    auto &mine = values[name];
    if (!repeatable) mine.clear();
    mine.insert(mine.end(), list.begin(), list.end());
  }
  positionals.insert(positionals.end(), later.positionals.begin(), later.positionals.end());
}

ParsedArgs ParseArgs(const std::vector<std::string> &args, const std::vector<OptionDefinition> &definitions,
                     bool stopAtPositional, std::vector<std::string> *rest) {
  ParsedArgs parsed;
  // A switch is kept as "", because has() looks only for the entry. Clearing first makes the last
  // occurrence win: "--host-kind web --host-kind console" leaves just "console".
  const auto keep = [&](const OptionDefinition &definition, const std::string &v) {
    auto &list = parsed.values[definition.name];
    if (!definition.repeatable) list.clear();
    list.push_back(v);
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // A lone "-" is a positional, since it names standard input or output. The size test also
    // guarantees that a[1] exists for the code below.
    const bool isOption = !optionsEnded && a.size() > 1 && a[0] == '-';
    if (!isOption) {
      if (stopAtPositional) {
        // The positional itself goes first into *rest: {"--quiet", "x", "-y"} leaves {"x", "-y"},
        // with "-y" unparsed. A "--" before it has already been consumed.
        if (rest) rest->assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        return parsed;
      }
      parsed.positionals.push_back(a);
      continue;
    }
    // Only the first "--" gets here; a second one is kept as a positional, because optionsEnded
    // already makes isOption false.
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionDefinition *definition = nullptr;
    std::optional<std::string> attached;  // the value written into the same word
    std::string shown;                    // the option as the user wrote it, for messages
    if (a[1] == '-') {
      std::string name = a.substr(2);
      const size_t eq = name.find('=');
      // The split is at the first '=', so "--name=a=b" carries the value "a=b". "--name=" attaches
      // an empty value, which still counts as given and does not take the next word.
      if (eq != std::string::npos) {
        attached = name.substr(eq + 1);
        name.resize(eq);
      }
      shown = "--" + name;
      for (const auto &s : definitions)
        if (s.name == name) definition = &s;
    } else {
      shown = a.substr(0, 2);
      for (const auto &s : definitions)
        if (s.shortName != 0 && s.shortName == a[1]) definition = &s;
      // "-ofile" attaches "file" if 'o' takes a value; an '=' after the letter would be part of
      // the value. A switch followed by more letters, such as "-qh", becomes an unknown option,
      // and the message then quotes the whole word.
      if (definition && a.size() > 2) {
        if (!definition->takesValue()) definition = nullptr;  // no bundling of switches
        else attached = a.substr(2);
      }
      if (!definition && a.size() > 2) shown = a;
    }
    if (!definition) throw UsageError("unknown option '" + shown + "'");
    // Tested before the value is looked for, so a retired spelling gets its own advice even when
    // its value is missing.
    if (!definition->retired.empty()) throw UsageError(shown + ": " + definition->retired);
    if (!definition->takesValue()) {
      // Only the long form, as in "--quiet=1", can reach this; the short form was turned into an
      // unknown option above.
      if (attached) throw UsageError("option '" + shown + "' takes no value");
      keep(*definition, "");
      continue;
    }
    if (attached) {
      keep(*definition, *attached);
    } else {
      // The next word is taken whatever it looks like: "--host-kind --quiet" makes "--quiet" the
      // value. Advancing i keeps that word from being parsed again as an option.
      if (i + 1 >= args.size()) throw UsageError("option '" + shown + "' needs a value (" + definition->valueName + ")");
      keep(*definition, args[++i]);
    }
  }
  // No positional stopped the parsing, so anything the caller's vector held before must not pass
  // for remaining arguments.
  if (rest) rest->clear();
  return parsed;
}

const std::vector<OptionDefinition> &CommonOptionDefinitions() {
  static const std::vector<OptionDefinition> definitions = {
      {"host-version", 0, "V", "the version the host reports (default 2021.03)"},
      {"host-kind", 0, "KIND", "desktop, console or web (default desktop)"},
      {"picture-backend", 0, "B",
       "how the pictures the tool makes are kept, among what the host has: d2d (desktop above 2016.03); win32, "
       "win32-24, win32-16 or gdiplus (with an alpha channel, from 2011.04) on older desktop hosts; libgd on "
       "console and web (default: 32 bits without alpha)"},
      {"quiet", 'q', "", "print nothing but errors: no progress bar, no report of what was written, no warnings"},
      {"no-sync", 0, "", "do not wait for a replaced file's new bytes to reach the disk (batch work)"},
      {"help", 'h', "", "show this help and exit"},
  };
  return definitions;
}

const OptionDefinition &JsonOptionDefinition() {
  static const OptionDefinition definition{"json", 0, "", "print JSON instead of the text report: one object, or an array of them for several files"};
  return definition;
}

void PrintOptionHelp(std::ostream &out, const std::vector<OptionDefinition> &definitions) {
  for (const auto &s : definitions) {
    if (!s.retired.empty()) continue;
    std::string left = "  ";
    // The four spaces are as wide as "-q, ", which keeps the long names aligned.
    left += s.shortName ? std::string("-") + s.shortName + ", " : "    ";
    left += "--" + s.name;
    if (s.takesValue()) left += " " + s.valueName;
    // Help texts start at column 30: "  -q, --quiet" is 13 characters and gets 17 spaces. An entry
    // already that wide gets two spaces instead, so the name and its help never run together.
    if (left.size() < 30) left.resize(30, ' ');
    else left += "  ";
    out << left << s.help << '\n';
  }
}

const char *HostKindName(qkzhost::HostKind kind) {
  switch (kind) {
    case qkzhost::HostKind::Desktop: return "desktop";
    case qkzhost::HostKind::Console: return "console";
    case qkzhost::HostKind::Web: return "web";
  }
  return "?";
}

const char *PictureBackendName(qkzhost::PictureBackend backend) {
  switch (backend) {
    case qkzhost::PictureBackend::D2D: return "d2d";
    case qkzhost::PictureBackend::GdiPlus: return "gdiplus";
    case qkzhost::PictureBackend::Win32: return "win32";
    case qkzhost::PictureBackend::LibGD: return "libgd";
  }
  return "?";
}

std::string FormatVersion(double version) {
  // "2019" becomes "2019.0" and "2021.03" stays. An exponent form or a non-finite value is left
  // alone, since a suffix would spoil it.
  std::string shown = ShortestDecimal(version);
  // A whole version keeps its ".0", as versions are written.
  if (std::isfinite(version) && shown.find_first_of(".e") == std::string::npos) shown += ".0";
  return shown;
}

namespace {

// The choices of --picture-backend: each is a kind of picture a program makes
// (with or without an alpha channel, at a depth), and holds only on the hosts
// that keep such a picture in that representation.
struct PictureBackendChoice {
  const char *name;
  qkzhost::PictureBackend backend;
  bool alpha;
  int depth;
};
// The order here is the order in which error messages list the choices.
const PictureBackendChoice kPictureBackendChoices[] = {
    {"d2d", qkzhost::PictureBackend::D2D, false, 32},       {"win32", qkzhost::PictureBackend::Win32, false, 32},
    {"win32-24", qkzhost::PictureBackend::Win32, false, 24}, {"win32-16", qkzhost::PictureBackend::Win32, false, 16},
    {"gdiplus", qkzhost::PictureBackend::GdiPlus, true, 32}, {"libgd", qkzhost::PictureBackend::LibGD, false, 32},
};

// The first host version with pictures that have an alpha channel.
constexpr double kFirstHostWithAlpha = 2011.04;

// The limit itself is included: version 2011.04 passes the alpha test, and anything lower fails it
// without asking for the backend.
bool HostHas(const qkzhost::HostConfig &host, const PictureBackendChoice &choice) {
  if (choice.alpha && host.version < kFirstHostWithAlpha) return false;
  return qkzhost::PictureBackendFor(host.kind, host.version, choice.alpha) == choice.backend;
}

// Only alpha and depth are returned; the backend serves to decide whether this host offers the
// choice. When the first loop ends without a match, `offered` holds every choice of this host,
// ready for the message.
qkzhost::PictureOptions PictureChoice(const qkzhost::HostConfig &host, const std::string &name) {
  std::vector<std::string> offered;
  for (const PictureBackendChoice &choice : kPictureBackendChoices) {
    if (!HostHas(host, choice)) continue;
    if (name == choice.name) {
      qkzhost::PictureOptions options;
      options.alpha = choice.alpha;
      options.depth = choice.depth;
      return options;
    }
    offered.push_back(choice.name);
  }
  std::string list;
  // Three names read "win32, win32-24 or win32-16". Testing i == 0 first keeps a single name free
  // of a leading " or ".
  for (size_t i = 0; i < offered.size(); ++i)
    list += (i == 0 ? "" : i + 1 == offered.size() ? " or " : ", ") + offered[i];
  // Separates a name that exists but belongs to other hosts from one that exists nowhere; each
  // gets its own message.
  bool known = false;
  for (const PictureBackendChoice &choice : kPictureBackendChoices) known = known || name == choice.name;
  const std::string hostName = std::string(HostKindName(host.kind)) + " host " + FormatVersion(host.version);
  if (known)
    throw UsageError("--picture-backend " + name + ": a " + hostName + " has no such pictures (it has " + list + ")");
  throw UsageError("invalid --picture-backend '" + name + "' (expected " + list + " on a " + hostName + ")");
}

}  // namespace

CommonOptions ReadCommonOptions(const ParsedArgs &args) {
  CommonOptions c;
  c.quiet = args.has("quiet");
  c.sync = !args.has("no-sync");
  c.json = args.has("json");
  c.help = args.has("help");
  if (args.has("host-version")) {
    const std::string v = args.value("host-version");
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // reject a good version.
    errno = 0;
    char *end = nullptr;
    const double d = v.empty() ? 0 : std::strtod(v.c_str(), &end);
    // Versions are plain decimal numbers; strtod alone would also take "inf",
    // "nan" and hexadecimal forms.
    bool plain = !v.empty();
    for (char ch : v)
      if (!std::isdigit(static_cast<unsigned char>(ch)) && ch != '.') plain = false;
    // The character test lets "1.2.3" and "." through; the end pointer catches both, as strtod
    // stops at the second dot or converts nothing. An empty value leaves `end` null.
    if (!plain || end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(d))
      throw UsageError("invalid --host-version '" + v + "' (expected a number such as 2021.03)");
    c.host.version = d;
  }
  if (args.has("host-kind")) {
    const std::string k = args.value("host-kind");
    if (k == "desktop") c.host.kind = qkzhost::HostKind::Desktop;
    else if (k == "console") c.host.kind = qkzhost::HostKind::Console;
    else if (k == "web") c.host.kind = qkzhost::HostKind::Web;
    else throw UsageError("invalid --host-kind '" + k + "' (expected desktop, console or web)");
  }
  // Must follow both host options, whatever their order on the command line, because the choice is
  // judged against the finished c.host.
  if (args.has("picture-backend")) c.pictures = PictureChoice(c.host, args.value("picture-backend"));
  return c;
}

bool EnvironmentSwitchOn(const char *name) {
  std::string lower = sys::EnvironmentVariable(name);
  for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower == "1" || lower == "true" || lower == "yes";
}

namespace {
// Through the tool's system layer, which hands Windows the name in UTF-16.
bool FileExists(const std::string &path) { return !path.empty() && sys::KindOf(path) == sys::FileKind::kRegular; }
}  // namespace

std::string PluginPath() {
  // Returned without checking that the file exists, so a wrong setting shows up when loading
  // instead of silently selecting another library.
  if (std::string env = sys::EnvironmentVariable("QKZJPEG_PLUGIN"); !env.empty()) return env;
  // Found from where the tool itself is, so that a build folder, an unpacked
  // archive and an installed tree all work wherever they were moved to: the
  // library beside the program (as the build lays them out), else where an
  // installation puts it (bin/ and lib/qkzjpeg/ under one prefix).
  const std::string fileName = QKZ_PLUGIN_FILE_NAME;
  const std::string dir = sys::ExecutableDirectory();
  if (dir.empty()) return fileName;
  const std::string beside = dir + "/" + fileName;
  if (FileExists(beside)) return beside;
  const std::string installed = dir + "/../lib/qkzjpeg/" + fileName;
  if (FileExists(installed)) return installed;
  return beside;
}

void LoadPlugin(qkzhost::Host &host, const std::string &path) {
  if (!host.loadPlugin(path)) {
    std::string reason = host.lastLoadError();
    // The loader's text may run over several lines; the report is one line.
    for (char &ch : reason)
      if (ch == '\n' || ch == '\r') ch = ' ';
    // The host's reason usually names the file already.
    if (reason.find(path) != std::string::npos) throw Failure("cannot load the plug-in: " + reason);
    throw Failure("cannot load the plug-in " + path + (reason.empty() ? "" : ": " + reason));
  }
}

// A class without a message is reported by its name alone, with no trailing colon.
std::string TakeRaised(qkzhost::Host &host) {
  auto raised = host.takeException();
  if (!raised) return "";
  return raised->className + (raised->message.empty() ? "" : ": " + raised->message);
}

}  // namespace qkzjpeg
