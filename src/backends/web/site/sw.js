// Keeps the site for offline start. Hashed files never change, so they are served from the
// cache first; the page itself is fetched fresh when the network is there.
'use strict';
var CACHE = 'zanmora-@VERSION@';
var FILES = @FILES@;

self.addEventListener('install', function(e) {
  e.waitUntil(caches.open(CACHE).then(function(c) { return c.addAll(['./'].concat(FILES)); })
    .then(function() { return self.skipWaiting(); }));
});

self.addEventListener('activate', function(e) {
  e.waitUntil(caches.keys().then(function(keys) {
    return Promise.all(keys.filter(function(k) { return k.indexOf('zanmora-') === 0 && k !== CACHE; })
      .map(function(k) { return caches.delete(k); }));
  }).then(function() { return self.clients.claim(); }));
});

self.addEventListener('fetch', function(e) {
  var req = e.request;
  if (req.method !== 'GET') return;
  var url = new URL(req.url);
  if (url.origin !== location.origin) return;
  var path = url.pathname.replace(/^.*\//, '');
  if (FILES.indexOf(path) >= 0 || FILES.indexOf(url.pathname.replace(/^\//, '')) >= 0) {
    e.respondWith(caches.match(req).then(function(hit) { return hit || fetch(req); }));
  } else if (req.mode === 'navigate') {
    e.respondWith(fetch(req).then(function(res) {
      var copy = res.clone();
      caches.open(CACHE).then(function(c) { c.put('./', copy); });
      return res;
    }).catch(function() { return caches.match('./'); }));
  }
  // Everything else (the cloud's API) goes to the network untouched.
});
