// The file channels on the simulated platform.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "converter/file_channel.h"
#include "platform/simulated/simulated_platform.h"

namespace {

using sim::SimulatedPlatform;

constexpr win::UINT kQuietErrors = win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX;

struct Channels {
  SimulatedPlatform sim{80, 25, "1252"};
  System system{sim};
  FileChannels files{system};
};

TEST(FileChannels, ReadInBlocksCountingFromOne) {
  Channels c;
  const std::string bytes = std::string(1024, 'a') + std::string(476, 'b');
  c.sim.AddFile("in.txt", bytes);
  c.files.FileOpen(1, "in.txt", FileAccess::Read);
  ASSERT_TRUE(c.files.IsOpen(1));
  EXPECT_TRUE(c.files.Channel(1)->disk);
  EXPECT_FALSE(c.files.FileAtEnd(1));
  EXPECT_EQ(c.files.FilePosition(1), 1u);

  EXPECT_EQ(c.files.FileRead(1, 1024), bytes.substr(0, 1024));
  EXPECT_FALSE(c.files.FileAtEnd(1));
  EXPECT_EQ(c.files.FilePosition(1), 1025u);
  EXPECT_EQ(c.files.FileRead(1, 1024), bytes.substr(1024));
  EXPECT_TRUE(c.files.FileAtEnd(1));
  EXPECT_EQ(c.files.FilePosition(1), 1501u);
  EXPECT_EQ(c.files.FileRead(1, 1024), "");

  EXPECT_TRUE(c.files.FileClose(1));
  EXPECT_FALSE(c.files.IsOpen(1));
  EXPECT_TRUE(c.files.FileAtEnd(1));
  EXPECT_EQ(c.files.FilePosition(1), 0u);
  EXPECT_EQ(c.sim.open_handles(), 0);
}

TEST(FileChannels, ReadingNeverCreatesTheFile) {
  Channels c;
  c.files.FileOpen(1, "missing.txt", FileAccess::Read);
  EXPECT_FALSE(c.files.IsOpen(1));
  EXPECT_FALSE(c.sim.Exists("missing.txt"));
  EXPECT_EQ(c.files.FileRead(1, 1024), "");
  EXPECT_TRUE(c.files.FileAtEnd(1));
}

TEST(FileChannels, WritingCreatesAFileAndWritesUtf16LittleEndian) {
  Channels c;
  c.files.FileOpen(2, "out.txt", FileAccess::Write);
  ASSERT_TRUE(c.files.IsOpen(2));
  EXPECT_TRUE(c.files.FileWrite(2, u"A\u20AC"));
  EXPECT_EQ(c.files.FilePosition(2), 5u);
  EXPECT_TRUE(c.files.FileClose(2));
  EXPECT_EQ(c.sim.Find("out.txt")->bytes, std::string("A\0\xAC\x20", 4));
}

// The open of an existing file for writing leaves ERROR_ALREADY_EXISTS
// behind, and a stray code before a call must not count against it.
TEST(FileChannels, OnlyTheCallsOwnErrorCounts) {
  Channels c;
  c.sim.AddFile("in.txt", "abc");
  c.sim.AddFile("out.txt", "old");
  c.files.FileOpen(2, "out.txt", FileAccess::Write);
  EXPECT_TRUE(c.files.IsOpen(2));
  c.files.FileOpen(1, "in.txt", FileAccess::Read);
  c.sim.SetLastError(win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(c.files.FileRead(1, 1024), "abc");
  c.sim.SetLastError(win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(c.files.FileWrite(2, u"x"));
  EXPECT_EQ(c.files.FilePosition(2), 3u);
}

// An earlier, longer file written where it is (its folder takes no new
// file) loses its tail when the channel is closed.
TEST(FileChannels, ClosingCutsTheOutputAtTheWrittenLength) {
  Channels c;
  c.sim.AddFile("out.txt", std::string(5000, 'x'));
  c.sim.FailCall("CreateReplacementFile", win::ERROR_ACCESS_DENIED);
  c.files.FileOpen(2, "out.txt", FileAccess::Write);
  ASSERT_FALSE(c.files.Channel(2)->replacement);
  c.files.FileWrite(2, u"ab");
  EXPECT_EQ(c.sim.Find("out.txt")->bytes.size(), 5000u);
  EXPECT_TRUE(c.files.FileClose(2));
  EXPECT_EQ(c.sim.Find("out.txt")->bytes, std::string("a\0b\0", 4));
}

// A name longer than 255 code units is used whole, not cut to a name that
// could be another file.
TEST(FileChannels, LongNamesAreNotCut) {
  Channels c;
  const std::string name = std::string(300, 'n') + ".txt";
  c.sim.AddFile(name, "the long one");
  c.sim.AddFile(name.substr(0, 255), "another file");
  c.files.FileOpen(1, name, FileAccess::Read);
  ASSERT_TRUE(c.files.IsOpen(1));
  EXPECT_EQ(c.files.FileRead(1, 1024), "the long one");
}

TEST(FileChannels, NamesThatAreNoFileNamesAreNotOpened) {
  const std::string names[] = {"", "a*.txt", "in?.txt", std::string("in\0.txt", 7)};
  for (const std::string& name : names) {
    Channels c;
    c.sim.AddFile(name, "x");
    c.files.FileOpen(1, name, FileAccess::Read);
    c.files.FileOpen(2, name, FileAccess::Write);
    EXPECT_FALSE(c.files.IsOpen(1)) << name;
    EXPECT_FALSE(c.files.IsOpen(2)) << name;
    EXPECT_TRUE(c.sim.error_modes_seen.empty()) << name;  // no file call made
  }
}

TEST(FileChannels, FilesThatCannotBeOpened) {
  struct Case {
    const char* name;
    void (*prepare)(SimulatedPlatform&);
    FileAccess access;
  } cases[] = {
      {"locked", [](SimulatedPlatform& s) { s.AddFile("f").locked = true; }, FileAccess::Read},
      {"read-only, for writing", [](SimulatedPlatform& s) { s.AddFile("f").read_only = true; },
       FileAccess::Write},
      {"a directory", [](SimulatedPlatform& s) { s.AddDirectory("f"); }, FileAccess::Read},
      {"an injected failure",
       [](SimulatedPlatform& s) {
         s.AddFile("f");
         s.FailCall("CreateFileW", win::ERROR_SHARING_VIOLATION);
       },
       FileAccess::Read},
  };
  for (const Case& k : cases) {
    Channels c;
    k.prepare(c.sim);
    c.files.FileOpen(1, "f", k.access);
    EXPECT_FALSE(c.files.IsOpen(1)) << k.name;
    EXPECT_FALSE(c.sim.error_modes_seen.empty()) << k.name;  // the system was asked
    EXPECT_EQ(c.sim.open_handles(), 0) << k.name;  // nothing left open behind the failure
  }
}

// A pipe is used from where it stands: never moved, and its bytes counted.
TEST(FileChannels, APipeIsWrittenWhereItStandsAndCounted) {
  Channels c;
  c.sim.AddDevice("f", win::FILE_TYPE_PIPE);
  c.sim.FailCall("SetFilePointer", win::ERROR_SEEK_ON_DEVICE);
  c.sim.FailCall("SetEndOfFile", win::ERROR_INVALID_FUNCTION);
  c.files.FileOpen(2, "f", FileAccess::Write);
  ASSERT_TRUE(c.files.IsOpen(2));
  EXPECT_TRUE(c.files.FileWrite(2, u"abc"));
  EXPECT_EQ(c.files.FilePosition(2), 7u);
  EXPECT_TRUE(c.files.FileClose(2));
  EXPECT_TRUE(c.sim.replacements.empty());
}

// A pipe may take a long write in parts: the rest follows until all of it
// is taken or a write fails, and only the parts taken are counted.
TEST(FileChannels, AWriteAPipeTakesInPartsGoesOnWithTheRest) {
  const std::u16string text(3000, u'x');
  for (const int skip : {-1, 2}) {
    SCOPED_TRACE(skip);
    Channels c;
    sim::SimFile& pipe = c.sim.AddDevice("f", win::FILE_TYPE_PIPE);
    pipe.most_per_write = 1000;
    if (skip >= 0) c.sim.FailCall("WriteFile", win::ERROR_NO_DATA, skip, 1);
    c.files.FileOpen(2, "f", FileAccess::Write);
    ASSERT_TRUE(c.files.IsOpen(2));
    EXPECT_EQ(c.files.FileWrite(2, text), skip < 0);
    const std::size_t taken = skip < 0 ? 6000 : 2000;
    std::string bytes;
    while (bytes.size() < taken) bytes += std::string("x\0", 2);
    EXPECT_EQ(pipe.received, bytes);
    EXPECT_EQ(c.files.FilePosition(2), taken + 1);
    EXPECT_EQ(c.files.FileError(2), skip < 0 ? 0u : win::ERROR_NO_DATA);
    c.files.FileClose(2);
  }
}

TEST(FileChannels, ACharacterDeviceIsWrittenButHasNoPosition) {
  Channels c;
  c.sim.AddDevice("NUL");
  c.sim.FailCall("SetEndOfFile", win::ERROR_INVALID_FUNCTION);  // a device is not cut
  c.files.FileOpen(2, "NUL", FileAccess::Write);
  ASSERT_TRUE(c.files.IsOpen(2));
  EXPECT_TRUE(c.files.FileWrite(2, u"abc"));
  EXPECT_EQ(c.files.FilePosition(2), 0u);
  EXPECT_TRUE(c.files.FileClose(2));
}

TEST(FileChannels, FailedCalls) {
  {
    Channels c;
    c.sim.AddFile("in.txt", std::string(2000, 'a'));
    c.sim.FailCall("ReadFile", win::ERROR_READ_FAULT, 1);
    c.files.FileOpen(1, "in.txt", FileAccess::Read);
    EXPECT_EQ(c.files.FileRead(1, 1024).size(), 1024u);
    EXPECT_EQ(c.files.FileRead(1, 1024), "");
    EXPECT_TRUE(c.files.Channel(1)->failed);
    EXPECT_FALSE(c.files.FileAtEnd(1));  // the end was not seen
    EXPECT_EQ(c.files.FilePosition(1), 1025u);
  }
  {
    Channels c;
    c.sim.FailCall("WriteFile", win::ERROR_DISK_FULL, 1, 1);
    c.files.FileOpen(2, "out.txt", FileAccess::Write);
    EXPECT_TRUE(c.files.FileWrite(2, u"a"));
    EXPECT_FALSE(c.files.FileWrite(2, u"bb"));
    EXPECT_EQ(c.files.FilePosition(2), 3u);  // the failed write is not counted
  }
  for (auto [call, in_place] : {std::pair{"CommitReplacementFile", false},
                                std::pair{"CloseHandle", true}, std::pair{"SetEndOfFile", true}}) {
    Channels c;
    if (in_place) c.sim.FailCall("CreateReplacementFile", win::ERROR_ACCESS_DENIED);
    c.sim.FailCall(call, win::ERROR_WRITE_FAULT);
    c.files.FileOpen(2, "out.txt", FileAccess::Write);
    ASSERT_TRUE(c.files.IsOpen(2)) << call;
    EXPECT_FALSE(c.files.FileClose(2)) << call;
    EXPECT_FALSE(c.files.IsOpen(2)) << call;  // closed all the same
    EXPECT_TRUE(c.sim.replacements.empty()) << call;
  }
  {
    // The answer of GetFileType is taken as it comes, whatever the error.
    Channels c;
    c.sim.AddFile("in.txt", "abc");
    c.sim.FailCall("GetFileType", win::ERROR_ARENA_TRASHED);
    c.files.FileOpen(1, "in.txt", FileAccess::Read);
    ASSERT_TRUE(c.files.IsOpen(1));
    EXPECT_FALSE(c.files.Channel(1)->disk);
    EXPECT_EQ(c.files.FileRead(1, 1024), "abc");
    EXPECT_EQ(c.files.FilePosition(1), 0u);
  }
}

TEST(FileChannels, EveryCallRunsUnderTheQuietErrorMode) {
  Channels c;
  c.sim.AddFile("in.txt", "abc");
  c.sim.error_mode = 0x0004;
  c.files.FileOpen(1, "in.txt", FileAccess::Read);
  c.files.FileOpen(2, "out.txt", FileAccess::Write);
  c.files.FileRead(1, 1024);
  c.files.FileWrite(2, u"abc");
  c.files.FileClose(1);
  c.files.FileClose(2);
  // CreateFileW, GetFileType and SetFilePointer for the input; the look at
  // the output's name (CreateFileW), its replacement file, GetFileType and
  // SetFilePointer; a read, a write, a close and the commit.
  EXPECT_EQ(c.sim.error_modes_seen.size(), 11u);
  for (win::UINT mode : c.sim.error_modes_seen) EXPECT_EQ(mode, kQuietErrors);
  EXPECT_EQ(c.sim.error_mode, 0x0004u);
}

// Held for a run of calls, the quiet mode stays until the outermost hold
// ends, and then the mode is what it was before.
TEST(FileChannels, TheQuietErrorModeHeldForARunOfCalls) {
  Channels c;
  c.sim.AddFile("in.txt", "abc");
  c.sim.error_mode = 0x0004;
  c.files.FileOpen(1, "in.txt", FileAccess::Read);
  c.files.FileOpen(2, "out.txt", FileAccess::Write);
  c.sim.error_modes_seen.clear();
  {
    const FileChannels::QuietErrors held(c.files);
    { const FileChannels::QuietErrors inner(c.files); }
    EXPECT_EQ(c.sim.error_mode, kQuietErrors);
    NarrowText block;
    c.files.FileRead(1, 1024, &block);
    EXPECT_EQ(block, "abc");
    EXPECT_TRUE(c.files.FileWrite(2, u"abc"));
  }
  EXPECT_EQ(c.sim.error_mode, 0x0004u);
  ASSERT_EQ(c.sim.error_modes_seen.size(), 2u);
  for (win::UINT mode : c.sim.error_modes_seen) EXPECT_EQ(mode, kQuietErrors);
}

// A read into a buffer leaves only its own bytes there: none after a read
// that fails or meets the end.
TEST(FileChannels, AReadIntoABufferReplacesWhatItHeld) {
  Channels c;
  c.sim.AddFile("in.txt", std::string(1500, 'a'));
  c.files.FileOpen(1, "in.txt", FileAccess::Read);
  NarrowText block(2000, 'x');
  c.files.FileRead(1, 1024, &block);
  EXPECT_EQ(block, std::string(1024, 'a'));
  c.files.FileRead(1, 1024, &block);
  EXPECT_EQ(block, std::string(476, 'a'));
  c.files.FileRead(1, 1024, &block);
  EXPECT_EQ(block, "");

  Channels failing;
  failing.sim.AddFile("in.txt", "abc");
  failing.files.FileOpen(1, "in.txt", FileAccess::Read);
  failing.sim.FailCall("ReadFile", win::ERROR_READ_FAULT);
  block = "stale";
  failing.files.FileRead(1, 1024, &block);
  EXPECT_EQ(block, "");
  EXPECT_TRUE(failing.files.Channel(1)->failed);
}

}  // namespace

namespace {

// What the checks found at the output's name, from the simulated file.
CheckedName Found(const sim::SimFile* file) {
  CheckedName checked;
  if (file == nullptr) return checked;
  checked.existed = true;
  checked.identity.dwVolumeSerialNumber = static_cast<win::DWORD>(file->volume);
  checked.identity.nFileIndexLow = static_cast<win::DWORD>(file->index);
  checked.identity.nFileIndexHigh = static_cast<win::DWORD>(file->index >> 32);
  return checked;
}

// The output's open finds what its check found, or opens nothing and
// touches nothing: a name that had nothing takes only a new file, a name
// that had a file is written only while it leads to that file.
TEST(FileChannels, TheOutputsOpenFindsWhatItsCheckFound) {
  const std::string written("\xFF\xFE" "a\0", 4);
  struct Case {
    const char* name;
    bool had_file;  // out.txt held "old" at the check
    std::function<void(SimulatedPlatform&)> meanwhile;
    bool open;
    std::string after;  // out.txt after the close; "<none>" when missing
  } cases[] = {
      {"nothing then, nothing now", false, [](SimulatedPlatform&) {}, true, written},
      {"nothing then, a file now", false,
       [](SimulatedPlatform& s) { s.AddFile("out.txt", "planted"); }, false, "planted"},
      {"nothing then, a device now", false,
       [](SimulatedPlatform& s) { s.AddDevice("out.txt", win::FILE_TYPE_PIPE); }, false, ""},
      {"the file then, the file now", true, [](SimulatedPlatform&) {}, true, written},
      {"the file then, another file now", true,
       [](SimulatedPlatform& s) {
         s.files.erase("out.txt");
         s.AddFile("out.txt", "other");
       },
       false, "other"},
      {"the file then, nothing now", true,
       [](SimulatedPlatform& s) { s.files.erase("out.txt"); }, false, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channels run;
    const CheckedName checked = Found(c.had_file ? &run.sim.AddFile("out.txt", "old") : nullptr);
    c.meanwhile(run.sim);
    run.files.FileOpen(2, "out.txt", FileAccess::Write, &checked);
    EXPECT_EQ(run.files.IsOpen(2), c.open);
    run.files.FileWrite(2, std::u16string(u"\uFEFFa", 2));
    EXPECT_TRUE(run.files.FileClose(2));
    const sim::SimFile* out = run.sim.Find("out.txt");
    EXPECT_EQ(out != nullptr ? out->bytes : "<none>", c.after);
    EXPECT_TRUE(run.sim.replacements.empty());
    EXPECT_EQ(run.sim.open_handles(), 0);
  }
}

// The open files are compared, not the names: an output that is another
// name of the input is the input, also where it is written into a
// replacement file (the file it replaces is compared).
TEST(FileChannels, SameFileComparesTheOpenFiles) {
  Channels run;
  run.sim.AddFile("in.txt", "abc");
  run.sim.AddLink("out.txt", "in.txt");
  run.sim.AddFile("other.txt", "xyz");
  run.files.FileOpen(1, "in.txt", FileAccess::Read);
  run.files.FileOpen(2, "out.txt", FileAccess::Write);
  ASSERT_TRUE(run.files.IsOpen(2));
  EXPECT_TRUE(run.files.Channel(2)->replacement);
  EXPECT_TRUE(run.files.SameFile(1, 2));
  run.files.FileDrop(2);
  run.files.FileOpen(2, "other.txt", FileAccess::Write);
  EXPECT_FALSE(run.files.SameFile(1, 2));
  run.files.FileDrop(2);
  run.files.FileClose(1);
  EXPECT_EQ(run.sim.Find("in.txt")->bytes, "abc");
  EXPECT_EQ(run.sim.Find("other.txt")->bytes, "xyz");
  EXPECT_EQ(run.sim.open_handles(), 0);
}

}  // namespace
