/*
 * Starts a program with its output captured, and turns captured text into lines or a JSON tree for
 * tests to inspect. Run forks; the child rewires its streams and environment before execv, while
 * the parent drains both pipes and then collects the exit status. Json::Parse drives a
 * recursive-descent Parser whose rules share one cursor, i, so a rule must leave it just past what
 * it consumed. Bad input throws with the cursor's offset, and the Json lookups throw on a wrong
 * kind or an absent member, which ends the test with a message.
 */
#include "ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tooltest {

RunResult Run(const std::string &program, const std::vector<std::string> &args, const RunOptions &options) {
  int outPipe[2], errPipe[2];
  // Close-on-exec drops the original pipe ends at execv, while the copies dup2 puts on 1 and 2
  // stay open. The program then holds just the write ends it prints to.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // These pointers lead into the strings of argvStore, so it must be complete before this loop; a
  // later push_back could move them.
  for (auto &a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // Removal comes before the loop over options.env, so a test that sets either variable wins
    // over it.
    unsetenv("QKZDEBUG");
    unsetenv("QKZJPEG_PLUGIN");
    for (const auto &[name, value] : options.env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    // The directory changes before execv, so a relative program path is resolved from cwd. _exit
    // skips the exit handlers and stdio buffers that fork copied from the test process.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent holds a write end, read cannot report the end of output and the loop below
  // would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[8192];
  // Both pipes are drained in one loop: were they read one after the other, a child that filled
  // the second would block while the parent waited on the first.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // poll skips a negative descriptor and clears its revents, so setting fd to -1 retires a
      // pipe. A hang-up is read too, since data may still be waiting before the end.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit statuses lie between 0 and 255, so -1 cannot be mistaken for one.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult RunTool(const std::vector<std::string> &args, const RunOptions &options) {
  return Run(QKZ_TOOL_PATH, args, options);
}

// A newline ends a line and does not open another: "a\n\nb\n" gives "a", "" and "b", and empty
// text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// ---------------------------------------------------------------------------

namespace {

struct Parser {
  const std::string &s;
  size_t i = 0;

  [[noreturn]] void fail(const char *what) {
    throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(i));
  }
  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // The cursor moves on a full match alone, so value can try one word after another from the same
  // place.
  bool literal(const char *word) {
    const size_t n = std::strlen(word);
    if (s.compare(i, n, word) != 0) return false;
    i += n;
    return true;
  }
  // Writes one code point as one to four bytes: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
  // 0x29).
  static void appendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  uint32_t hex4() {
    if (i + 4 > s.size()) fail("short \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else fail("bad \\u escape");
    }
    return v;
  }
  std::string string() {
    if (i >= s.size() || s[i] != '"') fail("expected a string");
    ++i;
    std::string out;
    while (true) {
      if (i >= s.size()) fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return out;
      }
      if (c < 0x20) fail("control character in string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      if (++i >= s.size()) fail("unterminated escape");
      const char e = s[i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t c1 = hex4();
          if (c1 >= 0xD800 && c1 <= 0xDBFF) {
            if (!literal("\\u")) fail("lone high surrogate");
            const uint32_t c2 = hex4();
            if (c2 < 0xDC00 || c2 > 0xDFFF) fail("bad low surrogate");
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          } else if (c1 >= 0xDC00 && c1 <= 0xDFFF) {
            fail("lone low surrogate");
          }
          appendUtf8(out, c1);
          break;
        }
        default: fail("unknown escape");
      }
    }
  }
  // The grammar is checked by hand because strtod takes more than JSON allows, such as "inf" or
  // hexadecimal. For "01" this consumes the 0, and the caller then rejects the 1.
  double number() {
    const size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size()) fail("bad number");
    if (s[i] == '0') {
      ++i;
    } else if (s[i] >= '1' && s[i] <= '9') {
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    } else {
      fail("bad number");
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) fail("bad fraction");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) fail("bad exponent");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    return std::strtod(s.substr(start, i - start).c_str(), nullptr);
  }
  // The elements of an array or the members of an object, up to `close`.
  template <class Element>
  void sequence(char close, Element element) {
    // An empty list is accepted here, before the first element. After a comma an element must
    // follow, so "[1,]" fails.
    space();
    if (i < s.size() && s[i] == close) {
      ++i;
      return;
    }
    while (true) {
      element();
      space();
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      if (i < s.size() && s[i] == close) {
        ++i;
        return;
      }
      fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
    }
  }
  Json value(int depth) {
    // The outermost value has depth 0, so 200 enclosing arrays or objects are accepted around a
    // value; the limit bounds the recursion's use of the stack.
    if (depth > 200) fail("nested too deeply");
    space();
    if (i >= s.size()) fail("expected a value");
    Json v;
    const char c = s[i];
    if (c == '{') {
      v.kind = Json::Object;
      ++i;
      sequence('}', [&] {
        space();
        std::string k = string();
        space();
        if (i >= s.size() || s[i] != ':') fail("expected ':'");
        ++i;
        // Repeated keys are all kept, and operator[] then finds the first.
        v.members.emplace_back(std::move(k), value(depth + 1));
      });
      return v;
    }
    if (c == '[') {
      v.kind = Json::Array;
      ++i;
      sequence(']', [&] { v.items.push_back(value(depth + 1)); });
      return v;
    }
    if (c == '"') {
      v.kind = Json::String;
      v.text = string();
      return v;
    }
    if (literal("true")) {
      v.kind = Json::Bool;
      v.b = true;
      return v;
    }
    if (literal("false")) {
      v.kind = Json::Bool;
      return v;
    }
    if (literal("null")) return v;
    // Whatever is left has to be a number, so a misspelt word such as "nul" is reported as a bad
    // number.
    v.kind = Json::Number;
    v.number = number();
    return v;
  }
};

}  // namespace

Json Json::Parse(const std::string &document) {
  Parser p{document};
  Json v = p.value(0);
  p.space();
  if (p.i != document.size()) p.fail("trailing bytes");
  return v;
}

// A value that is not an object has no members, so this answers false where operator[] would
// throw.
bool Json::has(const std::string &key) const {
  for (const auto &m : members)
    if (m.first == key) return true;
  return false;
}

const Json &Json::operator[](const std::string &key) const {
  if (kind != Object) throw std::runtime_error("JSON: not an object, looking for " + key);
  for (const auto &m : members)
    if (m.first == key) return m.second;
  throw std::runtime_error("JSON: no member " + key);
}

const Json &Json::operator[](size_t index) const {
  if (kind != Array || index >= items.size()) throw std::runtime_error("JSON: no item " + std::to_string(index));
  return items[index];
}

}  // namespace tooltest
