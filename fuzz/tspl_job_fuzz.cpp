// Whole TSPL jobs, as a virtual printer receives them: every label they
// print is also written as a PNG picture (in memory).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tsclib/render/label_png.h"
#include "tsclib/render/tspl_interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view job(reinterpret_cast<const char*>(data), size);
    bool encoded = false;
    const tsclib::Rendering rendering =
        tsclib::render_job(job, [&encoded](const tsclib::LabelCanvas& label, int count) {
            if (count < 1 || label.row_bytes() != (label.width() + 7) / 8) __builtin_trap();
            if (encoded) return true;
            encoded = true;
            std::string png, error;
            return tsclib::encode_png(label, png, error);
        });
    if (rendering.pictures > tsclib::kMaxPicturesPerJob) __builtin_trap();
    return 0;
}
