/*
 * Reads a process's state out of /proc and uses it to catch a program partway through a file.
 * StopWhileReading drives the rest: it stops the run, finds the process by its working folder,
 * measures its read offset, then either returns with it stopped or lets it go and waits for it to
 * be in the foreground before the next stop.
 */
#include "process_probe.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

long long ReadOffset(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* folder = opendir(fds.c_str());
  if (folder == nullptr) return -1;
  long long offset = -1;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    const std::string link = fds + "/" + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    // readlink adds no terminating null, so the length bounds the string. The link holds an
    // absolute, resolved path, and `path` must be spelled the same way to match.
    if (length <= 0 || std::string(target, static_cast<std::size_t>(length)) != path) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
    std::string key;
    while (info >> key) {
      if (key == "pos:") {
        info >> offset;
        break;
      }
    }
  }
  closedir(folder);
  return offset;
}

pid_t ProgramIn(const std::string& folder) {
  // The cwd links show resolved paths, so a folder reached through a symlink would never match
  // unresolved.
  const std::string wanted = std::filesystem::canonical(folder).string();
  DIR* proc = opendir("/proc");
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string cwd = std::string("/proc/") + entry->d_name + "/cwd";
    char target[4096];
    const ssize_t length = readlink(cwd.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == wanted) {
      found = std::atoi(entry->d_name);
      break;
    }
  }
  closedir(proc);
  return found;
}

bool InTheForeground(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or ")", so fields are counted from the last
    // one: "12 (a) b) S 1 12 12 34816 12" is read from "S", giving group 12 and foreground 12. A
    // process that is gone leaves the line empty and ends here.
    const std::size_t end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos) return false;
    std::istringstream fields(line.substr(end_of_name + 2));
    char state = 0;
    long parent = 0, group = 0, session = 0, terminal = 0, foreground = 0;
    fields >> state >> parent >> group >> session >> terminal >> foreground;
    if (state != 'T' && foreground == group) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool StopWhileReading(PtyRun& run, const std::string& folder, const std::string& path,
                      long long size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t pid = -1;
  while (std::chrono::steady_clock::now() < deadline && !run.exited()) {
    run.Signal(SIGSTOP);
    if (!run.WaitForStop()) return false;
    if (pid <= 0) pid = ProgramIn(folder);
    const long long offset = pid > 0 ? ReadOffset(pid, path) : -1;
    // With size 100, offset 40 returns with the program still stopped, for the caller to continue;
    // 0 or -1 tries again, and 100 is too late.
    if (offset > 0 && offset < size) return true;
    run.Continue();
    if (offset >= size) return false;
    // Running again before the next stop, or the stand-in shell's own
    // continue would undo it.
    if (pid > 0 && !InTheForeground(pid)) return false;
    // Short naps once the process is known, so that a quick read is not missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(pid > 0 ? 1 : 20));
  }
  return false;
}

}  // namespace e2e
