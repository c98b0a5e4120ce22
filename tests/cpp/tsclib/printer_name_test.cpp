// Units: printer_name.cpp (tcp:, dev:, virtual: and CUPS queue names).
#include "tsclib/printers/printer_name.h"

#include <gtest/gtest.h>

#include <string>

using namespace tsclib;

// Checks how a printer's name is sorted into a network address, a device path, a virtual printer
// or a CUPS queue, and how a name is turned into a single folder name. parse_printer_name gives an
// optional variant, and the tests ask for the alternative they expect. A broken name with a known
// prefix is an error, while a name without one becomes a queue, even when empty.
TEST(PrinterName, NetworkPrinters) {
    // The last colon separates the port, so "tcp:::1:1" is host "::1" and port 1; brackets around
    // an address are dropped.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"tcp:192.168.1.50:9100", "192.168.1.50", 9100},
        {"tcp:printer.local:9100", "printer.local", 9100},
        {"tcp:[::1]:9100", "::1", 9100},
        {"tcp:::1:1", "::1", 1},
        {"tcp:h:65535", "h", 65535}};
    for (const auto& [name, host, port] : cases) {
        std::string error;
        const auto parsed = parse_printer_name(name, error);
        ASSERT_TRUE(parsed) << name;
        // get_if gives null for another alternative, so the assertion can name the failing case
        // instead of an exception ending the test.
        const auto* tcp = std::get_if<TcpPrinterName>(&*parsed);
        ASSERT_TRUE(tcp) << name;
        EXPECT_EQ(tcp->host, host);
        EXPECT_EQ(tcp->port, port);
    }
}

TEST(PrinterName, BrokenNetworkAndDeviceNamesAreErrors) {
    // Ports must lie in 1 to 65535 and be digits only; a lenient number parser would let the
    // leading blank and the plus sign through.
    for (const char* name : {"tcp:", "tcp:host", "tcp:host:", "tcp::9100", "tcp:host:0",
                             "tcp:host:65536", "tcp:host:91 00", "tcp:host: 9100", "tcp:host:+9100",
                             "tcp:[]:9100", "dev:", "virtual:"}) {
        // Declared inside the loop, so a message left by an earlier name cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(parse_printer_name(name, error)) << name;
        EXPECT_FALSE(error.empty());
    }
}

TEST(PrinterName, DevicesVirtualPrintersAndQueues) {
    std::string error;
    const auto device = parse_printer_name("dev:/dev/usb/lp0", error);
    ASSERT_TRUE(device);
    EXPECT_EQ(std::get<DevicePrinterName>(*device).path, "/dev/usb/lp0");
    const std::pair<const char*, const char*> virtual_printers[] = {
        {"virtual:Line 1", "Line_1"}, {"virtual:../x", "_._x"}, {"virtual:标签机", "标签机"}};
    for (const auto& [name, folder] : virtual_printers) {
        const auto parsed = parse_printer_name(name, error);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(std::get<VirtualPrinterName>(*parsed).folder, folder);
    }
    // Only the start-up name falls back to a virtual printer.
    const std::tuple<const char*, const char*, std::optional<std::string>> queues[] = {
        {"Microsoft XPS Document Writer", "Microsoft_XPS_Document_Writer",
         "Microsoft_XPS_Document_Writer"},
        {"Microsoft XPS Document Writer ", "Microsoft_XPS_Document_Writer_", std::nullopt},
        {"Line1_Labels", "Line1_Labels", std::nullopt},
        {"", "", std::nullopt},
        {"TCP:host:9100", "TCP:host:9100", std::nullopt},
        {"Virtual:A", "Virtual:A", std::nullopt},
        {"标签机", "标签机", std::nullopt}};
    for (const auto& [name, queue, fallback] : queues) {
        const auto parsed = parse_printer_name(name, error);
        ASSERT_TRUE(parsed) << name;
        const auto& cups = std::get<CupsQueueName>(*parsed);
        EXPECT_EQ(cups.queue, queue);
        EXPECT_EQ(cups.otherwise_folder, fallback) << name;
    }
}

TEST(FolderName, SafeAsOneFolderName) {
    // Only a leading dot is replaced, along with each separator: "../../etc" becomes "_._.._etc",
    // which cannot climb out of its parent. An empty name still yields a usable folder, "_".
    const std::pair<std::string, std::string> cases[] = {
        {"Microsoft XPS Document Writer", "Microsoft_XPS_Document_Writer"},
        {"../../etc", "_._.._etc"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {".hidden", "_hidden"},
        {"", "_"},
        {"line\nend\x01", "line_end_"},
        {"标签机-1", "标签机-1"},
        {"v1.2_x", "v1.2_x"}};
    for (const auto& [printer, folder] : cases) EXPECT_EQ(folder_name(printer), folder) << printer;
}

TEST(FolderName, LongNamesAreCutAtACharacterBoundary) {
    std::string name;
    // The 300 bytes exceed the limit of 200, and since 200 is not a multiple of three, a cut
    // exactly there would split a character.
    for (int i = 0; i < 100; ++i) name += "标";  // three bytes each
    const std::string folder = folder_name(name);
    EXPECT_LE(folder.size(), 200u);
    EXPECT_EQ(folder.size() % 3, 0u);
    EXPECT_EQ(folder, name.substr(0, folder.size()));
}
