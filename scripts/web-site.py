#!/usr/bin/env python3
"""Assembles the browser site: the wasm and its loader, the assets in one package, the fonts
(a first-paint subset and a larger one fetched later), icons drawn here, the manifest, the
service worker and the page, every file but the page and the worker under a content-hashed
name, each precompressed as .br and .gz.

usage: web-site.py WASM_BUILD_DIR ASSETS_DIR REPO_ROOT OUT_DIR
"""
import gzip
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

MUSIC = ("MenuBGM", "BattleBGM")
FONT_DIRS = ["/usr/share/fonts/opentype/noto", "/usr/share/fonts/noto-cjk", "/usr/share/fonts/google-noto-cjk"]


def sha(data):
    return hashlib.sha256(data).hexdigest()[:12]


def find_font(name):
    env = os.environ.get("ZANMORA_FONT_DIR")
    for d in ([env] if env else []) + FONT_DIRS:
        p = os.path.join(d, name)
        if os.path.isfile(p):
            return p
    sys.exit("web-site: font %s not found (fonts-noto-cjk)" % name)


def own_characters(root):
    """Every character the game itself can show: its layout and the texts in its code."""
    chars = set()
    paths = [os.path.join(root, "assets", "layout", "layout.json")]
    for base, _, files in os.walk(os.path.join(root, "src", "game")):
        paths += [os.path.join(base, f) for f in files if f.endswith((".cpp", ".h", ".in"))]
    for p in paths:
        with open(p, encoding="utf-8", errors="ignore") as f:
            chars.update(c for c in f.read() if ord(c) > 0x7F)
    return chars


def ranges(*spans):
    return {chr(c) for a, b in spans for c in range(a, b + 1)}


def first_paint_set(root):
    # Latin with its accents, general punctuation, CJK punctuation, kana, full-width forms.
    base = ranges((0x20, 0x7E), (0xA0, 0x17F), (0x2000, 0x206F), (0x2190, 0x21FF), (0x2460, 0x24FF),
                  (0x25A0, 0x26FF), (0x3000, 0x30FF), (0x31F0, 0x31FF), (0xFF00, 0xFFEF))
    return base | own_characters(root)


def jis_set():
    # JIS X 0208: what Japanese nicknames are written in, almost always.
    out = set()
    for hi in range(0xA1, 0xFF):
        for lo in range(0xA1, 0xFF):
            try:
                out.add(bytes([hi, lo]).decode("euc_jp"))
            except UnicodeDecodeError:
                pass
    return out


def subset(src, chars, out, cache):
    key = sha(("".join(sorted(chars)) + src + str(os.path.getsize(src))).encode())
    cached = os.path.join(cache, "font-%s.otf" % key)
    if not os.path.exists(cached):
        listing = os.path.join(cache, "chars-%s.txt" % key)
        with open(listing, "w", encoding="utf-8") as f:
            f.write("".join(sorted(chars)))
        subprocess.check_call([sys.executable, "-m", "fontTools.subset", src, "--font-number=0",
                               "--text-file=" + listing, "--output-file=" + cached + ".part",
                               "--layout-features=kern,palt,vert", "--no-hinting", "--desubroutinize",
                               "--name-IDs=*", "--notdef-outline"])
        os.replace(cached + ".part", cached)
    shutil.copyfile(cached, out)


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(pixel(x, y))
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def icon(size):
    """The game's mark: a crescent blade crossing a night-blue disc with a warm rim."""
    import math
    s = float(size)
    def px(x, y):
        u, v = (x + 0.5) / s * 2 - 1, (y + 0.5) / s * 2 - 1
        r = math.hypot(u, v)
        top = (0x33, 0x33, 0x66)
        bot = (0x1A, 0x1A, 0x3A)
        t = (v + 1) / 2
        col = [int(top[i] * (1 - t) + bot[i] * t) for i in range(3)]
        if 0.78 < r < 0.86:
            col = [0xF0, 0xB0, 0x40]
        # The blade: a thin band along the diagonal, bright edge, dark spine.
        d = (u + v) / math.sqrt(2)
        along = (u - v) / math.sqrt(2)
        if abs(along) < 0.62 and -0.06 < d < 0.05:
            col = [0xF4, 0xF4, 0xFF] if d > -0.01 else [0x9A, 0xA4, 0xC8]
        if 0.62 <= along < 0.8 and abs(d) < 0.09:
            col = [0xC0, 0x30, 0x30]  # the grip
        if 0.58 <= along < 0.62 and abs(d) < 0.16:
            col = [0xE0, 0xC0, 0x60]  # the guard
        return (*col, 255)
    return png(size, size, px)


def compress(path):
    data = open(path, "rb").read()
    br = subprocess.run(["brotli", "-c", "-q", "11", path], check=True, stdout=subprocess.PIPE).stdout
    with open(path + ".br", "wb") as f:
        f.write(br)
    with open(path + ".gz", "wb") as f:
        f.write(gzip.compress(data, 9, mtime=0))
    return len(data), len(br)


def main():
    wasm_dir, assets, root, out = sys.argv[1:5]
    cache = os.path.join(wasm_dir, "site-cache")
    os.makedirs(cache, exist_ok=True)
    stage = out + ".new"
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    names = {}

    def put(logical, data):
        base, ext = os.path.splitext(logical)
        name = "%s.%s%s" % (base, sha(data), ext)
        os.makedirs(os.path.dirname(os.path.join(stage, name)), exist_ok=True)
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
        names[logical] = name
        return name

    # The wasm and its loader; the loader finds the wasm through locateFile.
    put("zanmora.wasm", open(os.path.join(wasm_dir, "zanmora.wasm"), "rb").read())
    put("zanmora.js", open(os.path.join(wasm_dir, "zanmora.js"), "rb").read())

    # Fonts: the first-paint pair goes into the package, the larger pair is fetched later.
    pkg = os.path.join(cache, "package")
    shutil.rmtree(pkg, ignore_errors=True)
    shutil.copytree(assets, os.path.join(pkg, "assets"))
    # The music tracks are fetched after the first frame, each on its own.
    for track in MUSIC:
        wav = os.path.join(pkg, "assets", "sound", track + ".wav")
        if os.path.isfile(wav):
            put("music/%s.wav" % track, open(wav, "rb").read())
            os.remove(wav)
    os.makedirs(os.path.join(pkg, "fonts"))
    small, large = first_paint_set(root), None
    for face in ("Regular", "Bold"):
        src = find_font("NotoSansCJK-%s.ttc" % face)
        subset(src, small, os.path.join(pkg, "fonts", "NotoSansCJK-%s.ttc" % face), cache)
        if large is None:
            large = small | jis_set()
        tmp = os.path.join(cache, "large-%s.otf" % face)
        subset(src, large, tmp, cache)
        put("fonts/cjk-%s.otf" % face.lower(), open(tmp, "rb").read())

    packager = "/usr/share/emscripten/tools/file_packager.py"
    subprocess.check_call([sys.executable, packager, os.path.join(cache, "assets.data"), "--preload",
                           os.path.join(pkg, "assets") + "@/assets", os.path.join(pkg, "fonts") + "@/fonts",
                           "--js-output=" + os.path.join(cache, "assets.js"), "--no-heap-copy"],
                          stdout=subprocess.DEVNULL)
    data_name = put("assets.data", open(os.path.join(cache, "assets.data"), "rb").read())
    loader = open(os.path.join(cache, "assets.js"), encoding="utf-8").read()
    # The package loader asks for "assets.data"; the page's locateFile maps it to its hash.
    put("assets.js", loader.encode())

    put("icon-192.png", icon(192))
    put("icon-512.png", icon(512))
    for size in (192, 512):  # the notification icon is looked up by its plain name
        shutil.copyfile(os.path.join(stage, names["icon-%d.png" % size]), os.path.join(stage, "icon-%d.png" % size))

    manifest = {
        "name": "Zanmora", "short_name": "Zanmora", "start_url": "./", "scope": "./",
        "display": "fullscreen", "orientation": "portrait", "background_color": "#333366",
        "theme_color": "#333366", "lang": "en",
        "icons": [{"src": names["icon-192.png"], "sizes": "192x192", "type": "image/png", "purpose": "any maskable"},
                  {"src": names["icon-512.png"], "sizes": "512x512", "type": "image/png", "purpose": "any maskable"}],
    }
    put("manifest.webmanifest", json.dumps(manifest, indent=1).encode())

    site_src = os.path.join(root, "src", "backends", "web", "site")
    version = sha("".join(sorted(names.values())).encode())
    music = {t: names["music/%s.wav" % t] for t in MUSIC if "music/%s.wav" % t in names}
    def fill(text):
        text = text.replace("@VERSION@", version).replace("@FILES@", json.dumps(sorted(names.values())))
        text = text.replace("@MUSIC@", json.dumps(music))
        return re.sub(r"@NAME:([^@]+)@", lambda m: names[m.group(1)], text)
    for page in ("index.html", "sw.js"):
        with open(os.path.join(site_src, page), encoding="utf-8") as f:
            text = fill(f.read())
        with open(os.path.join(stage, page), "w", encoding="utf-8") as f:
            f.write(text)

    totals = {}
    for base, _, files in os.walk(stage):
        for f in files:
            p = os.path.join(base, f)
            totals[os.path.relpath(p, stage)] = compress(p)
    with open(os.path.join(stage, "files.json"), "w") as f:
        json.dump({"names": names, "sizes": totals, "version": version}, f, indent=1)
    shutil.rmtree(out, ignore_errors=True)
    os.replace(stage, out)
    raw = sum(v[0] for v in totals.values())
    br = sum(v[1] for v in totals.values())
    print("web-site: %s: %d files, %.2f MB (%.2f MB brotli)" % (out, len(totals), raw / 1e6, br / 1e6))


if __name__ == "__main__":
    main()
