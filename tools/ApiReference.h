// The reference of what the plug-in registers, for program authors: every
// member the host shows, with a one-line meaning and its default from the one
// description table (ApiDescriptions.cpp), and on which host versions it is
// registered. `qkzjpeg api --markdown` prints it; the pages in docs/reference
// carry it, and the docs test compares both and checks that nothing
// registered goes undescribed.
//
// The table lives with the tool, never in the plug-in: the plug-in registers
// names and declarations, and what they mean is documentation.
#ifndef QKZJPEG_TOOLS_API_REFERENCE_H
#define QKZJPEG_TOOLS_API_REFERENCE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "qkzhost/Host.h"

namespace qkzjpeg {

// Kinds of member, as the pages name them.
extern const char kKindProperty[];
extern const char kKindMethod[];
extern const char kKindEvent[];
extern const char kKindConstant[];
extern const char kKindSharedProperty[];
extern const char kKindSharedMethod[];

// Owners that are not classes: the class extension's methods belong to
// "FolderItem" (also where the module carries them as extension methods),
// the global methods to "global" (also inside the module), and what only the
// module has to the module's own name.
extern const char kOwnerFolderItem[];
extern const char kOwnerGlobal[];
extern const char kOwnerModule[];

struct MemberDescription {
  const char *owner;
  const char *kind;
  const char *key;      // the name of a property or constant; the authored declaration of a method or event
  const char *meaning;  // one line
  const char *byDefault;  // the default, or "" where there is none (a method, an event)
};

// The description table, and the entry for one member (none when missing).
const std::vector<MemberDescription> &MemberDescriptions();
const MemberDescription *FindDescription(const std::string &owner, const std::string &kind, const std::string &key);

// One member as one registration shows it.
struct ApiMember {
  std::string owner;
  std::string kind;
  std::string key;          // as in MemberDescription
  std::string name;         // the identifier a program writes
  std::string declaration;  // as the host shows it (a property: "Name As Type")
  uint32_t flags = 0;
  bool readOnly = false;
  bool hidden = false;
  bool assignable = false;
};

// Every member of one registration, in registration order.
std::vector<ApiMember> CollectMembers(const qkzhost::Registration &registration);

// The members of the registrations at several host versions.
struct VersionedMembers {
  double version = 0;
  std::vector<ApiMember> members;
};

// The host versions the reference is written for.
const std::vector<double> &ReferenceHostVersions();

// The owners each page of docs/reference documents, in page order.
struct ReferencePage {
  const char *file;  // in docs/reference
  std::vector<std::string> owners;
};
const std::vector<ReferencePage> &ReferencePages();

// The Markdown table of one owner's members across the versions: kind,
// declaration (as the newest version shows it, and any other form), meaning,
// default, the versions it is registered at and console-safe at. Members
// without a description are listed in *undescribed (and shown as such).
void WriteOwnerMarkdown(std::ostream &out, const std::string &owner, const std::vector<VersionedMembers> &versions,
                        std::vector<std::string> *undescribed);

// What a page carries between its generated-block marks: the tables of its
// owners.
std::string GeneratedBlock(const ReferencePage &page, const std::vector<VersionedMembers> &versions,
                           std::vector<std::string> *undescribed);

// The marks around the generated block in a page.
extern const char kGeneratedBegin[];
extern const char kGeneratedEnd[];

std::string FormatHostVersion(double version);

}  // namespace qkzjpeg

#endif
