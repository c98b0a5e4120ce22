// Units: exports.cpp, the library as its callers load it (dlopen, then the
// six C functions of tsclib.h and the optional lasterrorW, whose declared
// types this test uses).
#include "tsclib/tsclib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "test_support.h"

using namespace tsclib_test;

namespace {

// Loads the shared library at run time and drives it through its C entry points, so the tests see
// what a caller of the library sees. Library resolves its pointers while it is constructed, and
// the fixture lets no test body run until all of them are found. The tests judge the calls by
// return values, captured standard error and the files left under labels. Nothing here unloads the
// library, so its state can outlast a fixture, and SetUp closes any open job first.
struct Library {
    // Must stay the first member: members are initialised in declaration order, and each lookup
    // below reads the handle.
    void* handle = dlopen(TSCLIB_DLL, RTLD_NOW | RTLD_LOCAL);
    // Each export looked up by name with the type its declaration gives.
    template <class F>
    F get(const char* name) const {
        // With glibc a null handle means the default search scope, so after a failed dlopen a
        // lookup could find a symbol elsewhere in the process.
        return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    }
    // The decltype operand is not evaluated, so the test takes the signature from the header
    // without linking to the function itself.
    decltype(&::openportW) const openportW = get<decltype(&::openportW)>("openportW");
    decltype(&::sendcommandW) const sendcommandW = get<decltype(&::sendcommandW)>("sendcommandW");
    decltype(&::windowsfont) const windowsfont = get<decltype(&::windowsfont)>("windowsfont");
    decltype(&::printlabelW) const printlabelW = get<decltype(&::printlabelW)>("printlabelW");
    decltype(&::closeport) const closeport = get<decltype(&::closeport)>("closeport");
    decltype(&::sendBinaryData) const sendBinaryData =
        get<decltype(&::sendBinaryData)>("sendBinaryData");
    decltype(&::lasterrorW) const lasterrorW = get<decltype(&::lasterrorW)>("lasterrorW");

    bool complete() const {
        return openportW && sendcommandW && windowsfont && printlabelW && closeport &&
               sendBinaryData && lasterrorW;
    }
};

class Exports : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null pointer.
        ASSERT_TRUE(lib_.complete()) << dlerror();
        lib_.closeport();  // whatever an earlier test in this process left open
    }
    ScratchDir dir_;
    Library lib_;
};

}  // namespace

TEST_F(Exports, OnlyTheSixOperationsAreExported) {
    // dlsym knows no C++ names, so the internal function is looked up by its mangled one.
    EXPECT_EQ(dlsym(lib_.handle, "_ZN6tsclib7sessionEv"), nullptr);  // tsclib::session()
}

TEST_F(Exports, NullPointersAreRefused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(lib_.openportW(nullptr), 0);
    EXPECT_EQ(lib_.sendcommandW(nullptr), 0);
    EXPECT_EQ(lib_.windowsfont(0, 0, 33, 90, 2, 0, nullptr, "1"), 0);
    EXPECT_EQ(lib_.windowsfont(0, 0, 33, 90, 2, 0, L"Arial", nullptr), 0);
    EXPECT_EQ(lib_.printlabelW(nullptr, L"1"), 0);
    EXPECT_EQ(lib_.printlabelW(L"1", nullptr), 0);
    EXPECT_EQ(lib_.sendBinaryData(nullptr), -1);
    EXPECT_EQ(lib_.closeport(), 0);
    // Half of a surrogate pair is no character, so this non-null argument is refused like a null
    // one.
    const wchar_t lone_surrogate[] = {static_cast<wchar_t>(0xDC00), 0};
    EXPECT_EQ(lib_.sendcommandW(lone_surrogate), 0);
    EXPECT_FALSE(fs::exists("labels"));
    // Each refusal says why: the four operations with text arguments, seven
    // times in all (the status query answers -1, no answer, as for any).
    const std::string said = testing::internal::GetCapturedStderr();
    // The seven are one from openportW and two each from sendcommandW, windowsfont and
    // printlabelW; the surrogate is the second for sendcommandW.
    std::size_t lines = 0;
    for (std::size_t at = said.find(": an argument is not text\n"); at != std::string::npos;
         at = said.find(": an argument is not text\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 7u) << said;
}

TEST_F(Exports, AFeedBetweenJobsIsAJobOfItsOwnOnThePrinterOpenedLast) {
    ASSERT_EQ(lib_.openportW(L"virtual:Feeder"), 1);
    // This job had no commands and leaves no file, which is why the feed below gets number
    // 00000001.
    ASSERT_EQ(lib_.closeport(), 1);
    EXPECT_EQ(lib_.sendcommandW(L"HOME"), 1);
    // Returns 0 because the feed sent without an open has already finished its own job.
    EXPECT_EQ(lib_.closeport(), 0);
    EXPECT_EQ(files_in("labels/Feeder"), std::set<std::string>{"00000001.tspl"});
    EXPECT_EQ(read_file("labels/Feeder/00000001.tspl"), "HOME\r\n");
}

TEST_F(Exports, TheServersLabelComesOutAsOneJobAndOnePicture) {
    const std::wstring qr0 = L"A1001|\"quoted\"";
    const std::wstring qr1 = L"\u5BA2\u6237\u7532|Q235|20240305";  // 客户甲|Q235|20240305
    ASSERT_EQ(lib_.openportW(L"Microsoft XPS Document Writer"), 1);
    for (const wchar_t* setup : {L"SIZE 80 mm, 130 mm", L"BLINE 2 mm, 0 mm", L"SPEED 2",
                                 L"DENSITY 15", L"DIRECTION 1", L"LIMITFEED 140 mm", L"CLS"})
        EXPECT_EQ(lib_.sendcommandW(setup), 1) << setup;
    EXPECT_EQ(lib_.sendcommandW((L"QRCODE 140,800,M,4,A,90,M2,S7,\"" + qr0 + L"\"").c_str()), 1);
    EXPECT_EQ(lib_.sendcommandW((L"QRCODE 290,100,M,5,A,90,M2,S7,\"" + qr1 + L"\"").c_str()), 1);
    // Two rows of six columns make twelve texts, all of which must land in the one picture. Their
    // content is passed as narrow bytes, unlike the wide font name.
    for (const int y : {500, 900})
        for (const int x : {180, 235, 290, 345, 405, 460})
            EXPECT_EQ(lib_.windowsfont(x, y, 33, 90, 2, 0, L"Arial", "\xBE\xBB\xD6\xD8 12.5kg"), 1);
    EXPECT_EQ(lib_.printlabelW(L"1", L"1"), 1);
    EXPECT_EQ(lib_.sendcommandW(L"SOUND 3,600"), 1);
    EXPECT_EQ(lib_.closeport(), 1);
    EXPECT_EQ(lib_.sendBinaryData(L"1B 21 3F"), 0);

    const fs::path folder = "labels/Microsoft_XPS_Document_Writer";
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 2u);
    // The set is sorted and '-' comes before '.', so 00000001-0001.png precedes 00000001.tspl.
    const fs::path picture = folder / *files.begin();
    EXPECT_EQ(picture.extension(), ".png");
    // At 8 dots per mm, 80 mm by 130 mm gives 640 by 1040 dots.
    EXPECT_EQ(png_size(picture), std::make_pair(640, 1040));
    if (!have_zbarimg()) GTEST_SKIP() << "zbarimg is not installed";
    const std::string decoded = zbar_decode(picture);
    EXPECT_NE(decoded.find("A1001|\"quoted\"\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("\xE5\xAE\xA2\xE6\x88\xB7\xE7\x94\xB2|Q235|20240305\n"),
              std::string::npos)
        << decoded;
}

// The reason lasterrorW tells, as a text (empty for none).
std::wstring told(const Library& lib) {
    const wchar_t* reason = lib.lasterrorW();
    // Copying into a string keeps a saved reason independent of the library's pointer during later
    // calls.
    return reason ? reason : L"";
}

TEST_F(Exports, TheLastErrorIsTheFirstFailureOfTheThreadsJobSinceItsOpen) {
    testing::internal::CaptureStderr();
    // The parent directory is absent too, so the open fails even if it would create a file.
    const std::wstring missing = L"dev:" + (dir_.path() / "missing" / "printer").wstring();
    EXPECT_EQ(told(lib_), L"");
    ASSERT_EQ(lib_.openportW(missing.c_str()), 0);
    const std::wstring open_failure = told(lib_);
    EXPECT_NE(open_failure.find(L"missing"), std::wstring::npos) << open_failure;

    // A later failure of the same job keeps the first one's reason.
    EXPECT_EQ(lib_.printlabelW(nullptr, L"1"), 0);
    EXPECT_EQ(told(lib_), open_failure);

    // Another thread has a job, and a reason, of its own.
    std::wstring before, after;
    // Joining at once makes it safe to read before and after, which the thread writes by
    // reference.
    std::thread([&] {
        before = told(lib_);
        EXPECT_EQ(lib_.openportW(L"virtual:Other"), 1);
        EXPECT_EQ(lib_.sendcommandW(nullptr), 0);
        after = told(lib_);
        EXPECT_EQ(lib_.closeport(), 1);
    }).join();
    EXPECT_EQ(before, L"");
    EXPECT_NE(after.find(L"an argument is not text"), std::wstring::npos) << after;
    EXPECT_EQ(told(lib_), open_failure);

    // An open starts a new job: its success tells no reason.
    ASSERT_EQ(lib_.openportW(L"virtual:Again"), 1);
    EXPECT_EQ(told(lib_), L"");
    EXPECT_EQ(lib_.sendcommandW(L"CLS"), 1);
    EXPECT_EQ(lib_.closeport(), 1);
    EXPECT_EQ(told(lib_), L"");
    // Ends the capture and drops the text; GoogleTest allows one stderr capture at a time, so a
    // later test could not start its own.
    testing::internal::GetCapturedStderr();
}
