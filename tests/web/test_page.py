#!/usr/bin/env python3
"""End-to-end test of the browser build in Debian's headless chromium, over the DevTools protocol.

Seven page loads:
 1. A full round, then a touch, then Escape, on a 640 x 480 viewport: the page loads without
    console errors; its first picture is the range (the Linux range test's probes); the first
    duck comes 5 to 7.5 s after start (not before 5 s after the program started, not after 7.5 s
    after its first picture) and stands where the Linux duck stands; a key while the duck is up
    shows the flash and starts the sound (AudioBufferSourceNode.start, observed in the page; its
    stop 3 s later too), the
    duck turns blood-marked and falls, and 1.5 s after the shot it is gone; the shot's frame is
    the committed Linux picture of the same moment within the Windows test's limits (mean largest
    channel difference 2.0, 95th percentile 8; the browser's duck is already blood-marked there);
    a touch on the next duck fires exactly once (one touch-down reaches the program, no mouse
    press) with its flash and sound; a lost WebGL context comes back with the same picture;
    Escape ends the game: no more frames, the last picture stays, the page says how to play again.
 2. WebGL 2 and multisampled contexts refused: the range is drawn on WebGL 1 as on WebGL 2; a
    wider page makes a wider canvas whose middle is the narrower picture (the aspect follows).
 3. A folder where the shot's sound is to be written: the start-up fails with the "Application
    Error" box (its class, the program file and a code offset, the message), the range is never
    shown and the game ends. 4. The sound's file removed before the duck: the timer's failure is
    shown in a dialog titled with the program's name, and the game goes on.
 5. The page with its .wasm missing, 6. with it damaged: the "Application Error" dialog with the
    start-up error text "Exception ... in module brakenfold.wasm at 00000000." and the message.
 7. The carried backdrop picture broken inside the .wasm: the browser cannot decode it, and the
    start-up fails with "Loading bitmap failed.".
Prints one "ok"/"FAIL" line per check; the exit status says whether all passed.
Bounds hold on a loaded 2-core machine: frames are observed as the page presents them, not by
time.
  test_page.py <page folder (build-web)> <range reference PNG>
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
import pictures  # noqa: E402

W, H = 640, 480
# How late a timer may fire on a loaded machine: early is never allowed, late only this much.
TIMER_SLACK = 1000

# Runs in the page before its own scripts: frames as the program presents them (with a copy of
# the picture when asked for), key presses as the page gets them, and every sound started.
OBSERVER = r"""
window.bfTest = {frames: [], keys: [], starts: [], stops: [], decodes: [], captures: [], capture: 0, pushed: [], started: 0};
(function () {
  var start = AudioBufferSourceNode.prototype.start, stop = AudioBufferSourceNode.prototype.stop;
  AudioBufferSourceNode.prototype.start = function () {
    bfTest.starts.push(performance.now());
    return start.apply(this, arguments);
  };
  AudioBufferSourceNode.prototype.stop = function () {
    bfTest.stops.push(performance.now());
    return stop.apply(this, arguments);
  };
  // Every duck opens the shot's sound anew as it comes up: the decodes mark the ducks.
  var decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function () {
    bfTest.decodes.push(performance.now());
    return decode.apply(this, arguments);
  };
  document.addEventListener('keydown', function () { bfTest.keys.push(performance.now()); }, true);
  document.addEventListener('framepresented', function (e) {
    var t = performance.now();
    bfTest.frames.push(t);
    if (bfTest.capture > 0) {
      bfTest.capture--;
      var c = document.createElement('canvas');
      c.width = e.target.width;
      c.height = e.target.height;
      var g = c.getContext('2d');
      g.drawImage(e.target, 0, 0);
      bfTest.captures.push({t: t, data: c.toDataURL('image/png')});
    }
  }, true);
  // The program's start: when its runtime is ready, main runs.
  var watch = setInterval(function () {
    if (window.Module && Module.BF && !bfTest.hooked) {
      bfTest.hooked = true;
      var push = Module.BF.push;
      Module.BF.push = function (e) { bfTest.pushed.push(e.slice(0, 8)); return push.apply(this, arguments); };
      var ready = Module.onRuntimeInitialized;
      Module.onRuntimeInitialized = function () { bfTest.started = performance.now(); if (ready) ready(); };
      clearInterval(watch);
    }
  }, 0);
})();
"""

failures = 0


def check(description, passed):
    global failures
    print(("ok - " if passed else "FAIL - ") + description, flush=True)
    if not passed:
        failures += 1
    return passed


def errors_in(events):
    found = []
    for _, method, p in events:
        if method == "Runtime.consoleAPICalled" and p.get("type") == "error":
            found.append("console.error: " + " ".join(str(a.get("value", a.get("description", ""))) for a in p["args"]))
        elif method == "Runtime.exceptionThrown":
            found.append("exception: " + p["exceptionDetails"].get("text", "") + " " +
                         str(p["exceptionDetails"].get("exception", {}).get("description", "")))
        elif method == "Log.entryAdded" and p["entry"].get("level") == "error":
            found.append("log: " + p["entry"].get("text", ""))
    return found


def picture_of(data_url):
    import base64
    return pictures.read_png(base64.b64decode(data_url.split(",", 1)[1]))


def screenshot(browser):
    return pictures.read_png(browser.screenshot()).crop(W, H)


def wait_until(browser, expression, seconds, step=0.05):
    """Polls a page expression until it is truthy; its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = browser.evaluate(expression)
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def frames_after(browser, t):
    return browser.evaluate("bfTest.frames.filter(function (f) { return f > %f; })" % t)


def take_capture(browser, seconds, after=0.0):
    """The next captured frame presented after `after` (page ms), within `seconds`."""
    browser.evaluate("bfTest.capture = 1")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = browser.evaluate("(function () { var c = bfTest.captures.filter(function (c) { return c.t > %f; });"
                               " return c.length ? c[0] : null; })()" % after)
        if got:
            return got["t"], picture_of(got["data"])
        if not browser.evaluate("bfTest.capture"):
            browser.evaluate("bfTest.capture = 1")
        time.sleep(0.03)
    return None, None


def key(browser, name, code, vk, text=""):
    params = dict(key=name, code=code, windowsVirtualKeyCode=vk, nativeVirtualKeyCode=vk)
    if text:
        params["text"] = text
    browser.call("Input.dispatchKeyEvent", type="keyDown", **params)
    browser.call("Input.dispatchKeyEvent", type="keyUp", **params)


def duck_after(browser, t, seconds):
    """The next duck after page time `t`: when it came up (its sound opened) and the time of its
    first frame, or (None, None)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        up = browser.evaluate("bfTest.decodes.filter(function (d) { return d > %f; })[0] || 0" % t)
        if up:
            frame = wait_until(browser, "bfTest.frames.filter(function (f) { return f > %f; })[0] || 0" % up, 10)
            return up, frame or None
        time.sleep(0.05)
    return None, None


def round_in_page(page, reference):
    server = cdp.Server(page)
    browser = cdp.Browser(W, H)
    try:
        browser.call("Runtime.enable")
        browser.call("Log.enable")
        browser.call("Page.enable")
        browser.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=1)
        browser.call("Page.addScriptToEvaluateOnNewDocument", source=OBSERVER)
        browser.evaluate("0")
        browser.call("Page.navigate", url=server.url)

        # --- the first picture: the range ---
        t0, first = take_capture(browser, 60)
        if not check("the page shows a first picture", first is not None):
            return
        check("the canvas is the viewport, %d x %d (%s)" % (W, H, browser.evaluate("Module.canvas.width + ' x ' + Module.canvas.height")),
              browser.evaluate("Module.canvas.width === %d && Module.canvas.height === %d" % (W, H)))
        check("the page's title is the window's caption (%r)" % browser.evaluate("document.title"),
              browser.evaluate("document.title") == "Brakenfold")
        started = browser.evaluate("bfTest.started")
        print("# start-up: program started %.0f ms, first picture %.0f ms after navigation start" % (started, t0))
        for description, passed in pictures.range_probes(first):
            check("the range: " + description, passed)

        # --- the first duck, 5 to 7.5 s after start ---
        duck_t, duck_frame = duck_after(browser, 0, 30)
        if not check("a duck comes", duck_frame is not None):
            return
        check("it comes at least 5 s after the program started (%.0f ms)" % (duck_t - started), duck_t - started >= 5000)
        # The countdown starts before the first picture; a busy machine only makes its timer late
        # (the browser's timers here run up to a few hundred ms late at a load of 15 on 2 cores).
        check("and at most 7.5 s after its first picture, with %d ms for a late timer (%.0f ms)"
              % (TIMER_SLACK, duck_t - t0), duck_t - t0 <= 7500 + TIMER_SLACK)
        shot = screenshot(browser)
        for description, passed in pictures.duck_probes(first, shot):
            check("the duck: " + description, passed)

        # --- a key while the duck is up ---
        browser.evaluate("bfTest.capture = 1")
        before_starts = len(browser.evaluate("bfTest.starts"))
        key(browser, "a", "KeyA", 65, "a")
        key_t = browser.evaluate("bfTest.keys[bfTest.keys.length - 1]")
        flash_t, flash = take_capture(browser, 10, key_t)
        if check("the key shows a frame", flash is not None):
            print("# key to the shot's frame: %.1f ms" % (flash_t - key_t))
            for description, passed in pictures.flash_probes(shot, flash):
                check("the shot: " + description, passed)
            description, passed = pictures.blood_probe(shot, flash)
            check("the shot: " + description, passed)
            mean, p95 = pictures.whole_picture_difference(flash, reference)
            print("# difference from the Linux picture: mean %.3f, 95th percentile %d" % (mean, p95))
            check("the shot's frame is the Linux picture of the moment (mean %.3f <= 2.0)" % mean, mean <= 2.0)
            check("... and its 95th percentile %d <= 8" % p95, p95 <= 8)
        falling_t, falling = take_capture(browser, 10, key_t + 150)
        time.sleep(0.3)
        starts = browser.evaluate("bfTest.starts")
        check("the key started the shot's sound (%d started)" % (len(starts) - before_starts), len(starts) == before_starts + 1)
        # The shot's handler started the sound: the timers of the fall count from there.
        shot_t = starts[-1] if len(starts) > before_starts else key_t
        print("# key to sound start: %.1f ms" % (shot_t - key_t))

        # --- the fall, and gone 1.5 s after the shot ---
        # (The fall goes on unseen until the next duck: frames keep coming.)
        if check("a frame of the fall is seen", falling is not None):
            moved = pictures.difference(shot, falling, 242, 120, 382, 240)
            check("the duck falls: %.0f ms after the shot its place has changed (difference %.2f)"
                  % (falling_t - shot_t, moved), moved > 2 and falling_t - shot_t < 1450)
        fall = frames_after(browser, shot_t)
        during = [f - shot_t for f in fall if f - shot_t < 1400]
        check("the duck falls: %d frames within 1.4 s of the shot" % len(during), len(during) >= 3)
        wait_until(browser, "performance.now() > %f" % (shot_t + 1700), 10)
        after = screenshot(browser)
        gone = pictures.difference(first, after, 0, 0, W, H)
        check("1.5 s after the shot the duck is gone: the picture is the range again (difference %.2f)" % gone, gone < 1)

        # --- a touch on the next duck fires exactly once ---
        duck2, duck2_frame = duck_after(browser, shot_t, 30)
        if check("the next duck comes", duck2_frame is not None):
            check("5 to 7.5 s after the shot, with %d ms for a late timer (%.0f ms)" % (TIMER_SLACK, duck2 - shot_t),
                  5000 <= duck2 - shot_t <= 7500 + TIMER_SLACK)
            stops = [t - shot_t for t in browser.evaluate("bfTest.stops") if t > shot_t]
            check("the shot's sound was stopped once, 3 s after the shot (%s ms)" % ", ".join("%.0f" % t for t in stops),
                  len(stops) == 1 and 3000 <= stops[0] <= 4000)
            browser.evaluate("bfTest.pushed = []")
            before_starts = len(browser.evaluate("bfTest.starts"))
            touch_t = browser.evaluate("performance.now()")
            browser.evaluate("bfTest.capture = 1")
            browser.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": 200, "y": 300}])
            browser.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
            time.sleep(0.5)
            pushed = browser.evaluate("bfTest.pushed")
            downs = [e for e in pushed if e[0] == 3 and len(e) > 7 and e[7] == 2]
            mice = [e for e in pushed if e[0] == 2]
            check("one touch-down reaches the program (%d), no mouse press (%d)" % (len(downs), len(mice)),
                  len(downs) == 1 and not mice)
            starts = browser.evaluate("bfTest.starts")
            check("the touch fired: one sound started (%d)" % (len(starts) - before_starts), len(starts) == before_starts + 1)
            touch_frame_t, touch_frame = take_capture(browser, 5, touch_t)
            if touch_frame is not None:
                for description, passed in pictures.flash_probes(after, touch_frame)[:1]:
                    check("the touch's shot: " + description, passed)

        # --- a lost WebGL context comes back with the same picture ---
        time.sleep(2.5)  # the touch's duck falls and goes
        settled = screenshot(browser)
        browser.evaluate("bfTest.lose = Module.canvas.getContext(bfTest.gl = (Module.canvas.getContext('webgl2') ? 'webgl2' : 'webgl')).getExtension('WEBGL_lose_context'); bfTest.lose.loseContext(); 0")
        time.sleep(0.5)
        lost_at = browser.evaluate("performance.now()")
        browser.evaluate("bfTest.lose.restoreContext(); 0")
        restored = wait_until(browser, "bfTest.frames.some(function (f) { return f > %f; })" % lost_at, 10)
        check("a restored context draws again", bool(restored))
        time.sleep(0.3)
        again = screenshot(browser)
        d = pictures.difference(settled, again, 0, 0, W, H)
        check("... the same picture (difference %.2f)" % d, d < 1)

        # --- Escape ends the game ---
        before = screenshot(browser)
        key(browser, "Escape", "Escape", 27)
        ended = wait_until(browser, "document.body.classList.contains('ended')", 10)
        check("Escape ends the game", bool(ended))
        note = browser.evaluate("(function () { var n = document.getElementById('note');"
                                " return getComputedStyle(n).display !== 'none' ? n.textContent : ''; })()")
        check("the page says so and how to play again (%r)" % note, "ended" in note and "Reload" in note)
        end_t = browser.evaluate("performance.now()")
        key(browser, "b", "KeyB", 66, "b")
        time.sleep(1.0)
        check("no frame is drawn after it (%d)" % len(frames_after(browser, end_t)), not frames_after(browser, end_t))
        last_picture = screenshot(browser)
        d = pictures.difference(before, last_picture, 0, 0, W, 380)
        check("the last picture stays (difference %.2f above the note)" % d, d < 1)

        browser.pump(0.2)
        errors = errors_in(browser.events)
        check("no console errors (%s)" % ("; ".join(errors)[:400] or "none"), not errors)
        return first
    finally:
        browser.close()
        server.close()


def start_up_error(page, damage):
    folder = tempfile.mkdtemp(prefix="bf-page-")
    try:
        for name in os.listdir(page):
            shutil.copy(os.path.join(page, name), folder)
        wasm = os.path.join(folder, "brakenfold.wasm")
        if damage == "missing":
            os.remove(wasm)
        elif damage == "damaged":
            with open(wasm, "r+b") as f:
                f.seek(0)
                f.write(b"\0bad")
        else:
            # The carried backdrop picture, found in the program's data, keeps its JPEG start
            # but ends right after it (an end-of-image marker: nothing a decoder could read).
            with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets",
                                   "jpgbackground.jpg"), "rb") as f:
                picture = f.read()
            with open(wasm, "r+b") as f:
                # Its head (the optimiser may split the data where zeros run long).
                at = f.read().find(picture[:512])
                if check("the backdrop picture is found in the program's data", at > 0):
                    f.seek(at + 2)
                    f.write(b"\xff\xd9")
        server = cdp.Server(folder)
        browser = cdp.Browser(W, H)
        try:
            browser.call("Page.enable")
            browser.call("Page.navigate", url=server.url)
            text = wait_until(browser, "(function () { var d = document.querySelector('dialog[open]');"
                                       " return d ? d.innerText : ''; })()", 60)
            if damage == "picture":
                import re
                check("with a carried picture the browser cannot decode, start-up fails with the error box (%r)"
                      % text[:200], re.match(r"Application Error\s+Exception EBitmapLoadingFailed in module "
                                             r"brakenfold\.wasm at [0-9A-F]{8}\.\nLoading bitmap failed\.\s", text)
                      is not None)
                browser.evaluate("document.querySelector('dialog[open]').close()")
                wait_until(browser, "document.body.classList.contains('ended')", 10)
            else:
                check("with the .wasm %s the page shows the error box (%r)" % (damage, text[:200]),
                      text.startswith("Application Error") and "Exception " in text and
                      "in module brakenfold.wasm at 00000000." in text)
            check("with %s the page says the game has ended"
                  % ("the picture broken" if damage == "picture" else "the .wasm " + damage),
                  bool(browser.evaluate("document.body.classList.contains('ended')")))
        finally:
            browser.close()
            server.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# Runs in the page before its own scripts: the page's Module gets a step before main runs.
BEFORE_MAIN = r"""
(function () {
  var module;
  Object.defineProperty(window, 'Module', {configurable: true, get: function () { return module; },
    set: function (m) { module = m; m.preRun = [function () { %s }]; }});
})();
"""

# Runs in the page before its own scripts: WebGL 2 and multisampled contexts refused, as by a
# browser or machine without them.
NO_WEBGL2_NO_SAMPLES = r"""
(function () {
  var get = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, attributes) {
    window.bfAsked = (window.bfAsked || []).concat([kind + (attributes && attributes.antialias ? '+aa' : '')]);
    if (kind === 'webgl2' || (attributes && attributes.antialias)) return null;
    return get.apply(this, arguments);
  };
})();
"""


def open_page(page, init_script):
    server = cdp.Server(page)
    browser = cdp.Browser(W, H)
    browser.call("Page.enable")
    browser.call("Runtime.enable")
    browser.call("Page.addScriptToEvaluateOnNewDocument", source=init_script)
    browser.call("Page.navigate", url=server.url)
    return server, browser


def open_dialog(browser, seconds):
    return wait_until(browser, "(function () { var d = document.querySelector('dialog[open]');"
                               " return d ? [d.querySelector('h1').textContent, d.querySelector('p').textContent] : null; })()",
                      seconds)


def failures_in_the_program(page):
    """A start-up failure stops the game; a handler's failure is shown and the game goes on."""
    import re
    # A folder where the shot's sound is to be written: the window's creation fails.
    server, browser = open_page(page, BEFORE_MAIN % "Module.FS.mkdir('/tmp/shoot.mp3');")
    try:
        box = open_dialog(browser, 60)
        check("a failed start-up shows the error box (%r)" % (box,), box is not None and box[0] == "Application Error" and
              re.fullmatch(r'Exception EFCreateError in module brakenfold\.wasm at [0-9A-F]{8}\.\n'
                           r'Cannot create file "/tmp/shoot\.mp3"\. .+\.?', box[1], re.S) is not None)
        check("the range is never shown", browser.evaluate("getComputedStyle(Module.canvas).visibility") == "hidden")
        browser.evaluate("document.querySelector('dialog[open]').close()")
        check("once it is dismissed the game has ended",
              bool(wait_until(browser, "document.body.classList.contains('ended')", 10)))
    finally:
        browser.close()
        server.close()

    # The sound's file gone before the duck comes: its timer's handler fails.
    server, browser = open_page(page, "0")
    try:
        if wait_until(browser, "window.Module && Module.canvas && getComputedStyle(Module.canvas).visibility === 'visible'", 60):
            browser.evaluate("Module.FS.unlink('/tmp/shoot.mp3')")
        box = open_dialog(browser, 30)
        check("a failing handler shows its message in a dialog (%r)" % (box,),
              box == ["brakenfold.wasm", "File not found."])
        key(browser, "a", "KeyA", 65, "a")
        # The program sleeps until the dialog goes: a key it were given would wait in the queue.
        check("while the dialog is up, keys go to it alone (%d queued)" % browser.evaluate("Module.BF.queue.length"),
              browser.evaluate("Module.BF.queue.length") == 0)
        browser.evaluate("document.querySelector('dialog[open]').close()")
        time.sleep(0.5)
        check("the game goes on after it", not browser.evaluate("document.body.classList.contains('ended')"))
        key(browser, "Escape", "Escape", 27)
        check("... and ends on Escape", bool(wait_until(browser, "document.body.classList.contains('ended')", 10)))
    finally:
        browser.close()
        server.close()


def fallbacks(page, reference_first):
    """Without WebGL 2 and multisampling the range is drawn on WebGL 1, single-sampled."""
    server, browser = open_page(page, NO_WEBGL2_NO_SAMPLES)
    try:
        shown = wait_until(browser, "window.Module && Module.canvas && getComputedStyle(Module.canvas).visibility === 'visible'", 60)
        check("with WebGL 2 and multisampling refused the range is shown (contexts asked for: %s)"
              % browser.evaluate("(window.bfAsked || []).join(', ')"), bool(shown))
        time.sleep(1.0)
        picture = screenshot(browser)
        for description, passed in pictures.range_probes(picture):
            check("on WebGL 1: " + description, passed)
        mean, p95 = pictures.whole_picture_difference(picture, reference_first)
        check("on WebGL 1 the range is the one drawn on WebGL 2 (mean %.3f <= 2.0, 95th percentile %d <= 8)" % (mean, p95),
              mean <= 2.0 and p95 <= 8)
        # A wider tab: the canvas follows it whole, and the view its aspect: with the vertical
        # angle kept, its middle 640 columns are the 640 x 480 picture.
        browser.call("Emulation.setDeviceMetricsOverride", width=960, height=480, deviceScaleFactor=1, mobile=False)
        size = wait_until(browser, "Module.canvas.width === 960 && Module.canvas.height === 480", 10)
        check("a wider page makes a wider canvas (%s)" % browser.evaluate("Module.canvas.width + ' x ' + Module.canvas.height"),
              bool(size))
        time.sleep(1.0)
        wide = pictures.read_png(browser.screenshot())
        middle = wide.crop(W, H, (wide.width - W) // 2, 0)
        mean, p95 = pictures.whole_picture_difference(middle, reference_first)
        check("its middle is the narrower picture: the aspect follows, the angle stays (mean %.3f <= 2.0, "
              "95th percentile %d <= 8)" % (mean, p95), wide.width == 960 and mean <= 2.0 and p95 <= 8)
    finally:
        browser.close()
        server.close()


def main():
    page, reference_file = sys.argv[1], sys.argv[2]
    if not os.path.exists(os.path.join(page, "brakenfold.wasm")):
        check("the page is built at %s (./scripts/build-web.sh)" % page, False)
        return 1
    with open(reference_file, "rb") as f:
        reference = pictures.read_png(f.read())
    first = round_in_page(page, reference)
    if first is not None:
        fallbacks(page, first)
    failures_in_the_program(page)
    start_up_error(page, "missing")
    start_up_error(page, "damaged")
    start_up_error(page, "picture")
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
