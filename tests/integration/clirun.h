#pragma once
// Runs morvane-cli as a program (password through the environment, a temporary program
// directory) and collects its exit code and output.
#ifdef MORVANE_CLI_PATH
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace morvane::itest {

struct CliRun {
  int rc = -1;
  std::string out;  // stdout and stderr
};

inline CliRun runCli(const std::string &args, const std::string &password) {
  const auto home = std::filesystem::temp_directory_path() /
                    ("morvane-cli-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const std::string cmd = "MORVANE_HOME='" + home.string() + "' MORVANE_PASSWORD='" + password +
                          "' " + MORVANE_CLI_PATH + " " + args + " 2>&1 </dev/null";
  CliRun r;
  FILE *p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::filesystem::remove_all(home);
  return r;
}

}  // namespace morvane::itest
#endif
