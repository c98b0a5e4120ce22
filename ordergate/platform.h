// What differs between Windows, the modules' target, and other systems.
#pragma once
#include <cstddef>

namespace ordergate::platform {

// The print-log folder, relative to the working directory.
#ifdef _WIN32
constexpr const char* kPrintLogFolder = ".\\printlog\\";
#else
constexpr const char* kPrintLogFolder = "./printlog/";
#endif

// How a complete print-log file, written under a temporary name, gets its
// final name without replacing an existing file: a hard link (os.link
// fails when the name is taken) and then the temporary name is removed;
// on Windows an exclusive rename (os.rename fails there when the name is
// taken).
#ifdef _WIN32
constexpr bool kPrintLogByHardLink = false;
#else
constexpr bool kPrintLogByHardLink = true;
#endif

// Whether a print-log file is first written as an unnamed file in the
// print-log folder (os.open with O_TMPFILE) and then linked to its final
// name through /proc/self/fd, which never replaces a file and leaves no
// temporary name behind: Linux only. Where the file system or the system
// refuses that, the temporary name above is used.
#ifdef __linux__
constexpr bool kPrintLogByOpenFileLink = true;
#else
constexpr bool kPrintLogByOpenFileLink = false;
#endif

// The path through which an open file descriptor can be linked.
constexpr const char* kOpenFilePathFormat = "/proc/self/fd/%d";

// The socket option that the listening socket sets before it binds. Away
// from Windows, SO_REUSEADDR lets a restarted server bind over connections
// left in TIME-WAIT (never two listeners share a port there). On Windows
// SO_REUSEADDR would let another socket take the port over, so the socket
// sets SO_EXCLUSIVEADDRUSE instead: no other process can bind the port.
#ifdef _WIN32
constexpr const char* kListeningSocketOption = "SO_EXCLUSIVEADDRUSE";
#else
constexpr const char* kListeningSocketOption = "SO_REUSEADDR";
#endif

// Names, in the errno module, of the accept failures that come from a
// shortage of descriptors or memory, from a peer that gave up (Windows
// reports a connection reset before it was accepted) or from a network
// error pending on the new connection (Linux reports those from accept and
// asks callers to retry, as after EAGAIN): the listener pauses and goes on
// after them. Names missing from a system's errno module are skipped.
constexpr const char* kTransientAcceptErrors[] = {
    "EMFILE",     "ENFILE",      "ENOBUFS",     "ENOMEM",     "ECONNABORTED",    "ECONNRESET",
    "ENETDOWN",   "EPROTO",      "ENOPROTOOPT", "EHOSTDOWN",  "ENONET",          "EHOSTUNREACH",
    "EOPNOTSUPP", "ENETUNREACH", "WSAEMFILE",   "WSAENOBUFS", "WSAECONNABORTED", "WSAECONNRESET",
};

// The longest path, in UTF-16 code units, that a Windows process can use
// without long paths: MAX_PATH less its terminating null.
constexpr std::size_t kMaxShortPath = 259;

// Whether the process can use paths longer than kMaxShortPath: on Windows
// only when the system allows long paths and the process's manifest asks
// for them (RtlAreLongPathsEnabled; a system without that function has no
// long paths); elsewhere always.
bool long_paths_usable();

// How a stop ends the listening: away from Windows, shutting the listening
// socket down ends the listener's wait at once (closing it would not); Windows
// cannot shut a listening socket down, so the stop closes it, which also
// refuses new connections at once.
#ifdef _WIN32
constexpr bool kStopClosesListener = true;
#else
constexpr bool kStopClosesListener = false;
#endif

}  // namespace ordergate::platform
