/*
 * Runs a child program to completion, capturing its exit status and both output streams, and looks
 * up executables on PATH. Output goes to scratch files instead of pipes, so a child that writes
 * heavily to both streams cannot stall on a full pipe. The files are read back and deleted only
 * after the wait.
 */
#include "bw_test/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace bw_test {
namespace {

std::string slurp_and_remove(const std::string& path) {
  std::string text;
  {
    // The inner scope closes the stream before removal; a file that was never created reads as
    // empty text.
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(path);
  return text;
}

std::string scratch_name(const char* stream) {
  // The counter keeps names distinct within one process: the first run gets 1 for out and 2 for
  // err.
  static int counter = 0;
  return (std::filesystem::temp_directory_path() /
          ("bw-process-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "." + stream))
      .string();
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv) {
  const std::string out_path = scratch_name("out");
  const std::string err_path = scratch_name("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // raw points into this mutable copy, so args must stay unchanged until the spawn.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (std::string& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);

  ProcessResult result;
  pid_t pid = 0;
  if (!args.empty() && ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0) {
    int status = 0;
    pid_t waited = 0;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Exit code 3 stays 3, while death by signal 9 becomes 128 + 9 = 137.
    if (waited == pid) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = slurp_and_remove(out_path);
  result.err = slurp_and_remove(err_path);
  return result;
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Empty PATH entries are skipped, not treated as the current directory.
    if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace bw_test
