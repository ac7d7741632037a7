// Every entry of a folder, for tests that compare all of a folder's files
// after a run: bytes, mode and kind, a link with its target.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

// What one entry of a folder is: "file 0644 <bytes>", "link -> <target>",
// "folder 0755", or "other" (a device, a FIFO).
using Listing = std::map<std::string, std::string>;

inline std::string Octal(mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return octal;
}
inline std::string File(mode_t mode, const std::string& bytes) {
  return "file " + Octal(mode) + " " + bytes;
}
inline std::string Link(const std::string& target) { return "link -> " + target; }
inline std::string Folder(mode_t mode) { return "folder " + Octal(mode); }

// The names in the folder `fd`, "." and ".." left out.
inline std::vector<std::string> EntriesOf(int fd) {
  std::vector<std::string> names;
  const int copy = dup(fd);
  DIR* folder = fdopendir(copy);
  if (folder == nullptr) {
    close(copy);
    ADD_FAILURE() << "a folder cannot be read";
    return names;
  }
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  return names;
}

// Every entry below the folder `fd`, named by its path from there. Walked
// by descriptors, so that a tree deeper than the system's path limit is
// listed as well.
inline void ListInto(int fd, const std::string& prefix, Listing* listing) {
  for (const std::string& name : EntriesOf(fd)) {
    const std::string path = prefix + name;
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t length = readlinkat(fd, name.c_str(), target, sizeof target);
      (*listing)[path] = Link(std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0));
    } else if (S_ISREG(info.st_mode)) {
      const int file = openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW);
      std::string bytes;
      char buffer[4096];
      ssize_t got;
      while (file >= 0 && (got = read(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
      if (file >= 0) close(file);
      (*listing)[path] = File(info.st_mode, bytes);
    } else if (S_ISDIR(info.st_mode)) {
      (*listing)[path] = Folder(info.st_mode);
      const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (inner >= 0) {
        ListInto(inner, path + "/", listing);
        close(inner);
      }
    } else {
      (*listing)[path] = "other";
    }
  }
}

inline Listing ListOf(const std::string& folder) {
  Listing listing;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return listing;
  ListInto(fd, "", &listing);
  close(fd);
  return listing;
}

// A path as a failure message shows it: a long one by its end.
inline std::string Short(const std::string& path) {
  return path.size() <= 120 ? path : "..." + path.substr(path.size() - 100);
}

// The entries that differ, each once.
inline void ExpectListing(const Listing& seen, const Listing& expected) {
  for (const auto& [path, what] : expected) {
    const auto found = seen.find(path);
    if (found == seen.end()) {
      ADD_FAILURE() << "missing: " << Short(path) << " (" << ::testing::PrintToString(what) << ")";
    } else if (found->second != what) {
      ADD_FAILURE() << Short(path) << " is " << ::testing::PrintToString(found->second)
                    << ", expected " << ::testing::PrintToString(what);
    }
  }
  for (const auto& [path, what] : seen) {
    if (expected.count(path) == 0) {
      ADD_FAILURE() << "left over: " << Short(path) << " (" << ::testing::PrintToString(what)
                    << ")";
    }
  }
}

}  // namespace e2e
