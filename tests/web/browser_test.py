#!/usr/bin/env python3
"""The browser client played as a new player would, in Debian's headless Chromium at a
phone's size with touch, against a real zanmora-server that serves the site and the cloud on
one loopback port. The game's state is read through the page's state registry (the script
driver's), touches go where a player's finger would.

usage: browser_test.py --server BIN --site DIR [--shots DIR] [--part first-run|match|duel]
"""
import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

W, H, DPR = 390, 844, 3


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)
    print("ok   " + what, flush=True)


class Server:
    """zanmora-server on a free loopback port, seeded with ghost players."""

    def __init__(self, binary, site):
        self.data = tempfile.mkdtemp(prefix="zanmora-web-server-")
        subprocess.run([binary, "seed", "--ghosts", "40", "--data-dir", self.data], check=True,
                       stdout=subprocess.DEVNULL)
        self.proc = subprocess.Popen([binary, "serve", "--port", "0", "--data-dir", self.data, "--web", site],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.url = None
        for line in self.proc.stdout:
            m = re.search(r"listening on (127\.0\.0\.1:\d+)", line)
            if m:
                self.url = "http://" + m.group(1) + "/"
                break
        if not self.url:
            raise Failure("zanmora-server did not start: exit %s" % self.proc.poll())

    def stop(self):
        """The server goes away (its data stays until close)."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.data, ignore_errors=True)


class Player:
    def __init__(self, page, shots):
        self.p = page
        self.shots = shots
        self.server = None

    def state(self, name):
        return self.p.state(name)

    def until(self, name, value, timeout=120):
        self.p.wait_state(name, value, timeout)

    def rect(self, path):
        return self.p.eval("Module.zanmoraItemRect(%s)" % json.dumps(path))

    def tap(self, path, timeout=60):
        # A button takes a tap once it is shown and the cover has gone.
        self.p.wait("(function(){var r=Module.zanmoraItemRect(%s);return r&&r.visible&&"
                    "!Module.zanmoraState('cover.shown')})()" % json.dumps(path), timeout, path + " shown")
        r = self.rect(path)
        x, y = r["x"] + r["width"] / 2, r["y"] + r["height"] / 2
        self.p.touch("touchStart", [(x, y, 1)])
        self.p.touch("touchEnd", [])

    def frames_pass(self, n):
        """Waits until the game has run n more frames."""
        start = self.p.eval("Module.zanmoraInfo().frames")
        self.p.wait("Module.zanmoraInfo().frames >= %d" % (start + n), 120, "%d frames" % n)

    def drawn(self, extra=2):
        """Waits until the 3D view has been drawn again (a late frame skips it)."""
        d = self.state("view.draws")
        self.p.wait("Module.zanmoraState('view.draws') >= %d" % (d + extra), 120, "the 3D view drawn")

    def shot(self, name):
        path = os.path.join(self.shots, name + ".png") if self.shots else None
        return self.p.screenshot(path)

    def fighter(self, n):
        return {k: self.state("p%d.%s" % (n, k)) for k in ("x", "z", "dead", "hits")}

    def drag_hold(self, x0, y0, dx, dy, until_js, timeout=30, finger=7):
        """Puts a finger down, drags it by (dx, dy) and holds until until_js, then lifts."""
        self.p.touch("touchStart", [(x0, y0, finger)])
        for i in range(1, 5):
            self.p.touch("touchMove", [(x0 + dx * i / 4, y0 + dy * i / 4, finger)])
        try:
            self.p.wait(until_js, timeout, "the fighter to get there")
        finally:
            self.p.touch("touchEnd", [])

    def screen_basis(self):
        """World directions of a drag right and a drag up, measured by walking a little."""
        basis = []
        for dx, dy in ((60, 0), (0, -60)):
            a = self.fighter(0)
            self.drag_hold(W / 2, H * 0.7, dx, dy,
                           "Math.hypot(Module.zanmoraState('p0.x')-(%f),Module.zanmoraState('p0.z')-(%f))>60"
                           % (a["x"], a["z"]))
            b = self.fighter(0)
            vx, vz = b["x"] - a["x"], b["z"] - a["z"]
            n = math.hypot(vx, vz) or 1
            basis.append((vx / n, vz / n))
        return basis

    def pan_basis(self):
        """World directions of a drag right and up for the camera as it is turned now."""
        p = math.radians(self.state("pan"))
        return (-math.cos(p), math.sin(p)), (-math.sin(p), -math.cos(p))

    def strike_nearest(self, players, reach=320):
        """Walks to the nearest standing opponent and lets go: the swing."""
        me = self.fighter(0)
        best = None
        for i in range(1, players):
            f = self.fighter(i)
            if f["dead"] or self.state("p%d.distanceFromCenter" % i) > 1500:
                continue  # not worth a walk to the edge
            d = math.hypot(f["x"] - me["x"], f["z"] - me["z"])
            if best is None or d < best[0]:
                best = (d, i, f)
        if best is None:
            return False
        _, i, f = best
        wx, wz = f["x"] - me["x"], f["z"] - me["z"]
        (rx, rz), (ux, uz) = self.pan_basis()
        # Solve wx,wz = a*right + b*up for the drag (a, -b) on screen.
        det = rx * uz - rz * ux
        if abs(det) < 1e-6:
            return False
        a = (wx * uz - wz * ux) / det
        b = (rx * wz - rz * wx) / det
        n = math.hypot(a, b) or 1
        try:
            self.drag_hold(W / 2, H * 0.7, 90 * a / n, -90 * b / n,
                           "Module.zanmoraState('p0.distanceTop%d') < %d || Module.zanmoraState('p0.hits') > %d"
                           % (i, reach, me["hits"]), timeout=20)
        except AssertionError:
            pass  # knocked away or fallen off: the next try picks again
        return True


def looks_like_game(img, what):
    """The 3D arena is there: many colours over the middle of the screen, not a flat fill."""
    colours, bright = img.region_stats(0.1, 0.3, 0.9, 0.9)
    check(colours > 40 and bright > 40, "%s: the arena is drawn (%d colours, brightness %.0f)" % (what, colours, bright))


# A player who has been through the tutorial, as the site saves it: emscripten's file store of
# /data in IndexedDB (database "/data", store "FILE_DATA", one record per file).
RETURNING_PROFILE = {"_tutorialDone": True, "_playCount": 1}
SEED_PROFILE_JS = """new Promise(function(done, fail) {
  var open = indexedDB.open('/data', 21);
  open.onupgradeneeded = function() {
    open.result.createObjectStore('FILE_DATA').createIndex('timestamp', 'timestamp', {unique: false});
  };
  open.onerror = function() { fail(String(open.error)); };
  open.onsuccess = function() {
    var tx = open.result.transaction(['FILE_DATA'], 'readwrite');
    tx.objectStore('FILE_DATA').put({timestamp: new Date(), mode: 33188,
        contents: new TextEncoder().encode(%s)}, '/data/localData.json');
    tx.oncomplete = function() { open.result.close(); done(true); };
    tx.onerror = function() { fail(String(tx.error)); };
  };
})"""


def first_run(me, page):
    """A new player: the page's loading, the game's cover, the tutorial, then home."""
    # The page's own loading indicator, before the wasm runs.
    page.wait("document.readyState !== 'loading' && !!document.getElementById('fill')", 30, "the page")
    # Watches every frame for the game's cover with its loading text.
    page.eval("""(function w(){ try { if (window.Module && Module.zanmoraState &&
        Module.zanmoraState('cover.shown') && Module.zanmoraState('cover.tf_loading.visible')) window.sawCover = true;
        } catch (e) {} if (!window.sawCover) requestAnimationFrame(w); })()""")
    if not page.eval("!!(window.Module && Module.zanmoraFirstFrameMs)"):
        img = me.shot("01-loading")
        r, g, b = img.pixel(img.width // 2, img.height // 4)
        check(abs(r - 0x33) < 12 and abs(g - 0x33) < 12 and abs(b - 0x66) < 16,
              "the loading screen shows before the game starts (%d,%d,%d)" % (r, g, b))
    # The game's own cover with its loading text, until the first screen is built.
    page.wait("window.Module && Module.zanmoraState && Module.zanmoraState('startup.done') !== undefined", 120,
              "the game to run")
    check(page.state_or_none("startup.errors") in ([], None), "every start-up file loaded")
    me.until("startup.done", True)
    check(page.eval("!!window.sawCover"), "the game starts under its cover with its loading text")
    check(page.eval("Module.zanmoraState('_w')") == 1170 and page.state("_h") == 2532,
          "the screen is the viewport in device pixels (1170 x 2532)")
    check(page.state("_targetFrameRate") == 30, "a phone of 2017 plays at 30 frames a second")

    # First run: the tutorial.
    me.until("_tutorialLoop", True)
    me.until("cover.shown", False)
    me.drawn()
    img = me.shot("02-tutorial")
    looks_like_game(img, "tutorial")
    check(page.state("tf_tutorial.text") == "Drag to MOVE\nRelease to ATTACK", "the first instruction is shown")

    walked = me.screen_basis()
    expect = me.pan_basis()
    check(all(abs(walked[i][j] - expect[i][j]) < 0.2 for i in range(2) for j in range(2)),
          "a drag moves the fighter the way the finger went (right %s, up %s)" % tuple(walked))
    for attempt in range(6):
        if me.state("p0.hits") >= 1:
            break
        me.strike_nearest(4)
        me.p.wait("Module.zanmoraState('p0.attacking') === false", 30, "the swing to end")
    check(me.state("p0.hits") >= 1, "a drag and release lands a hit (%d hits)" % me.state("p0.hits"))
    me.until("tf_tutorial.text", "For each successful hit,\nfighter's LEVEL goes up!", 30)
    # Three blows, then the step's own delay brings the ready button.
    # A slow machine gets as many tries as it needs: a knocked-away dummy is walked to again,
    # and while none is in reach the game runs on until one comes back.
    deadline = time.monotonic() + 400
    while me.state("p0.hits") < 3:
        if time.monotonic() > deadline:
            raise Failure("three hits in the tutorial (%d hits)" % me.state("p0.hits"))
        if me.strike_nearest(4):
            me.p.wait("Module.zanmoraState('p0.attacking') === false", 30, "the swing to end")
        else:
            me.frames_pass(5)
    me.tap("btn_tutorialDone", 120)
    me.until("_homeLoop", True)
    me.until("cover.shown", False)
    check(page.state("_tutorialDone") is True, "the tutorial is done")
    me.drawn()
    looks_like_game(me.shot("03-home"), "home")



def returning(me, page, base, url):
    """Starts the site on a returning player's saved profile, at home."""
    page.navigate(base + "app/date")  # the site's origin, without the game
    page.wait("document.readyState === 'complete'", 30, "a page of the site's origin")
    check(page.eval(SEED_PROFILE_JS % json.dumps(json.dumps(RETURNING_PROFILE)), await_promise=True) is True,
          "a returning player's profile is saved in the site's storage")
    page.navigate(url)
    page.wait("window.Module && Module.zanmoraState && Module.zanmoraState('startup.done') === true", 120,
              "the game to start")
    me.until("_homeLoop", True)
    me.until("cover.shown", False)


def match(me, page):
    """A match against the server's ghost players, its coins; a reload, a hidden page, a lost context."""
    me.until("signedIn", True, 60)
    me.until("_enemyPool.length", 7, 60) if page.state("_enemyPool.length") < 7 else None
    coins = page.state("_ownedCoins")
    me.tap("mc_home.btn_start")
    me.tap("mc_stages.btn_start")
    me.until("_gameLoop", True)
    nick = [page.state("p%d.nickname" % i) for i in range(1, 8)]
    check(all(n and n != "Ninja" for n in nick), "the opponents wear the ghost players' names")
    me.drawn()
    looks_like_game(me.shot("04-match"), "match")
    # Fight until out: a fighter that keeps walking towards its foes meets its end.
    deadline = time.monotonic() + 400
    while not page.state("p0.dead") and not page.eval("!!(Module.zanmoraItemRect('mc_result')||{}).visible"):
        if time.monotonic() > deadline:
            raise Failure("the match did not end")
        if not me.strike_nearest(8):
            me.frames_pass(5)
    # The revive offer (a rewarded video) is declined; the results follow.
    for attempt in range(200):
        if page.eval("!!(Module.zanmoraItemRect('mc_result')||{}).visible"):
            break
        r = me.rect("btn_quit")
        if r and r["visible"]:
            me.tap("btn_quit")
        me.frames_pass(5)
    me.tap("mc_result.btn_claim", 120)
    earned = page.state("_earnedCoins")
    page.wait("Module.zanmoraState('_ownedCoins') > %d" % coins, 60, "the coins paid")
    check(page.state("_ownedCoins") == coins + earned and earned > 0,
          "the result pays %d coins (%d -> %d)" % (earned, coins, page.state("_ownedCoins")))
    me.until("_homeLoop", True)
    owned = page.state("_ownedCoins")
    uid = page.state("uid")

    # The profile is in IndexedDB: a reload starts at home with the same coins and account.
    page.wait("Module.zanmoraSaved > 0 && Module.zanmoraUnsaved === 0", 30, "the profile saved")
    page.reload()
    page.wait("window.Module && Module.zanmoraState && Module.zanmoraState('startup.done') === true", 120,
              "the game after the reload")
    me.until("_homeLoop", True)
    check(page.state("_tutorialDone") is True and page.state("_ownedCoins") == owned,
          "a reload keeps the profile (%d coins)" % owned)
    me.until("signedIn", True, 60)
    check(page.state("uid") == uid, "a reload keeps the account")
    # The music is not part of the first download: it arrives after the first frame.
    page.wait("Module.zanmoraMusic === 2", 60, "the music tracks")
    check(True, "the two music tracks arrive after the first frame")

    # The nickname through the phone's keyboard, an input method's composition included.
    me.tap("mc_home.btn_ranking")
    me.tap("mc_ranking.tf_nickname")
    page.wait("Module.zanmoraInfo().textActive === true && document.activeElement.id === 'zanmora-text'", 30,
              "the page's text input focused")
    page.eval("(function(){var i=document.activeElement; i.value=''; i.dispatchEvent(new Event('input'));})()")
    page.send("Input.imeSetComposition", text="にんじゃ", selectionStart=4, selectionEnd=4)
    me.until("mc_ranking.tf_nickname.text", "にんじゃ", 30)
    page.send("Input.insertText", text="忍者")
    me.until("mc_ranking.tf_nickname.text", "忍者", 30)
    for kind in ("keyDown", "keyUp"):
        page.send("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter", windowsVirtualKeyCode=13)
    me.until("_nickname", "忍者", 30)
    check(page.eval("Module.zanmoraInfo().textActive") is False,
          "a nickname typed through an input method is kept, and Enter puts the keyboard away")
    me.tap("mc_ranking.btn_close")
    me.until("_homeLoop", True)

    # A hidden page pauses the game; shown again it carries on.
    me.frames_pass(3)
    page.eval("""(function(){
        Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});
        Object.defineProperty(document, 'hidden', {configurable: true, get: () => true});
        document.dispatchEvent(new Event('visibilitychange'));})()""")
    frame = page.state("_currentFrame")
    me.frames_pass(6)
    check(page.state("_currentFrame") == frame, "a hidden page runs no screen loop")
    page.eval("""(function(){
        delete document.visibilityState; delete document.hidden;
        document.dispatchEvent(new Event('visibilitychange'));})()""")
    page.wait("Module.zanmoraState('_currentFrame') > %d" % frame, 60, "the game to resume")
    check(True, "shown again, the home screen runs on")

    # A lost WebGL context comes back and the game draws again.
    # The extension object is the way back: a lost context hands out no new ones.
    page.eval("window.loseGl = document.getElementById('canvas').getContext('webgl2')"
              ".getExtension('WEBGL_lose_context'); loseGl.loseContext()")
    me.frames_pass(4)
    page.eval("loseGl.restoreContext()")
    page.wait("Module.zanmoraInfo().restores === 1", 60, "the context restored")
    frame = page.state("_currentFrame")
    page.wait("Module.zanmoraState('_currentFrame') > %d" % frame, 60, "the game to run on")
    me.drawn()
    looks_like_game(me.shot("05-restored"), "after a lost context")


def duel(me, page):
    """The two-player duel on one phone."""
    # The duel: two thumbs on one phone move both pads at once.
    me.tap("mc_home.btn_multiplay")
    for step in range(4):
        me.until("_selectStep", step, 60)
        me.tap("mc_multiplay.btn_select")
    me.until("_selectStep", 4, 60)
    me.tap("mc_multiplay.btn_start")
    me.until("_multiplayGameLoop", True, 120)
    check(page.eval("Module.zanmoraInfo().turned") is True, "a portrait phone shows the duel turned")
    me.drawn()
    looks_like_game(me.shot("06-duel"), "duel")
    a, b = me.fighter(0), me.fighter(1)
    ra, rb = me.rect("mc_pad_A"), me.rect("mc_pad_B")
    ca = (ra["x"] + ra["width"] / 2, ra["y"] + ra["height"] / 2)
    cb = (rb["x"] + rb["width"] / 2, rb["y"] + rb["height"] / 2)
    page.touch("touchStart", [(ca[0], ca[1], 21), (cb[0], cb[1], 22)])
    for i in range(1, 5):
        page.touch("touchMove", [(ca[0] + 12 * i, ca[1], 21), (cb[0] - 12 * i, cb[1], 22)])
    page.wait("Math.hypot(Module.zanmoraState('p0.x')-(%f),Module.zanmoraState('p0.z')-(%f))>40 &&"
              "Math.hypot(Module.zanmoraState('p1.x')-(%f),Module.zanmoraState('p1.z')-(%f))>40"
              % (a["x"], a["z"], b["x"], b["z"]), 60, "both fighters to move")
    page.touch("touchEnd", [])
    check(True, "two touches at once move both duel pads")


def offline(me, page):
    """The site kept by its service worker: with the server gone the game still starts, with its
    profile, and on a notched phone it lays out inside the safe area."""
    page.wait("!!navigator.serviceWorker.controller", 60, "the service worker in control")
    owned = page.state("_ownedCoins")
    page.wait("Module.zanmoraUnsaved === 0", 30, "the profile saved")
    if me.server:
        me.server.stop()
    page.send("Emulation.setSafeAreaInsetsOverride", insets={"top": 47, "bottom": 34, "left": 0, "right": 0})
    page.reload()
    page.wait("window.Module && Module.zanmoraState && Module.zanmoraState('startup.done') === true", 120,
              "the game to start offline")
    me.until("_homeLoop", True)
    check(page.state("_tutorialDone") is True and page.state("_ownedCoins") == owned,
          "offline, the site starts from the service worker with the saved profile")
    check(page.state("_h") == (H - 47 - 34) * DPR and page.state("_w") == W * DPR,
          "the game's screen is the safe area of a notched phone (%s x %s)" % (page.state("_w"), page.state("_h")))
    top = me.rect("mc_home.btn_config")
    check(top and top["y"] >= 47, "nothing the player touches sits under the notch (top at %.0f)" % top["y"])


PARTS = {"first-run": first_run, "match": match, "duel": duel, "offline": offline}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--site", required=True)
    ap.add_argument("--url", help="an already running server (development)")
    ap.add_argument("--shots", default=os.environ.get("ZANMORA_WEB_SHOTS", ""))
    ap.add_argument("--part", choices=sorted(PARTS) + ["all"], default="all",
                    help="one piece of the walk (each starts a browser of its own), or all in a row")
    args = ap.parse_args()
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    if not os.path.isfile(os.path.join(args.site, "index.html")):
        raise Failure("no site at %s (make web)" % args.site)

    server = Server(args.server, args.site) if not args.url else None
    browser = cdp.Browser()
    try:
        page = browser.new_page()
        page.phone(W, H, DPR)
        me = Player(page, args.shots)
        me.server = server
        # A phone of 2017: the game runs at 30 frames a second, which software GL keeps up with.
        url = (server.url if server else args.url) + "?year-class=2017&seed=11&lang=en"
        # All parts in a row carry on from the home screen the tutorial ends on; a part alone
        # starts on a returning player's profile.
        parts = list(PARTS) if args.part == "all" else [args.part]
        if parts[0] == "first-run":
            page.navigate(url)
        else:
            returning(me, page, server.url if server else args.url, url)
        for part in parts:
            PARTS[part](me, page)

        info = page.eval("Module.zanmoraInfo()")
        check(info["glErrors"] == 0, "no GL error in the whole run")
        errors = [c for c in page.console if c[0] == "exception"]
        check(not errors, "no script exception (%s)" % errors[:3])
    finally:
        browser.close()
        if server:
            server.close()


if __name__ == "__main__":
    try:
        main()
    except (Failure, AssertionError) as e:
        print("FAIL " + str(e), flush=True)
        sys.exit(1)
