/* The printer library's C interface: the six operations that the printer
 * module calls through ctypes with its default conversions, a str as a
 * NUL-terminated wchar_t string, a bytes object as a NUL-terminated char
 * string, an int as int, and every result as an int. The library and every
 * stand-in for it (tests, benchmarks) define them from this one header. */
#ifndef TSCLIB_TSCLIB_H
#define TSCLIB_TSCLIB_H

#include <wchar.h>

#if defined(_WIN32)
#define TSCLIB_API __declspec(dllexport)
#elif defined(__GNUC__)
#define TSCLIB_API __attribute__((visibility("default")))
#else
#define TSCLIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the printer of that name; 1 when it is open. */
TSCLIB_API int openportW(const wchar_t* printer);
/* Sends one TSPL command line (no line end). */
TSCLIB_API int sendcommandW(const wchar_t* command);
/* Draws a GB18030 text at (x, y) in the named font face. */
TSCLIB_API int windowsfont(int x, int y, int height, int rotation, int style, int underline,
                           const wchar_t* face, const char* text);
/* Prints the composed label: `sets` label sets of `copies` copies. */
TSCLIB_API int printlabelW(const wchar_t* sets, const wchar_t* copies);
/* Ends the job and closes the printer. */
TSCLIB_API int closeport(void);
/* Sends bytes given as hexadecimal text; the printer's answer byte, or -1. */
TSCLIB_API int sendBinaryData(const wchar_t* hex);
/* Not one of the six, and absent from the vendor's library: the reason of
 * the first failure on the calling thread since its last openportW, or
 * NULL for none. The text stays valid until the thread's next call. */
TSCLIB_API const wchar_t* lasterrorW(void);

#ifdef __cplusplus
}
#endif

#endif
