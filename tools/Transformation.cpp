#include "Transformation.h"

#ifdef __linux__
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#endif

#include "Options.h"
#include "OutputFile.h"

namespace qkzjpeg {
namespace {

const char kTransformationClass[] = "JPEGTransformationQKZ";

#ifdef __linux__
std::error_code ignored;

int64_t SizeOf(const std::string &path) {
  const auto size = std::filesystem::file_size(path, ignored);
  return ignored ? -1 : static_cast<int64_t>(size);
}

// How far this process has read the file at `path`: the position of a
// descriptor open on it, as the system shows it in /proc; -1 when none is.
int64_t ReadPosition(const std::string &path) {
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, ignored);
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ignored);
    if (ignored || target != wanted) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    int64_t value = -1;
    while (info >> key)
      if (key == "pos:" && info >> value) return value;
  }
  return -1;
}

// While it lives, a thread redraws the bar a few times a second: reading the
// input is the first half of the work, writing the output (about as large) the
// second. The plug-in's transformation has no yields to follow.
class FileWatch {
 public:
  FileWatch(ProgressBar &bar, const std::string &input, const std::string &output) : bar_(bar) {
    if (!bar.enabled()) return;
    const int64_t inputSize = SizeOf(input);
    if (inputSize <= 0) return;
    thread_ = std::thread([this, input, output, inputSize] {
      std::unique_lock<std::mutex> lock(mutex_);
      double shown = 0;
      // Drawn at least once, however short the work.
      do {
        const int64_t read = ReadPosition(input), written = SizeOf(output);
        double fraction = 0.5 * static_cast<double>(written > 0 ? written : 0) / static_cast<double>(inputSize);
        if (written > 0) fraction += 0.5;
        else if (read > 0) fraction = 0.5 * static_cast<double>(read) / static_cast<double>(inputSize);
        // The output's size is a guess: the bar never runs back, nor ends
        // before the work does.
        shown = std::max(shown, std::min(fraction, 0.99));
        bar_.update(shown);
        wake_.wait_for(lock, std::chrono::milliseconds(100));
      } while (!done_);
    });
  }
  ~FileWatch() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  FileWatch(const FileWatch &) = delete;
  FileWatch &operator=(const FileWatch &) = delete;

 private:
  ProgressBar &bar_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};
#else
// Where the system does not show how far a file was read, the bar stays off.
class FileWatch {
 public:
  FileWatch(ProgressBar &, const std::string &, const std::string &) {}
};
#endif

}  // namespace

std::vector<std::string> RunTransformation(qkzhost::Host &host, const TransformationRequest &r, ProgressBar &bar) {
  qkzhost::ObjectRef transformation = host.newObject(kTransformationClass);
  if (std::string raised = TakeRaised(host); !raised.empty() || !transformation)
    throw Failure("cannot create a " + std::string(kTransformationClass) + (raised.empty() ? "" : ": " + raised));
  auto set = [&](const char *property, auto value) {
    host.set(transformation, property, value);
    if (std::string raised = TakeRaised(host); !raised.empty())
      throw Failure(std::string("cannot set ") + property + ": " + raised);
  };
  set("InputFile", host.newFolderItem(r.inputPath));
  set("OutputFile", host.newFolderItem(r.outputPath));
  set("CopyOption", r.copyOption);
  if (r.kind) set(r.kind, true);
  set("Trim", r.trim);
  set("Grayscale", r.grayscale);
  set("Progressive", r.progressive);
  set("OptimizeCoding", r.optimize);

  std::string codecError;
  host.on<void(REALobject, REALstring, RBInteger)>(transformation, "Error",
                                                    [&](REALobject, REALstring message, RBInteger) {
                                                      codecError = qkzhost::StringRef::retain(message).bytes();
                                                    });
  // Level -1 is the codec's word that the data are damaged (corrupt or
  // truncated): the transform then carries what the codec made of them.
  std::vector<std::string> warnings;
  host.on<void(REALobject, REALstring, RBInteger, RBInteger)>(
      transformation, "Info", [&](REALobject, REALstring message, RBInteger level, RBInteger) {
        if (level < 0) warnings.push_back(qkzhost::StringRef::retain(message).bytes());
      });
  bool done = false;
  {
    FileWatch watch(bar, r.inputPath, r.outputPath);
    done = host.call<bool>(transformation, "Transform as boolean");
  }
  bar.finish();
  if (std::string raised = TakeRaised(host); !raised.empty()) throw Failure(r.input + ": " + raised);
  if (!done) {
    if (IsCodecWriteFailure(codecError)) throw Failure(r.output + ": cannot write: " + codecError);
    if (!codecError.empty()) throw Failure(r.input + ": " + codecError);
    throw Failure(r.input + ": cannot transform into " + r.output + " (a file could not be opened)");
  }
  return warnings;
}

}  // namespace qkzjpeg
