// qkzjpeg api: everything the plug-in registered with the host, read from the
// definition records the host keeps, as a program's author sees it: names,
// declarations, types, flags, how each property is reached, data sizes.
//
// The records are the plug-in's own memory, read after registration (so flags,
// versions and data sizes are the values the plug-in handed over, and
// forSystemUse holds what the host stored). A list whose count is not zero but
// whose pointer is missing is reported as missing rather than read.
#include <cstdio>
#include <ostream>
#include <string>

#include "ApiReference.h"
#include "Json.h"
#include "Options.h"
#include "Subcommand.h"

namespace qkzjpeg {
namespace {

// Turns a null pointer into an empty string, since building a std::string from null is undefined.
// An absent text and an empty one therefore look the same in both reports.
std::string Str(const char *s) { return s ? s : ""; }

// The longest result is "0x" plus 16 digits and the terminator, 19 characters, so 24 is enough.
// The cast makes the argument match %llx whichever integer type uint64_t is on the platform.
std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// How one side of a property is reached: not at all, through the host's standard accessor, or
// through a function of the plug-in's own.
enum class Accessor { None, Automatic, Function };

// Tells the cases apart by address alone: null is None, the same pointer as the standard accessor
// passed in is Automatic, and any other pointer is Function. The caller has to pass the standard
// accessor of the matching side, getter with getter and setter with setter.
Accessor AccessorOf(void *fn, void *standard) {
  if (!fn) return Accessor::None;
  return fn == standard ? Accessor::Automatic : Accessor::Function;
}

const char *AccessorName(Accessor a) {
  switch (a) {
    case Accessor::None: return "none";
    case Accessor::Automatic: return "automatic";
    case Accessor::Function: return "function";
  }
  // Reached only by a value outside the three enumerators. Without a default label in the switch,
  // a compiler can still warn when a new enumerator has no name here.
  return "?";
}

// Strips spaces and tabs only, so " a b " gives b = 1, e = 3 and the three characters "a b". Text
// that is empty or all blank returns early, because substr with a start of npos would throw.
std::string Trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// A null list with a count of zero is simply empty and gives false. Loops that index a record's
// list rely on this test, or the same one written out, having come first.
template <class T>
bool Missing(const T *list, uint64_t count) {
  return count != 0 && list == nullptr;
}

// Where the host put the class's instance data; a record the host does not
// know as its own shows what it holds in forSystemUse.
uint64_t DataOffset(const REALclassDefinition &c, const qkzhost::Host &host) {
  // A lookup by name can find a different record that carries the same name, so the addresses are
  // compared before the host's offset is used. A record without a name skips the lookup and falls
  // back to forSystemUse.
  const qkzhost::ClassInfo *info = c.name ? host.findClass(c.name) : nullptr;
  return info && info->record == &c ? info->dataOffset : c.forSystemUse;
}

// ---------------------------------------------------------------------------
// Text report.

class TextReport {
 public:
  explicit TextReport(std::ostream &out) : out_(out) {}

  // Appends to the caller's text and starts with a comma, so the text should already hold
  // something, or the caller must cut the first two characters as declared does. Attributes a with
  // value 1 and b without a value add ", attributes a=1; b".
  void attributes(const REALattribute *list, uint64_t count, std::string *into) {
    if (count == 0) return;
    // The count is not zero here, so a null list means that announced attributes are absent. The
    // text says so and the list is never indexed.
    if (!list) {
      *into += ", attributes missing";
      return;
    }
    *into += ", attributes ";
    for (uint64_t i = 0; i < count; ++i) {
      if (i) *into += "; ";
      *into += Str(list[i].name);
      if (list[i].value && *list[i].value) *into += "=" + Str(list[i].value);
    }
  }

  // ", entries a; b" for a list of names; ", entries missing" for one that is
  // announced but absent.
  void strings(const char *what, const char *const *list, uint64_t count, std::string *into) {
    if (count == 0) return;
    *into += std::string(", ") + what + (list ? " " : " missing");
    // The word "missing" has already been appended above, so leaving here completes the entry for
    // a null list.
    if (!list) return;
    for (uint64_t i = 0; i < count; ++i) *into += (i ? "; " : "") + Str(list[i]);
  }

  void missing(const char *indent, const char *what, uint64_t count) {
    out_ << indent << "(" << count << " " << what << " announced, list missing)\n";
  }

  // Builds the bracketed detail first and writes the line last, because strings and attributes
  // append to a string and not to the stream. The detail opens with the flags, so each later part
  // can begin with a comma.
  void property(const char *indent, const char *kind, const REALproperty &p) {
    const Accessor g = AccessorOf(p.getter, REALstandardGetter);
    const Accessor s = AccessorOf(p.setter, REALstandardSetter);
    std::string detail = "flags " + Hex(p.flags) + ", ";
    // An automatic getter whose setter is automatic or absent reads "automatic"; the absent setter
    // shows up later as ", read-only". A getter function gives "getter function" or "getter and
    // setter functions". Remaining mixtures name both sides, so a standard getter with a setter
    // function reads "getter automatic, setter function".
    if (g == Accessor::Automatic && s != Accessor::Function) detail += "automatic";
    else if (g == Accessor::Function && s != Accessor::Automatic)
      detail += s == Accessor::None ? "getter function" : "getter and setter functions";
    else detail += std::string("getter ") + AccessorName(g) + ", setter " + AccessorName(s);
    detail += ", param " + std::to_string(p.param);
    if (s == Accessor::None) detail += ", read-only";
    // A null or empty group or editor is left out of the text, while the JSON report writes it as
    // an empty string.
    if (p.group && *p.group) detail += ", group " + Str(p.group);
    if (p.editor && *p.editor) detail += ", editor " + Str(p.editor);
    strings("entries", p.enumEntries, p.enumCount, &detail);
    attributes(p.attributes, p.attributeCount, &detail);
    out_ << indent << kind << ' ' << Str(p.name) << " as " << Str(p.type) << "  (" << detail << ")\n";
  }

  // The kind serves both as the word in front of each property and as the noun in the missing-list
  // line, which is how one method covers instance and shared properties.
  void properties(const char *indent, const char *kind, const REALproperty *list, uint64_t count) {
    if (Missing(list, count)) return missing(indent, kind, count);
    for (uint64_t i = 0; i < count; ++i) property(indent, kind, list[i]);
  }

  // Takes a contiguous array. A single record can be passed as its address with a count of 1,
  // which is how RunApi prints global methods.
  void methods(const char *indent, const char *kind, const REALmethodDefinition *list, uint64_t count) {
    if (Missing(list, count)) return missing(indent, kind, count);
    for (uint64_t i = 0; i < count; ++i) {
      const REALmethodDefinition &m = list[i];
      std::string detail = "flags " + Hex(m.mFlags);
      // A null function pointer is reported and the method is still listed, so a declaration
      // without an implementation stays visible. A setter function is what makes a method
      // "assignable".
      if (!m.function) detail += ", no function";
      if (m.setterFunction) detail += ", assignable";
      attributes(m.attributes, m.attributeCount, &detail);
      out_ << indent << kind << ' ' << Str(m.declaration) << "  (" << detail << ")\n";
    }
  }

  // A member that is its declaration, with its attributes when it has some.
  void declared(const char *indent, const char *kind, const char *declaration, const REALattribute *list,
                uint64_t count) {
    std::string detail;
    attributes(list, count, &detail);
    out_ << indent << kind << ' ' << Str(declaration);
    // The detail began empty, so what attributes added starts with ", ". Dropping those two
    // characters turns ", attributes a=1" into "attributes a=1". A missing attribute list passes
    // through here too, as "(attributes missing)".
    if (!detail.empty()) out_ << "  (" << detail.substr(2) << ")";
    out_ << '\n';
  }

  // Prints each declaration whole; the JSON report is the one that splits it into name and value.
  void constants(const char *indent, const REALconstant *list, uint64_t count) {
    if (Missing(list, count)) return missing(indent, "constants", count);
    for (uint64_t i = 0; i < count; ++i)
      declared(indent, "constant", list[i].declaration, list[i].attributes, list[i].attributeCount);
  }

  void delegates(const char *indent, const REALdelegate *list, uint64_t count) {
    if (Missing(list, count)) return missing(indent, "delegates", count);
    for (uint64_t i = 0; i < count; ++i) {
      std::string detail = "flags " + Hex(list[i].flags);
      attributes(list[i].attributes, list[i].attributeCount, &detail);
      out_ << indent << "delegate " << Str(list[i].declaration) << "  (" << detail << ")\n";
    }
  }

  void enums(const char *indent, const REALenum *list, uint64_t count) {
    if (Missing(list, count)) return missing(indent, "enums", count);
    for (uint64_t i = 0; i < count; ++i) {
      const REALenum &e = list[i];
      std::string detail = "flags " + Hex(e.mFlags);
      strings("entries", e.entries, e.entryCount, &detail);
      attributes(e.attributes, e.attributeCount, &detail);
      out_ << indent << "enum " << Str(e.name);
      // The type is streamed without Str, which is fine only because the test before it has ruled
      // out null. Streaming a null character pointer is undefined.
      if (e.type && *e.type) out_ << " as " << e.type;
      out_ << "  (" << detail << ")\n";
    }
  }

  // Prints a class or a class extension, with the kind telling the reader which. The host is
  // needed only to work out the data offset; everything else comes from the record itself.
  void classDefinition(const char *kind, const REALclassDefinition &c, const qkzhost::Host &host) {
    out_ << '\n' << kind << ' ' << Str(c.name);
    if (c.superName && *c.superName) out_ << " inherits " << c.superName;
    out_ << '\n';
    // These four values are always present, so the detail is never empty and the optional parts
    // below can each start with a comma.
    std::string detail = "data size " + std::to_string(c.dataSize) + ", data offset " +
                         std::to_string(DataOffset(c, host)) + ", flags " + Hex(c.mFlags) + ", version " +
                         std::to_string(c.version);
    if (c.constructor) detail += ", constructor";
    if (c.destructor) detail += ", destructor";
    if (c.interfaces && *c.interfaces) detail += ", interfaces " + Str(c.interfaces);
    attributes(c.attributes, c.attributeCount, &detail);
    out_ << "  " << detail << '\n';
    properties("  ", "property", c.properties, c.propertyCount);
    methods("  ", "method", c.methods, c.methodCount);
    // Events and event instances have no list method of their own, so the check for a missing list
    // is made here before either loop reads an element.
    if (Missing(c.events, c.eventCount)) {
      missing("  ", "events", c.eventCount);
    } else {
      for (uint64_t i = 0; i < c.eventCount; ++i)
        declared("  ", "event", c.events[i].declaration, c.events[i].attributes, c.events[i].attributeCount);
    }
    if (Missing(c.eventInstances, c.eventInstanceCount)) missing("  ", "event instances", c.eventInstanceCount);
    else
      for (uint64_t i = 0; i < c.eventInstanceCount; ++i)
        out_ << "  handles event " << Str(c.eventInstances[i].name) << '\n';
    constants("  ", c.constants, c.constantCount);
    properties("  ", "shared property", c.sharedProperties, c.sharedPropertyCount);
    methods("  ", "shared method", c.sharedMethods, c.sharedMethodCount);
    delegates("  ", c.delegates, c.delegateCount);
    enums("  ", c.enums, c.enumCount);
  }

  // Modules share the member methods with classes but have no data size, offset or events in their
  // report. Structures are the one kind of member written out here.
  void module(const REALmoduleDefinition &m) {
    out_ << "\nmodule " << Str(m.name) << '\n';
    std::string detail = "flags " + Hex(m.mFlags) + ", version " + std::to_string(m.version);
    attributes(m.attributes, m.attributeCount, &detail);
    out_ << "  " << detail << '\n';
    methods("  ", "method", m.methods, m.methodCount);
    properties("  ", "property", m.properties, m.propertyCount);
    constants("  ", m.constants, m.constantCount);
    if (Missing(m.structures, m.structureCount)) {
      missing("  ", "structures", m.structureCount);
    } else {
      for (uint64_t i = 0; i < m.structureCount; ++i) {
        const REALstructure &s = m.structures[i];
        // Starts with the flags for the same reason as the other details: fields and attributes
        // append text that begins with a comma.
        std::string shape = "flags " + Hex(s.mFlags);
        strings("fields", s.fields, s.fieldCount, &shape);
        attributes(s.attributes, s.attributeCount, &shape);
        out_ << "  structure " << Str(s.name) << "  (" << shape << ")\n";
      }
    }
    enums("  ", m.enums, m.enumCount);
    delegates("  ", m.delegates, m.delegateCount);
  }

 private:
  // Held by reference, so the stream must outlive the report.
  std::ostream &out_;
};

// ---------------------------------------------------------------------------
// JSON report: the same content, one object.

class JsonReport {
 public:
  // Keeps a reference to the writer and shares its position in the document. The methods that take
  // a key write into the object open at that moment, while method, classDefinition and module each
  // write a whole object and so belong inside an open array.
  explicit JsonReport(JsonWriter &j) : j_(j) {}

  // Opens an array for a list, or writes null for a missing one; false when
  // there is nothing more to write.
  template <class T>
  bool open(const char *key, const T *list, uint64_t count) {
    // The key comes before the test, so a missing list still appears, as null, while an empty one
    // becomes []. A true result obliges the caller to call endArray, even when the count is zero;
    // after false it must not.
    j_.key(key);
    if (Missing(list, count)) {
      j_.null();
      return false;
    }
    j_.beginArray();
    return true;
  }

  // Must be called between beginObject and endObject of the member the attributes belong to, since
  // it adds an "attributes" key there. Unlike the text report, it writes the key even when there
  // are none.
  void attributes(const REALattribute *list, uint64_t count) {
    if (!open("attributes", list, count)) return;
    for (uint64_t i = 0; i < count; ++i)
      j_.beginObject().member("name", Str(list[i].name)).member("value", Str(list[i].value)).endObject();
    j_.endArray();
  }

  void strings(const char *key, const char *const *list, uint64_t count) {
    if (!open(key, list, count)) return;
    for (uint64_t i = 0; i < count; ++i) j_.value(Str(list[i]));
    j_.endArray();
  }

  void properties(const char *key, const REALproperty *list, uint64_t count) {
    if (!open(key, list, count)) return;
    for (uint64_t i = 0; i < count; ++i) {
      const REALproperty &p = list[i];
      const Accessor g = AccessorOf(p.getter, REALstandardGetter);
      const Accessor s = AccessorOf(p.setter, REALstandardSetter);
      // The object stays open after this chain so that the entries and attributes can be added as
      // nested arrays. "automatic" is taken from the getter alone; a setter function shows in
      // "setter".
      j_.beginObject()
          .member("name", Str(p.name))
          .member("type", Str(p.type))
          .member("flags", p.flags)
          .member("getter", AccessorName(g))
          .member("setter", AccessorName(s))
          .member("automatic", g == Accessor::Automatic)
          .member("readOnly", s == Accessor::None)
          .member("param", p.param)
          .member("group", Str(p.group))
          .member("editor", Str(p.editor));
      strings("enumEntries", p.enumEntries, p.enumCount);
      attributes(p.attributes, p.attributeCount);
      j_.endObject();
    }
    j_.endArray();
  }

  // Separate from methods because RunApi reaches global methods one pointer at a time and calls
  // this for each.
  void method(const REALmethodDefinition &m) {
    j_.beginObject()
        .member("declaration", Str(m.declaration))
        .member("flags", m.mFlags)
        .member("hasFunction", m.function != nullptr)
        .member("assignable", m.setterFunction != nullptr);
    attributes(m.attributes, m.attributeCount);
    j_.endObject();
  }

  void methods(const char *key, const REALmethodDefinition *list, uint64_t count) {
    if (!open(key, list, count)) return;
    for (uint64_t i = 0; i < count; ++i) method(list[i]);
    j_.endArray();
  }

  void constants(const REALconstant *list, uint64_t count) {
    if (!open("constants", list, count)) return;
    for (uint64_t i = 0; i < count; ++i) {
      const std::string d = Str(list[i].declaration);
      // The first equals sign divides the declaration, so "kMax = 5" gives "kMax" and "5", and
      // later signs stay in the value. Without one, substr(0, npos) makes the whole text the name.
      // The value needs its own test, because npos + 1 wraps to 0 and would repeat the whole
      // declaration.
      const size_t eq = d.find('=');
      j_.beginObject()
          .member("declaration", d)
          .member("name", Trim(d.substr(0, eq)))
          .member("value", eq == std::string::npos ? std::string() : Trim(d.substr(eq + 1)));
      attributes(list[i].attributes, list[i].attributeCount);
      j_.endObject();
    }
    j_.endArray();
  }

  void delegates(const REALdelegate *list, uint64_t count) {
    if (!open("delegates", list, count)) return;
    for (uint64_t i = 0; i < count; ++i) {
      j_.beginObject().member("declaration", Str(list[i].declaration)).member("flags", list[i].flags);
      attributes(list[i].attributes, list[i].attributeCount);
      j_.endObject();
    }
    j_.endArray();
  }

  void enums(const REALenum *list, uint64_t count) {
    if (!open("enums", list, count)) return;
    for (uint64_t i = 0; i < count; ++i) {
      const REALenum &e = list[i];
      // A missing type is written as an empty string, where the text report leaves out the "as"
      // part.
      j_.beginObject().member("name", Str(e.name)).member("type", Str(e.type)).member("flags", e.mFlags);
      strings("entries", e.entries, e.entryCount);
      attributes(e.attributes, e.attributeCount);
      j_.endObject();
    }
    j_.endArray();
  }

  // The scalar members go out in one chain, then each list adds its own key to the same object,
  // which is closed only at the end. Adding a list after that endObject would put it outside the
  // class.
  void classDefinition(const REALclassDefinition &c, const qkzhost::Host &host) {
    j_.beginObject()
        .member("name", Str(c.name))
        .member("superName", Str(c.superName))
        .member("version", c.version)
        .member("dataSize", c.dataSize)
        .member("dataOffset", DataOffset(c, host))
        .member("flags", c.mFlags)
        .member("constructor", c.constructor != nullptr)
        .member("destructor", c.destructor != nullptr)
        .member("interfaces", Str(c.interfaces));
    attributes(c.attributes, c.attributeCount);
    properties("properties", c.properties, c.propertyCount);
    methods("methods", c.methods, c.methodCount);
    // open returns false once it has written null, so endArray stays inside the branch to keep the
    // brackets balanced.
    if (open("events", c.events, c.eventCount)) {
      for (uint64_t i = 0; i < c.eventCount; ++i) {
        j_.beginObject().member("declaration", Str(c.events[i].declaration));
        attributes(c.events[i].attributes, c.events[i].attributeCount);
        j_.endObject();
      }
      j_.endArray();
    }
    if (open("eventInstances", c.eventInstances, c.eventInstanceCount)) {
      for (uint64_t i = 0; i < c.eventInstanceCount; ++i)
        j_.beginObject()
            .member("name", Str(c.eventInstances[i].name))
            .member("hasFunction", c.eventInstances[i].function != nullptr)
            .endObject();
      j_.endArray();
    }
    constants(c.constants, c.constantCount);
    properties("sharedProperties", c.sharedProperties, c.sharedPropertyCount);
    methods("sharedMethods", c.sharedMethods, c.sharedMethodCount);
    delegates(c.delegates, c.delegateCount);
    enums(c.enums, c.enumCount);
    j_.endObject();
  }

  // Follows the same pattern as classDefinition: one object, with scalars first and the lists
  // nested before it is closed.
  void module(const REALmoduleDefinition &m) {
    j_.beginObject().member("name", Str(m.name)).member("version", m.version).member("flags", m.mFlags);
    attributes(m.attributes, m.attributeCount);
    methods("methods", m.methods, m.methodCount);
    properties("properties", m.properties, m.propertyCount);
    constants(m.constants, m.constantCount);
    if (open("structures", m.structures, m.structureCount)) {
      for (uint64_t i = 0; i < m.structureCount; ++i) {
        const REALstructure &s = m.structures[i];
        j_.beginObject().member("name", Str(s.name)).member("flags", s.mFlags);
        strings("fields", s.fields, s.fieldCount);
        attributes(s.attributes, s.attributeCount);
        j_.endObject();
      }
      j_.endArray();
    }
    enums(m.enums, m.enumCount);
    delegates(m.delegates, m.delegateCount);
    j_.endObject();
  }

 private:
  JsonWriter &j_;
};

// Counts the entries that are not null. The loops that print records skip null ones, so the totals
// in the heading agree with what is listed below it.
template <class T>
size_t Present(const std::vector<const T *> &list) {
  size_t n = 0;
  for (const T *p : list) n += p != nullptr;
  return n;
}

// Only exactly 1 takes the singular, so zero reads "0 classes".
std::string Count(size_t n, const char *one, const char *many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// The members of the registration at each of the reference's host versions,
// each read from a host of its own of the kind the options chose.
std::vector<VersionedMembers> MembersAtReferenceVersions(const Context &ctx, const std::string &path) {
  std::vector<VersionedMembers> versions;
  for (double version : ReferenceHostVersions()) {
    // A copy, so that changing the version leaves the options in the context alone while the other
    // host settings carry over to each run.
    qkzhost::HostConfig config = ctx.common.host;
    config.version = version;
    // Made inside the loop so that each version registers into a fresh host. Its members are
    // collected before the iteration ends and the host is destroyed.
    qkzhost::Host host(config);
    LoadPlugin(host, path);
    versions.push_back({version, CollectMembers(host.registration())});
  }
  return versions;
}

// The tables of docs/reference, page by page (or the one page asked for).
// Every registered member must have its line in the description table: one
// without fails the command, naming it.
int RunMarkdown(Context &ctx, const std::string &path) {
  // An empty name selects every page; otherwise only the page whose file name matches exactly is
  // printed.
  const std::string only = ctx.args.value("page");
  const std::vector<VersionedMembers> versions = MembersAtReferenceVersions(ctx, path);
  std::vector<std::string> undescribed;
  bool found = false;
  for (const ReferencePage &page : ReferencePages()) {
    if (!only.empty() && only != page.file) continue;
    found = true;
    // The marker naming the page is written only when several pages may follow one another; with
    // one page asked for, the output is just its block.
    if (only.empty()) ctx.out << "<!-- docs/reference/" << page.file << " -->\n";
    ctx.out << GeneratedBlock(page, versions, &undescribed);
  }
  // Known only after the loop. No page matched, so nothing has been printed by then.
  if (!found) throw UsageError("no reference page " + only);
  // The tables are already written at this point, so a failing run still gives its full output and
  // then names each undescribed member on the error stream. With a single page chosen, only that
  // page's block has added to the list.
  for (const std::string &member : undescribed) ctx.err << "qkzjpeg: api: no description for " << member << '\n';
  return undescribed.empty() ? kExitSuccess : kExitFailure;
}

// Adds a "reference" key, so the caller must have an object open. It describes the registration of
// the one host passed in, not the range of versions the markdown tables cover.
void WriteReferenceJson(JsonWriter &j, const qkzhost::Registration &r) {
  j.key("reference").beginArray();
  for (const ApiMember &m : CollectMembers(r)) {
    // A member without a description gets null for both meaning and default and does not fail the
    // command. That keeps it distinct from a described member whose default is an empty text.
    const MemberDescription *d = FindDescription(m.owner, m.kind, m.key);
    j.beginObject()
        .member("owner", m.owner)
        .member("kind", m.kind)
        .member("name", m.name)
        .member("declaration", m.declaration);
    j.key("description");
    if (d) j.value(std::string(d->meaning));
    else j.null();
    j.key("default");
    if (d) j.value(std::string(d->byDefault));
    else j.null();
    j.endObject();
  }
  j.endArray();
}

int RunApi(Context &ctx) {
  // Tested before a host is created, because the markdown path makes one host per reference
  // version itself. That path does not look at the JSON option.
  if (ctx.args.has("markdown")) return RunMarkdown(ctx, PluginPath());
  // Reached only without --markdown, so a stray --page is refused instead of being silently
  // ignored.
  if (ctx.args.has("page")) throw UsageError("--page goes with --markdown");
  qkzhost::Host host(ctx.common.host);
  const std::string path = PluginPath();
  // Loading must come before the registration is read, as it fills the records. The host stays
  // alive to the end of the function because both reports read from it.
  LoadPlugin(host, path);
  const qkzhost::Registration &r = host.registration();
  const qkzhost::HostConfig &config = host.config();

  if (ctx.common.json) {
    JsonWriter j(ctx.out);
    JsonReport report(j);
    j.beginObject();
    j.key("host")
        .beginObject()
        .member("version", config.version)
        .member("kind", HostKindName(config.kind))
        .member("pictureBackend", PictureBackendName(host.newPictureBackend()))
        .member("inRuntime", config.inRuntime)
        .endObject();
    j.member("plugin", path);
    j.member("pluginVersionLevel", r.pluginVersionLevel);
    j.key("classes").beginArray();
    // Null entries are skipped here and in the loops below, so the arrays hold objects only.
    for (const REALclassDefinition *c : r.classes)
      if (c) report.classDefinition(*c, host);
    j.endArray();
    j.key("extensions").beginArray();
    for (const REALclassDefinition *c : r.extensions)
      if (c) report.classDefinition(*c, host);
    j.endArray();
    j.key("globalMethods").beginArray();
    for (const REALmethodDefinition *m : r.methods)
      if (m) report.method(*m);
    j.endArray();
    j.key("modules").beginArray();
    for (const REALmoduleDefinition *m : r.modules)
      if (m) report.module(*m);
    j.endArray();
    WriteReferenceJson(j, r);
    j.endObject();
    // Called after the outermost object is closed, as the last step on the writer.
    j.finish();
    return kExitSuccess;
  }

  std::ostream &out = ctx.out;
  out << "plug-in " << path << '\n';
  out << "host " << FormatVersion(config.version) << ", " << HostKindName(config.kind) << ", new pictures "
      << PictureBackendName(host.newPictureBackend()) << "; plug-in interface level " << r.pluginVersionLevel << '\n';
  out << "registered: " << Count(Present(r.classes), "class", "classes") << ", "
      << Count(Present(r.extensions), "class extension", "class extensions") << ", "
      << Count(Present(r.methods), "global method", "global methods") << ", "
      << Count(Present(r.modules), "module", "modules") << '\n';
  TextReport report(out);
  for (const REALclassDefinition *c : r.classes)
    if (c) report.classDefinition("class", *c, host);
  for (const REALclassDefinition *c : r.extensions)
    if (c) report.classDefinition("class extension", *c, host);
  // One blank line sets off the whole group of global methods, and it is left out when there are
  // none. Classes and modules write their own blank line before each record.
  if (Present(r.methods)) {
    out << '\n';
    // The registration holds separate pointers, while methods expects an array, so each record is
    // passed as an array of one with no indent.
    for (const REALmethodDefinition *m : r.methods)
      if (m) report.methods("", "global method", m, 1);
  }
  for (const REALmoduleDefinition *m : r.modules)
    if (m) report.module(*m);
  return kExitSuccess;
}

// The lambda runs at once and its result initialises this object, so the subcommand is registered
// during static initialisation, before main. RunApi is only stored here, not called.
const Registrar registrar([] {
  Subcommand s;
  s.name = "api";
  s.order = 10;
  s.summary = "everything the plug-in registered with the host, as a program's author sees it";
  s.description =
      "Lists the classes with their properties (type, flags, automatic or not, param, read-only),\n"
      "methods, events, constants, shared properties and shared methods, data size and data offset;\n"
      "the class extensions; the global methods; and the modules with their members. Which shape the\n"
      "registration takes depends on the host version (--host-version). --json adds \"reference\":\n"
      "every member with its one-line meaning and default.\n"
      "\n"
      "--markdown prints the member tables of docs/reference instead, read from the registration\n"
      "on each host version the reference is written for, with meanings and defaults; it fails\n"
      "when a registered member has no description.\n";
  // The names must match the strings that RunApi and RunMarkdown look up in the arguments.
  // Renaming an option here alone would leave those lookups without their option.
  s.options = {{"markdown", 0, "", "the reference tables of docs/reference, across host versions"},
               {"page", 0, "FILE", "with --markdown: only the table of that page (JPEGImporterQKZ.md, ...)"}};
  s.reporting = true;
  s.run = RunApi;
  return s;
}());

}  // namespace
}  // namespace qkzjpeg
