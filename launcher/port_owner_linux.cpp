// The listener of a port from /proc: the socket's inode in /proc/net/tcp and
// tcp6 (state 0A is LISTEN), then the process whose /proc/PID/fd holds a
// link to "socket:[INODE]". Processes of other users stay unknown without
// the right to read their fd folders.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "port_owner.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListening = "0A";
constexpr const char* kUnknown = " by another process (ss -ltnp shows which)";

// The inode of the socket listening on `port` in one table, or "".
std::string listening_inode(const char* table, int port) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const std::size_t colon = local.rfind(':');
        if (colon == std::string::npos || state != kListening) continue;
        if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) return inode;
    }
    return "";
}

std::string process_name(const fs::path& process) {
    std::ifstream comm(process / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The process that holds the socket, as " by PID (NAME)", or "".
std::string holder_of(const std::string& inode) {
    const std::string link = "socket:[" + inode + "]";
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        for (const fs::directory_entry& fd :
             fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (fs::read_symlink(fd.path(), gone).string() == link)
                return " by process " + pid + " (" + process_name(process.path()) + ")";
        }
    }
    return "";
}

}  // namespace

std::string port_owner(int port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::string inode = listening_inode(table, port);
        if (inode.empty() || inode == "0") continue;
        const std::string holder = holder_of(inode);
        return holder.empty() ? kUnknown : holder;
    }
    return kUnknown;
}

}  // namespace launcher
