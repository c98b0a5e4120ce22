// The service commands away from Windows: a service manager (systemd) runs
// the launcher as it is, so the commands only say so.
#include "console.h"
#include "service.h"

namespace launcher {
namespace {

int not_here() {
    write_stderr(
        "ordergate-server: error: the service commands are for Windows; on Linux the "
        "systemd unit runs ordergate-server with --workdir\n");
    return 2;
}

}  // namespace

bool refuses_system_folder(const Options&) { return false; }

int change_service(const Options&) { return not_here(); }

int run_as_service(const Options&, const std::function<void()>&, const std::function<void()>&) {
    return not_here();
}

}  // namespace launcher
