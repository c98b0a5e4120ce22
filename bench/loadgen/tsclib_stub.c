/* A printer library that accepts every call and returns at once, with the
 * export names and argument kinds of the real one. Under it, a print order's
 * time in the server is the server's own. */
#include "tsclib/tsclib.h"

int openportW(const wchar_t* printer) {
    (void)printer;
    return 1;
}
int sendcommandW(const wchar_t* command) {
    (void)command;
    return 1;
}
int windowsfont(int x, int y, int height, int rotation, int style, int underline,
                const wchar_t* face, const char* text) {
    (void)x;
    (void)y;
    (void)height;
    (void)rotation;
    (void)style;
    (void)underline;
    (void)face;
    (void)text;
    return 1;
}
int printlabelW(const wchar_t* sets, const wchar_t* copies) {
    (void)sets;
    (void)copies;
    return 1;
}
int closeport(void) { return 1; }
int sendBinaryData(const wchar_t* data) {
    (void)data;
    return 0;
}
