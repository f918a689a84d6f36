#!/usr/bin/env python3
"""Figures of the browser client (a benchmark, not a test: it prints, it does not judge).

  bytes over the wire before the first interactive frame and in all (and the brotli sizes
  of the site's files); time from navigation to the first interactive frame in headless
  Chromium on loopback; the wasm heap at the home screen at 360x640 and 1125x2436; a match
  frame's CPU in wasm against native (zanmora-sim, the same matches).

usage: web_bench.py --server BIN --site DIR --sim NATIVE_SIM --sim-js WASM_SIM --assets DIR
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import cdp  # noqa: E402
from browser_test import Server  # noqa: E402


def mb(n):
    return "%.2f MB" % (n / 1e6)


def load(browser, url, width, height, dpr):
    page = browser.new_page()
    page.send("Network.enable")
    page.send("Network.setCacheDisabled", cacheDisabled=True)
    page.phone(width, height, dpr)
    page.navigate(url)
    page.wait("!!(window.Module && Module.zanmoraFirstFrameMs)", 120, "the first interactive frame")
    first = page.eval("Module.zanmoraFirstFrameMs")
    before = wire(page, first_only=True)
    page.wait("!!Module.zanmoraLargeFont && Module.zanmoraMusic === 2", 120, "the larger font and the music")
    return page, first, before, wire(page)


LATER = ("/fonts/", "/music/", "manifest", "icon-", "sw.js")


def wire(page, first_only=False):
    """Bytes received so far, as sent (compressed), from the page's network events; with
    first_only, only what the first interactive frame waits for (not the later font, the
    manifest, the icons or the service worker)."""
    page.eval("0")  # drains pending events
    urls, total = {}, 0
    for e in page.events:
        if e.get("method") == "Network.requestWillBeSent":
            urls[e["params"]["requestId"]] = e["params"]["request"]["url"]
        elif e.get("method") == "Network.loadingFinished":
            url = urls.get(e["params"]["requestId"], "")
            if first_only and any(k in url for k in LATER):
                continue
            total += e["params"].get("encodedDataLength", 0)
    return total


def heap_at_home(browser, url, width, height, dpr):
    page, _, _, _ = load(browser, url, width, height, dpr)
    # A finished tutorial in the stored profile: the next start opens at home.
    page.wait("Module.zanmoraState('_tutorialLoop') === true || Module.zanmoraState('_homeLoop') === true",
              180, "the first screen")
    if not page.state("_homeLoop"):
        page.eval("""(function(){ var p = '/data/localData.json';
        var d = JSON.parse(new TextDecoder().decode(Module.FS.readFile(p))); d._tutorialDone = true;
        Module.FS.writeFile(p, JSON.stringify(d)); })()""")
        page.wait("Module.zanmoraUnsaved === 0", 30, "the profile saved")
    page.reload()
    page.wait("!!(window.Module && Module.zanmoraState && Module.zanmoraState('_homeLoop') === true)", 180, "home")
    page.wait("Module.zanmoraState('cover.shown') === false", 60, "the cover gone")
    page.wait("!!Module.zanmoraLargeFont", 120, "the larger font")  # its glyphs are on the heap too
    info = page.eval("(function(){ var i = Module.zanmoraInfo(); return {heap: Module.HEAP8.buffer.byteLength,"
                     " device: i.device, inUse: i.memInUse, peak: i.memPeak}; })()")
    page.close()
    return info


def sim_wall(cmd):
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    m = re.search(r"wall ([\d.]+) s", out)
    return float(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    for a in ("--server", "--site", "--sim", "--sim-js", "--assets"):
        ap.add_argument(a, required=True)
    args = ap.parse_args()

    sizes = json.load(open(os.path.join(args.site, "files.json")))
    names = sizes["names"]
    br = {k: v[1] for k, v in sizes["sizes"].items()}
    first_files = ["index.html", names["zanmora.js"], names["zanmora.wasm"], names["assets.js"], names["assets.data"]]
    later = [names["fonts/cjk-regular.otf"], names["fonts/cjk-bold.otf"], names["manifest.webmanifest"],
             names["icon-192.png"], "sw.js"] + [v for k, v in names.items() if k.startswith("music/")]
    print("site, brotli: %s before the first interactive frame, %s in all (bars: 3 MB, 8 MB)"
          % (mb(sum(br[f] for f in first_files)), mb(sum(br[f] for f in first_files + later))))

    server = Server(args.server, args.site)
    browser = cdp.Browser()
    try:
        url = server.url + "?year-class=2017"
        page, first, before, total = load(browser, url, 390, 844, 3)
        page.close()
        print("wire (as Chromium asked for it over http): %s before the first interactive frame, %s in all"
              % (mb(before), mb(total)))
        print("first interactive frame: %.0f ms after navigation (bar: 3000 ms)" % first)
        for w, h, dpr, bar in ((360, 640, 1, 128), (375, 812, 3, 256)):
            fresh = cdp.Browser()  # a profile of its own: each size starts as a new player
            try:
                info = heap_at_home(fresh, url, w, h, dpr)
            finally:
                fresh.close()
            print("wasm heap at the home screen at %dx%d: %.0f MB (bar: %d MB); allocated %.0f MB, at most %.0f MB"
                  % (info["device"][0], info["device"][1], info["heap"] / 2**20, bar, info["inUse"] / 2**20,
                     info["peak"] / 2**20))
    finally:
        browser.close()
        server.close()

    sim = ["--stage", "0", "--matches", "6", "--seed", "4", "--assets", args.assets]
    native = sim_wall([args.sim] + sim)
    wasm = sim_wall(["node", "--no-experimental-fetch", args.sim_js] + sim)
    print("match frames, zanmora-sim (6 matches): native %.2f s, wasm %.2f s: wasm / native = %.2f (bar: 2)"
          % (native, wasm, wasm / native))


if __name__ == "__main__":
    main()
