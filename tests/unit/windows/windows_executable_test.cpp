// The built Windows program as a file: its header, the libraries it needs
// and the resources the resource compiler linked in, read with a small PE
// reader of its own. Skips when the Windows program has not been built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads a built Windows program by hand and compares its headers, imports, version information and
// icon with fixed expectations. The path comes from an environment variable when that is set and
// not empty, otherwise from a compiled-in default. Before each test the fixture loads the file
// into a PeImage and flattens its resource tree into a list that owns copies of the data; with no
// file at the path it skips. The tests then ask the image for header values, look resources up by
// type and identifier, and decode the version resource into nested blocks.
std::string WindowsProgram() {
  const char* path = std::getenv("WEXLOR_WINDOWS_EXE");
  return path != nullptr && *path != '\0' ? path : WEXLOR_WINDOWS_EXE;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the image; every read past its end throws, so a damaged file fails
// the test instead of crashing it.
class PeImage {
 public:
  // The order matters: the signature's position leads to the optional header, and that header's
  // stored size leads to the section table. An image without the signature is rejected before
  // anything else is taken from it.
  explicit PeImage(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {
    pe_ = U32(0x3C);
    if (U32(pe_) != 0x00004550) throw std::runtime_error("no PE signature");
    // The signature takes 4 bytes and the file header behind it 20.
    optional_ = pe_ + 24;
    const std::uint32_t sections = U16(pe_ + 6);
    const std::uint32_t table = optional_ + U16(pe_ + 20);
    for (std::uint32_t i = 0; i < sections; ++i) {
      const std::uint32_t at = table + i * 40;
      // Listed in the order of Section's members, not of the file: address, virtual size, raw
      // offset, raw size. Each section header is 40 bytes long.
      sections_.push_back({U32(at + 12), U32(at + 8), U32(at + 20), U32(at + 16)});
    }
  }

  std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(Le(at, 2)); }
  std::uint32_t U32(std::size_t at) const { return Le(at, 4); }

  std::uint16_t Machine() const { return U16(pe_ + 4); }
  std::uint16_t Characteristics() const { return U16(pe_ + 22); }
  std::uint16_t Magic() const { return U16(optional_); }
  std::uint16_t Subsystem() const { return U16(optional_ + 68); }
  // Data directory n (1 imports, 2 resources): its RVA and size.
  std::pair<std::uint32_t, std::uint32_t> Directory(int n) const {
    // The count at 92 and the table at 96 are the PE32 positions; the 64-bit format puts them
    // elsewhere. An entry beyond the count is reported as {0, 0}, which callers take as absent.
    if (static_cast<std::uint32_t>(n) >= U32(optional_ + 92)) return {0, 0};
    return {U32(optional_ + 96 + n * 8), U32(optional_ + 100 + n * 8)};
  }

  // The file offset of an address of the loaded image.
  std::size_t Offset(std::uint32_t rva) const {
    for (const Section& s : sections_) {
      // Either size can be the larger, since raw data is padded to the file's alignment and memory
      // may extend beyond what is stored. With address 0x5000 and raw offset 0x2400, the address
      // 0x5010 maps to 0x2410.
      if (rva >= s.address && rva < s.address + std::max(s.virtual_size, s.raw_size)) {
        return s.raw + (rva - s.address);
      }
    }
    throw std::runtime_error("address outside every section");
  }

  // Without a terminating zero the loop runs to the end of the file, where at() throws.
  std::string AsciiAt(std::size_t at) const {
    std::string text;
    while (bytes_.at(at) != 0) text += static_cast<char>(bytes_.at(at++));
    return text;
  }
  std::vector<unsigned char> Slice(std::size_t at, std::size_t size) const {
    // The iterators below are not checked as at() is, so the range is tested first. A slice ending
    // exactly at the end of the file is allowed.
    if (at + size > bytes_.size()) throw std::runtime_error("slice beyond the file");
    return {bytes_.begin() + at, bytes_.begin() + at + size};
  }

 private:
  struct Section {
    std::uint32_t address, virtual_size, raw, raw_size;
  };
  std::uint32_t Le(std::size_t at, int width) const {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes_.at(at + i);
    return value;
  }

  std::vector<unsigned char> bytes_;
  std::uint32_t pe_ = 0;
  std::uint32_t optional_ = 0;
  std::vector<Section> sections_;
};

// A resource's identifier: a number, or a name.
struct ResourceId {
  // Stays 0 for an entry identified by name, so a lookup has to compare both members.
  std::uint32_t number = 0;
  std::u16string name;
  bool operator<(const ResourceId& other) const {
    return number != other.number ? number < other.number : name < other.name;
  }
};

struct Resource {
  std::uint32_t type;
  ResourceId id;
  std::uint32_t language;
  std::vector<unsigned char> data;
  std::uint32_t code_page;
};

// The three levels of the resource tree: type, identifier, language.
std::vector<Resource> Resources(const PeImage& pe) {
  const auto [rva, size] = pe.Directory(2);
  // A program without resources gives an empty list; the tests then fail on their own lookups.
  if (rva == 0 || size == 0) return {};
  // Offsets inside the tree count from this root, but a leaf gives its data as an address of the
  // loaded image, which has to go through Offset.
  const std::size_t root = pe.Offset(rva);
  struct Entry {
    ResourceId id;
    std::uint32_t target = 0;
  };
  auto entries = [&](std::uint32_t directory) {
    std::vector<Entry> list;
    const std::size_t at = root + directory;
    // Named entries and numbered ones are counted separately but stand in one array of 8-byte
    // entries, starting 16 bytes into the directory.
    const std::uint32_t count = pe.U16(at + 12) + pe.U16(at + 14);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t name = pe.U32(at + 16 + i * 8);
      Entry entry;
      entry.target = pe.U32(at + 20 + i * 8);
      // The high bit marks a name: the other bits locate a 16-bit length followed by that many
      // UTF-16 units, with no terminator to rely on. APPICON is stored as 7 and then seven units.
      if (name & 0x80000000u) {
        const std::size_t text = root + (name & 0x7FFFFFFFu);
        for (std::uint16_t k = 0; k < pe.U16(text); ++k) {
          entry.id.name += static_cast<char16_t>(pe.U16(text + 2 + k * 2));
        }
      } else {
        entry.id.number = name;
      }
      list.push_back(entry);
    }
    return list;
  };
  std::vector<Resource> found;
  for (const Entry& type : entries(0)) {
    // The high bit of a target marks a subdirectory and is masked off to get its offset. The third
    // level's target is used as it stands, because it leads to a data entry rather than another
    // directory.
    for (const Entry& id : entries(type.target & 0x7FFFFFFFu)) {
      for (const Entry& language : entries(id.target & 0x7FFFFFFFu)) {
        const std::size_t leaf = root + language.target;
        // The data entry holds the address, the size and the code page, 4 bytes each. Slice copies
        // the data, so the list does not depend on the image afterwards.
        found.push_back({type.id.number, id.id, language.id.number,
                         pe.Slice(pe.Offset(pe.U32(leaf)), pe.U32(leaf + 4)), pe.U32(leaf + 8)});
      }
    }
  }
  return found;
}

// One block of the version information: a key, a value and the blocks
// inside it, each starting on a four-byte boundary.
struct VersionBlock {
  std::u16string key;
  std::vector<unsigned char> value;  // for a text value, its UTF-16 bytes
  bool text = false;
  std::vector<VersionBlock> children;

  // Stops at the first zero unit, which drops the terminator that is stored as part of a text
  // value.
  std::u16string Text() const {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(value[i] | value[i + 1] << 8);
      if (unit == 0) break;
      out += unit;
    }
    return out;
  }
  // Returns the first match, or null if there is none. The pointer refers into this block's
  // children, so the block has to outlive it.
  const VersionBlock* Child(const std::u16string& name) const {
    for (const VersionBlock& child : children) {
      if (child.key == name) return &child;
    }
    return nullptr;
  }
};

// Takes the whole data and a position instead of a slice, because the padding is measured from the
// start of the data. Each block is a 6-byte header (length, value length, type), a zero-terminated
// key, the value and then its children, which are parsed by recursion.
VersionBlock ParseVersionBlock(const std::vector<unsigned char>& data, std::size_t at) {
  auto u16 = [&](std::size_t p) {
    return static_cast<std::uint16_t>(data.at(p) | data.at(p + 1) << 8);
  };
  // Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
  auto align = [](std::size_t p) { return (p + 3) & ~std::size_t{3}; };
  VersionBlock block;
  const std::size_t end = at + u16(at);
  const std::size_t value_length = u16(at + 2);
  block.text = u16(at + 4) == 1;
  std::size_t p = at + 6;
  while (u16(p) != 0) {
    block.key += static_cast<char16_t>(u16(p));
    p += 2;
  }
  // Steps over the key's terminator, then the padding. For VS_VERSION_INFO the 15 units end at 36,
  // the terminator at 38, and the value starts at 40.
  p = align(p + 2);
  // A text value's length counts 16-bit units, a binary one's counts bytes: WEXLOR with its
  // terminator is 7 units, or 14 bytes.
  const std::size_t value_bytes = block.text ? value_length * 2 : value_length;
  if (p + value_bytes > data.size()) throw std::runtime_error("version value beyond the data");
  block.value.assign(data.begin() + p, data.begin() + p + value_bytes);
  p = align(p + value_bytes);
  // A child needs room for its 6-byte header. A length of zero is taken as padding and ends the
  // loop; going on with it would leave p where it is forever.
  while (p + 6 <= end && u16(p) != 0) {
    const std::size_t length = u16(p);
    block.children.push_back(ParseVersionBlock(data, p));
    // Advances by the child's stated length, not by how far its own parsing got.
    p = align(p + length);
  }
  return block;
}

// The top byte is widened to unsigned before its shift, as 0xFE << 24 does not fit a signed int.
// The bytes BD 04 EF FE give 0xFEEF04BD.
std::uint32_t Le32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16) |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// Keeps ASCII and turns every other unit into a question mark. The expected texts are ASCII
// without question marks, so a foreign character shows up as a mismatch.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
  return out;
}

// An icon group only lists its images; each image is a resource of type 3 of its own, tied to the
// group by its identifier.
constexpr std::uint32_t kIconType = 3;
constexpr std::uint32_t kIconGroupType = 14;
constexpr std::uint32_t kVersionType = 16;
// The sublanguage 1 shifted left by 10, combined with the language 0x09.
constexpr std::uint32_t kEnglishUs = 0x0409;

class WindowsExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = WindowsProgram();
    if (!std::filesystem::exists(path)) {
      // Returns from SetUp and keeps the test body from running, so no test reaches the empty
      // image_.
      GTEST_SKIP() << "no Windows program at " << path
                   << " (cmake --preset windows && cmake --build --preset windows)";
    }
    image_.emplace(ReadBytes(path));
    resources_ = Resources(*image_);
  }

  // Ignores the language and returns the first match, so the tests check the language themselves.
  // The result points into resources_, which does not change after SetUp.
  const Resource* Find(std::uint32_t type, const ResourceId& id) const {
    for (const Resource& resource : resources_) {
      if (resource.type == type && resource.id.number == id.number && resource.id.name == id.name) {
        return &resource;
      }
    }
    return nullptr;
  }

  std::optional<PeImage> image_;
  std::vector<Resource> resources_;
};

TEST_F(WindowsExecutable, IsA32BitConsoleProgram) {
  EXPECT_EQ(image_->Machine(), 0x14C) << "i386";
  // PeImage's data directory offsets depend on this format.
  EXPECT_EQ(image_->Magic(), 0x10B) << "PE32";
  EXPECT_EQ(image_->Subsystem(), 3) << "console";
  EXPECT_TRUE(image_->Characteristics() & 0x0002) << "an executable image";
  EXPECT_TRUE(image_->Characteristics() & 0x0100) << "for a 32-bit machine";
  EXPECT_FALSE(image_->Characteristics() & 0x2000) << "not a DLL";
}

// Everything of the compiler's own libraries is linked in, so the program
// runs on a bare system: it may ask only for the system's libraries.
TEST_F(WindowsExecutable, ImportsOnlyTheSystemsLibraries) {
  const auto [rva, size] = image_->Directory(1);
  ASSERT_NE(rva, 0u) << "no import table";
  std::set<std::string> libraries;
  for (std::size_t at = image_->Offset(rva);; at += 20) {
    const std::uint32_t name = image_->U32(at + 12);
    // The import table has no count; a descriptor without a library name ends it. Descriptors are
    // 20 bytes long, with the name's address at 12.
    if (name == 0) break;
    std::string library = image_->AsciiAt(image_->Offset(name));
    // Library names are matched without regard to case on Windows, and linkers differ in how they
    // write them. The unsigned cast keeps a negative char out of tolower.
    for (char& c : library) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    libraries.insert(library);
  }
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "msvcrt.dll"};
  for (const std::string& library : libraries) {
    const bool universal_runtime = library.rfind("api-ms-win-crt-", 0) == 0;
    EXPECT_TRUE(system.count(library) == 1 || universal_runtime) << library;
  }
  EXPECT_EQ(libraries.count("kernel32.dll"), 1u);
  EXPECT_EQ(libraries.count("user32.dll"), 1u) << "the message box and the beep";
}

TEST_F(WindowsExecutable, VersionInformationIsEnglishUnitedStatesInCodePage1252) {
  const Resource* version = Find(kVersionType, {1, {}});
  ASSERT_NE(version, nullptr) << "no version information with identifier 1";
  EXPECT_EQ(version->language, kEnglishUs);
  const VersionBlock root = ParseVersionBlock(version->data, 0);
  EXPECT_EQ(Utf8(root.key), "VS_VERSION_INFO");

  // Fatal, because the last field below reads bytes 48 to 51.
  ASSERT_EQ(root.value.size(), 52u) << "the fixed part";
  struct Field {
    const char* name;
    std::size_t offset;
    std::uint32_t expected;
  };
  const Field fields[] = {
      {"signature", 0, 0xFEEF04BD},
      {"file version, high", 8, 0x00010000},
      {"file version, low", 12, 0},
      {"product version, high", 16, 0x00010000},
      {"product version, low", 20, 0},
      {"flags mask", 24, 0},
      {"flags", 28, 0},
      {"OS: 32-bit Windows", 32, 0x4},
      {"type: application", 36, 0x1},
      {"subtype", 40, 0},
      {"date, high", 44, 0},
      {"date, low", 48, 0},
  };
  for (const Field& field : fields) {
    EXPECT_EQ(Le32(root.value, field.offset), field.expected) << field.name;
  }

  const VersionBlock* translations = root.Child(u"VarFileInfo");
  ASSERT_NE(translations, nullptr);
  const VersionBlock* translation = translations->Child(u"Translation");
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(translation->value.size(), 4u) << "one language and code page";
  // The language is stored first, so it lands in the low half: the bytes 09 04 E4 04 read as
  // 0x04E40409. The string table's key spells the same pair with the language in front, 040904E4.
  EXPECT_EQ(Le32(translation->value, 0), 1252u << 16 | kEnglishUs);

  const VersionBlock* files = root.Child(u"StringFileInfo");
  ASSERT_NE(files, nullptr);
  // Has to be fatal, as the next check takes the first child.
  ASSERT_EQ(files->children.size(), 1u);
  EXPECT_EQ(Utf8(files->children[0].key), "040904E4");
}

TEST_F(WindowsExecutable, StringTableHoldsTheProgramsNames) {
  const Resource* version = Find(kVersionType, {1, {}});
  ASSERT_NE(version, nullptr);
  const VersionBlock root = ParseVersionBlock(version->data, 0);
  const VersionBlock* files = root.Child(u"StringFileInfo");
  ASSERT_NE(files, nullptr);
  const VersionBlock* table = files->Child(u"040904E4");
  ASSERT_NE(table, nullptr) << "no table for English (United States), code page 1252";
  std::map<std::string, std::string> strings;
  for (const VersionBlock& entry : table->children) {
    EXPECT_TRUE(entry.text) << Utf8(entry.key);
    strings[Utf8(entry.key)] = Utf8(entry.Text());
  }
  // Empty: any text the maker chooses, but not none.
  const std::map<std::string, std::string> expected = {
      {"CompanyName", ""},
      {"FileDescription", "ASCII to Unicode text file converter"},
      {"FileVersion", "1.0.0.0"},
      {"InternalName", "WEXLOR"},
      {"OriginalFilename", "WEXLOR.EXE"},
      {"LegalCopyright", ""},
      {"ProductName", "WEXLOR"},
      {"ProductVersion", "1.0.0.0"},
      {"Comments", ""},
  };
  for (const auto& [key, value] : expected) {
    const auto found = strings.find(key);
    ASSERT_NE(found, strings.end()) << key;
    if (value.empty()) {
      EXPECT_FALSE(found->second.empty()) << key;
    } else {
      EXPECT_EQ(found->second, value) << key;
    }
  }
  // Each expected key was found above, so an equal count leaves no room for another one.
  EXPECT_EQ(strings.size(), expected.size()) << "no other strings";
}

TEST_F(WindowsExecutable, IconGroupAppiconHoldsTheOne24By24ImageOfTheIconFile) {
  const Resource* group = Find(kIconGroupType, {0, u"APPICON"});
  ASSERT_NE(group, nullptr) << "no icon group named APPICON";
  EXPECT_EQ(group->language, kEnglishUs);
  const std::vector<unsigned char>& g = group->data;
  // An entry here is 14 bytes, not the 16 of the icon file, as it ends in a 2-byte identifier
  // instead of a 4-byte file offset. The exact size also covers the unchecked indexing below,
  // which goes up to byte 19.
  ASSERT_EQ(g.size(), 6u + 14u) << "a header and one entry";
  auto u16 = [&](std::size_t at) { return g[at] | g[at + 1] << 8; };
  struct Field {
    const char* name;
    std::uint32_t value;
    std::uint32_t expected;
  };
  const Field fields[] = {
      {"reserved", static_cast<std::uint32_t>(u16(0)), 0},
      {"type: icon", static_cast<std::uint32_t>(u16(2)), 1},
      {"images", static_cast<std::uint32_t>(u16(4)), 1},
      {"width", g[6], 24},
      {"height", g[7], 24},
      {"bits per pixel", static_cast<std::uint32_t>(u16(12)), 32},
      {"image size", Le32(g, 14), 2440},
      {"icon identifier", static_cast<std::uint32_t>(u16(18)), 1},
  };
  for (const Field& field : fields) EXPECT_EQ(field.value, field.expected) << field.name;

  // The identifier 1 is the one the group's entry was just checked to name.
  const Resource* icon = Find(kIconType, {1, {}});
  ASSERT_NE(icon, nullptr) << "no icon image 1";
  EXPECT_EQ(icon->language, kEnglishUs);
  // The image as the icon file holds it behind its directory.
  const std::vector<unsigned char> ico = ReadBytes(WEXLOR_SOURCE_DIR "/resources/wexlor.ico");
  // Guards the iterator arithmetic below; 22 is the 6-byte directory header plus its one 16-byte
  // entry.
  ASSERT_GE(ico.size(), 22u + 2440u);
  EXPECT_EQ(icon->data, std::vector<unsigned char>(ico.begin() + 22, ico.begin() + 22 + 2440));

  int images = 0;
  // Find stops at its first match, so further images would go unnoticed without this count.
  for (const Resource& resource : resources_) images += resource.type == kIconType;
  EXPECT_EQ(images, 1) << "one image only";
}

}  // namespace
