#include "converter/file_channel.h"

FileChannels::~FileChannels() = default;
void FileChannels::FileOpen(int, std::string_view, FileAccess) {}
NarrowText FileChannels::FileRead(int, int) { return {}; }
void FileChannels::FileWrite(int, std::u16string_view) {}
bool FileChannels::FileAtEnd(int) const { return true; }
std::uint64_t FileChannels::FilePosition(int) const { return 0; }
void FileChannels::FileClose(int) {}
bool FileChannels::IsOpen(int) const { return false; }
FileChannel* FileChannels::Channel(int) { return nullptr; }
