// Renders the server's label through the printer library's units, N times on
// one core, on a virtual printer in a scratch folder, PNG pictures included;
// prints labels per second and milliseconds per label.
//   render_bench [LABELS [KEEP]]   (default 500 labels)
// With KEEP, the printer's folder (the jobs and their pictures) is moved
// there instead of being removed.
#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tsclib/codecs/iconv_convert.h"
#include "tsclib/printers/session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 50.0;

const char* const kSetUp[] = {"SIZE 80 mm, 130 mm", "BLINE 2 mm, 0 mm", "SPEED 2", "DENSITY 15",
                              "DIRECTION 1",        "LIMITFEED 140 mm", "CLS"};
const int kX[] = {180, 235, 290, 345, 405, 460};

// The twelve field texts of the n-th order, in the server's order (wlh ... rq).
std::vector<std::string> fields_of(int n) {
    const std::string k = std::to_string(n);
    return {"WL-2024-" + k,   "毛重 13." + k.substr(k.size() - 1) + "0 kg",
            "皮重 0.70 kg",   "净重 12.5" + k.substr(k.size() - 1) + " kg",
            "长度 1200 mm",   "备注：加急",
            "客户甲有限公司", "牌号 Q235B",
            "规格 2.0x1250",  "状态 合格",
            "批次 " + k,      "2024-03-05"};
}

bool gb18030(const std::string& utf8, std::string& out) {
    const auto bytes = tsclib::iconv_convert(utf8, "UTF-8", "GB18030");
    if (!bytes) return false;
    out = *bytes;
    return true;
}

// One order's label, from the open to the close; false if any step fails.
bool print_label(tsclib::Session& session, int n, double& close_ms) {
    bool ok = session.open("virtual:Bench Printer") == 1;
    for (const char* command : kSetUp) ok &= session.command(command) == 1;
    ok &= session.command("QRCODE 140,800,M,4,A,90,M2,S7,\"ID" + std::to_string(n) + "|12.5kg\"") ==
          1;
    ok &= session.command("QRCODE 290,100,M,5,A,90,M2,S7,\"客户甲|Q235B|批次" + std::to_string(n) +
                          "\"") == 1;
    const auto fields = fields_of(n);
    for (size_t i = 0; i < fields.size(); ++i) {
        std::string text;
        ok &= gb18030(fields[i], text);
        ok &= session.text({kX[i % 6], i < 6 ? 500 : 900, 33, 90, 2, 0, "Arial"}, text) == 1;
    }
    ok &= session.print("1", "1") == 1;
    ok &= session.command("SOUND 3,600") == 1;
    const auto closing = Clock::now();
    ok &= session.close() == 1;
    close_ms += std::chrono::duration<double, std::milli>(Clock::now() - closing).count();
    return ok;
}

void stay_on_one_core() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
}

}  // namespace

int main(int argc, char** argv) {
    const int labels = argc > 1 ? std::atoi(argv[1]) : 500;
    if (labels < 1 || argc > 3) {
        std::fprintf(stderr, "usage: render_bench [LABELS [KEEP]]\n");
        return 2;
    }
    const std::optional<fs::path> keep =
        argc > 2 ? std::optional<fs::path>(fs::absolute(argv[2])) : std::nullopt;
    std::string scratch = (fs::temp_directory_path() / "render-bench-XXXXXX").string();
    if (!mkdtemp(scratch.data())) return 2;
    fs::current_path(scratch);
    unsetenv("TSCLIB_PNG");
    stay_on_one_core();

    tsclib::Session session;
    double close_ms = 0;
    const auto cold = Clock::now();
    bool ok = print_label(session, 0, close_ms);  // starts fontconfig and FreeType
    const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - cold).count();
    close_ms = 0;
    const auto start = Clock::now();
    for (int n = 1; n <= labels && ok; ++n) ok = print_label(session, n, close_ms);
    const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    const size_t files =
        static_cast<size_t>(std::distance(fs::directory_iterator("labels/Bench_Printer"), {}));
    if (keep) fs::copy("labels/Bench_Printer", *keep, fs::copy_options::recursive);
    fs::current_path("/");
    fs::remove_all(scratch);
    if (!ok || files != 2u * (labels + 1)) {
        std::fprintf(stderr, "render_bench: a label failed (%zu files for %d labels)\n", files,
                     labels + 1);
        return 1;
    }
    const double per_label = total_ms / labels;
    std::printf("labels %d, first label %.1f ms (fonts loaded)\n", labels, first_ms);
    std::printf(
        "%.1f labels/s, %.2f ms/label (%.2f ms composing, %.2f ms rendering and writing at close)\n",
        1000.0 / per_label, per_label, per_label - close_ms / labels, close_ms / labels);
    std::printf("goal %.0f ms/label: %s\n", kGoalMs, per_label < kGoalMs ? "met" : "NOT met");
    return per_label < kGoalMs ? 0 : 1;
}
