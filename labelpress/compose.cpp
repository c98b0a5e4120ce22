// sendPrtContent: draws the label's two QR codes, their contents' quotes
// escaped, and twelve texts.
#include "functions.h"

namespace labelpress {
namespace {

struct QrCode {
    const char* command;  // up to and including the opening quote
};

// Position, error correction M, cell width, automatic mode, rotation 90,
// model 2 and mask 7 of the two codes.
constexpr QrCode kQrCodes[] = {
    {"QRCODE 140,800,M,4,A,90,M2,S7,\""},
    {"QRCODE 290,100,M,5,A,90,M2,S7,\""},
};

struct TextPosition {
    int x, y;
};

// Two columns of six texts, in parameter order from `wlh` to `rq`.
constexpr TextPosition kTexts[] = {
    {180, 500}, {235, 500}, {290, 500}, {345, 500}, {405, 500}, {460, 500},
    {180, 900}, {235, 900}, {290, 900}, {345, 900}, {405, 900}, {460, 900},
};

// Every text: font height 33 dots, rotated 90 degrees, bold, no underline.
constexpr int kFontHeight = 33, kRotation = 90, kBold = 2, kNoUnderline = 0;
constexpr const char* kFace = "Arial";

const pyglue::Name kSendcommand("sendcommandW"), kWindowsfont("windowsfont"), kEncode("encode"),
    kDecode("decode");

// A text's double quotes written as the printer language's escape \["], so
// that a QR code's content never ends its command's string. Anything that
// is not a text stays as it is (the command's join refuses it).
py::object escaped_quotes(py::handle content) {
    static const pyglue::Name kQuote("\""), kEscapedQuote("\\[\"]");
    if (!PyUnicode_Check(content.ptr())) return py::reinterpret_borrow<py::object>(content);
    PyObject* escaped = PyUnicode_Replace(content.ptr(), kQuote.get(), kEscapedQuote.get(), -1);
    if (!escaped) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(escaped);
}

void draw_qr(py::handle tsclibrary, const QrCode& qr, py::handle content) {
    py::object send = pyglue::attr(tsclibrary, kSendcommand);
    send(py::str(qr.command) + escaped_quotes(content) + py::str("\""));
}

// The text's GB18030 bytes, by the same method calls a script would make.
py::object gb18030(py::handle text) {
    py::object utf8 = pyglue::attr(text, kEncode)("utf-8");
    py::object round_trip = pyglue::attr(utf8, kDecode)("utf-8");
    return pyglue::attr(round_trip, kEncode)("GB18030");
}

void draw_text(py::handle tsclibrary, const TextPosition& at, py::handle text) {
    py::object windowsfont = pyglue::attr(tsclibrary, kWindowsfont);
    py::object bytes = gb18030(text);
    windowsfont(at.x, at.y, kFontHeight, kRotation, kBold, kNoUnderline, kFace, bytes);
}

}  // namespace

py::object SendPrtContent::call(py::handle, py::handle tsclibrary, py::handle qr0, py::handle qr1,
                                py::handle wlh, py::handle mzh, py::handle pzh, py::handle jzh,
                                py::handle chd, py::handle bzh, py::handle kh, py::handle paih,
                                py::handle gg, py::handle zht, py::handle pih, py::handle rq) {
    draw_qr(tsclibrary, kQrCodes[0], qr0);
    draw_qr(tsclibrary, kQrCodes[1], qr1);
    const py::handle texts[] = {wlh, mzh, pzh, jzh, chd, bzh, kh, paih, gg, zht, pih, rq};
    static_assert(std::size(texts) == std::size(kTexts), "one position per text");
    for (std::size_t i = 0; i < std::size(texts); ++i) draw_text(tsclibrary, kTexts[i], texts[i]);
    return py::none();
}

}  // namespace labelpress
