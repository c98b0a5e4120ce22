"""Units: pyglue/console.cpp (the console lines of both modules in a host program).
Console lines of both modules in a host program whose standard output
is a pipe that cannot hold Chinese text: the order still prints, the lines
come out with backslash escapes (host_program.py)."""
import os
import sys

import host_program


def test_a_host_program_with_an_ascii_console(tmp_path):
    env = dict(os.environ, PYTHONIOENCODING="ascii")
    env.pop("PYTHONUTF8", None)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(host_program.SCRIPT.parent),
                                                      env.get("PYTHONPATH")]))
    reply, out, encoding = host_program.print_one_order(
        [sys.executable, str(host_program.SCRIPT)], tmp_path, env, timeout=30)
    assert encoding == "ascii"
    host_program.check_console(reply, out, encoding)
