"""Units: pyglue/arguments.cpp, pyglue/names.cpp, pyglue/text.cpp (through labelpress).
The binding layer under both modules: argument binding with the
interpreter's TypeError texts, module-level builtins, global lookup,
console output and exceptions passing through."""
import builtins
import contextlib
import importlib
import inspect
import io
import os
import sys
import traceback
import types

import pytest
from hypothesis import given, strategies as st

import labelpress
from fakes import FakeLibrary

pytestmark = pytest.mark.portable

FUNCTIONS = {
    ("labelpress", "connectPrinter"): ("tsclibrary", "PrterName"),
    ("labelpress", "sendPrtContent"): ("tsclibrary", "qr0", "qr1", "wlh", "mzh", "pzh", "jzh",
                                       "chd", "bzh", "kh", "paih", "gg", "zht", "pih", "rq"),
    ("labelpress", "runPrnt"): ("tsclibrary", "a", "b"),
    ("labelpress", "push2NextHome"): ("tsclibrary",),
    ("labelpress", "sendRltmCheck"): (),
    ("labelpress", "testout"): (),
    ("ordergate", "handle_client"): ("client_socket", "timeout", "tsclibrary", "prterName"),
    ("ordergate", "start_server"): ("host", "port", "clCount", "timeout", "tsclibrary",
                                    "prterName"),
}


@pytest.fixture(scope="module")
def modules(tmp_path_factory):
    # Importing the server opens its log file in the working directory.
    cwd = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("server"))
    try:
        ordergate = importlib.import_module("ordergate")
    finally:
        os.chdir(cwd)
    return {"labelpress": labelpress, "ordergate": ordergate}


def expected_error(name, params, nargs, keywords):
    """The TypeError text for a call with `nargs` positional arguments and
    these keywords (str), or None when the arguments bind."""
    n = len(params)
    if n == 0:
        if keywords:
            return f"{name}() takes no keyword arguments"
        return f"{name}() takes no arguments ({nargs} given)" if nargs else None
    takes = f"{name}() takes exactly {n} positional argument{'' if n == 1 else 's'} (%d given)"
    if nargs > n:
        return takes % nargs
    for index in range(nargs, n):
        if params[index] not in keywords:
            return takes % index
    for key in keywords:
        if key in params[:nargs]:
            return f"{name}() got multiple values for keyword argument '{key}'"
        if key not in params:
            return f"{name}() got an unexpected keyword argument '{key}'"
    return None


def wrong_calls():
    """For every function: calls with wrong arguments, as (nargs, keywords)."""
    for (module, name), params in FUNCTIONS.items():
        n = len(params)
        if n == 0:
            shapes = [(1, ()), (2, ()), (0, ("x",)), (1, ("x",))]
        else:
            shapes = [
                (n + 1, ()),                      # one too many
                (n + 1, ("zz",)),                 # too many comes first
                (n - 1, ()),                      # one short
                (0, params[1:]),                  # the first one missing
                (1, params[2:]),                  # the second one missing
                (n - 1, (params[0],)),            # a missing one comes before a repeated one
                (n, (params[0],)),                # repeated
                (n, ("zz",)),                     # unexpected
                (n, (params[-1].upper(),)),       # names are case-sensitive
                (n, ("zz", params[0])),           # the first left-over keyword is reported
                (n, (params[0], "zz")),
            ]
        for nargs, keywords in dict.fromkeys(shapes):
            if expected_error(name, params, nargs, keywords) is None:
                continue  # with one parameter some of these bind
            yield pytest.param(module, name, nargs, keywords,
                               id=f"{name}-{nargs}-{'-'.join(keywords)}")


@pytest.mark.parametrize("module, name, nargs, keywords", wrong_calls())
def test_wrong_arguments_raise_the_interpreter_texts(capsys, modules, module, name, nargs,
                                                      keywords):
    library = FakeLibrary()
    function = getattr(modules[module], name)
    message = expected_error(name, FUNCTIONS[module, name], nargs, keywords)

    with pytest.raises(TypeError) as raised:
        function(*[library] * nargs, **dict.fromkeys(keywords, library))

    assert str(raised.value) == message
    assert library.calls == []
    assert capsys.readouterr() == ("", "")


@pytest.mark.parametrize("nargs, keywords", [(3, {1: "x"}), (2, {"b": "x", 1: "x"})])
def test_a_keyword_that_is_not_a_string(library, nargs, keywords):
    if sys.version_info < (3, 9):
        expected = "runPrnt() keywords must be strings"
    else:  # the interpreter rejects it before the call
        expected = "keywords must be strings"

    with pytest.raises(TypeError) as raised:
        labelpress.runPrnt(*[library, "1", "1"][:nargs], **keywords)

    assert str(raised.value) == expected
    assert library.calls == []


# Parameter values that show where each one arrives: the library for
# `tsclibrary`, the parameter's own name for every other one.
def value_for(param, library):
    return library if param == "tsclibrary" else param


@given(st.data())
def test_binding_agrees_with_the_rules(data):
    name = data.draw(st.sampled_from(["connectPrinter", "sendPrtContent", "runPrnt",
                                      "push2NextHome"]))
    params = FUNCTIONS["labelpress", name]
    nargs = data.draw(st.integers(0, len(params) + 1), label="nargs")
    keywords = data.draw(st.lists(st.sampled_from(params + ("zz", "A")), unique=True),
                         label="keywords")
    function = getattr(labelpress, name)
    library, positional_library = FakeLibrary(), FakeLibrary()
    values = [value_for(param, library) for param in params] + ["extra"]
    message = expected_error(name, params, nargs, keywords)

    with contextlib.redirect_stdout(io.StringIO()) as out:
        try:
            function(*values[:nargs], **{key: value_for(key, library) for key in keywords})
        except TypeError as error:
            assert str(error) == message
            assert library.calls == [] and out.getvalue() == ""
            return
        assert message is None
        function(*[value_for(param, positional_library) for param in params])
    assert library.calls == positional_library.calls


@pytest.mark.parametrize("module, name", FUNCTIONS)
def test_functions_are_builtins_that_show_their_parameters(modules, module, name):
    function = getattr(modules[module], name)

    assert isinstance(function, types.BuiltinFunctionType)
    assert (function.__name__, function.__module__) == (name, module)
    assert tuple(inspect.signature(function).parameters) == FUNCTIONS[module, name]
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is p.empty
               for p in inspect.signature(function).parameters.values())


def test_help_shows_the_parameter_names(capsys):
    help(labelpress.connectPrinter)

    assert "connectPrinter(tsclibrary, PrterName)" in capsys.readouterr().out


# Globals: the module's namespace, then the builtins, at each use.

@pytest.mark.parametrize("where", ["module", "builtins", "both"])
def test_globals_come_from_the_module_then_the_builtins(monkeypatch, where):
    in_module, in_builtins = FakeLibrary(), FakeLibrary()
    if where != "builtins":
        monkeypatch.setattr(labelpress, "tsclibrary", in_module, raising=False)
    if where != "module":
        monkeypatch.setattr(builtins, "tsclibrary", in_builtins, raising=False)

    labelpress.sendRltmCheck()

    assert (bool(in_module.calls), bool(in_builtins.calls)) == (where != "builtins",
                                                                 where == "builtins")


@pytest.mark.parametrize("code, printed, error", [
    ("labelpress.testout()", "你好世界\n", None),
    ("labelpress.sendRltmCheck()", "", "^name 'tsclibrary' is not defined$"),
])
def test_globals_ignore_the_builtins_of_the_calling_code(capsys, code, printed, error):
    custom = {"print": lambda *args: pytest.fail("the caller's print"),
              "tsclibrary": FakeLibrary()}
    with pytest.raises(NameError, match=error) if error else contextlib.nullcontext():
        exec(code, {"__builtins__": custom, "labelpress": labelpress})
    assert capsys.readouterr().out == printed


def test_a_global_bound_nowhere_raises_name_error(capsys, monkeypatch):
    monkeypatch.delattr(labelpress, "string")

    with pytest.raises(NameError, match="^name 'string' is not defined$"):
        labelpress.testout()

    monkeypatch.setattr(builtins, "string", "from the builtins", raising=False)
    labelpress.testout()
    assert capsys.readouterr().out == "from the builtins\n"


def test_print_is_looked_up_when_it_is_called(monkeypatch):
    lines = []
    monkeypatch.setattr(builtins, "print", lambda *args: lines.append(("builtin",) + args))
    labelpress.testout()
    monkeypatch.setattr(labelpress, "print", lambda *args: lines.append(("module",) + args),
                        raising=False)
    labelpress.testout()

    assert lines == [("builtin", "你好世界"), ("module", "你好世界")]


def test_console_lines_follow_a_redirected_stdout(capsys):
    with contextlib.redirect_stdout(io.StringIO()) as out:
        labelpress.testout()

    assert out.getvalue() == "你好世界\n"
    assert capsys.readouterr().out == ""


# Exceptions pass through unchanged.

def run(library):
    return labelpress.runPrnt(library, "1", "1")


def compose(library):
    return labelpress.sendPrtContent(library, *["x"] * 14)


def connect(library):
    return labelpress.connectPrinter(library, "Q")


@pytest.mark.parametrize("operation, call, error", [
    ("printlabelW", run, OSError("jam")),
    ("printlabelW", run, KeyboardInterrupt()),
    ("windowsfont", compose, UnicodeError("odd text")),
    ("sendcommandW", labelpress.push2NextHome, ValueError("jam")),
    ("openportW", connect, KeyboardInterrupt()),
], ids=lambda value: getattr(value, "__name__", repr(value)))
def test_exceptions_pass_through_with_their_traceback(operation, call, error):
    with pytest.raises(type(error)) as raised:
        call(FakeLibrary(fail={operation: (1, error)}))

    assert raised.value is error
    assert raised.value.__context__ is None
    frame = traceback.extract_tb(raised.value.__traceback__)[-1]
    assert (os.path.basename(frame.filename), frame.name) == ("fakes.py", "operation")


def test_calls_keep_no_references(monkeypatch):
    def jam(*args):
        raise OSError("jam")  # a new one each time: a raised exception keeps its frames

    good = types.SimpleNamespace(printlabelW=lambda a, b: a, sendcommandW=len, closeport=int)
    bad = types.SimpleNamespace(printlabelW=jam, openportW=jam)
    sets, copies = object(), object()
    monkeypatch.setattr(builtins, "print", lambda *args: None)

    def calls():
        labelpress.runPrnt(good, sets, copies)
        labelpress.runPrnt(tsclibrary=good, b=copies, a=sets)
        for args, keywords in [((good, sets), {}), ((good, sets, copies, copies), {}),
                               ((good, sets, copies), {"a": sets}), ((good,), {"zz": sets})]:
            with pytest.raises(TypeError):
                labelpress.runPrnt(*args, **keywords)
        with pytest.raises(OSError):
            labelpress.runPrnt(bad, sets, copies)
        labelpress.connectPrinter(bad, sets)  # reports the error and goes on

    calls()
    before = [sys.getrefcount(value) for value in (sets, copies, good, bad)]
    for _ in range(20):
        calls()
    assert [sys.getrefcount(value) for value in (sets, copies, good, bad)] == before
