// Windows names a port's listener through its own tool.
#include "port_owner.h"

namespace launcher {

std::string port_owner(int) { return " by another process (netstat -ano shows which)"; }

}  // namespace launcher
