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

// Whether this program runs in a network namespace that scripts/netns-run.sh
// made for it (the one it came from is in U62_NETNS_OUTER).
inline bool in_private_netns() {
  char buf[128] = "";
  ssize_t n = readlink("/proc/self/ns/net", buf, sizeof buf - 1);
  if (n > 0) buf[n] = '\0';
  const char* outer = std::getenv("U62_NETNS_OUTER");
  return outer && *outer && std::string(buf) != outer;
}

// The main of a program whose tests broadcast: outside its own namespace
// it runs itself again through scripts/netns-run.sh (with a veth pair when
// asked) and exits 77, a skip, where that cannot be done.
inline int main_in_own_namespace(int argc, char** argv, bool veth) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";
  if (!listing && !in_private_netns()) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 77;
    exe[n] = '\0';
    std::string bash = "bash", script = source_dir() + "/scripts/netns-run.sh", with_veth = "--veth", dashes = "--";
    std::vector<char*> args{bash.data(), script.data()};
    if (veth) args.push_back(with_veth.data());
    args.push_back(dashes.data());
    args.push_back(exe);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("bash", args.data());
    std::printf("SKIP: cannot run %s\n", script.c_str());
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// A prefix of links to the build's, with registry files of its own (Wine
// rewrites them) and so a Wine server of its own: Wine keys its server by
// the prefix folder, and the server is where Wine makes sockets, so a
// program that broadcasts needs one started inside its namespace.
inline std::string private_prefix(const std::string& dir) {
  std::string p = dir + "/prefix";
  std::string cmd = "mkdir -p '" + p + "' && cp -rs '" + prefix() + "/.' '" + p +
                    "/' && for f in system.reg user.reg userdef.reg .update-timestamp; do rm -f '" + p +
                    "'/$f; cp '" + prefix() + "'/$f '" + p + "'/ 2>/dev/null; done; true";
  if (std::system(cmd.c_str()) != 0) return "";
  return p;
}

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
