"""A real httpd running Brakewell.cgi, and a SOAP client that cannot leave
the machine.

The server has two service directories: /fake/Brakewell.cgi runs beside a
test WebServiceLib (fake_lib/) steered through files in its control/
directory; /Brakewell.cgi is configured by the shipped Apache snippet and
runs the shipped library over temporary installation roots.

Httpd(engine=True) also loads the engine module in front of a static page,
over roots laid out as an installation lays them out (engine_httpd).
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
HTTPD_COMMON = SOURCE_ROOT / "scripts" / "lib" / "httpd-common.sh"
SOAP_ENCODING = "http://schemas.xmlsoap.org/soap/encoding/"
MODULES = "/usr/lib/apache2/modules"


def cgi_dir():
    path = os.environ.get("BW_CGI_DIR") or str(SOURCE_ROOT / "build" / "webservice" / "cgi-bin")
    path = pathlib.Path(path)
    if not (path / "Brakewell.cgi").exists():
        pytest.exit("Brakewell.cgi not built in %s" % path, returncode=2)
    return path


def build_dir():
    return pathlib.Path(os.environ.get("BW_BUILD_DIR") or str(SOURCE_ROOT / "build"))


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


ENGINE_SITES = ("default", "localhost")
ENGINE_CONFIG = """\
LoadModule Brakewell_module "{engine}"
DocumentRoot "{root}/htdocs"
<Directory "{root}/htdocs">
    Require all granted
</Directory>
"""


class Httpd:
    def __init__(self, second_address=None, engine=False):
        """second_address: one more local address to listen on, at
        self.second_port. engine: load the built engine module too; the
        roots then get the installation's folders, owners and modes, the
        profile compiler in <VELMONT_ROOT>/bin and the error page."""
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
        self.velmont_root = self.root / "velmont"
        self.velmont_full_root = self.root / "velmont-full"
        self.www = www
        self.engine = engine
        config = CONFIG.format(root=self.root, port=self.port, modules=MODULES,
                               snippet=APACHE_SNIPPET, listen_extra=listen_extra)
        env = dict(os.environ)
        if engine:
            config += ENGINE_CONFIG.format(root=self.root, engine=self._install_engine())
            # The module reads its roots from httpd's own environment.
            env.update(VELMONT_ROOT=str(self.velmont_root), VELMONT_FULL_ROOT=str(self.velmont_full_root))
        else:
            for tree in (self.velmont_root, self.velmont_full_root):
                tree.mkdir()
                os.chown(tree, www.pw_uid, www.pw_gid)

        conf = self.root / "httpd.conf"
        conf.write_text(config)
        subprocess.run(["/usr/sbin/apache2", "-f", str(conf), "-k", "start"], check=True, env=env)
        self._wait_listening()

    def _install_engine(self):
        build = build_dir()
        module = build / "engine" / "bw_engine.so"
        compiler = build / "tools" / "bwcompile" / "bwcompile"
        subprocess.run(["bash", "-c", '. "$0"; bw_make_roots "$1" "$2"', str(HTTPD_COMMON),
                        str(self.velmont_full_root), str(self.velmont_root)], check=True)
        shutil.copy2(compiler, self.velmont_root / "bin" / "bwcompile")
        shutil.copy2(SOURCE_ROOT / "profiles" / "error-pages" / "denied.html",
                     self.velmont_full_root / "etc" / ".html" / "denied.html")
        (self.root / "modules").mkdir()
        shutil.copy2(module, self.root / "modules" / "bw_engine.so")
        self._write_sites()
        self.compile_profiles()
        (self.root / "htdocs").mkdir()
        (self.root / "htdocs" / "index.html").write_text("<p>sample page</p>\n")
        return self.root / "modules" / "bw_engine.so"

    def _write_sites(self):
        """The default profile and the site "localhost", both from the
        shipped profile, editable by the service (group www-data)."""
        etc = self.velmont_root / "etc"
        shipped = SOURCE_ROOT / "profiles" / "default"
        for site in ENGINE_SITES:
            folder = etc / "sites" / site
            folder.mkdir(mode=0o775)
            for name in ("site.xml", "rules.xml"):
                shutil.copy2(shipped / name, folder / name)
            self._group_writable(folder, folder / "site.xml", folder / "rules.xml")
        (etc / "sites.xml").write_text(
            "<sites>\n" + "".join("\t<site_id>%s</site_id>\n" % s for s in ENGINE_SITES) + "</sites>\n")
        self._group_writable(etc / "sites.xml")

    def _group_writable(self, *paths):
        for path in paths:
            os.chown(path, 0, self.www.pw_gid)
            path.chmod(0o775 if path.is_dir() else 0o664)

    def compile_profiles(self):
        """Runs the installed profile compiler as the installation does."""
        env = dict(os.environ, VELMONT_ROOT=str(self.velmont_root), VELMONT_FULL_ROOT=str(self.velmont_full_root))
        subprocess.run([str(self.velmont_root / "bin" / "bwcompile")], check=True, env=env,
                       stdout=subprocess.DEVNULL)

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
        if self.engine:
            # The engine's client table outlives httpd unless removed.
            subprocess.run(["bash", "-c", '. "$0"; bw_remove_client_table "$1"', str(HTTPD_COMMON),
                            str(self.velmont_root)], check=False)
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture(scope="session")
def httpd():
    server = Httpd()
    yield server
    server.stop()


@pytest.fixture(scope="module")
def engine_httpd():
    """One httpd with the engine module and the management service, over
    the sites "default" and "localhost" compiled once before it starts."""
    build = build_dir()
    for path in (build / "engine" / "bw_engine.so", build / "tools" / "bwcompile" / "bwcompile"):
        if not path.exists():
            pytest.skip("%s not built" % path)
    server = Httpd(engine=True)
    yield server
    server.stop()


def make_client(httpd, path):
    transport = LocalTransport(timeout=30, operation_timeout=60)
    settings = zeep.Settings(strict=False)
    return zeep.Client(httpd.url(path) + "?wsdl", transport=transport, settings=settings)
