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
// shortage of descriptors or memory or from a peer that gave up: the
// listener pauses and goes on after them. Names missing from a system's
// errno module are skipped.
constexpr const char* kTransientAcceptErrors[] = {
    "EMFILE", "ENFILE", "ENOBUFS", "ENOMEM", "ECONNABORTED",
    "WSAEMFILE", "WSAENOBUFS", "WSAECONNABORTED",
};

}  // namespace ordergate::platform
