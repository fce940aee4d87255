"""The shipped Apache snippet lets only this machine call the service: a
client in a test network namespace, joined to the host by a veth pair,
gets 403 while a loopback client is served."""

import http.client
import os
import subprocess

import pytest

from conftest import Httpd

SUBNET = "198.18.%d." % (os.getpid() % 250)     # benchmark-testing range, never routed
HOST_ADDR, PEER_ADDR = SUBNET + "1", SUBNET + "2"


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True)


@pytest.fixture
def namespace():
    tag = "%d" % (os.getpid() % 100000)
    ns, host_if, peer_if = "bwws" + tag, "bwwsh" + tag, "bwwsp" + tag
    try:
        ip("netns", "add", ns)
    except (OSError, subprocess.CalledProcessError) as e:
        pytest.skip("network namespaces unavailable: %s" % e)
    try:
        ip("link", "add", host_if, "type", "veth", "peer", "name", peer_if)
        ip("link", "set", peer_if, "netns", ns)
        ip("addr", "add", HOST_ADDR + "/30", "dev", host_if)
        ip("link", "set", host_if, "up")
        ip("-n", ns, "addr", "add", PEER_ADDR + "/30", "dev", peer_if)
        ip("-n", ns, "link", "set", peer_if, "up")
        yield ns
    finally:
        # Deleting the namespace destroys the peer end and with it the pair.
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        subprocess.run(["ip", "link", "del", host_if], capture_output=True)


def status_from(ns, host, port, path):
    code = ("import http.client as h; c = h.HTTPConnection(%r, %d, timeout=10); c.request('GET', %r); "
            "print(c.getresponse().status)" % (host, port, path))
    command = ["/usr/bin/python3", "-c", code]
    if ns:
        command = ["ip", "netns", "exec", ns] + command
    return int(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


def test_only_local_clients_reach_the_service(namespace):
    server = Httpd(second_address=HOST_ADDR)
    try:
        remote_port = server.second_port
        assert status_from(None, "127.0.0.1", server.port, "/Brakewell.cgi?wsdl") == 200
        assert status_from(namespace, HOST_ADDR, remote_port, "/Brakewell.cgi?wsdl") == 403
        assert status_from(namespace, HOST_ADDR, remote_port, "/fake/Brakewell.cgi?wsdl") == 403
    finally:
        server.stop()
