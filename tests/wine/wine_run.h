// Runs the Windows build's programs under Wine from Linux tests, against
// simulators that live in the test process: the Windows code sees them as
// loopback sockets and as COM ports (pseudo-terminals linked into the Wine
// prefix's dosdevices folder).
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace winetest {

inline std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
inline std::string source_dir() { return env_or("U62_SOURCE_DIR", "."); }
inline std::string win32_dir() { return env_or("U62_WIN32_BUILD_DIR", source_dir() + "/build/win32"); }
inline std::string prefix() { return env_or("U62_WINEPREFIX", win32_dir() + "/wineprefix"); }
inline std::string dosdevices() { return prefix() + "/dosdevices"; }

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Skips (or, where the suite requires Wine, fails) a test whose Windows
// program or Wine itself is missing.
#define U62_NEED_WINE(program)                                                                   \
  do {                                                                                           \
    bool present = winetest::exists(winetest::win32_dir() + "/" + (program)) &&                  \
                   std::system("command -v wine >/dev/null 2>&1") == 0;                           \
    if (!present) {                                                                              \
      if (std::getenv("U62_REQUIRE_WINE")) FAIL() << "missing " << (program) << " or wine";      \
      GTEST_SKIP() << "the win32 build (" << (program) << ") or wine is not there";              \
    }                                                                                            \
  } while (0)

struct WINE_RUN {
  std::string dir;
  pid_t pid = -1;
  int status = -1;
  std::string out, err;
  std::vector<std::pair<std::string, std::string>> env;

  WINE_RUN() {
    char pattern[] = "/tmp/u62-wine-run-XXXXXX";
    const char* d = mkdtemp(pattern);
    dir = d ? d : "/tmp";
  }
  ~WINE_RUN() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) {
    }
  }

  // Starts program (relative to the win32 build folder) under Wine in this
  // run's folder.
  void start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/bash", source_dir() + "/scripts/wine-run.sh",
                                  win32_dir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(99);
      setenv("WINEPREFIX", prefix().c_str(), 1);
      setenv("APPDATA", (dir + "/appdata").c_str(), 1);
      setenv("ORVANE_MESSAGE_BOXES", "stderr", 1);
      for (auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      int o = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> v;
      for (auto& a : argv) v.push_back(a.data());
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(98);
    }
  }

  // Windows programs end their lines with CR LF; the tests read lines.
  static std::string lines_of(std::string text) {
    std::string out;
    for (char c : text)
      if (c != '\r') out += c;
    return out;
  }
  void collect() {
    out = lines_of(read_all(dir + "/stdout"));
    err = lines_of(read_all(dir + "/stderr"));
  }

  // Waits for the exit; false (and the program killed) after the time-out.
  bool wait(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        collect();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    collect();
    return false;
  }

  // Runs to the end; false after the time-out.
  bool run(const std::string& program, const std::vector<std::string>& args, int timeout_ms = 60000) {
    start(program, args);
    return wait(timeout_ms);
  }

  int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

  // Waits until the output so far contains needle.
  bool wait_for_output(const std::string& needle, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_all(dir + "/stdout").find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string both() const { return "stdout:\n" + out + "\nstderr:\n" + err; }
};

// Links COMn of the Wine prefix to a device path (a pseudo-terminal) for
// the lifetime of this object.
struct COM_LINK {
  std::string link;
  COM_LINK(int n, const std::string& target) : link(dosdevices() + "/com" + std::to_string(n)) {
    mkdir(dosdevices().c_str(), 0755);
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0) ADD_FAILURE() << "cannot link " << link;
  }
  ~COM_LINK() { unlink(link.c_str()); }
};

}  // namespace winetest
