// sendPrtContent: draws the label's two QR codes, their contents' quotes
// escaped, and twelve texts.
#include "functions.h"

namespace labelpress {
namespace {

// The command up to and including the opening quote of its content.
using QrCode = pyglue::Name;

// Position, error correction M, cell width, automatic mode, rotation 90,
// model 2 and mask 7 of the two codes.
const QrCode kQrCodes[] = {
    QrCode("QRCODE 140,800,M,4,A,90,M2,S7,\""),
    QrCode("QRCODE 290,100,M,5,A,90,M2,S7,\""),
};

struct TextPosition {
    int x, y;
};

// Two columns of six texts, in parameter order from `wlh` to `rq`.
constexpr TextPosition kTexts[] = {
    {180, 500}, {235, 500}, {290, 500}, {345, 500}, {405, 500}, {460, 500},
    {180, 900}, {235, 900}, {290, 900}, {345, 900}, {405, 900}, {460, 900},
};
constexpr std::size_t kTextCount = std::size(kTexts);

// Every text: font height 33 dots, rotated 90 degrees, bold, no underline.
constexpr int kFontHeight = 33, kRotation = 90, kBold = 2, kNoUnderline = 0;

const pyglue::Name kSendcommand("sendcommandW"), kWindowsfont("windowsfont"), kEncode("encode"),
    kDecode("decode"), kUtf8("utf-8"), kGb18030("GB18030"), kFace("Arial"), kQuote("\"");

// windowsfont's arguments before the text, as objects made once (numbers
// and texts never change) and kept for the process.
struct TextArguments {
    py::handle x, y, height, rotation, style, underline, face;
};

py::handle number(int value) { return py::int_(value).release(); }

const TextArguments& text_arguments(std::size_t i) {
    static const std::array<TextArguments, kTextCount>* const made = [] {
        auto* all = new std::array<TextArguments, kTextCount>();
        for (std::size_t n = 0; n < kTextCount; ++n)
            (*all)[n] = {number(kTexts[n].x), number(kTexts[n].y), number(kFontHeight),
                         number(kRotation),   number(kBold),       number(kNoUnderline),
                         py::handle(kFace.get())};
        return all;
    }();
    return (*made)[i];
}

// A text's double quotes written as the printer language's escape \["], so
// that a QR code's content never ends its command's string. Anything that
// is not a text stays as it is (the command's join refuses it).
py::object escaped_quotes(py::handle content) {
    static const pyglue::Name kEscapedQuote("\\[\"]");
    if (!PyUnicode_Check(content.ptr())) return py::reinterpret_borrow<py::object>(content);
    PyObject* escaped = PyUnicode_Replace(content.ptr(), kQuote.get(), kEscapedQuote.get(), -1);
    if (!escaped) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(escaped);
}

void draw_qr(py::handle tsclibrary, const QrCode& qr, py::handle content) {
    py::object send = pyglue::attr(tsclibrary, kSendcommand);
    pyglue::call(send, py::handle(qr.get()) + escaped_quotes(content) + py::handle(kQuote.get()));
}

// The text's GB18030 bytes, by the same method calls a script would make.
py::object gb18030(py::handle text) {
    py::object utf8 = pyglue::call_method(text, kEncode, kUtf8.get());
    py::object round_trip = pyglue::call_method(utf8, kDecode, kUtf8.get());
    return pyglue::call_method(round_trip, kEncode, kGb18030.get());
}

void draw_text(py::handle tsclibrary, std::size_t i, py::handle text) {
    py::object windowsfont = pyglue::attr(tsclibrary, kWindowsfont);
    py::object bytes = gb18030(text);
    const TextArguments& at = text_arguments(i);
    pyglue::call(windowsfont, at.x, at.y, at.height, at.rotation, at.style, at.underline, at.face,
                 bytes);
}

}  // namespace

py::object SendPrtContent::call(py::handle, py::handle tsclibrary, py::handle qr0, py::handle qr1,
                                py::handle wlh, py::handle mzh, py::handle pzh, py::handle jzh,
                                py::handle chd, py::handle bzh, py::handle kh, py::handle paih,
                                py::handle gg, py::handle zht, py::handle pih, py::handle rq) {
    draw_qr(tsclibrary, kQrCodes[0], qr0);
    draw_qr(tsclibrary, kQrCodes[1], qr1);
    const py::handle texts[] = {wlh, mzh, pzh, jzh, chd, bzh, kh, paih, gg, zht, pih, rq};
    static_assert(std::size(texts) == kTextCount, "one position per text");
    for (std::size_t i = 0; i < kTextCount; ++i) draw_text(tsclibrary, i, texts[i]);
    return py::none();
}

}  // namespace labelpress
