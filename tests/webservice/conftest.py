"""A real httpd running Brakewell.cgi, and a SOAP client that cannot leave
the machine.

The server has two service directories: /fake/Brakewell.cgi runs beside a
test WebServiceLib (fake_lib/) steered through files in its control/
directory; /Brakewell.cgi is configured by the shipped Apache snippet and
runs the shipped library over temporary installation roots.
"""

import ipaddress
import os
import pathlib
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse

import pytest
import zeep
import zeep.transports

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_ROOT = HERE.parent.parent
APACHE_SNIPPET = SOURCE_ROOT / "webservice" / "apache" / "brakewell-cgi.conf"
SOAP_ENCODING = "http://schemas.xmlsoap.org/soap/encoding/"
MODULES = "/usr/lib/apache2/modules"


def cgi_dir():
    path = os.environ.get("BW_CGI_DIR") or str(SOURCE_ROOT / "build" / "webservice" / "cgi-bin")
    path = pathlib.Path(path)
    if not (path / "Brakewell.cgi").exists():
        pytest.exit("Brakewell.cgi not built in %s" % path, returncode=2)
    return path


def free_port(address="127.0.0.1"):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


class LocalTransport(zeep.transports.Transport):
    """Serves the SOAP-encoding schema from tests/ and refuses any address
    that is not loopback, so no test can reach the network."""

    def _check(self, url):
        host = urllib.parse.urlparse(url).hostname or ""
        if not is_loopback(host):
            raise RuntimeError("test transport refuses non-loopback address %r" % url)

    def load(self, url):
        if url.rstrip("/") == SOAP_ENCODING.rstrip("/"):
            return (HERE / "soap-encoding.xsd").read_bytes()
        self._check(url)
        return super().load(url)

    def post(self, address, message, headers):
        self._check(address)
        return super().post(address, message, headers)

    def get(self, address, params, headers):
        self._check(address)
        return super().get(address, params, headers)


CONFIG = """\
ServerRoot "{root}"
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
{listen_extra}
LoadModule mpm_prefork_module {modules}/mod_mpm_prefork.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule authz_host_module {modules}/mod_authz_host.so
LoadModule alias_module {modules}/mod_alias.so
LoadModule cgi_module {modules}/mod_cgi.so
LoadModule env_module {modules}/mod_env.so
User www-data
Group www-data
PidFile "{root}/logs/httpd.pid"
DefaultRuntimeDir "{root}/logs"
ErrorLog "{root}/logs/error.log"
LogLevel warn
StartServers 1
MinSpareServers 1
MaxSpareServers 2
<Directory />
    Require all denied
</Directory>

Define BRAKEWELL_CGI_DIR "{root}/shipped"
Include "{snippet}"
SetEnv VELMONT_ROOT "{root}/velmont"
SetEnv VELMONT_FULL_ROOT "{root}/velmont-full"

ScriptAlias "/fake/Brakewell.cgi" "{root}/fake/Brakewell.cgi"
<Directory "{root}/fake">
    Require local
</Directory>
"""


class Httpd:
    def __init__(self, second_address=None):
        """second_address: one more local address to listen on, at
        self.second_port."""
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="bw-ws-"))
        self.root.chmod(0o755)
        self.port = free_port()
        listen_extra = ""
        if second_address:
            self.second_port = free_port(second_address)
            listen_extra = "Listen %s:%d" % (second_address, self.second_port)
        built = cgi_dir()
        www = pwd.getpwnam("www-data")

        (self.root / "logs").mkdir()
        shutil.copytree(built, self.root / "shipped")
        fake = self.root / "fake"
        fake.mkdir()
        for name in ("Brakewell.cgi", "Brakewell.wsdl", "process_qs.py"):
            shutil.copy2(built / name, fake / name)
        for src in (HERE / "fake_lib").glob("*.py"):
            shutil.copy2(src, fake / src.name)
        self.control = fake / "control"
        self.control.mkdir()
        os.chown(self.control, www.pw_uid, www.pw_gid)
        for tree in ("velmont", "velmont-full"):
            (self.root / tree).mkdir()
            os.chown(self.root / tree, www.pw_uid, www.pw_gid)
        self.velmont_root = self.root / "velmont"
        self.velmont_full_root = self.root / "velmont-full"
        self.www = www

        conf = self.root / "httpd.conf"
        conf.write_text(CONFIG.format(root=self.root, port=self.port, modules=MODULES,
                                      snippet=APACHE_SNIPPET, listen_extra=listen_extra))
        subprocess.run(["/usr/sbin/apache2", "-f", str(conf), "-k", "start"], check=True)
        self._wait_listening()

    def _wait_listening(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("httpd did not start:\n" + self.error_log())

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def error_log(self):
        path = self.root / "logs" / "error.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def stop(self):
        pid_file = self.root / "logs" / "httpd.pid"
        if pid_file.exists():
            pid = int(pid_file.read_text().strip())
            os.kill(pid, signal.SIGTERM)
            deadline = time.time() + 20
            while time.time() < deadline:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.1)
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture(scope="session")
def httpd():
    server = Httpd()
    yield server
    server.stop()


def make_client(httpd, path):
    transport = LocalTransport(timeout=30, operation_timeout=60)
    settings = zeep.Settings(strict=False)
    return zeep.Client(httpd.url(path) + "?wsdl", transport=transport, settings=settings)
