// Helpers on the module for the page and its tests.
Module['zanmoraState'] = function(name) {
  var p = Module['ccall']('zanmora_state', 'number', ['string'], [name]);
  var s = UTF8ToString(p);
  _free(p);
  return s === 'undefined' ? undefined : JSON.parse(s);
};
Module['zanmoraInfo'] = function() {
  var p = Module['ccall']('zanmora_info', 'number', [], []);
  var s = UTF8ToString(p);
  _free(p);
  return JSON.parse(s);
};
Module['zanmoraPress'] = function(n) { return Module['ccall']('zanmora_press', 'number', ['number'], [n]) === 1; };
Module['zanmoraItemRect'] = function(path) {
  var p = Module['ccall']('zanmora_item_rect', 'number', ['string'], [path]);
  var s = UTF8ToString(p);
  _free(p);
  return JSON.parse(s);
};
