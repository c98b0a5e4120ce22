// What differs between Windows, the modules' target, and other systems.
#pragma once

namespace ordergate::platform {

// The print-log folder, relative to the working directory.
#ifdef _WIN32
constexpr const char* kPrintLogFolder = ".\\printlog\\";
#else
constexpr const char* kPrintLogFolder = "./printlog/";
#endif

// Names, in the errno module, of the accept failures that come from a
// shortage of descriptors or memory or from a peer that gave up (Windows
// reports a connection reset before it was accepted): the listener pauses
// and goes on after them. Names missing from a system's errno module are
// skipped.
constexpr const char* kTransientAcceptErrors[] = {
    "EMFILE", "ENFILE", "ENOBUFS", "ENOMEM", "ECONNABORTED", "ECONNRESET",
    "WSAEMFILE", "WSAENOBUFS", "WSAECONNABORTED", "WSAECONNRESET",
};

#ifdef _WIN32
// A blocking accept cannot be interrupted by Ctrl-C on Windows: the listener
// waits for a connection with select in rounds of this many seconds and
// looks for a keyboard interrupt between them.
constexpr double kAcceptWaitRound = 0.5;
// The socket option set on the listening socket before bind, so that no
// other process can bind the same port with SO_REUSEADDR.
constexpr const char* kExclusivePortOption = "SO_EXCLUSIVEADDRUSE";
#else
constexpr double kAcceptWaitRound = 0;  // accept itself waits; signals interrupt it
constexpr const char* kExclusivePortOption = nullptr;
#endif

}  // namespace ordergate::platform
