/*
 * Converts a whole text by calling iconv with a fixed buffer until the input is used up,
 * collecting the pieces, and then once without input to flush the converter. characters_of() asks
 * for UTF-32 in the machine's byte order, so the result can be copied straight into char32_t.
 */
#include "tsclib/codecs/iconv_convert.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tsclib {

namespace {

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// Converts as much as fits into `out` from *in; false on an invalid or
// incomplete sequence.
bool convert_chunk(iconv_t cd, char** in, size_t* in_left, std::string& out) {
    char buffer[4096];
    char* next = buffer;
    size_t room = sizeof buffer;
    const size_t done =
        in ? iconv(cd, in, in_left, &next, &room) : iconv(cd, nullptr, nullptr, &next, &room);
    out.append(buffer, static_cast<size_t>(next - buffer));
    // E2BIG only means that the buffer is full: iconv has moved the input pointer on, and the next
    // call continues there.
    return done != static_cast<size_t>(-1) || errno == E2BIG;
}

}  // namespace

std::optional<std::string> iconv_convert(std::string_view text, const char* from, const char* to) {
    const Iconv cd(iconv_open(to, from));
    if (cd.get() == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char* in = const_cast<char*>(text.data());  // iconv does not write to its input
    size_t left = text.size();
    while (left > 0)
        if (!convert_chunk(cd.get(), &in, &left, out)) return std::nullopt;
    // Without this call, output that the converter still holds back would be lost.
    if (!convert_chunk(cd.get(), nullptr, nullptr, out)) return std::nullopt;
    return out;
}

const char* native_utf32() {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Naming the byte order also keeps a byte order mark out of the output.
    return "UTF-32LE";
#else
    return "UTF-32BE";
#endif
}

std::optional<std::u32string> characters_of(std::string_view text, const char* from) {
    const auto utf32 = iconv_convert(text, from, native_utf32());
    if (!utf32) return std::nullopt;
    // Four bytes a character: 12 bytes give 3.
    std::u32string points(utf32->size() / sizeof(char32_t), U'\0');
    std::memcpy(points.data(), utf32->data(), points.size() * sizeof(char32_t));
    return points;
}

}  // namespace tsclib
