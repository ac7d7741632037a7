/*
 * Turns iconv's C calls into conversions that report why they stopped. A descriptor keeps its
 * shift state between calls, so a text may pass through Convert in pieces, with Finish after the
 * last. ConvertWhole runs that whole order under the lock: Reset, Convert, Finish.
 */
#include "platform/encoding/iconv_converter.h"

#include <iconv.h>

#include <bit>
#include <cerrno>

namespace encoding {

namespace {

iconv_t Descriptor(void* descriptor) { return static_cast<iconv_t>(descriptor); }

}  // namespace

const char* NativeUtf16Name() {
  // With the byte order in the name, iconv writes no byte order mark before the units.
  return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

const char* NativeUtf32Name() {
  return std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
}

const char* NativeUcs4Name() {
  return std::endian::native == std::endian::little ? "UCS-4LE" : "UCS-4BE";
}

std::unique_ptr<IconvConverter> IconvConverter::Open(const std::string& to,
                                                     const std::string& from) {
  iconv_t descriptor = iconv_open(to.c_str(), from.c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return nullptr;
  // The constructor is private, out of make_unique's reach.
  return std::unique_ptr<IconvConverter>(new IconvConverter(descriptor));
}

IconvConverter::~IconvConverter() { iconv_close(Descriptor(descriptor_)); }

void IconvConverter::Reset() { iconv(Descriptor(descriptor_), nullptr, nullptr, nullptr, nullptr); }

IconvConverter::Stop IconvConverter::Convert(const char** in, std::size_t* in_left, char** out,
                                             std::size_t* out_left,
                                             std::size_t* irreversible) {
  // iconv's prototype takes char** for input it never writes to.
  char* input = const_cast<char*>(*in);
  std::size_t result = iconv(Descriptor(descriptor_), &input, in_left, out, out_left);
  *in = input;
  // errno is read only after -1; any other result, 0 included, is success.
  if (result != static_cast<std::size_t>(-1)) {
    if (irreversible != nullptr) *irreversible = result;
    return Stop::kDone;
  }
  switch (errno) {
    case E2BIG:
      return Stop::kFull;
    case EINVAL:
      return Stop::kIncomplete;
    default:
      return Stop::kInvalid;
  }
}

bool IconvConverter::Finish(char** out, std::size_t* out_left) {
  // A null input with a real output makes iconv write the closing shift sequence and return to the
  // initial state.
  return iconv(Descriptor(descriptor_), nullptr, nullptr, out, out_left) !=
         static_cast<std::size_t>(-1);
}

long IconvConverter::ConvertWhole(const char* in, std::size_t in_length, char* out,
                                  std::size_t room) {
  // The mutex is not recursive: a caller already holding Lock() would deadlock here.
  auto lock = Lock();
  Reset();
  char* output = out;
  std::size_t left = room;
  // On failure `out` may already hold part of the result.
  if (Convert(&in, &in_length, &output, &left) != Stop::kDone) return -1;
  if (!Finish(&output, &left)) return -1;
  // With room 4 and 2 bytes left, 2 were written.
  return static_cast<long>(room - left);
}

}  // namespace encoding
