// The label's PNG picture made by the renderer's encoder and by libpng with
// the same settings (the floor), on one core, in alternating rounds; prints
// the median milliseconds per picture of each, their ratio, the PNG's size
// and whether the bytes are the same.
//   png_floor [PICTURES [ROUNDS]]   (default 300 pictures, 7 rounds)
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libpng_encoder.h"
#include "tsclib/render/label_png.h"
#include "tsclib/render/tspl_interpreter.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server's label without its texts (they come through the session, not
// the job): its two QR codes and two rules, 640 x 1040 dots.
constexpr const char* kLabel =
    "SIZE 80 mm, 130 mm\r\nCLS\r\n"
    "QRCODE 140,800,M,4,A,90,M2,S7,\"ID12345|12.5kg\"\r\n"
    "QRCODE 290,100,M,5,A,90,M2,S7,\"WL-2024-12345|Q235B|2024-03-05\"\r\n"
    "BAR 480,470,140,3\r\nBAR 480,770,140,3\r\nPRINT 1,1\r\n";

void stay_on_one_core() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
}

template <typename Encode>
double ms_per_picture(int pictures, Encode encode) {
    const auto start = Clock::now();
    for (int i = 0; i < pictures; ++i) encode();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / pictures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (pictures < 1 || rounds < 1 || argc > 3) {
        std::fprintf(stderr, "usage: png_floor [PICTURES [ROUNDS]]\n");
        return 2;
    }
    stay_on_one_core();
    tsclib::LabelCanvas rendered;
    const tsclib::Rendering rendering =
        tsclib::render_job(kLabel, [&](const tsclib::LabelCanvas& l, int) {
            rendered = l;
            return true;
        });
    const tsclib::LabelCanvas& label = rendered;
    if (!rendering.errors.empty() || label.width() != 640 || label.height() != 1040 ||
        !label.marks().empty()) {
        std::fprintf(stderr, "png_floor: the label did not render as a one-bit picture\n");
        return 1;
    }
    const bench::Picture picture{
        label.width(), label.height(), 1, {{0xFF, 0xFF, 0xFF}, {0, 0, 0}}, [&](int y) {
            return label.row(y);
        }};
    std::string ours, error, floor;
    std::vector<double> ours_ms, floor_ms;
    for (int r = 0; r < rounds; ++r) {
        const auto renderer = [&] { tsclib::encode_png(label, ours, error); };
        const auto libpng = [&] { floor = bench::libpng_encode(picture); };
        if (r % 2 == 0) {
            ours_ms.push_back(ms_per_picture(pictures, renderer));
            floor_ms.push_back(ms_per_picture(pictures, libpng));
        } else {
            floor_ms.push_back(ms_per_picture(pictures, libpng));
            ours_ms.push_back(ms_per_picture(pictures, renderer));
        }
    }
    if (!error.empty() || floor.empty()) {
        std::fprintf(stderr, "png_floor: an encoder failed: %s\n", error.c_str());
        return 1;
    }
    const double a = median(ours_ms), b = median(floor_ms);
    std::printf("picture 640 x 1040, one bit a dot, %d dots, PNG %zu bytes\n", label.count_dots(),
                ours.size());
    std::printf("renderer's encoder %.4f ms/picture, libpng %.4f ms/picture, ratio %.2f\n", a, b,
                a / b);
    std::printf("same bytes: %s\n", ours == floor ? "yes" : "NO");
    return ours == floor ? 0 : 1;
}
