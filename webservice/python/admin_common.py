"""What every operation module of the administration library shares: the
refusal type, the wrapper that records why an operation failed, the
installation roots, atomic file writes, the configuration lock and XML
helpers."""

import contextlib
import fcntl
import os
import re
import sqlite3
import xml.etree.ElementTree as ET

_last_error = ""


def last_error():
    return _last_error


def set_last_error(text):
    """Sets the detail that get_error_data() gives next."""
    global _last_error
    _last_error = text


class ServiceError(Exception):
    """A refusal whose message is the whole fault detail."""


def operation(function):
    """Records why an operation failed for get_error_data and lets the
    exception reach the service, which answers it with a fault."""
    def run(*args):
        global _last_error
        _last_error = ""
        try:
            return function(*args)
        except ServiceError as e:
            _last_error = str(e)
            raise
        except sqlite3.Error as e:
            _last_error = "database error: %s" % e
            raise
        except OSError as e:
            _last_error = "%s: %s" % (e.filename or function.__name__, e.strerror or e)
            raise
        except Exception as e:
            _last_error = "%s: %s" % (type(e).__name__, e)
            raise
    run.__name__ = function.__name__
    run.__doc__ = function.__doc__
    return run


def velmont_root():
    return os.environ.get("VELMONT_ROOT") or "/usr/local/Velmont"


def velmont_full_root():
    return os.environ.get("VELMONT_FULL_ROOT") or "/usr/local/Velmont-full"


def etc_path(*parts):
    return os.path.join(velmont_root(), "etc", *parts)


def unsigned(n):
    """xsd:unsignedInt values arrive as signed 32-bit ints."""
    return n & 0xFFFFFFFF


def signed(n):
    n &= 0xFFFFFFFF
    return n - 0x100000000 if n >= 0x80000000 else n


def write_atomically(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(tmp, mode)
    os.replace(tmp, path)


@contextlib.contextmanager
def config_lock():
    """Serialises configuration changes of concurrent service processes."""
    os.makedirs(etc_path("sessions"), exist_ok=True)
    with open(etc_path("sessions", ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def parse_xml(data, what):
    try:
        return ET.fromstring(data)
    except ET.ParseError as e:
        raise ServiceError("%s is not well-formed XML: %s" % (what, e))


def serialise(root):
    return ET.tostring(root, encoding="utf-8", xml_declaration=False)


_XML_ILLEGAL = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f]")


def xml_text(value):
    """Logged request data may hold bytes XML cannot carry."""
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    return _XML_ILLEGAL.sub("\ufffd", str(value))


def log_dir():
    return os.path.join(velmont_full_root(), "log")
