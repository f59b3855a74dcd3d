// qkzhost_demo [plug-in]: loads the host's test plug-in (or the library
// given) into the replacement host, uses each kind of member it registered,
// and prints one line a step. Exit status 0 when every step held.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

// Drives a plug-in through the host and reports each result through Step, whose two counters give
// the summary and the exit status. Run owns the host, and its steps build on one another, as they
// share one widget. main then opens a second host to read the process-wide counts, and turns an
// exception from either part into a failed check.
int gFailures = 0;
int gChecks = 0;

// A failed check is only counted and printed; a caller that cannot go on has to return by itself.
void Step(bool ok, const std::string &what) {
  ++gChecks;
  if (!ok) ++gFailures;
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
}

std::string Num(long long v) { return std::to_string(v); }

// Everything that needs the plug-in, in one host that is gone when this returns.
void Run(const std::string &path) {
  Host host;
  if (!host.loadPlugin(path)) {
    Step(false, "load: " + host.lastLoadError());
    return;
  }
  Step(true, "loaded through dlopen and REALPluginMain");

  const qkzhost::Registration &r = host.registration();
  const qkzhost::ClassInfo *widget = host.findClass("TestWidget");
  // The order of the tests matters: widget is checked before its offset is read, and the size of
  // classes before classes[0].
  bool registered = widget && r.classes.size() == 1 && r.extensions.size() == 1 && r.methods.size() == 1 &&
                    r.modules.size() == 1 && r.classes[0]->version == r.pluginVersionLevel &&
                    r.classes[0]->forSystemUse == widget->dataOffset;
  Step(registered, "registration seen: class TestWidget at interface level " + Num(r.pluginVersionLevel) +
                       ", its data at offset " + Num(widget ? static_cast<long long>(widget->dataOffset) : -1) +
                       "; " + Num(static_cast<long long>(r.extensions.size())) + " class extension, " +
                       Num(static_cast<long long>(r.methods.size())) + " global method, " +
                       Num(static_cast<long long>(r.modules.size())) + " module");
  // The step above has already failed when the class is missing, so nothing more is counted here.
  if (!widget) return;

  {
    // The block ends the life of every reference made in it, which the Live check after it depends
    // on.
    ObjectRef w = host.newObject("TestWidget");
    host.set<RBInteger>(w, "Count", 41);
    RBInteger added = host.call<RBInteger>(w, "Add(amount as Integer) as Integer", 1);
    // Count is read back as well, to show that Add changed the object and did not merely answer
    // 42.
    Step(added == 42 && host.get<RBInteger>(w, "Count") == 42,
         "member call: Count set to 41 by the host, Add(1) in the plug-in answered " + Num(added));

    RBInteger sum = host.callGlobal<RBInteger>("", "TestSum(a as Integer, b as Integer) as Integer", 40, 2);
    RBInteger twice = host.callGlobal<RBInteger>("TestModule", "Twice(x as Integer) as Integer", 21);
    ObjectRef item = host.newFolderItem("/tmp/photo.jpg");
    // The declaration leaves out the "extends" parameter, for which the host passes item. The
    // expected 14 is the length of "/tmp/photo.jpg": 5 bytes for "/tmp/" and 9 for the name.
    RBInteger bytes = host.callExtension<RBInteger>(item, "PathBytes() as Integer");
    Step(sum == 42 && twice == 42 && bytes == 14,
         "global method TestSum(40, 2) = " + Num(sum) + ", module method Twice(21) = " + Num(twice) +
             ", FolderItem extension PathBytes() = " + Num(bytes));

    // The handler's signature has to fit the event's declaration, object first. It doubles the 21
    // that Fire passes on; without a handler the event would answer 0 instead.
    host.on<RBInteger(REALobject, RBInteger)>(w, "Changed", [](REALobject, RBInteger v) { return v * 2; });
    RBInteger fired = host.call<RBInteger>(w, "Fire(value as Integer) as Integer", 21);
    Step(fired == 42, "event: Fire(21) raised Changed into the program's handler, which answered " + Num(fired));

    host.call(w, "Fail(message as String)", host.newString("index out of range"));
    // Taken before any other call, because each call into the plug-in starts by clearing a pending
    // exception.
    std::optional<qkzhost::RaisedException> e = host.takeException();
    Step(e && e->className == "OutOfBoundsException" && e->message == "index out of range" && e->errorNumber == 42,
         e ? "exception: Fail raised " + e->className + " \"" + e->message + "\" (ErrorNumber " +
                 Num(e->errorNumber) + "), taken by the caller"
           : "exception: Fail raised nothing");

    int hooks = 0;
    host.setYieldHook([&hooks] { ++hooks; });
    host.call<RBInteger>(w, "Pump(times as Integer) as Integer", 3);
    // Two counts have to agree: the host's own and that of the hook, which runs inside each yield.
    Step(host.yieldCount() == 3 && hooks == 3, "yields: Pump(3) yielded " + Num(host.yieldCount()) +
                                                   " times, the program's hook ran " + Num(hooks) + " times");

    ObjectRef child = host.newObject("TestWidget");
    host.set(w, "Label", host.newString("kept by the widget"));
    host.set(w, "Child", child);
    // One reference is the local child, the other the widget's, so 2 shows that setting the
    // property retained the object.
    Step(host.referenceCount(child) == 2, "references: the widget holds its child (count " +
                                              Num(host.referenceCount(child)) + ") and its label");
  }
  // Read through the class, since no widget is left to ask. A widget that kept its child's
  // reference when destroyed would leave Live at 1.
  RBInteger live = host.getShared<RBInteger>("TestWidget", "Live");
  Step(live == 0, "released: the plug-in counts " + Num(live) + " widgets alive");
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : QKZ_TESTPLUGIN_PATH;
  std::printf("qkzhost_demo: the replacement host with a plug-in\n");
  std::printf("plug-in: %s (%s)\n", path.c_str(), argc > 1 ? "given on the command line" : "the host's test plug-in, built beside this program");
  try {
    Run(path);
    // With the host gone, nothing it made may be left.
    Host after;
    // The counts cover every host of the process, so this new one can show what the host in Run
    // left behind.
    Step(after.liveObjects() == 0 && after.liveStrings() == 0,
         "counts at zero after teardown: " + Num(after.liveObjects()) + " objects, " + Num(after.liveStrings()) +
             " strings");
  } catch (const std::exception &e) {
    // An exception skips the remaining steps but counts as one failed check, so the summary still
    // prints and the exit status is 1.
    Step(false, std::string("the host refused a step: ") + e.what());
  }
  std::printf("%d of %d checks held\n", gChecks - gFailures, gChecks);
  return gFailures == 0 ? 0 : 1;
}
