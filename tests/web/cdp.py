"""A small DevTools-protocol driver for Debian's headless Chromium: start the browser on a
throw-away profile, open a page at a phone's size with touch, evaluate script, send touches,
take screenshots. Nothing here sleeps: every wait polls a condition of the page itself."""
import base64
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import urllib.request
import zlib

import websocket  # python3-websocket


def find_chromium():
    env = os.environ.get("ZANMORA_CHROMIUM")
    if env:
        return env
    for name in ("chromium", "chromium-browser", "google-chrome"):
        p = shutil.which(name)
        if p:
            return p
    raise RuntimeError("chromium not found on PATH (set ZANMORA_CHROMIUM)")


class Browser:
    def __init__(self, extra_args=()):
        self.profile = tempfile.mkdtemp(prefix="zanmora-chromium-")
        args = [find_chromium(), "--headless", "--disable-gpu", "--use-angle=swiftshader",
                "--enable-unsafe-swiftshader", "--remote-debugging-port=0", "--user-data-dir=" + self.profile,
                "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-breakpad", "--disable-crash-reporter",
                "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                "--disable-default-apps", "--disable-extensions", "--metrics-recording-only", "--mute-audio",
                "--password-store=basic", "--use-mock-keychain", "--autoplay-policy=no-user-gesture-required",
                "--disable-renderer-backgrounding", "--disable-background-timer-throttling",
                "--disable-backgrounding-occluded-windows", "--ignore-gpu-blocklist"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to run its sandbox as root
        args += list(extra_args)
        args.append("about:blank")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if self.proc.poll() is not None:
                raise RuntimeError("chromium exited: " + self.proc.stderr.read().decode(errors="replace")[-2000:])
            if time.monotonic() > deadline:
                raise RuntimeError("chromium did not open its DevTools port")
            time.sleep(0.05)  # waiting on the browser process, not on the game
        with open(port_file) as f:
            self.port = int(f.readline().strip())

    def new_page(self):
        req = urllib.request.Request("http://127.0.0.1:%d/json/new?about:blank" % self.port, method="PUT")
        info = json.loads(urllib.request.urlopen(req, timeout=30).read())
        return Page(info["webSocketDebuggerUrl"], info["id"], self)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    def __init__(self, ws_url, target_id, browser):
        self.ws = websocket.create_connection(ws_url, timeout=120, suppress_origin=True)
        self.target_id = target_id
        self.browser = browser
        self.next_id = 0
        self.events = []
        self.console = []
        self.send("Runtime.enable")
        self.send("Page.enable")
        self.send("Log.enable")

    def _record(self, msg):
        self.events.append(msg)
        m = msg.get("method")
        if m == "Runtime.consoleAPICalled":
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in msg["params"]["args"])
            self.console.append((msg["params"]["type"], text))
        elif m == "Runtime.exceptionThrown":
            d = msg["params"]["exceptionDetails"]
            self.console.append(("exception", d.get("exception", {}).get("description", d.get("text", ""))))
        elif m == "Log.entryAdded":
            self.console.append((msg["params"]["entry"]["level"], msg["params"]["entry"]["text"]))
        if len(self.events) > 2000:
            del self.events[:1000]

    def send(self, method, **params):
        self.next_id += 1
        mid = self.next_id
        self.ws.send(json.dumps({"id": mid, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == mid:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})
            self._record(msg)

    def eval(self, expression, await_promise=False):
        r = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=await_promise)
        if "exceptionDetails" in r:
            d = r["exceptionDetails"]
            raise RuntimeError("script failed: %s" % d.get("exception", {}).get("description", d.get("text")))
        return r.get("result", {}).get("value")

    def wait(self, expression, timeout=60, what=None):
        """Polls a page expression until it is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.eval(expression)
            if last:
                return last
            # One animation frame of the page between polls: the game moves on by itself.
            self.eval("new Promise(r => requestAnimationFrame(() => r(0)))", await_promise=True)
        raise AssertionError("timed out waiting for %s (last value %r)" % (what or expression, last))

    def state(self, name):
        return self.eval("Module.zanmoraState(%s)" % json.dumps(name))

    def wait_state(self, name, value, timeout=60):
        expr = "(function(){try{return JSON.stringify(Module.zanmoraState(%s))===%s}catch(e){return false}})()" % (
            json.dumps(name), json.dumps(json.dumps(value, ensure_ascii=False)))  # as JSON.stringify writes it
        try:
            return self.wait(expr, timeout, "%s == %s" % (name, json.dumps(value)))
        except AssertionError:
            raise AssertionError("timed out waiting for %s == %s (it is %r)" % (name, json.dumps(value),
                                                                                  self.state_or_none(name)))

    def state_or_none(self, name):
        try:
            return self.state(name)
        except RuntimeError:
            return None

    def phone(self, width=390, height=844, dpr=3):
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=dpr,
                  mobile=True, screenOrientation={"type": "portraitPrimary", "angle": 0})
        self.send("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)

    def navigate(self, url):
        self.send("Page.navigate", url=url)

    def reload(self):
        self.send("Page.reload", ignoreCache=False)

    def touch(self, kind, points):
        """kind: touchStart, touchMove, touchEnd; points: [(x, y, id)] in css pixels."""
        self.send("Input.dispatchTouchEvent", type=kind,
                  touchPoints=[{"x": x, "y": y, "id": i, "radiusX": 4, "radiusY": 4, "force": 1} for x, y, i in points])

    def screenshot(self, path=None):
        data = base64.b64decode(self.send("Page.captureScreenshot", format="png")["data"])
        if path:
            with open(path, "wb") as f:
                f.write(data)
        return decode_png(data)

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass


def decode_png(data):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, w, h, ctype = 8, b"", 0, 0, 0
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    bpp = 4 if ctype == 6 else 3
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    i = 0
    for _ in range(h):
        f = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return Image(w, h, bpp, rows)


class Image:
    def __init__(self, w, h, bpp, rows):
        self.width, self.height, self.bpp, self.rows = w, h, bpp, rows

    def pixel(self, x, y):
        r = self.rows[y]
        o = x * self.bpp
        return r[o], r[o + 1], r[o + 2]

    def region_stats(self, x0, y0, x1, y1, step=4):
        """Distinct coarse colours and mean brightness of a rectangle (fractions of the image)."""
        xs = range(int(x0 * self.width), int(x1 * self.width), step)
        ys = range(int(y0 * self.height), int(y1 * self.height), step)
        colours, total, n = set(), 0, 0
        for y in ys:
            for x in xs:
                p = self.pixel(x, y)
                colours.add((p[0] >> 4, p[1] >> 4, p[2] >> 4))
                total += sum(p)
                n += 1
        return len(colours), total / max(1, 3 * n)
