"""The Linux side of the stand-in WebView2 runtime: the endpoint the DLL connects to.

Each message is one line of UTF-8 JSON; a message with a member `size` is
followed by that many raw bytes, kept here under the key `payload`.
"""

import json
import socket
import threading
import time


def encode(msg, payload=None):
    """The bytes of one message; `payload` sets `size`."""
    msg = {k: v for k, v in msg.items() if k not in ("payload", "_seq")}
    if payload is not None:
        msg["size"] = len(payload)
    line = json.dumps(msg, ensure_ascii=False, separators=(",", ":")) + "\n"
    return line.encode("utf-8") + (payload or b"")


def read_message(stream):
    """The next message of a binary stream, or None at its end."""
    line = stream.readline()
    if not line:
        return None
    msg = json.loads(line)
    if "size" in msg:
        payload = stream.read(msg["size"])
        if len(payload) != msg["size"]:
            return None
        msg["payload"] = payload
    return msg


def _matches(msg, pred, members):
    if any(msg.get(k) != v for k, v in members.items()):
        return False
    return pred is None or bool(pred(msg))


class MessageLog:
    """Every message received, in order; waiters take the first unconsumed match."""

    def __init__(self):
        self._cond = threading.Condition()
        self._items = []
        self._consumed = set()
        self.closed = False

    def add(self, msg):
        with self._cond:
            msg["_seq"] = len(self._items)
            self._items.append(msg)
            self._cond.notify_all()

    def close(self):
        with self._cond:
            self.closed = True
            self._cond.notify_all()

    def mark(self):
        """The index the next message will get (for `after=`)."""
        with self._cond:
            return len(self._items)

    def messages(self, pred=None, **members):
        with self._cond:
            return [m for m in self._items if _matches(m, pred, members)]

    def wait_for(self, pred=None, timeout=10.0, after=0, consume=True, **members):
        """The first message from index `after` on that matches `pred` and every
        given member (`t="response", req=3`) and was not taken before; it is
        then taken. Raises TimeoutError."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for m in self._items[after:]:
                    if m["_seq"] not in self._consumed and _matches(m, pred, members):
                        if consume:
                            self._consumed.add(m["_seq"])
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    tail = [{k: (v[:120] + "…" if isinstance(v, str) and len(v) > 120 else v)
                             for k, v in m.items() if k != "payload"}
                            for m in self._items[-8:]]
                    raise TimeoutError(f"no message {members or ''} {pred or ''} "
                                       f"within {timeout}s; last: {tail}")
                self._cond.wait(left)


class Runtime:
    """Listens on 127.0.0.1 for the DLL; `port` goes to the program as
    TOCKWELL_WEBVIEW2_STANDIN_PORT. The DLL connects once per process; a later
    process's connection takes the place of the earlier one."""

    def __init__(self, auto_env_ready=False):
        self.log = MessageLog()
        self._handlers = {}
        self._disconnect_handlers = []
        self._send_lock = threading.Lock()
        self._conn = None
        self._closing = False
        self.connected = threading.Event()
        self.disconnected = threading.Event()
        self._server = socket.create_server(("127.0.0.1", 0))
        self.port = self._server.getsockname()[1]
        if auto_env_ready:
            self.on("env", lambda m: self.send(
                {"t": "env_ready", "env": m.get("env"), "ok": True, "hr": 0}))
        self._thread = threading.Thread(target=self._serve, name="standin", daemon=True)
        self._thread.start()

    def on(self, t, handler):
        """Calls handler(msg) for each message of kind t, on the reader thread,
        after the message is recorded. Handlers must not block for long."""
        self._handlers.setdefault(t, []).append(handler)

    def on_disconnect(self, handler):
        """Calls handler() when the DLL's connection ends."""
        self._disconnect_handlers.append(handler)

    def _serve(self):
        while not self._closing:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            with self._send_lock:
                self._conn = conn
            self.disconnected.clear()
            self.connected.set()
            stream = conn.makefile("rb")
            try:
                while True:
                    msg = read_message(stream)
                    if msg is None:
                        break
                    self.log.add(msg)
                    for handler in self._handlers.get(msg.get("t"), []):
                        try:
                            handler(msg)
                        except Exception as e:  # a broken handler must not end the reader
                            self.log.add({"t": "_handler_error", "text": repr(e), "of": msg.get("t")})
            except (OSError, ValueError):
                pass
            finally:
                with self._send_lock:
                    if self._conn is conn:
                        self._conn = None
                conn.close()
                self.connected.clear()
                self.disconnected.set()
                for handler in self._disconnect_handlers:
                    handler()

    def send(self, msg, payload=None):
        data = encode(msg, payload)
        with self._send_lock:
            if self._conn is None:
                raise ConnectionError("the DLL is not connected")
            self._conn.sendall(data)

    def wait_for(self, pred=None, timeout=10.0, after=0, **members):
        return self.log.wait_for(pred, timeout=timeout, after=after, **members)

    def mark(self):
        return self.log.mark()

    def messages(self, pred=None, **members):
        return self.log.messages(pred, **members)

    def breaches(self):
        """The texts of every `breach` report, in order."""
        return [m.get("text") for m in self.messages(t="breach")]

    def unimplemented(self):
        """The names of the methods reported as not implemented."""
        return [m.get("name") for m in self.messages(t="unimplemented")]

    def close(self):
        self._closing = True
        self._server.close()
        with self._send_lock:
            conn, self._conn = self._conn, None
        if conn is not None:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._thread.join(5)
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
