// The printer library's exported C functions (declared in tsclib.h): each
// converts its arguments and hands the operation to the session.
#include "tsclib/tsclib.h"

#include "tsclib/printers/session.h"
#include "tsclib/codecs/wide.h"

namespace {

// No exception may leave into the caller's C frames: running out of memory,
// or any other exception, is reported as a failed operation.
template <class Operation>
int guarded(int failure, Operation operation) noexcept {
    try {
        return operation();
    } catch (...) {
        return failure;
    }
}

// A wide-character argument that is null or has no Unicode form (a lone
// surrogate).
constexpr const char* kNotText = "an argument is not text";

}  // namespace

using tsclib::session;
using tsclib::utf8_from_wide;

int openportW(const wchar_t* name) {
    return guarded(0, [&] {
        const auto text = utf8_from_wide(name);
        return text ? session().open(*text) : session().refuse("open", kNotText);
    });
}

int sendcommandW(const wchar_t* command) {
    return guarded(0, [&] {
        const auto text = utf8_from_wide(command);
        return text ? session().command(*text) : session().refuse("send", kNotText);
    });
}

int windowsfont(int x, int y, int height, int rotation, int style, int underline,
                const wchar_t* face, const char* text) {
    return guarded(0, [&] {
        const auto face_name = utf8_from_wide(face);
        if (!face_name || !text) return session().refuse("text", kNotText);
        return session().text({x, y, height, rotation, style, underline, *face_name}, text);
    });
}

int printlabelW(const wchar_t* sets, const wchar_t* copies) {
    return guarded(0, [&] {
        const auto m = utf8_from_wide(sets), n = utf8_from_wide(copies);
        return m && n ? session().print(*m, *n) : session().refuse("print", kNotText);
    });
}

int closeport(void) {
    return guarded(0, [] { return session().close(); });
}

int sendBinaryData(const wchar_t* hex) {
    return guarded(-1, [&] {
        const auto text = utf8_from_wide(hex);
        return text ? session().query(*text) : -1;
    });
}
