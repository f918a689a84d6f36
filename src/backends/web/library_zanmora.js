// The page side of the browser backend: what C++ cannot reach through html5.h.
// Strings handed back to C++ are malloc'd; the caller frees them.

mergeInto(LibraryManager.library, {
  $ZW: {
    canvas: null,
    input: null,
    composing: false,
    syncing: false,
    syncAgain: false,
    wantNotify: false,
    str: function(s) {
      var n = lengthBytesUTF8(s) + 1;
      var p = _malloc(n);
      stringToUTF8(s, p, n);
      return p;
    },
  },

  // Canvas, audio unlock, lifecycle hooks and the profile's write-back to IndexedDB.
  zw_page_init__deps: ['$ZW', '$AL', '$FS', '$IDBFS'],
  zw_page_init: function() {
    ZW.canvas = Module['canvas'] || document.getElementById('canvas');
    // Browsers start audio suspended until a gesture that counts as one: resume every
    // OpenAL context on the first of them (touchstart does not count everywhere).
    var unlock = function() {
      try {
        for (var id in AL.contexts) {
          var c = AL.contexts[id];
          if (c && c.audioCtx && c.audioCtx.state === 'suspended') c.audioCtx.resume();
        }
      } catch (e) {}
      if (ZW.wantNotify && typeof Notification !== 'undefined' && Notification.permission === 'default') {
        ZW.wantNotify = false;
        try { Notification.requestPermission(); } catch (e) {}
      }
    };
    ['touchend', 'pointerup', 'mouseup', 'keydown', 'click'].forEach(function(ev) {
      document.addEventListener(ev, unlock, true);
    });
    // A lost context is only restored when the loss is claimed.
    ZW.canvas.addEventListener('webglcontextlost', function(e) { e.preventDefault(); }, false);
    ZW.canvas.addEventListener('contextmenu', function(e) { e.preventDefault(); }, false);
    window.addEventListener('pagehide', function() { _zw_page_hidden(); ZW.sync(); });
    document.addEventListener('visibilitychange', function() {
      if (document.visibilityState === 'hidden') ZW.sync();
    });
    // Every change under /data (the profile, the account, the reminders) goes to IndexedDB.
    // Every request is numbered; a copy that starts after request n has saved it once it ends.
    ZW.requested = 0;
    ZW.saved = 0;
    Object.defineProperty(Module, 'zanmoraUnsaved', {get: function() { return ZW.requested - ZW.saved; }});
    ZW.sync = function() {
      ZW.requested++;
      if (ZW.syncing) { ZW.syncAgain = true; return; }
      ZW.syncing = true;
      var covers = ZW.requested;
      FS.syncfs(false, function(err) {
        ZW.syncing = false;
        // A file replaced while the copy ran fails it; the next round copies what is there now.
        if (err) { ZW.failures = (ZW.failures || 0) + 1; if (ZW.failures < 5) ZW.syncAgain = true;
                   else console.warn('zanmora: saving to IndexedDB failed', err); }
        else { ZW.failures = 0; ZW.saved = covers; Module['zanmoraSaved'] = covers; }
        if (ZW.syncAgain) { ZW.syncAgain = false; ZW.requested--; ZW.sync(); }
      });
    };
    var underData = function(p) { return typeof p === 'string' && p.indexOf('/data/') === 0; };
    var wrap = function(name, touched) {
      var orig = FS[name];
      FS[name] = function() {
        var r = orig.apply(FS, arguments);
        if (touched.apply(null, arguments)) ZW.sync();
        return r;
      };
    };
    wrap('rename', function(a, b) { return underData(b); });
    wrap('unlink', function(p) { return underData(p); });
    wrap('close', function(stream) { return stream && underData(stream.path) && (stream.flags & 3) !== 0; });
  },

  // out: css width, css height, dpr x 1000, safe-area insets top, right, bottom, left (css px).
  zw_viewport__deps: ['$ZW'],
  zw_viewport: function(out) {
    var vv = window.visualViewport;
    var w = document.documentElement.clientWidth || window.innerWidth;
    var h = document.documentElement.clientHeight || window.innerHeight;
    if (vv && vv.width > 0 && vv.height > 0) { w = Math.min(w, vv.width); h = Math.min(h, vv.height); }
    var probe = document.getElementById('safe-area');
    var ins = [0, 0, 0, 0];
    if (probe) {
      var cs = getComputedStyle(probe);
      ins = [cs.paddingTop, cs.paddingRight, cs.paddingBottom, cs.paddingLeft].map(function(v) {
        return parseFloat(v) || 0;
      });
    }
    HEAP32[(out >> 2) + 0] = Math.max(1, Math.round(w));
    HEAP32[(out >> 2) + 1] = Math.max(1, Math.round(h));
    HEAP32[(out >> 2) + 2] = Math.round((window.devicePixelRatio || 1) * 1000);
    for (var i = 0; i < 4; ++i) HEAP32[(out >> 2) + 3 + i] = Math.round(ins[i]);
  },

  // Sizes the drawing buffer and places the canvas; turned = drawn in landscape on a portrait
  // screen (the canvas rotated a quarter turn clockwise).
  zw_place_canvas__deps: ['$ZW'],
  zw_place_canvas: function(pixelW, pixelH, cssW, cssH, turned) {
    var c = ZW.canvas;
    if (c.width !== pixelW) c.width = pixelW;
    if (c.height !== pixelH) c.height = pixelH;
    var s = c.style;
    s.width = cssW + 'px';
    s.height = cssH + 'px';
    s.transformOrigin = '0 0';
    s.transform = turned ? 'translate(' + cssH + 'px, 0) rotate(90deg)' : 'none';
  },

  zw_language: function() {
    var l = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
    return ZW.str(l);
  },
  zw_language__deps: ['$ZW'],

  // The cloud is the server that sent the page.
  zw_origin__deps: ['$ZW'],
  zw_origin: function() { return ZW.str(location.origin && location.origin !== 'null' ? location.origin : ''); },

  // Local calendar fields of an instant, in the browser's own time zone: any year, no time_t.
  zw_local_time: function(epochMs, out) {
    var d = new Date(epochMs);
    var f = [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(),
             d.getSeconds(), d.getMilliseconds(), d.getDay(), -d.getTimezoneOffset()];
    for (var i = 0; i < f.length; ++i) HEAP32[(out >> 2) + i] = f[i];
  },

  zw_epoch_from_local: function(y, mo, d, h, mi, s, ms) {
    var t = new Date(2000, 0, 1);
    t.setFullYear(y, mo - 1, d);
    t.setHours(h, mi, s, ms);
    return t.getTime();
  },

  zw_open_url: function(url) {
    try { window.open(UTF8ToString(url), '_blank', 'noopener'); } catch (e) {}
  },

  // 1: the system share sheet; 2: copied to the clipboard; 0: neither is available.
  zw_share: function(text) {
    var t = UTF8ToString(text);
    if (navigator.share) {
      navigator.share({text: t}).catch(function() {});
      return 1;
    }
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(t).catch(function() {});
      return 2;
    }
    return 0;
  },

  // The phone's keyboard comes up for a focused input only: a hidden one carries the
  // nickname, composition (IME) text included.
  zw_text_begin__deps: ['$ZW'],
  zw_text_begin: function(text) {
    var inp = ZW.input;
    if (!inp) {
      inp = ZW.input = document.createElement('input');
      inp.type = 'text';
      inp.id = 'zanmora-text';
      inp.autocomplete = 'off';
      inp.setAttribute('autocapitalize', 'off');
      inp.setAttribute('autocorrect', 'off');
      inp.spellcheck = false;
      inp.setAttribute('aria-label', 'nickname');
      inp.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;opacity:0;' +
                          'border:0;padding:0;font-size:16px;z-index:-1';
      var report = function() { _zw_text_changed(ZW.str(inp.value)); };
      inp.addEventListener('input', report);
      inp.addEventListener('compositionstart', function() { ZW.composing = true; });
      inp.addEventListener('compositionend', function() { ZW.composing = false; report(); });
      inp.addEventListener('keydown', function(e) {
        if ((e.key === 'Enter' || e.key === 'Escape') && !ZW.composing) { e.preventDefault(); inp.blur(); }
      });
      inp.addEventListener('blur', function() { _zw_text_blurred(); });
      document.body.appendChild(inp);
    }
    inp.value = UTF8ToString(text);
    inp.focus();
    try { inp.setSelectionRange(inp.value.length, inp.value.length); } catch (e) {}
  },

  zw_text_set__deps: ['$ZW'],
  zw_text_set: function(text) {
    if (ZW.input && !ZW.composing) ZW.input.value = UTF8ToString(text);
  },

  zw_text_end__deps: ['$ZW'],
  zw_text_end: function() {
    if (ZW.input && document.activeElement === ZW.input) ZW.input.blur();
  },

  // 1 when shown by the system, 0 when the player has not allowed it (the game's own
  // fallback then shows it).
  zw_notify__deps: ['$ZW'],
  zw_notify: function(title, body) {
    if (typeof Notification === 'undefined') return 0;
    if (Notification.permission !== 'granted') { ZW.wantNotify = true; return 0; }
    try {
      var t = UTF8ToString(title), b = UTF8ToString(body);
      if (navigator.serviceWorker && navigator.serviceWorker.controller) {
        navigator.serviceWorker.ready.then(function(r) { r.showNotification(t, {body: b, icon: 'icon-192.png'}); });
      } else {
        new Notification(t, {body: b, icon: 'icon-192.png'});
      }
      return 1;
    } catch (e) { return 0; }
  },

  zw_notifications_wanted__deps: ['$ZW'],
  zw_notifications_wanted: function() { ZW.wantNotify = true; },

  // Landscape for the duel: lock the screen where the browser lets us (it may need full
  // screen); the backend turns the canvas when it stays portrait.
  zw_lock_orientation: function(landscape) {
    try {
      var o = screen.orientation;
      if (!o || !o.lock) return;
      if (landscape) o.lock('landscape').catch(function() {});
      else if (o.unlock) o.unlock();
    } catch (e) {}
  },

  // Called once the first interactive frame is on screen: the page drops its loading
  // indicator and fetches the larger font in the background.
  zw_first_frame: function() {
    if (Module['onFirstFrame']) Module['onFirstFrame']();
  },

  zw_console_error: function(msg) { console.error(UTF8ToString(msg)); },
});
