// The built-in layout: the label the printer module draws without a layout
// file, command for command and argument for argument.
#include "layout.h"

namespace labelpress::layout {

namespace {

Item qr_code(const char* member, int x, int y, int cell) {
    Item item;
    item.kind = Kind::QrCode;
    item.member = member;
    item.not_found = "未找到客户内容";
    item.x = x;
    item.y = y;
    item.rotation = 90;
    item.ecc = 'M';
    item.cell = cell;
    item.mask = 7;
    return item;
}

// Every text: Arial 33 dots high, turned 90 degrees, bold, no underline.
Item text(const char* member, const char* not_found, int x, int y) {
    Item item;
    item.kind = Kind::Text;
    item.member = member;
    item.not_found = not_found;
    item.x = x;
    item.y = y;
    item.rotation = 90;
    return item;
}

Layout make_builtin() {
    Layout layout;
    // 80 mm x 130 mm labels with a black mark, darkest print, cleared buffer.
    layout.setup = {"SIZE 80 mm, 130 mm", "BLINE 2 mm, 0 mm", "SPEED 2", "DENSITY 15",
                    "DIRECTION 1",        "LIMITFEED 140 mm", "CLS"};
    // Two columns of six texts beside two QR codes.
    layout.items = {
        qr_code("QR0", 140, 800, 4),
        qr_code("QR1", 290, 100, 5),
        text("wlh", "未找到物料号内容", 180, 500),
        text("mzh", "未找到毛重内容", 235, 500),
        text("pzh", "未找到皮重内容", 290, 500),
        text("jzh", "未找到净重内容", 345, 500),
        text("chd", "未找到长度内容", 405, 500),
        text("bzh", "未找到备注内容", 460, 500),
        text("kh", "未找到客户内容", 180, 900),
        text("paih", "未找到牌号内容", 235, 900),
        text("gg", "未找到规格内容", 290, 900),
        text("zht", "未找到状态内容", 345, 900),
        text("pih", "未找到批号内容", 405, 900),
        text("rq", "未找到日期内容", 460, 900),
    };
    return layout;
}

}  // namespace

const Layout& builtin_layout() {
    static const Layout* const layout = new Layout(make_builtin());  // outlives every thread
    return *layout;
}

}  // namespace labelpress::layout
