/*
 * Walks a class, class extension, module or global method record together with its member lists,
 * and writes a line for what does not fit. The whole-definition functions first settle the two
 * cases that answer false, a null record and an unset gpartname; after that a finding changes
 * neither the course of the check nor its result. They go on to compare list pointers with counts,
 * then pass the lists to the per-kind functions, which examine members one by one and hand each
 * member's attributes to CheckAttributes. Because these stages overlap, one mistake can produce
 * several lines. No state is kept between calls.
 */
#include "DefinitionChecks.h"

#include <string.h>

#include "DebugLog.h"
#include "HostInterface.h"

namespace {

// The usual upper bound of a consistent list.
const uint64_t kDefaultMaximum = 1000;
// Applies to the constantCount of a class alone: 1500 constants pass there, while 1500 methods are
// reported against the default of 1000.
const uint64_t kConstantMaximum = 4000;

const uint32_t kConsoleSafe = 4;
// Selects the bits 0x400, 0x200, 0x100, 0x8 and 0x4 of a member's flags. Bits outside the mask
// have no influence on whether the member counts as console-safe.
const uint32_t kConsoleSafetyMask = 0x70C;

// A list and its count agree when both are empty, or when the list is there
// and the count lies between 1 and the maximum.
bool Consistent(const void *list, uint64_t count, uint64_t maximum = kDefaultMaximum) {
  // A list pointer with a count of 0 fails as well, so an empty list has to be given as null. This
  // is stricter than Walkable: a count of 1001 is reported here, yet the list is still walked, and
  // only above 10000 is it left alone.
  if (!list) return count == 0;
  return count >= 1 && count <= maximum;
}

// Takes the raw pointer from the record. A text that already went through S is never null, so
// testing that one would let a null name pass as "(null)".
bool Missing(const char *text) { return !text || !*text; }
bool Present(const char *text) { return !Missing(text); }

// Texts in messages: "%s" of a null pointer is undefined.
const char *S(const char *text) { return text ? text : "(null)"; }
// Counts, offsets and sizes go into "%d" fields.
int D(uint64_t value) { return static_cast<int>(value); }

// Compares addresses only and calls nothing. Getters and setters are both held against this one
// value, which is why the parameter is an untyped pointer.
bool IsAutomatic(const void *accessor) { return accessor == REALstandardGetter; }

// Ignores letter case for A to Z. The type must not be null; CheckProperties rules that out with
// Missing first.
bool IsDoubleType(const char *type) {
  static const char kDouble[] = "double";
  // sizeof counts the terminator, so seven characters are compared and "doubles" fails on the last
  // one. A shorter text such as "dou" differs at its own terminator and returns there, before
  // anything behind it is read.
  for (size_t i = 0; i < sizeof kDouble; ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDouble[i]) return false;
  }
  return true;
}

// Safe means that 4 is the only masked bit set. Flags 0x1004 give 4 under the mask and match;
// 0x404 keeps 0x404 and does not, and neither does 0.
bool ConsoleSafeMember(uint32_t flags) { return (flags & kConsoleSafetyMask) == kConsoleSafe; }

// The shared Debugging property is the same record everywhere, console-safe
// owner or not.
bool IsDebuggingRecord(const REALproperty &p) { return p.name && strcmp(p.name, "Debugging") == 0; }

// Console-safe members of an owner the console cannot use: one line each, the
// label followed by owner and member.
void ReportConsoleSafeMethods(const char *label, const char *owner, const REALmethodDefinition *list,
                              uint64_t count) {
  // Returns without a line, because the whole-definition checks have already run CheckMethods on
  // the same list and reported a count that is out of range. The test is repeated here because
  // that report does not stop the caller.
  if (!Walkable(list, count)) return;
  for (uint64_t i = 0; i < count; ++i)
    if (ConsoleSafeMember(list[i].mFlags)) DebugLogTexts(label, owner, S(list[i].declaration));
}

// With exceptDebugging set, a property named exactly "Debugging" is passed over. Callers set it
// for the shared properties of a class and the properties of a module; among the instance
// properties of a class such a record is still reported.
void ReportConsoleSafeProperties(const char *label, const char *owner, const REALproperty *list, uint64_t count,
                                 bool exceptDebugging) {
  if (!Walkable(list, count)) return;
  for (uint64_t i = 0; i < count; ++i)
    if (ConsoleSafeMember(list[i].flags) && !(exceptDebugging && IsDebuggingRecord(list[i])))
      DebugLogTexts(label, owner, S(list[i].name));
}

// A 4-byte field at `offset` does not fit into `size` bytes (param + 4 > size,
// without wrapping around for absurd offsets).
bool FieldPastEnd(uint64_t offset, uint64_t size) { return offset > size || size - offset < 4; }

}  // namespace

// The owner's path is printed as prefix.owner. Members pass their class or module as the prefix,
// whereas whole definitions and global methods pass an empty one, so their lines show a leading
// dot, as in ".Name". Either text may be null, since both go through S.
void CheckAttributes(const char *prefix, const char *owner, const REALattribute *list, uint64_t count) {
  // The count is judged before the pointer, so an absurd count is reported even when there is no
  // list.
  if (count > kCountOutOfRange) {
    WriteDebugLine("Error: attribute count out of range for %s.%s: %d.", S(prefix), S(owner), D(count));
    return;
  }
  // A null list with a nonzero count needs no line here: the callers in these checks have each
  // compared the pointer and the count with Consistent just before.
  if (!list) return;
  for (uint64_t i = 0; i < count; ++i) {
    const REALattribute &a = list[i];
    if (Missing(a.name))
      WriteDebugLine("Error: %s.%s has an attribute without name! Index: %d", S(prefix), S(owner), D(i));
    // An empty value is a value ("Hidden" carries one).
    if (!a.value)
      WriteDebugLine("Error: %s.%s has an attribute without value! Name: %s Index: %d", S(prefix), S(owner),
                     S(a.name), D(i));
  }
}

// Serves instance methods, shared methods and module methods alike. The lines name the owner but
// not which of these lists was meant, so an index may refer to either list of a class.
void CheckMethods(const char *owner, const REALmethodDefinition *list, uint64_t count) {
  if (count > kCountOutOfRange) {
    WriteDebugLine("Error: method count out of range for %s: %d.", S(owner), D(count));
    return;
  }
  if (!list) {
    // The index is a fixed 0, as there is no first element to look at. For a class with a null
    // list and a count of 5, this line follows the methodCount line already written by the caller.
    if (count) WriteDebugLine("Error: method %s.%d is NULL.", S(owner), 0);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const REALmethodDefinition &m = list[i];
    // The checks within a member are independent. An entry with neither declaration nor function
    // gives two lines, the first naming it by index and the second showing "(null)" in place of
    // the declaration.
    if (Missing(m.declaration)) WriteDebugLine("Error: The method %s.%d has nil declaration.", S(owner), D(i));
    if (!m.function) WriteDebugLine("Error: The method %s.%s has nil function.", S(owner), S(m.declaration));
    if (!Consistent(m.attributes, m.attributeCount))
      WriteDebugLine("Error: The method %s.%s has the wrong attributeCount value: %d", S(owner), S(m.declaration),
                     D(m.attributeCount));
    CheckAttributes(owner, m.declaration, m.attributes, m.attributeCount);
  }
}

// Used for instance, shared and module properties. A missing getter is reported but a missing
// setter is not, so a property without a setter passes.
void CheckProperties(const char *owner, const REALproperty *list, uint64_t count) {
  if (count > kCountOutOfRange) {
    WriteDebugLine("Error: property count out of range for %s: %d.", S(owner), D(count));
    return;
  }
  if (!list) return;
  for (uint64_t i = 0; i < count; ++i) {
    const REALproperty &p = list[i];
    const char *name = S(p.name);
    if (Missing(p.name)) WriteDebugLine("Error: The property %s.%d has nil name.", S(owner), D(i));
    if (!p.getter) WriteDebugLine("Error: The property %s.%s has nil getter.", S(owner), name);
    // This test has to come before IsDoubleType, which reads the type without checking for null. A
    // property without a type also skips the alignment tests below.
    if (Missing(p.type)) {
      WriteDebugLine("Error: The property %s.%d has nil type.", S(owner), D(i));
    } else if (IsDoubleType(p.type)) {
      // The host's automatic accessors cannot move a Double.
      if (IsAutomatic(p.getter)) WriteDebugLine("Error: The property %s.%s needs custom getter.", S(owner), name);
      if (IsAutomatic(p.setter)) WriteDebugLine("Error: The property %s.%s needs custom setter.", S(owner), name);
    } else {
      // param is taken as a byte offset only where an accessor is automatic; with custom accessors
      // its value is left unjudged. An offset of 6 leaves 2 and is reported, and if getter and
      // setter are both automatic, it is reported once for each.
      if (IsAutomatic(p.getter) && p.param % 4 != 0)
        WriteDebugLine("Error: The property %s.%s has unaligned offset %d.", S(owner), name, D(p.param));
      if (IsAutomatic(p.setter) && p.param % 4 != 0)
        WriteDebugLine("Error: The property %s.%s has unaligned offset %d.", S(owner), name, D(p.param));
    }
    // An empty editor text passes like a null one; only a text with content is reported.
    if (Present(p.editor)) WriteDebugLine("Error: The property %s.%s has editor.", S(owner), name);
    if (!Consistent(p.enumEntries, p.enumCount))
      WriteDebugLine("Error: The property %s.%s has wrong enumCount: %d", S(owner), name, D(p.enumCount));
    if (!Consistent(p.attributes, p.attributeCount))
      WriteDebugLine("Error: The property %s.%s has attributes: %d", S(owner), name, D(p.attributeCount));

    // The Consistent test above only reports and does not stop anything, so the enum list needs
    // its own limit before it is walked. With 1500 entries there is a line for the count and the
    // entries are still examined; with 10001 there are two lines about the count and no walk.
    if (p.enumCount > kCountOutOfRange) {
      WriteDebugLine("Error: property enum count out of range for %s.%s: %d.", S(owner), name, D(p.enumCount));
    } else if (!p.enumEntries) {
      if (p.enumCount) WriteDebugLine("Error: property enum is nil for %s.%s: %d.", S(owner), name, D(p.enumCount));
    } else {
      for (uint64_t e = 0; e < p.enumCount; ++e) {
        const char *entry = p.enumEntries[e];
        // The null test must come first, since the next test reads the first character. Only a
        // leading blank is noticed: " Red" is reported, while "Red " and an empty text pass.
        if (!entry)
          WriteDebugLine("Error: The enum value %i in property %s.%s has nil value.", D(e), S(owner), name);
        else if (entry[0] == ' ')
          WriteDebugLine("Error: The enum value %i in property %s.%s has extra space in value.", D(e), S(owner),
                         name);
      }
    }
    CheckAttributes(owner, p.name, p.attributes, p.attributeCount);
  }
}

// Unlike properties, events and delegates, a null list with a nonzero count is reported here too,
// in the same way as for methods.
void CheckConstants(const char *owner, const REALconstant *list, uint64_t count) {
  if (count > kCountOutOfRange) {
    WriteDebugLine("Error: constant count out of range for %s: %d.", S(owner), D(count));
    return;
  }
  if (!list) {
    if (count) WriteDebugLine("Error: Constant %s.%d is NULL.", S(owner), 0);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const REALconstant &c = list[i];
    if (Missing(c.declaration)) WriteDebugLine("Error: The constant %s.%d has nil declaration.", S(owner), D(i));
    if (!Consistent(c.attributes, c.attributeCount))
      WriteDebugLine("Error: The constant %s.%s has the wrong attributeCount value: %d", S(owner), S(c.declaration),
                     D(c.attributeCount));
    CheckAttributes(owner, c.declaration, c.attributes, c.attributeCount);
  }
}

// A null list ends the check silently, whatever its count; the mismatch has been reported by the
// whole-definition check that passed the list in.
void CheckEvents(const char *owner, const REALevent *list, uint64_t count) {
  if (count > kCountOutOfRange) {
    WriteDebugLine("Error: event count out of range for %s: %d.", S(owner), D(count));
    return;
  }
  if (!list) return;
  for (uint64_t i = 0; i < count; ++i) {
    const REALevent &e = list[i];
    if (Missing(e.declaration)) WriteDebugLine("Error: The event %s.%d has nil declaration.", S(owner), D(i));
    if (!Consistent(e.attributes, e.attributeCount))
      WriteDebugLine("Error: The event %s.%s has the wrong attributeCount value: %d", S(owner), S(e.declaration),
                     D(e.attributeCount));
    CheckAttributes(owner, e.declaration, e.attributes, e.attributeCount);
  }
}

void CheckDelegates(const char *owner, const REALdelegate *list, uint64_t count) {
  if (count > kCountOutOfRange) {
    WriteDebugLine("Error: delegate count out of range for %s: %d.", S(owner), D(count));
    return;
  }
  if (!list) return;
  for (uint64_t i = 0; i < count; ++i) {
    const REALdelegate &d = list[i];
    if (Missing(d.declaration)) WriteDebugLine("Error: The delegate %s.%d has nil declaration.", S(owner), D(i));
    // Flags of 0 give a warning only, and the delegate's attributes are still checked afterwards.
    if (d.flags == 0) WriteDebugLine("Warning: The delegate %s.%s has 0 for flags.", S(owner), S(d.declaration));
    if (!Consistent(d.attributes, d.attributeCount))
      WriteDebugLine("Error: The delegate %s.%s has the wrong attributeCount value: %d", S(owner), S(d.declaration),
                     D(d.attributeCount));
    CheckAttributes(owner, d.declaration, d.attributes, d.attributeCount);
  }
}

// Does two separate jobs: it reports console-safe members of a console-unsafe owner, then looks
// for fields outside the instance data, whatever the class flags are. The console findings go
// through DebugLogTexts and so start with DebugPrefix, unlike the lines that begin with "Error:"
// or "Warning:".
void CheckConsoleSafety(const REALclassDefinition *d) {
  if (!d) return;
  const char *name = S(d->name);
  // Any bit other than 4 makes the class count as console-unsafe. mFlags of 0 or 4 skip the block,
  // while 0x104 enters it, even though the console bit is set.
  if (d->mFlags & ~kConsoleSafe) {
    // A console-safe member of a class the console cannot use is unreachable
    // there; the author probably forgot the class flag.
    ReportConsoleSafeMethods("Console-safe method in console-unsafe class: ", name, d->methods, d->methodCount);
    ReportConsoleSafeMethods("Console-safe shared method in console-unsafe class: ", name, d->sharedMethods,
                             d->sharedMethodCount);
    ReportConsoleSafeProperties("Console-safe property in console-unsafe class: ", name, d->properties,
                                d->propertyCount, false);
    ReportConsoleSafeProperties("Console-safe shared property in console-unsafe class: ", name, d->sharedProperties,
                                d->sharedPropertyCount, true);
  }
  // Only instance properties are measured against dataSize. With a dataSize of 16, an automatic
  // property at offset 12 just fits, and one at 14 is reported, having 2 bytes left. One line
  // covers the property even when both of its accessors are automatic.
  if (Walkable(d->properties, d->propertyCount))
    for (uint64_t i = 0; i < d->propertyCount; ++i) {
      const REALproperty &p = d->properties[i];
      if ((IsAutomatic(p.getter) || IsAutomatic(p.setter)) && FieldPastEnd(p.param, d->dataSize))
        WriteDebugLine("Error: Offset for variable too big: %s.%s %d %d", name, S(p.name), D(p.param),
                       D(d->dataSize));
    }
}

// Past the two early returns the answer is true however many errors were written, so a caller
// learns of the other faults only from the debug output.
bool CheckClassDefinition(const REALclassDefinition *d) {
  if (!d) {
    WriteDebugLine("Error: A class registered is nil.");
    return false;
  }
  // For printing only. Tests below go back to d->name, because this copy is never null.
  const char *name = S(d->name);
  if (!gpartname) {
    WriteDebugLine("Error: gpartname is nil!? %s", name);
    return false;
  }
  if (d->version != kCurrentREALControlVersion)
    WriteDebugLine("Error: The class %s has the wrong kCurrentREALControlVersion: %d vs. %d", name, D(d->version),
                   static_cast<int>(kCurrentREALControlVersion));
  if (Missing(d->name)) WriteDebugLine("Error: A class without name.");
  if (d->forSystemUse != 0)
    WriteDebugLine("Error: The class %s has the wrong forSystemUse value: %d", name, D(d->forSystemUse));

  // These comparisons look at pointers and counts, never at list elements. For eventInstances and
  // enums this is all that is checked; the other lists are walked further down.
  if (!Consistent(d->properties, d->propertyCount))
    WriteDebugLine("Error: The class %s has the wrong propertyCount value: %d", name, D(d->propertyCount));
  if (!Consistent(d->methods, d->methodCount))
    WriteDebugLine("Error: The class %s has the wrong methodCount value: %d", name, D(d->methodCount));
  if (!Consistent(d->events, d->eventCount))
    WriteDebugLine("Error: The class %s has the wrong eventCount value: %d", name, D(d->eventCount));
  if (!Consistent(d->eventInstances, d->eventInstanceCount))
    WriteDebugLine("Error: The class %s has the wrong eventInstanceCount value: %d", name, D(d->eventInstanceCount));
  if (!Consistent(d->constants, d->constantCount, kConstantMaximum))
    WriteDebugLine("Error: The class %s has the wrong constantCount value: %d", name, D(d->constantCount));
  if (!Consistent(d->sharedProperties, d->sharedPropertyCount))
    WriteDebugLine("Error: The class %s has the wrong sharedPropertyCounttionCount value: %d", name,
                   D(d->sharedPropertyCount));
  if (!Consistent(d->sharedMethods, d->sharedMethodCount))
    WriteDebugLine("Error: The class %s has the wrong sharedMethodCount value: %d", name, D(d->sharedMethodCount));
  if (!Consistent(d->attributes, d->attributeCount))
    WriteDebugLine("Error: The class %s has the wrong attributeCount value: %d", name, D(d->attributeCount));
  if (!Consistent(d->delegates, d->delegateCount))
    WriteDebugLine("Error: The class %s has the wrong delegateCount value: %d", name, D(d->delegateCount));
  if (!Consistent(d->enums, d->enumCount))
    WriteDebugLine("Error: The class %s has the wrong enumCount value: %d", name, D(d->enumCount));

  // A subclass of one of our own classes shares its data record: data of its
  // own would overlap it.
  if (Present(d->superName) && d->dataSize != 0 && strstr(d->superName, "QKZ"))
    WriteDebugLine("Warning: The subclass %s of %s has data size: %d", name, d->superName, D(d->dataSize));
  // Compares for equality, not for a single bit: mFlags of 0x404 gives no warning.
  if (RealbasicVersion < 2020.02 && d->mFlags == 0x400)
    WriteDebugLine("Warning: iOS only class registered for old Xojo: %s", name);

  // Every function called from here guards itself against null lists and counts above 10000, so it
  // does not matter that the mismatches found above did not stop the check.
  CheckAttributes("", name, d->attributes, d->attributeCount);
  CheckMethods(name, d->methods, d->methodCount);
  CheckProperties(name, d->properties, d->propertyCount);
  CheckConstants(name, d->constants, d->constantCount);
  CheckEvents(name, d->events, d->eventCount);
  CheckDelegates(name, d->delegates, d->delegateCount);
  CheckMethods(name, d->sharedMethods, d->sharedMethodCount);
  CheckProperties(name, d->sharedProperties, d->sharedPropertyCount);
  CheckConsoleSafety(d);
  return true;
}

// Follows the course of CheckClassDefinition but allows fewer kinds of member. Methods, properties
// and attributes are tested for a matching count; most other lists are reported for being there at
// all.
bool CheckClassExtensionDefinition(const REALclassDefinition *d) {
  if (!d) {
    WriteDebugLine("Error: A class extension registered is nil.");
    return false;
  }
  const char *name = S(d->name);
  if (!gpartname) {
    WriteDebugLine("Error: gpartname is nil!? %s", name);
    return false;
  }
  if (d->version != kCurrentREALControlVersion)
    WriteDebugLine("Error: The class extension %s has the wrong kCurrentREALControlVersion: %d vs. %d", name,
                   D(d->version), static_cast<int>(kCurrentREALControlVersion));
  if (Missing(d->name)) WriteDebugLine("Error: A class extension without name.");
  if (Present(d->superName)) WriteDebugLine("Error: A class extension can't have super name: %s", d->superName);
  if (d->dataSize != 0) WriteDebugLine("Error: The class extension %s has the dataSize value: %d", name, D(d->dataSize));
  if (d->forSystemUse != 0)
    WriteDebugLine("Error: The class extension %s has the wrong forSystemUse value: %d", name, D(d->forSystemUse));

  if (!Consistent(d->properties, d->propertyCount))
    WriteDebugLine("Error: The class extension %s has the wrong propertyCount value: %d", name, D(d->propertyCount));
  if (!Consistent(d->methods, d->methodCount))
    WriteDebugLine("Error: The class extension %s has the wrong methodCount value: %d", name, D(d->methodCount));

  // Here and in the similar tests below, either half is enough: a pointer with a count of 0 is
  // reported, and so is a count without a list.
  if (d->events || d->eventCount)
    WriteDebugLine("Error: The class extension %s has events: %d", name, D(d->eventCount));
  if (d->eventInstances || d->eventInstanceCount)
    WriteDebugLine("Error: The class extension %s has event instances: %d", name, D(d->eventInstanceCount));
  if (d->constants || d->constantCount)
    WriteDebugLine("Error: The class extension %s has constants: %d", name, D(d->constantCount));
  if (d->sharedProperties || d->sharedPropertyCount)
    WriteDebugLine("Error: The class extension %s has shared Properties: %d", name, D(d->sharedPropertyCount));
  if (d->sharedMethods || d->sharedMethodCount)
    WriteDebugLine("Error: The class extension %s has shared Methods: %d", name, D(d->sharedMethodCount));
  if (!Consistent(d->attributes, d->attributeCount))
    WriteDebugLine("Error: The class extension %s has wrong attributes: %d", name, D(d->attributeCount));
  if (d->delegates || d->delegateCount)
    WriteDebugLine("Error: The class extension %s has delegates %d", name, D(d->delegateCount));
  if (d->enums || d->enumCount) WriteDebugLine("Error: The class extension %s has enums: %d", name, D(d->enumCount));

  // Lists that were just reported as not allowed are still walked, so faults of their members show
  // up in the same run.
  CheckMethods(name, d->methods, d->methodCount);
  CheckProperties(name, d->properties, d->propertyCount);
  CheckConstants(name, d->constants, d->constantCount);
  CheckEvents(name, d->events, d->eventCount);
  CheckMethods(name, d->sharedMethods, d->sharedMethodCount);
  CheckProperties(name, d->sharedProperties, d->sharedPropertyCount);
  CheckDelegates(name, d->delegates, d->delegateCount);

  // Properties pass the consistency test above but draw this warning whenever there are any. For
  // the kinds reported as errors above, a nonzero count adds a warning to the error.
  if (d->propertyCount)
    WriteDebugLine("Warning: The class extension %s has the propertyCount value: %d", name, D(d->propertyCount));
  if (d->constantCount)
    WriteDebugLine("Warning: The class extension %s has the constantCount value: %d", name, D(d->constantCount));
  if (d->eventCount)
    WriteDebugLine("Warning: The class extension %s has the eventCount value: %d", name, D(d->eventCount));
  if (d->sharedPropertyCount)
    WriteDebugLine("Warning: The class extension %s has the sharedProperties value: %d", name,
                   D(d->sharedPropertyCount));
  if (d->sharedMethodCount)
    WriteDebugLine("Warning: The class extension %s has the sharedMethods value: %d", name, D(d->sharedMethodCount));

  // It extends a host class, whose names all start with a capital letter.
  if (d->name && d->name[0] >= 'a' && d->name[0] <= 'z')
    WriteDebugLine("Error: The class extension name %s does not start with capital letter.", d->name);
  // An extension is expected to have a dataSize of 0, and no 4-byte field fits into that. Any
  // property with an automatic accessor is therefore reported, even at offset 0.
  CheckConsoleSafety(d);
  return true;
}

// Returns nothing and does not look at gpartname, so it cannot hold up a registration. It repeats
// the tests CheckMethods makes for one entry, with messages that name no owner.
void CheckGlobalMethod(const REALmethodDefinition *m) {
  if (!m) {
    WriteDebugLine("Error: A method registered is nil.");
    return;
  }
  if (Missing(m->declaration)) WriteDebugLine("Error: A method without declaration.");
  if (!m->function) WriteDebugLine("Error: The method %s has no function.", S(m->declaration));
  if (!Consistent(m->attributes, m->attributeCount))
    WriteDebugLine("Error: The method %s has the wrong attributeCount value: %d", S(m->declaration),
                   D(m->attributeCount));
  CheckAttributes("", m->declaration, m->attributes, m->attributeCount);
}

// Answers false under the same two conditions as the class checks. There is no offset test, as
// CheckConsoleSafety takes class records only; the console test is therefore repeated at the end
// for the module's own lists.
bool CheckModuleDefinition(const REALmoduleDefinition *m) {
  if (!m) {
    WriteDebugLine("Error: A module registered is nil.");
    return false;
  }
  const char *name = S(m->name);
  if (!gpartname) {
    WriteDebugLine("Error: gpartname is nil!? %s", name);
    return false;
  }
  // The module is built at run time, already at the interface level.
  if (m->version != kCurrentREALControlVersion && m->version != PluginSDKLevel)
    WriteDebugLine("Error: The module %s has the wrong kCurrentREALControlVersion: %d vs. %d", name, D(m->version),
                   static_cast<int>(kCurrentREALControlVersion));
  if (Missing(m->name)) WriteDebugLine("Error: A module without name.");
  if (!Consistent(m->properties, m->propertyCount))
    WriteDebugLine("Error: The module %s has the wrong propertyCount value: %d", name, D(m->propertyCount));
  if (!Consistent(m->methods, m->methodCount))
    WriteDebugLine("Error: The module %s has the wrong methodCount value: %d", name, D(m->methodCount));
  if (!Consistent(m->structures, m->structureCount))
    WriteDebugLine("Error: The module %s has the wrong structureCount value: %d", name, D(m->structureCount));
  if (!Consistent(m->enums, m->enumCount))
    WriteDebugLine("Error: The module %s has the wrong enumCount value: %d", name, D(m->enumCount));
  if (!Consistent(m->attributes, m->attributeCount))
    WriteDebugLine("Error: The module %s has the wrong attributeCount value: %d", name, D(m->attributeCount));
  if (!Consistent(m->delegates, m->delegateCount))
    WriteDebugLine("Error: The module %s has the wrong delegateCount value: %d", name, D(m->delegateCount));

  // Structures and enums were compared with their counts above but are not walked; their entries
  // are not examined.
  CheckMethods(name, m->methods, m->methodCount);
  CheckProperties(name, m->properties, m->propertyCount);
  CheckConstants(name, m->constants, m->constantCount);
  CheckDelegates(name, m->delegates, m->delegateCount);

  // Same rule as for classes: any flag besides 4 makes the module console-unsafe. The Debugging
  // property is excepted here, because a module has a single property list in this check and no
  // separate shared one.
  if (m->mFlags & ~kConsoleSafe) {
    ReportConsoleSafeMethods("Console-safe method in console-unsafe module: ", name, m->methods, m->methodCount);
    ReportConsoleSafeProperties("Console-safe property in console-unsafe module: ", name, m->properties,
                                m->propertyCount, true);
  }
  return true;
}
