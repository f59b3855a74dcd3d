// The pages for program authors against the registration. The registration
// is read from the real plug-in on each host version the reference is written
// for; a page whose member table is not what `qkzjpeg api --markdown` prints,
// a registered member without a description, or a page that documents a
// member not registered on the versions it claims (or leaves one out) fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ApiReference.h"
#include "PluginHostTest.h"
#include "TestFiles.h"

namespace {

using qkzjpeg::ApiMember;
using qkzjpeg::VersionedMembers;

std::string Read(const std::string &path) { return testfiles::Slurp(path); }
std::string Docs(const std::string &name) { return std::string(QKZ_SOURCE_DIR) + "/docs/" + name; }

// The trailing underscore keeps this fixture's suite apart from the plain TEST suite Docs below,
// since GoogleTest refuses TEST and TEST_F in one suite.
class Docs_ : public PluginHostTest {
 protected:
  void SetUp() override {
    for (double version : qkzjpeg::ReferenceHostVersions()) {
      qkzhost::HostConfig config;
      config.version = version;
      StartHost(config);
      // A fatal assertion inside StartHost leaves only StartHost, so it has to be asked for here
      // before the host's registration is read.
      if (HasFatalFailure()) return;
      versions.push_back({version, qkzjpeg::CollectMembers(host->registration())});
    }
    EndHost();
  }
  // One entry per reference version, filled anew for each test; the test bodies work on these
  // collected members after the host has ended.
  std::vector<VersionedMembers> versions;
};

// The versions a "hosts:" claim names, among the reference's versions.
std::set<double> Claimed(const std::string &claim, const std::vector<VersionedMembers> &versions, bool *understood) {
  // Starts from bounds that admit every version and lets the claim narrow them. An unreadable
  // claim therefore still answers all versions, and the caller has to look at *understood to tell
  // it from "all".
  std::set<double> out;
  std::smatch m;
  double from = -1e9, below = 1e9;
  *understood = true;
  if (claim == "all") {
  } else if (std::regex_match(claim, m, std::regex(R"(from ([0-9.]+) to below ([0-9.]+))"))) {
    from = std::stod(m[1]);
    below = std::stod(m[2]);
  } else if (std::regex_match(claim, m, std::regex(R"(from ([0-9.]+))"))) {
    from = std::stod(m[1]);
  } else if (std::regex_match(claim, m, std::regex(R"(below ([0-9.]+))"))) {
    below = std::stod(m[1]);
  } else {
    *understood = false;
  }
  // The lower bound is included and the upper one is not: "from 2 to below 3" takes 2 and 2.5 but
  // not 3. The set holds copies of the reference's own numbers, so comparing it exactly with
  // another set of them is sound.
  for (const VersionedMembers &v : versions)
    if (v.version >= from && v.version < below) out.insert(v.version);
  return out;
}

// What a page documents by hand: each "### Name" section with the claim on
// its first line, and each row of a "| Constant |" table (claimed for all).
struct Documented {
  std::string name, claim;
};
// Reads line by line with three states: inside the generated block, which is skipped, inside a
// constants table, and waiting for the claim that belongs to the heading just seen.
std::vector<Documented> DocumentedMembers(const std::string &text) {
  std::vector<Documented> out;
  std::istringstream lines(text);
  std::string line;
  bool inGenerated = false, inConstants = false, wantClaim = false;
  while (std::getline(lines, line)) {
    if (line.rfind(qkzjpeg::kGeneratedBegin, 0) == 0) inGenerated = true;
    if (line.rfind(qkzjpeg::kGeneratedEnd, 0) == 0) inGenerated = false;
    if (inGenerated) continue;
    // Blank lines after a heading are passed over; the first line with text is used up as the
    // claim line even without "hosts: ". The claim then stays empty, which Claimed does not
    // understand, so the test reports it.
    if (wantClaim && !line.empty()) {
      const size_t at = line.find("hosts: ");
      // 7 is the length of "hosts: ". Everything up to the end of the line belongs to the claim,
      // so "hosts: from 2" gives "from 2", and further words after it would make it unreadable.
      out.back().claim = at == std::string::npos ? "" : line.substr(at + 7);
      wantClaim = false;
      continue;
    }
    if (line.rfind("### ", 0) == 0) {
      std::string name = line.substr(4);
      name.erase(std::remove(name.begin(), name.end(), '`'), name.end());
      out.push_back({name, ""});
      wantClaim = true;
      continue;
    }
    // A table lasts until the first line that does not begin with a bar. Its heading and separator
    // rows stay out because a row counts only with its name in backticks.
    if (line.rfind("| Constant |", 0) == 0) inConstants = true;
    else if (line.rfind("|", 0) != 0) inConstants = false;
    std::smatch m;
    if (inConstants && std::regex_search(line, m, std::regex(R"(^\| `(\w+)` \|)"))) out.push_back({m[1], "all"});
  }
  return out;
}

TEST_F(Docs_, EveryRegisteredMemberHasADescriptionAndEveryDescriptionAMember) {
  std::set<std::string> registered;
  for (const VersionedMembers &v : versions)
    for (const ApiMember &m : v.members) {
      // Owner, kind and key joined by spaces identify a member; the loop over the descriptions
      // below must build the same string.
      registered.insert(m.owner + " " + m.kind + " " + m.key);
      const qkzjpeg::MemberDescription *d = qkzjpeg::FindDescription(m.owner, m.kind, m.key);
      EXPECT_TRUE(d && *d->meaning) << "no description for " << m.owner << " " << m.kind << " " << m.key << " (host "
                                    << v.version << ")";
    }
  for (const qkzjpeg::MemberDescription &d : qkzjpeg::MemberDescriptions())
    EXPECT_TRUE(registered.count(std::string(d.owner) + " " + d.kind + " " + d.key))
        << "described but registered on no host: " << d.owner << " " << d.kind << " " << d.key;
}

TEST_F(Docs_, EachPageCarriesTheTableTheRegistrationGives) {
  for (const qkzjpeg::ReferencePage &page : qkzjpeg::ReferencePages()) {
    SCOPED_TRACE(page.file);
    const std::string text = Read(Docs("reference/") + page.file);
    const size_t begin = text.find(qkzjpeg::kGeneratedBegin);
    const size_t end = text.find(qkzjpeg::kGeneratedEnd);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The block runs from the begin marker through the end marker and the one character after it,
    // its newline. With begin 100, end 400 and a marker of 20 characters that is 321 characters.
    const std::string inPage = text.substr(begin, end + strlen(qkzjpeg::kGeneratedEnd) + 1 - begin);
    std::vector<std::string> undescribed;
    EXPECT_EQ(inPage, qkzjpeg::GeneratedBlock(page, versions, &undescribed))
        << "the page's member table is out of date: run scripts/update-reference.py";
    // Comparing with an empty list, rather than testing for emptiness, prints the names when it
    // fails.
    EXPECT_EQ(undescribed, std::vector<std::string>{});
  }
}

TEST_F(Docs_, EachPageDocumentsExactlyItsRegisteredMembersOnTheVersionsItClaims) {
  for (const qkzjpeg::ReferencePage &page : qkzjpeg::ReferencePages()) {
    SCOPED_TRACE(page.file);
    const std::set<std::string> owners(page.owners.begin(), page.owners.end());
    // Each name the page's owners register, with the versions it is on.
    std::map<std::string, std::set<double>> registered;
    for (const VersionedMembers &v : versions)
      for (const ApiMember &m : v.members)
        if (owners.count(m.owner)) registered[m.name].insert(v.version);

    std::set<std::string> documented;
    for (const Documented &d : DocumentedMembers(Read(Docs("reference/") + page.file))) {
      SCOPED_TRACE(d.name);
      bool understood = false;
      const std::set<double> claimed = Claimed(d.claim, versions, &understood);
      EXPECT_TRUE(understood) << "no hosts: claim the test can read: '" << d.claim << "'";
      auto found = registered.find(d.name);
      if (found == registered.end()) {
        ADD_FAILURE() << "documented but not registered";
        continue;
      }
      EXPECT_EQ(claimed, found->second) << "registered on other host versions than the page claims";
      // insert answers false in second when the name was already there, which is how a repeated
      // section shows.
      EXPECT_TRUE(documented.insert(d.name).second) << "documented twice";
    }
    for (const auto &r : registered) EXPECT_TRUE(documented.count(r.first)) << "not documented: " << r.first;
  }
}

// Every relative link of the docs leads to a file of the repository.
TEST(Docs, LinksLeadToFiles) {
  const std::vector<std::string> pages = {"README.md", "guide.md", "errors.md", "compatibility.md",
                                          "reference/README.md"};
  std::vector<std::string> all = pages;
  for (const qkzjpeg::ReferencePage &page : qkzjpeg::ReferencePages()) all.push_back(std::string("reference/") + page.file);
  // The first group is the target without its fragment: "](errors.md#codes)" gives "errors.md". A
  // link to a section of the same page has nothing before the # and does not match.
  const std::regex link(R"(\]\(([^)#]+)(#[^)]*)?\))");
  for (const std::string &name : all) {
    const std::string text = Read(Docs(name));
    // An empty page has no links and would otherwise pass unnoticed.
    ASSERT_FALSE(text.empty()) << name;
    // Links count from the page's own folder, slash included, so "../guide.md" in a reference page
    // leads back to docs.
    const std::string folder = Docs(name).substr(0, Docs(name).rfind('/') + 1);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      if (target.rfind("http", 0) == 0) continue;
      EXPECT_TRUE(testfiles::Exists(folder + target)) << name << " links to " << target;
    }
  }
}

// The release's version is the build's: the docs and the change log name it.
TEST(Docs, TheVersionIsTheBuildsEverywhere) {
  const std::string version = QKZ_VERSION;
  // The space after the number keeps a longer version from matching, as 1.2 would otherwise be
  // found in 1.2.1.
  EXPECT_NE(Read(Docs("README.md")).find("version " + version + " "), std::string::npos)
      << "docs/README.md does not name version " << version;
  const std::string changelog = Read(std::string(QKZ_SOURCE_DIR) + "/CHANGELOG.md");
  const size_t first = changelog.find("\n## ");
  ASSERT_NE(first, std::string::npos);
  // Skips the 4 characters of the newline and "## ", then compares the version and its two
  // brackets: 7 characters for 1.2.0. Whatever follows on the line is free.
  EXPECT_EQ(changelog.compare(first + 4, version.size() + 2, "[" + version + "]"), 0)
      << "the change log's first section is not " << version;
}

}  // namespace
