// The page's side of the browser back end (PlatformWeb.cpp, MediaWeb.cpp, PictureDecoderWeb.cpp),
// put in front of the program's own script. The page's listeners queue input here as it comes;
// the event loop takes it from the queue and, while it waits, sleeps on a promise that the next
// event or its timer deadline resolves, so that nothing spins.
//
// An event is an array of numbers: kind, key, character, shift bits, button, x, y, touch action,
// then the x and y of every finger down. Shift bits follow TShiftStateItem: Shift 1, Alt 2,
// Ctrl 4, Left 8, Right 16, Middle 32, Double 64, Touch 128, Command 256.
var BF = {
  Key: 1, Mouse: 2, Touch: 3, Resize: 4, ContextLost: 5, ContextRestored: 6,
  TouchUp: 1, TouchDown: 2, TouchMove: 3,
  queue: [],
  wake: null,        // resolves the loop's present wait, when it waits
  ended: false,
  canvas: null,
  fingers: new Map(),  // touch identifier -> [x, y] in CSS pixels of the canvas
  audio: null,         // the AudioContext, made in the first gesture
  sounds: [],          // decoded media by id (MediaWeb.cpp)

  push: function(event) {
    // While a dialog is open, input goes to it alone, as with a system message box.
    if (BF.ended || (event[0] <= BF.Touch && document.querySelector('dialog.message[open]'))) return;
    BF.queue.push(event);
    if (BF.wake) BF.wake();
  },

  modifiers: function(e) {
    return (e.shiftKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.ctrlKey ? 4 : 0) | (e.metaKey ? 256 : 0);
  },

  // The character a key types: one UTF-16 unit, U+FFFD for a character beyond it, 0 for none
  // ("Enter", "ArrowLeft" and the other named keys).
  character: function(key) {
    if (typeof key !== 'string' || key.length === 0) return 0;
    var code = key.codePointAt(0);
    if (key.length !== (code > 0xFFFF ? 2 : 1)) return 0;
    return code > 0xFFFF ? 0xFFFD : code;
  },

  // Browsers still give every key the Windows virtual-key code in keyCode.
  onKey: function(e) {
    BF.unlockAudio();
    if (e.isComposing) return;
    var key = e.keyCode | 0, ch = BF.character(e.key);
    if (ch === 0 && key === 13) ch = 13;  // Enter types a carriage return, as on Windows
    if (key === 0 && ch === 0) key = 0xFF;  // vkUnassigned: every press counts
    // Keys that would move the focus or scroll do nothing else on this page.
    if (key === 9 || key === 32 || (key >= 33 && key <= 40)) e.preventDefault();
    BF.push([BF.Key, key, ch, BF.modifiers(e)]);
  },

  onMouse: function(e) {
    BF.unlockAudio();
    var buttons = [0, 2, 1, 3, 4];                          // DOM button -> TMouseButton
    var button = e.button >= 0 && e.button <= 4 ? buttons[e.button] : 4;
    var shift = BF.modifiers(e) | (button <= 2 ? [8, 16, 32][button] : 0) | (e.detail >= 2 ? 64 : 0);
    var r = BF.canvas.getBoundingClientRect();
    BF.push([BF.Mouse, 0, 0, shift, button, e.clientX - r.left, e.clientY - r.top]);
    e.preventDefault();
  },

  // One event per finger that goes down, moves or lifts, carrying every finger down (and the
  // one just lifted); the page neither scrolls, zooms nor opens a menu for them.
  onTouch: function(e) {
    e.preventDefault();
    BF.unlockAudio();
    var r = BF.canvas.getBoundingClientRect();
    var action = e.type === 'touchstart' ? BF.TouchDown : e.type === 'touchmove' ? BF.TouchMove : BF.TouchUp;
    for (var i = 0; i < e.changedTouches.length; ++i) {
      var t = e.changedTouches[i];
      if (action !== BF.TouchDown && !BF.fingers.has(t.identifier)) continue;
      BF.fingers.set(t.identifier, [t.clientX - r.left, t.clientY - r.top]);
      var event = [BF.Touch, 0, 0, 128, 0, 0, 0, action];
      BF.fingers.forEach(function(at) { event.push(at[0], at[1]); });
      if (action === BF.TouchUp) BF.fingers.delete(t.identifier);
      BF.push(event);
    }
  },

  // The canvas's drawing buffer follows its size on the page, in device pixels; a new size is
  // drawn again.
  fit: function() {
    var c = BF.canvas, ratio = window.devicePixelRatio || 1;
    var w = Math.max(1, Math.round(c.clientWidth * ratio)), h = Math.max(1, Math.round(c.clientHeight * ratio));
    if (c.width === w && c.height === h) return;
    c.width = w;
    c.height = h;
    BF.push([BF.Resize]);
  },

  // The audio output, made when the page starts (opening it can take a good part of a second);
  // browsers keep it suspended until a gesture. Without one, media play silently (MediaWeb.cpp
  // keeps their time).
  openAudio: function() {
    try {
      if (!BF.audio) BF.audio = new (window.AudioContext || window.webkitAudioContext)({latencyHint: 'interactive'});
    } catch (error) {
      BF.audio = null;
    }
  },
  // The first key, button or touch resumes the output, before the program sees the event, so
  // the shot it fires is heard.
  unlockAudio: function() {
    if (!BF.audio) BF.openAudio();
    if (BF.audio && BF.audio.state === 'suspended') BF.audio.resume();
  },

  start: function() {
    var c = BF.canvas = Module.canvas || document.getElementById('canvas');
    document.addEventListener('keydown', BF.onKey, true);
    c.addEventListener('mousedown', BF.onMouse);
    c.addEventListener('contextmenu', function(e) { e.preventDefault(); });
    ['touchstart', 'touchmove', 'touchend', 'touchcancel'].forEach(function(type) {
      c.addEventListener(type, BF.onTouch, {passive: false});
    });
    // Touch ends are what mobile browsers count as the gesture that may start audio.
    c.addEventListener('pointerup', BF.unlockAudio);
    c.addEventListener('webglcontextlost', function(e) {
      e.preventDefault();  // asks for the context back
      BF.push([BF.ContextLost]);
    });
    c.addEventListener('webglcontextrestored', function() { BF.push([BF.ContextRestored]); });
    window.addEventListener('resize', BF.fit);
    BF.fit();
    BF.openAudio();
  },

  // The game is over: input is no longer taken, the last picture stays.
  end: function() {
    BF.ended = true;
    BF.queue.length = 0;
    document.body.classList.add('ended');
    if (Module.onGameEnded) Module.onGameEnded();
  },

  // Shows a modal HTML dialog with a title and text; `done` runs once it is dismissed.
  dialog: function(title, text, done) {
    var d = document.createElement('dialog');
    d.className = 'message';
    var h = document.createElement('h1');
    h.textContent = title;
    var p = document.createElement('p');
    p.textContent = text;
    var form = document.createElement('form');
    form.method = 'dialog';
    var ok = document.createElement('button');
    ok.textContent = 'OK';
    form.appendChild(ok);
    d.append(h, p, form);
    d.addEventListener('close', function() {
      d.remove();
      done();
    });
    document.body.appendChild(d);
    d.showModal();
    ok.focus();
  }
};
Module.BF = BF;
