"""Test stand-in for the administration library.

Every import and call is appended to control/calls.log (calls as the repr
of (name, args)); answers come from fake_values.RESULTS. control/mode holds
"<mode> [<operation> [<flag>...]]" to make the named operation misbehave or the module
itself fail.
"""

import os

from fake_values import RESULTS

_CONTROL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "control")


def _log(line):
    with open(os.path.join(_CONTROL, "calls.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


def _read_mode():
    try:
        with open(os.path.join(_CONTROL, "mode"), encoding="utf-8") as f:
            words = f.read().split()
    except FileNotFoundError:
        words = []
    return (words[0] if words else "normal", words[1] if len(words) > 1 else None, set(words[2:]))


MODE, TARGET, FLAGS = _read_mode()
_log("import")
if MODE == "import_error":
    raise ImportError("test library refuses to load")

_last_error = "operation %s unavailable" % TARGET if MODE in ("missing", "not_callable") else ""


def __init__():
    _log("__init__")
    if "init_error" in FLAGS:
        raise RuntimeError("test __init__ fails")


def get_error_data():
    if "error_data_raises" in FLAGS:
        raise RuntimeError("test get_error_data fails")
    if "error_data_not_str" in FLAGS:
        return b"bytes"
    return _last_error


if "no_error_data" in FLAGS:
    del get_error_data


def _operation(name):
    def call(*args):
        global _last_error
        _log(repr((name, args)))
        if name == TARGET:
            if MODE == "raise":
                _last_error = "detail of %s: <bad> & worse" % name
                raise RuntimeError("test failure in " + name)
            if MODE == "none":
                _last_error = "returned None"
                return None
            if MODE == "short":
                _last_error = "one value short"
                return RESULTS[name][:-1]
            if MODE == "long":
                _last_error = "one value too many"
                return tuple(RESULTS[name]) + (0,) if isinstance(RESULTS[name], tuple) else (RESULTS[name], 0)
            if MODE == "str_for_bytes":
                _last_error = "str instead of bytes"
                return RESULTS[name].decode("latin-1")
        return RESULTS[name]

    call.__name__ = name
    return call


for _name in RESULTS:
    if MODE == "missing" and _name == TARGET:
        continue
    globals()[_name] = 42 if (MODE == "not_callable" and _name == TARGET) else _operation(_name)
