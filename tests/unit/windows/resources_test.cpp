// The Windows executable's resources as committed: the icon file that
// resources/make_icon.py draws and the resource script that names it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks two committed resource files by their raw contents, without calling Windows. The icon
// tests share a fixture that loads the whole icon file before each test; its size check stops the
// test there if the file is too short or could not be opened. Header fields go through a
// little-endian reader, while pixels and mask bits are found by coordinate, with offsets that hold
// only for the single 24 by 24 image the header tests pin down. The script test works on text
// instead and looks for expected statements after its whitespace has been folded.
std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Works from the highest byte down, so the stored bytes 88 09 00 00 give 0x0988, which is 2440.
// Reading past the end throws through at().
std::uint32_t Le(const std::vector<unsigned char>& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
  return value;
}

constexpr int kSide = 24;
constexpr std::size_t kImageOffset = 6 + 16;  // the directory and its one entry
constexpr std::size_t kPixelOffset = kImageOffset + 40;
// 22 + 40 + 2304 = 2366. A mask row needs 24 bits, or 3 bytes, but bitmap rows are padded to a
// multiple of 4.
constexpr std::size_t kMaskOffset = kPixelOffset + kSide * kSide * 4;
// 40 header bytes, 24 x 24 x 4 colour bytes, 24 mask rows of 4 bytes.
static_assert(kMaskOffset + kSide * 4 - kImageOffset == 2440);

class IconFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ico_ = ReadBytes(WEXLOR_SOURCE_DIR "/resources/wexlor.ico");
    // Pixel and MaskBit index without a bounds check and rely on this minimum of 2462 bytes. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_GE(ico_.size(), kMaskOffset + kSide * 4) << "resources/wexlor.ico missing or short";
  }

  // Pixels are addressed from the top-left; the bitmap stores rows bottom-up.
  struct Bgra {
    int b, g, r, a;
  };
  // Flips y to reach the stored row: (0, 23) is the first pixel at offset 62, and (0, 0) starts
  // the last stored row at 62 + 23 * 24 * 4 = 2270.
  Bgra Pixel(int x, int y) const {
    std::size_t at = kPixelOffset + ((kSide - 1 - y) * kSide + x) * 4;
    return {ico_[at], ico_[at + 1], ico_[at + 2], ico_[at + 3]};
  }
  // The leftmost pixel of each group of eight is the high bit: x = 9 reads the row's second byte
  // with mask 0x40. A set bit means transparent.
  bool MaskBit(int x, int y) const {
    std::size_t at = kMaskOffset + (kSide - 1 - y) * 4 + x / 8;
    return (ico_[at] & (0x80 >> (x % 8))) != 0;
  }

  std::vector<unsigned char> ico_;
};

struct Field {
  const char* name;
  std::size_t offset;
  int width;
  std::uint32_t expected;
};

void ExpectFields(const std::vector<unsigned char>& bytes, const std::vector<Field>& fields) {
  for (const Field& field : fields) {
    EXPECT_EQ(Le(bytes, field.offset, field.width), field.expected) << field.name;
  }
}

TEST_F(IconFile, DirectoryHoldsOne24By24ImageOf32BitsRightAfterIt) {
  ExpectFields(ico_, {
                         {"reserved", 0, 2, 0},
                         {"type (icon)", 2, 2, 1},
                         {"image count", 4, 2, 1},
                         {"width", 6, 1, 24},
                         {"height", 7, 1, 24},
                         {"palette colours", 8, 1, 0},
                         {"entry reserved", 9, 1, 0},
                         {"planes", 10, 2, 1},
                         {"bits per pixel", 12, 2, 32},
                         {"image size", 14, 4, 2440},
                         {"image offset", 18, 4, kImageOffset},
                     });
  // The fixture sets only a lower bound; this fixes the file at exactly 2462 bytes.
  EXPECT_EQ(ico_.size(), kImageOffset + 2440) << "nothing before or behind the one image";
}

TEST_F(IconFile, BitmapHeaderDescribesColourRowsAndMaskRows) {
  ExpectFields(ico_, {
                         {"header size", kImageOffset + 0, 4, 40},
                         {"width", kImageOffset + 4, 4, 24},
                         {"height, colour and mask together", kImageOffset + 8, 4, 48},
                         {"planes", kImageOffset + 12, 2, 1},
                         {"bits per pixel", kImageOffset + 14, 2, 32},
                         {"compression (none)", kImageOffset + 16, 4, 0},
                     });
}

TEST_F(IconFile, SheetIsOpaqueAndItsSurroundingsTransparent) {
  struct Point {
    const char* where;
    int x, y;
    bool opaque;
  };
  const Point points[] = {
      {"top-left corner", 0, 0, false},
      {"top-right corner", 23, 0, false},
      {"bottom-left corner", 0, 23, false},
      {"bottom-right corner", 23, 23, false},
      {"the corner cut away by the fold", 19, 1, false},
      {"left of the sheet", 2, 12, false},
      {"middle of the sheet", 12, 12, true},
      {"low on the sheet", 6, 20, true},
      {"the folded flap", 15, 6, true},
      {"the sheet's outline", 4, 12, true},
  };
  for (const Point& point : points) {
    int alpha = Pixel(point.x, point.y).a;
    if (point.opaque) {
      EXPECT_EQ(alpha, 255) << point.where;
    } else {
      EXPECT_EQ(alpha, 0) << point.where;
    }
  }
}

// Programs that ignore the alpha channel draw through the mask, so it has to
// cut out exactly the transparent pixels.
TEST_F(IconFile, MaskMatchesTheTransparentPixels) {
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Only alpha 0 counts as transparent, so a partly transparent pixel must have its mask bit
      // clear.
      EXPECT_EQ(MaskBit(x, y), Pixel(x, y).a == 0) << "pixel " << x << "," << y;
    }
  }
}

TEST_F(IconFile, ShowsWhitePaperWithBlueTextLines) {
  int white = 0;
  int blue = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      Bgra p = Pixel(x, y);
      // Blended edge pixels are left out, so both counts cover fully opaque pixels only.
      if (p.a != 255) continue;
      if (p.r == 255 && p.g == 255 && p.b == 255) ++white;
      if (p.b >= 160 && p.r < 100 && p.g < 140) ++blue;
    }
  }
  // A quarter of the 576 pixels is 144, so at least 145 must be pure white.
  EXPECT_GT(white, kSide * kSide / 4) << "the sheet is mostly white";
  EXPECT_GT(blue, 0) << "no blue text lines";
  EXPECT_LT(blue, white);
}

// Collapses every run of blanks to one space, so the checks do not depend on
// how the script lines up its columns.
std::string Normalised(const std::vector<unsigned char>& bytes) {
  // Extraction splits on line breaks as well as blanks, so a statement spread over several lines
  // still matches.
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string word;
  std::string out;
  while (in >> word) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

TEST(ResourceScript, CarriesTheVersionValuesAndTheIcon) {
  std::string script = Normalised(ReadBytes(WEXLOR_SOURCE_DIR "/resources/wexlor.rc"));
  ASSERT_FALSE(script.empty()) << "resources/wexlor.rc missing";
  // The entries that end in an opening quote leave the value free; the others fix it.
  const char* const expected[] = {
      "LANGUAGE 0x09, 0x01",
      "1 VERSIONINFO",
      "FILEVERSION 1,0,0,0",
      "PRODUCTVERSION 1,0,0,0",
      "FILEFLAGSMASK 0x0L",
      "FILEFLAGS 0x0L",
      "FILEOS 0x4L",
      "FILETYPE 0x1L",
      "FILESUBTYPE 0x0L",
      "BLOCK \"040904E4\"",
      "VALUE \"CompanyName\", \"",
      "VALUE \"LegalCopyright\", \"",
      "VALUE \"Comments\", \"",
      "VALUE \"FileDescription\", \"ASCII to Unicode text file converter\"",
      "VALUE \"FileVersion\", \"1.0.0.0\"",
      "VALUE \"InternalName\", \"WEXLOR\"",
      "VALUE \"OriginalFilename\", \"WEXLOR.EXE\"",
      "VALUE \"ProductName\", \"WEXLOR\"",
      "VALUE \"ProductVersion\", \"1.0.0.0\"",
      "VALUE \"Translation\", 0x0409, 1252",
      "APPICON ICON \"wexlor.ico\"",
  };
  for (const char* text : expected) {
    EXPECT_NE(script.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(script.find("#include"), std::string::npos) << "the script needs no header";
}

}  // namespace
