"""Sends prepared HTTP/1.1 requests over a few keep-alive connections and
returns each one's status.

A request that fails at the socket level (refused, reset, timed out, a
response cut short or not HTTP) is sent once more on a fresh connection;
when that fails too its result is None, so that no failure passes for an
answer. Only the status is kept; bodies are read and dropped so that the
connection can carry the next request.
"""
import itertools
import socket
import sys
import threading
import time

LINE_LIMIT = 65536


class TransportError(Exception):
    pass


def read_line(reader):
    line = reader.readline(LINE_LIMIT)
    if not line.endswith(b"\n"):
        raise TransportError("connection closed or line too long in the response head")
    return line


def read_exactly(reader, length):
    while length > 0:
        chunk = reader.read(min(length, 1 << 16))
        if not chunk:
            raise TransportError("connection closed in the response body")
        length -= len(chunk)


def read_chunked(reader):
    while True:
        size_text = read_line(reader).split(b";", 1)[0].strip()
        try:
            size = int(size_text, 16)
        except ValueError:
            raise TransportError("bad chunk size %r" % size_text)
        if size == 0:
            while read_line(reader) not in (b"\r\n", b"\n"):  # trailer fields
                pass
            return
        read_exactly(reader, size + 2)  # the chunk and its CRLF


def read_response(reader):
    """(status, keep_alive) of the next response on READER, its body read."""
    parts = read_line(reader).split(None, 2)
    if len(parts) < 2 or not parts[0].startswith(b"HTTP/") or not parts[1].isdigit():
        raise TransportError("not an HTTP status line")
    status = int(parts[1])
    keep_alive = parts[0] != b"HTTP/1.0"
    length, chunked = None, False
    while True:
        line = read_line(reader)
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.partition(b":")
        name, value = name.strip().lower(), value.strip().lower()
        if name == b"content-length":
            try:
                length = int(value)
            except ValueError:
                raise TransportError("bad Content-Length %r" % value)
        elif name == b"transfer-encoding":
            chunked = b"chunked" in value
        elif name == b"connection":
            keep_alive = b"close" not in value
    if status in (204, 304) or 100 <= status < 200:
        pass  # no body
    elif chunked:
        read_chunked(reader)
    elif length is not None:
        read_exactly(reader, length)
    else:  # the body runs to the end of the connection
        while reader.read(1 << 16):
            pass
        keep_alive = False
    return status, keep_alive


class Connection:
    """One keep-alive connection, opened on first use and after a close."""

    def __init__(self, address, timeout):
        self.address = address
        self.timeout = timeout
        self.sock = None
        self.reader = None

    def close(self):
        if self.sock is not None:
            self.reader.close()
            self.sock.close()
        self.sock = self.reader = None

    def exchange(self, request):
        try:
            if self.sock is None:
                self.sock = socket.create_connection(self.address, self.timeout)
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.reader = self.sock.makefile("rb")
            self.sock.sendall(request)
            status, keep_alive = read_response(self.reader)
        except (OSError, TransportError):
            self.close()
            raise TransportError()
        if not keep_alive:
            self.close()
        return status

    def status_of(self, request):
        """The status, or None when the request failed twice at the socket
        level. The first failure may be a kept-alive connection the server
        closed as we wrote: the second try is always on a fresh one."""
        for _ in range(2):
            try:
                return self.exchange(request)
            except TransportError:
                pass
        return None


def send_all(address, requests, workers=8, timeout=30.0, label="", progress_every=15.0):
    """The status (or None) of each of REQUESTS, sent over WORKERS
    connections to ADDRESS (host, port). Progress goes to standard error."""
    results = [None] * len(requests)
    done = [0] * workers
    # next() on an itertools.count is atomic under the interpreter lock:
    # it hands each request index to exactly one worker.
    next_index = itertools.count()

    def work(worker):
        connection = Connection(address, timeout)
        try:
            for index in iter(lambda: next(next_index), None):
                if index >= len(requests):
                    return
                results[index] = connection.status_of(requests[index])
                done[worker] += 1
        finally:
            connection.close()

    threads = [threading.Thread(target=work, args=(w,), daemon=True) for w in range(workers)]
    start = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        while thread.is_alive():
            thread.join(progress_every)
            if thread.is_alive():
                elapsed = time.monotonic() - start
                print("%s%d/%d requests, %.0f/s" % (label, sum(done), len(requests), sum(done) / elapsed),
                      file=sys.stderr, flush=True)
    return results
