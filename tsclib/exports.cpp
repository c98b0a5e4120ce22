// The printer library's exported C functions (declared in tsclib.h): each
// converts its arguments and hands the operation to the session.
#include "tsclib/tsclib.h"

#include <optional>
#include <string>

#include "tsclib/failure_line.h"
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

// The reason lasterrorW tells: of the first operation of the calling
// thread's job (since its last openportW) that failed, the last line that
// operation reported. Lines of an operation that succeeded (a text running
// off the label) are no reason; per thread, as each host thread prints its
// own orders.
thread_local std::optional<std::string> job_failure;
thread_local std::wstring told;

// A job's operation: its failure, when it is the job's first, keeps its reason.
template <class Operation>
int in_job(int failure, Operation operation) noexcept {
    tsclib::forget_latest_failure();
    const int result = guarded(failure, operation);
    if (result != failure || job_failure) return result;
    try {
        job_failure = tsclib::latest_failure();
    } catch (...) {  // no memory for the reason: the operation's result stands
    }
    return result;
}

// A wide-character argument that is null or has no Unicode form (a lone
// surrogate).
constexpr const char* kNotText = "an argument is not text";

}  // namespace

using tsclib::session;
using tsclib::utf8_from_wide;

int openportW(const wchar_t* name) {
    job_failure.reset();  // an open starts the job whose failure is told
    return in_job(0, [&] {
        const auto text = utf8_from_wide(name);
        return text ? session().open(*text) : session().refuse("open", kNotText);
    });
}

int sendcommandW(const wchar_t* command) {
    return in_job(0, [&] {
        const auto text = utf8_from_wide(command);
        return text ? session().command(*text) : session().refuse("send", kNotText);
    });
}

int windowsfont(int x, int y, int height, int rotation, int style, int underline,
                const wchar_t* face, const char* text) {
    return in_job(0, [&] {
        const auto face_name = utf8_from_wide(face);
        if (!face_name || !text) return session().refuse("text", kNotText);
        return session().text({x, y, height, rotation, style, underline, *face_name}, text);
    });
}

int printlabelW(const wchar_t* sets, const wchar_t* copies) {
    return in_job(0, [&] {
        const auto m = utf8_from_wide(sets), n = utf8_from_wide(copies);
        return m && n ? session().print(*m, *n) : session().refuse("print", kNotText);
    });
}

int closeport(void) {
    return in_job(0, [] { return session().close(); });
}

int sendBinaryData(const wchar_t* hex) {
    return guarded(-1, [&] {
        const auto text = utf8_from_wide(hex);
        return text ? session().query(*text) : -1;
    });
}

const wchar_t* lasterrorW(void) {
    try {
        if (!job_failure) return nullptr;
        const std::string& reason = *job_failure;
        // A reason is printable() text from valid UTF-8 parts; one that is
        // not is told as such rather than not at all.
        told = tsclib::wide_from_utf8(reason).value_or(L"(the reason is not text)");
        return told.c_str();
    } catch (...) {
        return nullptr;
    }
}
