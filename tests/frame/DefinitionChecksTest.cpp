/*
 * Feeds definition records for classes, class extensions, global methods and modules to the checks
 * and compares the debug lines they write, word for word and in order. A test starts from a record
 * that draws no line, changes something in it, runs the check and collects the output through
 * Lines(). Lines() must hand over only what was written since the previous call, because many
 * tests compare several results in a row. The checks also read the process-wide RealbasicVersion,
 * PluginSDKLevel and gpartname, which the fixture sets before each test and some tests change.
 */
#include <functional>
#include <string>
#include <vector>

#include "FrameSupport.h"
#include "plugin/DefinitionChecks.h"

namespace {

using Lines_t = std::vector<std::string>;

// These five functions exist for their addresses: the records below store them as getters,
// setters, methods and destructor, and no test calls them.
RBBoolean RunFunction(REALobject) { return true; }
RBInteger ValueGetter(REALobject, RBInteger) { return 0; }
void ValueSetter(REALobject, RBInteger, RBInteger) {}
RBInteger SharedFunction(void) { return 0; }
void Destructor(REALobject) {}

// The typed parameter lets only functions with RunFunction's signature through, so the cast to the
// untyped pointer in a method record can't take some other pointer by mistake.
void *Fn(RBBoolean (*f)(REALobject)) { return reinterpret_cast<void *>(f); }

// A class written the way the library writes its own: it passes every check.
// Each test changes one thing.
struct ProbeClass {
  // One entry, matching the attribute count of 1 in the method record below. The two must change
  // together: a count of 0 beside this list is reported as a wrong attributeCount.
  REALattribute methodAttributes[1] = {{"Hidden", ""}};
  REALmethodDefinition methods[1] = {{Fn(&RunFunction), nullptr, "Run as boolean", 4, 1, methodAttributes}};
  // The two entries cover both kinds of accessor. Count uses the standard getter and setter, so
  // its offset is checked against the data size; Mode has functions of its own. Their flags value
  // 6 includes the bit 4 that marks a member console-safe, and taking it out leaves 2.
  REALproperty properties[2] = {
      {nullptr, "Count", "Integer", 6, REALstandardGetter, REALstandardSetter, 0, nullptr, 0, nullptr, 0, nullptr},
      {nullptr, "Mode", "Integer", 6, reinterpret_cast<void *>(&ValueGetter), reinterpret_cast<void *>(&ValueSetter),
       0, nullptr, 0, nullptr, 0, nullptr},
  };
  // The array holds the record by value, so a case can rename it in its own probe without touching
  // any other.
  REALproperty sharedProperties[1] = {DebuggingEntry()};
  REALmethodDefinition sharedMethods[1] = {
      {reinterpret_cast<void *>(&SharedFunction), nullptr, "Version() as integer", 4, 0, nullptr}};
  REALevent events[1] = {{"Error(message as string)", 0, 0, nullptr}};
  REALconstant constants[1] = {{"ModeRGB = 1", 0, 0, 0, nullptr}};
  REALdelegate delegates[1] = {{"Handler(x as integer)", 4, 0, nullptr}};
  // Value-initialised, so whatever the constructor leaves out, such as attributes, enums, event
  // instances and forSystemUse, is zero or null. A zero count with a null list counts as a
  // matching pair and draws no line.
  REALclassDefinition d{};

  // Points the definition at the arrays of this same object. A copied ProbeClass would still refer
  // to the arrays of its source, so build each probe in place and pass it by reference.
  ProbeClass() {
    d.version = kCurrentREALControlVersion;
    d.name = "Probe";
    d.superName = nullptr;
    // The upper bound for fields with standard accessors. An Integer at offset 28 ends at 28 + 4 =
    // 32 and passes; at offset 30 it would end at 34 and is reported.
    d.dataSize = 32;
    d.destructor = reinterpret_cast<void *>(&Destructor);
    d.properties = properties;
    d.propertyCount = 2;
    d.methods = methods;
    d.methodCount = 1;
    d.events = events;
    d.eventCount = 1;
    d.constants = constants;
    d.constantCount = 1;
    d.mFlags = 4;
    d.sharedProperties = sharedProperties;
    d.sharedPropertyCount = 1;
    d.sharedMethods = sharedMethods;
    d.sharedMethodCount = 1;
    d.delegates = delegates;
    d.delegateCount = 1;
  }
};

class DefinitionChecksTest : public FrameTest {
 protected:
  // Sets the globals anew for each test, so one that changes the version or nulls gpartname
  // doesn't affect the next. No host is created here; the checks run on the records and these
  // values alone.
  void SetUp() override {
    FrameTest::SetUp();
    RealbasicVersion = 2021.03;
    PluginSDKLevel = 13;
    gpartname = "JPEG";
  }
  // Expects true even for a definition full of errors: faults show up as lines, while false is
  // kept for a null definition or a null gpartname. The expectation isn't fatal, so the lines are
  // still handed back for comparison.
  Lines_t Check(const REALclassDefinition *d) {
    EXPECT_TRUE(CheckClassDefinition(d));
    return Lines();
  }
};

TEST_F(DefinitionChecksTest, AWellFormedClassWritesNothing) {
  ProbeClass probe;
  EXPECT_TRUE(Check(&probe.d).empty());
}

// One row of the table: a label for the trace, a change made to a fresh probe, and the exact lines
// that must follow.
struct ClassCase {
  const char *what;
  std::function<void(ProbeClass &)> change;
  Lines_t expected;
};

TEST_F(DefinitionChecksTest, EachClassFaultGivesItsLine) {
  // Static, like the records after it, so that the lambdas can name it without a capture. The odd
  // spelling of the type shows that it is recognised whatever its case. Offset 8 is aligned and
  // within 32 bytes, so only the two accessor lines are expected.
  static REALproperty doubleProperty = {nullptr, "Ratio", "DoUbLe", 6, REALstandardGetter, REALstandardSetter, 8,
                                        nullptr, 0, nullptr, 0, nullptr};
  // Breaks two rules at once: 30 is not a multiple of 4, and 30 + 4 = 34 lies past the data size
  // of 32.
  static REALproperty oddProperty = {nullptr, "Odd", "Integer", 6, REALstandardGetter, REALstandardSetter, 30,
                                     nullptr, 0, nullptr, 0, nullptr};
  // The null is an entry and not an end mark, since the case using this list gives a count of 3.
  static const char *spacedEnum[] = {"A", " B", nullptr};
  static REALattribute nameless[1] = {{nullptr, "x"}};
  static REALattribute valueless[1] = {{"Hidden", nullptr}};
  const ClassCase cases[] = {
      {"version", [](ProbeClass &p) { p.d.version = 14; },
       {"Error: The class Probe has the wrong kCurrentREALControlVersion: 14 vs. 15"}},
      {"no name", [](ProbeClass &p) { p.d.name = nullptr; }, {"Error: A class without name."}},
      {"forSystemUse", [](ProbeClass &p) { p.d.forSystemUse = 24; },
       {"Error: The class Probe has the wrong forSystemUse value: 24"}},
      {"property count without list",
       [](ProbeClass &p) {
         // The count of 2 stays behind, so list and count disagree. The cases that follow break
         // the same pairing in either direction for other member kinds.
         p.d.properties = nullptr;
       },
       {"Error: The class Probe has the wrong propertyCount value: 2"}},
      {"list without count", [](ProbeClass &p) { p.d.methodCount = 0; },
       {"Error: The class Probe has the wrong methodCount value: 0"}},
      {"events", [](ProbeClass &p) { p.d.eventCount = 0; },
       {"Error: The class Probe has the wrong eventCount value: 0"}},
      {"event instances", [](ProbeClass &p) { p.d.eventInstanceCount = 3; },
       {"Error: The class Probe has the wrong eventInstanceCount value: 3"}},
      {"shared properties", [](ProbeClass &p) { p.d.sharedProperties = nullptr; },
       {"Error: The class Probe has the wrong sharedPropertyCounttionCount value: 1"}},
      // The method list check names a missing list once more, with index 0.
      {"shared methods", [](ProbeClass &p) { p.d.sharedMethods = nullptr; },
       {"Error: The class Probe has the wrong sharedMethodCount value: 1", "Error: method Probe.0 is NULL."}},
      {"attributes", [](ProbeClass &p) { p.d.attributeCount = 2; },
       {"Error: The class Probe has the wrong attributeCount value: 2"}},
      {"delegates", [](ProbeClass &p) { p.d.delegateCount = 0; },
       {"Error: The class Probe has the wrong delegateCount value: 0"}},
      {"enums", [](ProbeClass &p) { p.d.enumCount = 5; }, {"Error: The class Probe has the wrong enumCount value: 5"}},
      {"subclass of ours with data",
       [](ProbeClass &p) {
         // This case and the next have the same data size of 32 and differ only in the super
         // class. Only this name draws the warning.
         p.d.superName = "JPEGImporterQKZ";
       },
       {"Warning: The subclass Probe of JPEGImporterQKZ has data size: 32"}},
      {"subclass of a host class with data", [](ProbeClass &p) { p.d.superName = "Picture"; }, {}},
      {"double with automatic accessors",
       [](ProbeClass &p) {
         p.d.properties = &doubleProperty;
         // Must drop from 2 to 1 along with the list, as there is a single record behind the new
         // pointer and a walk over two would read past it.
         p.d.propertyCount = 1;
       },
       {"Error: The property Probe.Ratio needs custom getter.", "Error: The property Probe.Ratio needs custom setter."}},
      {"unaligned field past the end",
       [](ProbeClass &p) {
         p.d.properties = &oddProperty;
         p.d.propertyCount = 1;
       },
       {"Error: The property Probe.Odd has unaligned offset 30.", "Error: The property Probe.Odd has unaligned offset 30.",
        "Error: Offset for variable too big: Probe.Odd 30 32"}},
      {"field ends exactly at the end", [](ProbeClass &p) { p.properties[0].param = 28; }, {}},
      {"property without name, getter and type",
       [](ProbeClass &p) {
         // The check goes on after a missing name, so one record yields three lines. The name and
         // type lines fall back to the index, 1, while the getter line prints the null name as
         // (null).
         p.properties[1].name = nullptr;
         p.properties[1].getter = nullptr;
         p.properties[1].type = nullptr;
       },
       {"Error: The property Probe.1 has nil name.", "Error: The property Probe.(null) has nil getter.",
        "Error: The property Probe.1 has nil type."}},
      {"property editor and enum entries",
       [](ProbeClass &p) {
         p.properties[1].editor = "MultiLineEditor";
         p.properties[1].enumEntries = spacedEnum;
         // Entries 0 to 2 are walked: "A" passes, " B" is reported for its leading space, and the
         // null for having no value. The editor line comes before these.
         p.properties[1].enumCount = 3;
       },
       {"Error: The property Probe.Mode has editor.",
        "Error: The enum value 1 in property Probe.Mode has extra space in value.",
        "Error: The enum value 2 in property Probe.Mode has nil value."}},
      {"property enum count without list", [](ProbeClass &p) { p.properties[1].enumCount = 2; },
       {"Error: The property Probe.Mode has wrong enumCount: 2", "Error: property enum is nil for Probe.Mode: 2."}},
      {"property attributes", [](ProbeClass &p) { p.properties[1].attributeCount = 1; },
       {"Error: The property Probe.Mode has attributes: 1"}},
      {"method without declaration and function",
       [](ProbeClass &p) {
         p.methods[0].declaration = nullptr;
         p.methods[0].function = nullptr;
       },
       {"Error: The method Probe.0 has nil declaration.", "Error: The method Probe.(null) has nil function."}},
      {"method attribute without value",
       [](ProbeClass &p) {
         // Only the list is swapped; the count stays 1, so the pair still matches and the walk
         // reaches the entry with the null value.
         p.methods[0].attributes = valueless;
       },
       {"Error: Probe.Run as boolean has an attribute without value! Name: Hidden Index: 0"}},
      {"class attribute without name",
       [](ProbeClass &p) {
         // Attributes of the class itself have no owner to print, which is why the expected line
         // begins with a dot before Probe.
         p.d.attributes = nameless;
         p.d.attributeCount = 1;
       },
       {"Error: .Probe has an attribute without name! Index: 0"}},
      {"method attribute count", [](ProbeClass &p) { p.methods[0].attributeCount = 0; },
       {"Error: The method Probe.Run as boolean has the wrong attributeCount value: 0"}},
      {"too many methods",
       [](ProbeClass &p) {
         // The method array has one entry, so the list must not be walked with this count. Two
         // lines are expected: one from the comparison of counts and lists, one from the range
         // test of the method check.
         p.d.methodCount = 10001;
       },
       {"Error: The class Probe has the wrong methodCount value: 10001", "Error: method count out of range for Probe: 10001."}},
      {"constant without declaration", [](ProbeClass &p) { p.constants[0].declaration = nullptr; },
       {"Error: The constant Probe.0 has nil declaration."}},
      {"event without declaration", [](ProbeClass &p) { p.events[0].declaration = nullptr; },
       {"Error: The event Probe.0 has nil declaration."}},
      {"delegate without flags", [](ProbeClass &p) { p.delegates[0].flags = 0; },
       {"Warning: The delegate Probe.Handler(x as integer) has 0 for flags."}},
      {"shared method without function", [](ProbeClass &p) { p.sharedMethods[0].function = nullptr; },
       {"Error: The method Probe.Version() as integer has nil function."}},
      // Console-safe members of a class that is not: every kind but the shared
      // Debugging record.
      {"console-safe members in an unsafe class",
       [](ProbeClass &p) {
         // Replaces the 4, so the class is no longer console-safe while its members keep their
         // bit. The order is methods, shared methods, then properties.
         p.d.mFlags = 0x20;
       },
       {"QKZ Debug: Console-safe method in console-unsafe class:  Probe, Run as boolean",
        "QKZ Debug: Console-safe shared method in console-unsafe class:  Probe, Version() as integer",
        "QKZ Debug: Console-safe property in console-unsafe class:  Probe, Count",
        "QKZ Debug: Console-safe property in console-unsafe class:  Probe, Mode"}},
      // Only the record named "Debugging" is let off among shared properties.
      {"console-safe shared property other than Debugging",
       [](ProbeClass &p) {
         // Clears the bit 4 on the four members that the previous case reports, turning 6 into 2
         // for the properties. The renamed shared record is then the only one left to name.
         p.d.mFlags = 0x20;
         p.methods[0].mFlags = 0;
         p.sharedMethods[0].mFlags = 0;
         p.properties[0].flags = 2;
         p.properties[1].flags = 2;
         p.sharedProperties[0].name = "Level";
       },
       {"QKZ Debug: Console-safe shared property in console-unsafe class:  Probe, Level"}},
      {"unsafe members in an unsafe class",
       [](ProbeClass &p) {
         p.d.mFlags = 0x20;
         // 0x104 still contains the 4 that was reported above, but together with 0x100 it must
         // draw no line. The 0x402 below has no 4 in it.
         p.methods[0].mFlags = 0x104;
         p.sharedMethods[0].mFlags = 0;
         p.properties[0].flags = 2;
         p.properties[1].flags = 0x402;
       },
       {}},
  };
  for (const ClassCase &c : cases) {
    SCOPED_TRACE(c.what);
    // A new probe for each row keeps changes from adding up, so the rows can be reordered or
    // extended freely as long as they leave the static records alone.
    ProbeClass probe;
    c.change(probe);
    EXPECT_EQ(Check(&probe.d), c.expected);
  }
}

TEST_F(DefinitionChecksTest, ConstantCountLimitIs4000) {
  // Holds as many entries as the larger count used below, so the list is long enough for both
  // calls.
  std::vector<REALconstant> constants(4001, REALconstant{"kValue = 1", 0, 0, 0, nullptr});
  ProbeClass probe;
  probe.d.constants = constants.data();
  probe.d.constantCount = 4000;
  EXPECT_TRUE(Check(&probe.d).empty());
  // One above the limit gives only the class-level line. The constant list check has a higher
  // bound of its own and adds nothing here; a later test sees it refuse 10001.
  probe.d.constantCount = 4001;
  EXPECT_EQ(Check(&probe.d), Lines_t{"Error: The class Probe has the wrong constantCount value: 4001"});
}

TEST_F(DefinitionChecksTest, IOSOnlyClassIsReportedOnOlderHostsOnly) {
  ProbeClass probe;
  // Members are made console-unsafe first. Otherwise the new class flags below would bring up the
  // console-safe lines and hide what this test is after.
  probe.methods[0].mFlags = 0;
  probe.sharedMethods[0].mFlags = 0;
  probe.properties[0].flags = probe.properties[1].flags = 0;
  probe.d.mFlags = 0x400;
  // The two versions sit on either side of the boundary: 2020.01 brings the warning, 2020.02
  // doesn't, for the same definition.
  RealbasicVersion = 2020.01;
  EXPECT_EQ(Check(&probe.d), Lines_t{"Warning: iOS only class registered for old Xojo: Probe"});
  RealbasicVersion = 2020.02;
  EXPECT_TRUE(Check(&probe.d).empty());
}

TEST_F(DefinitionChecksTest, MissingClassOrPartNameStopsTheCheck) {
  EXPECT_FALSE(CheckClassDefinition(nullptr));
  EXPECT_EQ(Lines(), Lines_t{"Error: A class registered is nil."});
  ProbeClass probe;
  probe.d.version = 3;  // not reached
  // The version of 3 would be reported if the check went on, so the single expected line proves
  // that it stops at the missing part name.
  gpartname = nullptr;
  EXPECT_FALSE(CheckClassDefinition(&probe.d));
  EXPECT_EQ(Lines(), Lines_t{"Error: gpartname is nil!? Probe"});
  // gpartname is still null here, yet the line is about the definition. The test for a null
  // definition must therefore come before the one for the part name, also in the module check
  // below.
  EXPECT_FALSE(CheckClassExtensionDefinition(nullptr));
  EXPECT_EQ(Lines(), Lines_t{"Error: A class extension registered is nil."});
  EXPECT_FALSE(CheckModuleDefinition(nullptr));
  EXPECT_EQ(Lines(), Lines_t{"Error: A module registered is nil."});
}

// A class extension that draws no line: it adds methods to an existing class and has no super
// name, data size or other members. The property and event arrays are kept ready but not attached,
// so that a case can add them.
struct ExtensionProbe {
  REALmethodDefinition methods[2] = {
      {Fn(&RunFunction), nullptr, "OpenAsJPEGQKZ as picture", 4, 0, nullptr},
      {Fn(&RunFunction), nullptr, "SaveAsJPEGQKZ(p as picture) as boolean", 4, 0, nullptr},
  };
  // Has a getter and no setter. The case that attaches it expects only the warning about the
  // count, so a null setter is accepted.
  REALproperty properties[1] = {
      {nullptr, "Mode", "Integer", 6, reinterpret_cast<void *>(&ValueGetter), nullptr, 0, nullptr, 0, nullptr, 0,
       nullptr}};
  REALevent events[1] = {{"Opened()", 0, 0, nullptr}};
  REALclassDefinition d{};
  ExtensionProbe() {
    d.version = kCurrentREALControlVersion;
    d.name = "FolderItem";
    d.methods = methods;
    d.methodCount = 2;
    d.mFlags = 4;
  }
};

TEST_F(DefinitionChecksTest, EachClassExtensionFaultGivesItsLine) {
  struct Case {
    const char *what;
    std::function<void(ExtensionProbe &)> change;
    Lines_t expected;
  };
  // The first row changes nothing and expects no output, which shows that the lines in the other
  // rows come from their changes.
  const Case cases[] = {
      {"well formed", [](ExtensionProbe &) {}, {}},
      {"lower-case name", [](ExtensionProbe &e) { e.d.name = "folderItem"; },
       {"Error: The class extension name folderItem does not start with capital letter."}},
      {"version", [](ExtensionProbe &e) { e.d.version = 13; },
       {"Error: The class extension FolderItem has the wrong kCurrentREALControlVersion: 13 vs. 15"}},
      {"no name", [](ExtensionProbe &e) { e.d.name = ""; }, {"Error: A class extension without name."}},
      {"super name", [](ExtensionProbe &e) { e.d.superName = "Object"; },
       {"Error: A class extension can't have super name: Object"}},
      {"data", [](ExtensionProbe &e) { e.d.dataSize = 8; },
       {"Error: The class extension FolderItem has the dataSize value: 8"}},
      {"forSystemUse", [](ExtensionProbe &e) { e.d.forSystemUse = 8; },
       {"Error: The class extension FolderItem has the wrong forSystemUse value: 8"}},
      {"method count", [](ExtensionProbe &e) { e.d.methodCount = 0; },
       {"Error: The class extension FolderItem has the wrong methodCount value: 0"}},
      {"a property is allowed but noted",
       [](ExtensionProbe &e) {
         // List and count are set together. With the count alone, as in a later row, an error
         // about the wrong propertyCount comes before the warning.
         e.d.properties = e.properties;
         e.d.propertyCount = 1;
       },
       {"Warning: The class extension FolderItem has the propertyCount value: 1"}},
      {"events",
       [](ExtensionProbe &e) {
         // Unlike a property, an event gives an error as well as the warning, even though list and
         // count match.
         e.d.events = e.events;
         e.d.eventCount = 1;
       },
       {"Error: The class extension FolderItem has events: 1",
        "Warning: The class extension FolderItem has the eventCount value: 1"}},
      {"event instances, constants, shared members, delegates, enums",
       [](ExtensionProbe &e) {
         // The counts run from 1 to 6 so that the number in a line tells which field it came from.
         // Their lists stay null, which adds the two NULL lines. The method one can only stem from
         // the shared methods, since the ordinary method list is set.
         e.d.eventInstanceCount = 1;
         e.d.constantCount = 2;
         e.d.sharedPropertyCount = 3;
         e.d.sharedMethodCount = 4;
         e.d.delegateCount = 5;
         e.d.enumCount = 6;
       },
       {"Error: The class extension FolderItem has event instances: 1",
        "Error: The class extension FolderItem has constants: 2",
        "Error: The class extension FolderItem has shared Properties: 3",
        "Error: The class extension FolderItem has shared Methods: 4",
        "Error: The class extension FolderItem has delegates 5", "Error: The class extension FolderItem has enums: 6",
        "Error: Constant FolderItem.0 is NULL.", "Error: method FolderItem.0 is NULL.",
        "Warning: The class extension FolderItem has the constantCount value: 2",
        "Warning: The class extension FolderItem has the sharedProperties value: 3",
        "Warning: The class extension FolderItem has the sharedMethods value: 4"}},
      {"property count without list", [](ExtensionProbe &e) { e.d.propertyCount = 1; },
       {"Error: The class extension FolderItem has the wrong propertyCount value: 1",
        "Warning: The class extension FolderItem has the propertyCount value: 1"}},
      {"attributes", [](ExtensionProbe &e) { e.d.attributeCount = 1; },
       {"Error: The class extension FolderItem has wrong attributes: 1"}},
      {"method without function", [](ExtensionProbe &e) { e.methods[1].function = nullptr; },
       {"Error: The method FolderItem.SaveAsJPEGQKZ(p as picture) as boolean has nil function."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExtensionProbe probe;
    c.change(probe);
    // True is expected in every row, errors included, as with classes.
    EXPECT_TRUE(CheckClassExtensionDefinition(&probe.d));
    EXPECT_EQ(Lines(), c.expected);
  }
}

TEST_F(DefinitionChecksTest, GlobalMethodEntryChecks) {
  REALattribute valueless[1] = {{"Hidden", nullptr}};
  REALmethodDefinition good = {Fn(&RunFunction), nullptr, "Go as boolean", 4, 0, nullptr};
  CheckGlobalMethod(&good);
  EXPECT_TRUE(Lines().empty());

  // Two faults in one record: no function, and an attribute without value. A global method has no
  // owner, so the attribute line starts with a dot.
  REALmethodDefinition bad = {nullptr, nullptr, "Go as boolean", 4, 1, valueless};
  CheckGlobalMethod(&bad);
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(Lines(), (Lines_t{"Error: The method Go as boolean has no function.",
                              "Error: .Go as boolean has an attribute without value! Name: Hidden Index: 0"}));
  // A count of 3 beside a null list is reported as a wrong count and the list isn't walked. The
  // missing declaration prints as (null).
  REALmethodDefinition undeclared = {Fn(&RunFunction), nullptr, nullptr, 4, 3, nullptr};
  CheckGlobalMethod(&undeclared);
  EXPECT_EQ(Lines(), (Lines_t{"Error: A method without declaration.",
                              "Error: The method (null) has the wrong attributeCount value: 3"}));
  CheckGlobalMethod(nullptr);
  EXPECT_EQ(Lines(), Lines_t{"Error: A method registered is nil."});
}

TEST_F(DefinitionChecksTest, ModuleChecks) {
  REALmethodDefinition methods[1] = {{Fn(&RunFunction), nullptr, "Go as boolean", 4, 0, nullptr}};
  REALmoduleDefinition m{};
  m.version = 15;
  m.name = "Mod";
  m.methods = methods;
  m.methodCount = 1;
  // Points at the shared record itself and not at a copy, so nothing in this test may write
  // through m.properties while it is set this way.
  m.properties = &DebuggingProperty;
  m.propertyCount = 1;
  m.mFlags = 4;
  EXPECT_TRUE(CheckModuleDefinition(&m));
  EXPECT_TRUE(Lines().empty());
  // The fixture sets this to 13, and a module may carry it as well as 15. Class extensions are
  // stricter: there 13 is reported.
  m.version = PluginSDKLevel;  // built at run time
  EXPECT_TRUE(CheckModuleDefinition(&m));
  EXPECT_TRUE(Lines().empty());

  // 12 is neither 15 nor the level 13 set by the fixture. The structure count has no list, and the
  // flag change below leaves the method, still marked 4, as the console-safe member to be named.
  m.version = 12;
  m.structureCount = 1;
  m.mFlags = 0x20;
  EXPECT_TRUE(CheckModuleDefinition(&m));
  EXPECT_EQ(Lines(), (Lines_t{"Error: The module Mod has the wrong kCurrentREALControlVersion: 12 vs. 15",
                              "Error: The module Mod has the wrong structureCount value: 1",
                              "QKZ Debug: Console-safe method in console-unsafe module:  Mod, Go as boolean"}));

  // Console-safe properties of an unsafe module are named too, but for the
  // shared Debugging record; attribute and delegate counts without lists.
  REALproperty properties[2] = {DebuggingProperty,
                                {nullptr, "Level", "Integer", 6, reinterpret_cast<void *>(&SharedFunction), nullptr,
                                 0, nullptr, 0, nullptr, 0, nullptr}};
  // Puts right what the previous step broke, so that only the new faults are reported. The module
  // flags stay at 0x20, which the property line below depends on.
  m.version = 15;
  m.structureCount = 0;
  m.methods[0].mFlags = 0;
  m.properties = properties;
  m.propertyCount = 2;
  m.attributeCount = 1;
  m.delegateCount = 2;
  EXPECT_TRUE(CheckModuleDefinition(&m));
  EXPECT_EQ(Lines(), (Lines_t{"Error: The module Mod has the wrong attributeCount value: 1",
                              "Error: The module Mod has the wrong delegateCount value: 2",
                              "QKZ Debug: Console-safe property in console-unsafe module:  Mod, Level"}));

  // Version and flags are valid, so only the name is at fault. A missing name is reported but the
  // result is still true.
  REALmoduleDefinition unnamed{};
  unnamed.version = 15;
  unnamed.mFlags = 4;
  EXPECT_TRUE(CheckModuleDefinition(&unnamed));
  EXPECT_EQ(Lines(), Lines_t{"Error: A module without name."});

  // m still has the two wrong counts from above. That no line about them appears shows that the
  // check stops before it gets to them.
  gpartname = nullptr;
  EXPECT_FALSE(CheckModuleDefinition(&m));
  EXPECT_EQ(Lines(), Lines_t{"Error: gpartname is nil!? Mod"});
}

// The member-list checks on their own, for the faults the class cases do not
// reach. A count out of range stops the check before the list is walked: each
// list here has one entry.
TEST_F(DefinitionChecksTest, EachMemberListFaultGivesItsLine) {
  // These records are static so that the lambdas below need no captures. Most hold one fault, or
  // none where only the count passed with them is out of range.
  static REALattribute hidden[1] = {{"Hidden", ""}};
  static REALmethodDefinition method[1] = {{Fn(&RunFunction), nullptr, "Run as boolean", 4, 0, nullptr}};
  static const char *entries[1] = {"A"};
  static REALproperty property[1] = {{nullptr, "Mode", "Integer", 6, reinterpret_cast<void *>(&ValueGetter), nullptr,
                                      0, nullptr, 0, nullptr, 0, nullptr}};
  // Claims 10001 enum entries while the list has one, so walking it would read past the end. The
  // wrong count and the refused range each give a line.
  static REALproperty manyEntries[1] = {{nullptr, "Mode", "Integer", 6, reinterpret_cast<void *>(&ValueGetter),
                                         nullptr, 0, nullptr, 10001, entries, 0, nullptr}};
  static REALconstant constant[1] = {{"kA = 1", 0, 0, 3, nullptr}};
  // A list with a count of 0, the reverse of the constant above, which has a count of 3 and no
  // list.
  static REALevent event[1] = {{"Opened()", 0, 0, hidden}};
  // The flags are 4 because 0 would add a warning of its own.
  static REALdelegate delegate[1] = {{nullptr, 4, 2, nullptr}};
  struct Case {
    const char *what;
    // Takes no probe: each row calls one list check directly, with "Owner" standing where a class
    // name would be.
    std::function<void()> run;
    Lines_t expected;
  };
  const Case cases[] = {
      {"constant attribute count", [] { CheckConstants("Owner", constant, 1); },
       {"Error: The constant Owner.kA = 1 has the wrong attributeCount value: 3"}},
      {"event attribute list without count", [] { CheckEvents("Owner", event, 1); },
       {"Error: The event Owner.Opened() has the wrong attributeCount value: 0"}},
      {"delegate without declaration", [] { CheckDelegates("Owner", delegate, 1); },
       {"Error: The delegate Owner.0 has nil declaration.",
        "Error: The delegate Owner.(null) has the wrong attributeCount value: 2"}},
      {"methods out of range", [] { CheckMethods("Owner", method, 10001); },
       {"Error: method count out of range for Owner: 10001."}},
      {"properties out of range", [] { CheckProperties("Owner", property, 10001); },
       {"Error: property count out of range for Owner: 10001."}},
      {"constants out of range", [] { CheckConstants("Owner", constant, 10001); },
       {"Error: constant count out of range for Owner: 10001."}},
      {"events out of range", [] { CheckEvents("Owner", event, 10001); },
       {"Error: event count out of range for Owner: 10001."}},
      {"delegates out of range", [] { CheckDelegates("Owner", delegate, 10001); },
       {"Error: delegate count out of range for Owner: 10001."}},
      {"property enum entries out of range", [] { CheckProperties("Owner", manyEntries, 1); },
       {"Error: The property Owner.Mode has wrong enumCount: 10001",
        "Error: property enum count out of range for Owner.Mode: 10001."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
    EXPECT_EQ(Lines(), c.expected);
  }
}

TEST_F(DefinitionChecksTest, AttributeCountOutOfRangeIsNotWalked) {
  // Name and value are both null, so a walk would be seen at once. The call with 10001 must give
  // only the range line, while the call with 1 shows the two lines this entry causes when it is
  // reached.
  REALattribute one[1] = {{nullptr, nullptr}};
  CheckAttributes("Owner", "Member", one, 10001);
  EXPECT_EQ(Lines(), Lines_t{"Error: attribute count out of range for Owner.Member: 10001."});
  CheckAttributes("Owner", "Member", one, 1);
  EXPECT_EQ(Lines(), (Lines_t{"Error: Owner.Member has an attribute without name! Index: 0",
                              "Error: Owner.Member has an attribute without value! Name: (null) Index: 0"}));
}

}  // namespace
