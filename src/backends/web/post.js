// Helpers on the module for the page and its tests.
// Before the runtime is up (a reload in progress) there is nothing to read.
Module['zanmoraState'] = function(name) {
  if (!Module['calledRun']) return undefined;
  var p = Module['ccall']('zanmora_state', 'number', ['string'], [name]);
  var s = UTF8ToString(p);
  _free(p);
  return s === 'undefined' ? undefined : JSON.parse(s);
};
Module['zanmoraInfo'] = function() {
  if (!Module['calledRun']) return {};
  var p = Module['ccall']('zanmora_info', 'number', [], []);
  var s = UTF8ToString(p);
  _free(p);
  return JSON.parse(s);
};
Module['zanmoraPress'] = function(n) { return Module['ccall']('zanmora_press', 'number', ['number'], [n]) === 1; };
Module['zanmoraItemRect'] = function(path) {
  if (!Module['calledRun']) return null;
  var p = Module['ccall']('zanmora_item_rect', 'number', ['string'], [path]);
  var s = UTF8ToString(p);
  _free(p);
  return JSON.parse(s);
};
