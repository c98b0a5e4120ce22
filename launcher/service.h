// The launcher as a Windows service: installing and removing one, and
// running under the service control manager.
#pragma once
#include <functional>

#include "options.h"

namespace launcher {

// Whether the console server is refused because it would work in the
// system folder (%SystemRoot%\system32, an elevated prompt's first folder)
// with no --workdir given: its journal and log would land there. Says so on
// standard error. Never away from Windows.
bool refuses_system_folder(const Options& options);

// Runs `service install` or `service remove`; returns the exit status.
int change_service(const Options& options);

// Runs the server as the service `options.service_name` (`service run`):
// reports to the service control manager (running, stop pending,
// stopped), turns a stop request into the interrupt that Ctrl-C gives, and
// writes start, stop and a failure to start to the event log and to the
// server's log. `prepare` enters the working folder, `serve` serves;
// returns the exit status.
int run_as_service(const Options& options, const std::function<void()>& prepare,
                   const std::function<void()>& serve);

}  // namespace launcher
