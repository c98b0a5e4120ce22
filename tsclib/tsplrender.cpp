// tsplrender: renders a saved TSPL job to PNG pictures of its labels, as the
// virtual printer does, so that a label can be checked without a server.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tsclib/render/label_pictures.h"
#include "tsclib/render/tspl_interpreter.h"

namespace {

constexpr char kUsage[] =
    "usage: tsplrender JOBFILE OUTDIR\n"
    "       tsplrender --help | --version\n"
    "\n"
    "Renders the TSPL job in JOBFILE as the printer would print it (8 dots a\n"
    "millimetre) and writes a PNG picture of every label it prints to OUTDIR\n"
    "(created when missing), named after the job file: 00000001.tspl gives\n"
    "00000001-0001.png, 00000001-0002.png, ... Existing files are not replaced.\n"
    "\n"
    "Prints the pictures written and the job's PRINT, HOME and SOUND commands\n"
    "on standard output, and the commands it could not run on standard error.\n"
    "\n"
    "Exit status: 0 when every command ran, 1 when some could not, 2 when the\n"
    "job cannot be read or its pictures cannot be written.\n";

const char* kind_name(tsclib::EventKind kind) {
    switch (kind) {
    case tsclib::EventKind::Print:
        return "print";
    case tsclib::EventKind::Home:
        return "home";
    case tsclib::EventKind::Sound:
        return "sound";
    }
    // For a value that none of the cases names. With no default in the switch, compilers can warn
    // when a kind is added without a name.
    return "?";
}

bool read_file(const char* path, std::string& contents) {
    // Binary, because BITMAP data may hold any byte and text mode changes some of them on certain
    // platforms.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void report(const tsclib::Rendering& rendering) {
    // Events and errors are printed as two separate lists, which loses the order between them; an
    // error keeps its command number, so its place in the job can still be found.
    for (const auto& event : rendering.events)
        std::printf("%s: %s\n", kind_name(event.kind), event.command.c_str());
    // The command's text is cut at 60 bytes, or at its first zero byte, since a BITMAP command may
    // carry a long run of binary data.
    for (const auto& error : rendering.errors)
        std::fprintf(stderr, "command %zu: %s: %.60s\n", error.command, error.message.c_str(),
                     error.text.c_str());
}

// Returns the exit status of the process. Output goes on after a command fails, so a job with
// errors still gives the pictures that could be made.
int render(const char* job_path, const char* out_dir) {
    std::string job;
    if (!read_file(job_path, job)) {
        std::fprintf(stderr, "tsplrender: cannot read %s: %s\n", job_path, std::strerror(errno));
        return 2;
    }
    std::error_code code;
    // A directory that exists already is no error, so a second run into the same place gets past
    // this step.
    std::filesystem::create_directories(out_dir, code);
    if (code) {
        std::fprintf(stderr, "tsplrender: cannot create %s: %s\n", out_dir, code.message().c_str());
        return 2;
    }
    // stem drops the folders and the last extension: jobs/00000001.tspl gives the name 00000001.
    tsclib::PictureFiles files(out_dir, std::filesystem::path(job_path).stem().string());
    // Pictures are written while the job runs, one call for each PRINT that reaches the sink. A
    // false result becomes an error in the rendering, while the reason is taken from files
    // afterwards.
    const auto rendering =
        tsclib::render_job(job, [&files](const tsclib::LabelCanvas& label, int count) {
            return files.write(label, count);
        });
    report(rendering);
    std::printf("%d label picture(s) in %s\n", files.written(), out_dir);
    // Tested before the command errors: a failed write has also added an entry to
    // rendering.errors, which alone would give status 1 instead of 2.
    if (!files.error().empty()) {
        std::fprintf(stderr, "tsplrender: %s\n", files.error().c_str());
        return 2;
    }
    return rendering.errors.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Options count only as the sole argument; with a second argument, --help is taken as the name
    // of a job file.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("tsplrender " ORDERGATE_VERSION "\n", stdout);
        return 0;
    }
    if (argc != 3) {
        // Help that was asked for goes to standard output with status 0; after a wrong call the
        // same text goes to standard error with status 2.
        std::fputs(kUsage, stderr);
        return 2;
    }
    return render(argv[1], argv[2]);
}
