"""ordergate-web as the wheel installs it: the page's packages (Flask and
waitress, the distribution's `web` extra) are optional, and without them one
line says how to get them instead of a traceback."""
import sys

from . import program

COMMAND = "ordergate-web"
EXTRA = "web"


def web_requirements():
    """The requirements of the `web` extra, as the distribution declares them."""
    from importlib.metadata import requires
    marker = 'extra == "%s"' % EXTRA
    return [r.split(";")[0].strip() for r in requires(program.PACKAGE) or () if marker in r]


def main(argv=None):
    try:
        from ordergate_web.cli import main as web_main
        return web_main(argv)
    except ModuleNotFoundError as error:
        if error.name not in ("flask", "waitress"):
            raise
        wanted = " ".join("'%s'" % r for r in web_requirements())
        print("%s: the operator's page needs Flask and waitress (no module %s here): install them with "
              "`%s -m pip install %s`" % (COMMAND, error.name, sys.executable, wanted), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
