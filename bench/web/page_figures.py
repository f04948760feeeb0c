#!/usr/bin/env python3
"""Figures of the browser build in Debian's headless chromium (software WebGL): the download
size, start-up to the first picture, frame times with a duck falling, key to the shot's frame,
key to the sound's start, and the browser's CPU use while it waits for a duck.

  bench/web/page_figures.py [page folder, build-web] [rounds, 3] [--screenshot file.png]

Each round loads the page afresh, waits for the first duck, presses a key and watches the fall.
Times are the page's own clock (performance.now): "frame" is when the program hands a finished
frame to the browser, "shown" the browser's next animation frame after it. --screenshot saves
the page with the first duck up (the README's picture)."""

import gzip
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
import cdp  # noqa: E402

OBSERVER = r"""
window.bfBench = {frames: [], shown: [], keys: [], starts: [], decodes: []};
(function () {
  var start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function () {
    bfBench.starts.push(performance.now());
    return start.apply(this, arguments);
  };
  var decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function () {
    bfBench.decodes.push(performance.now());
    return decode.apply(this, arguments);
  };
  document.addEventListener('keydown', function () { bfBench.keys.push(performance.now()); }, true);
  document.addEventListener('framepresented', function () {
    bfBench.frames.push(performance.now());
    requestAnimationFrame(function (t) { bfBench.shown.push(performance.now()); });
  }, true);
})();
"""


def process_tree_cpu(root):
    """CPU seconds (user + system) of a process and all its descendants."""
    children = {}
    ticks = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        pid, ppid = int(entry), int(fields[1])
        children.setdefault(ppid, []).append(pid)
        ticks[pid] = int(fields[11]) + int(fields[12])
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += ticks.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total / os.sysconf("SC_CLK_TCK")


def wait_for(browser, expression, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = browser.evaluate(expression)
        if value:
            return value
        time.sleep(0.02)
    return None


def one_round(page, screenshot=None):
    server = cdp.Server(page)
    browser = cdp.Browser(640, 480)
    try:
        browser.call("Page.enable")
        browser.call("Page.addScriptToEvaluateOnNewDocument", source=OBSERVER)
        browser.call("Page.navigate", url=server.url)
        first = wait_for(browser, "bfBench.frames[0]", 120)
        navigation = browser.evaluate("performance.timing.navigationStart") or 0
        # The CPU the browser takes while the range waits for its duck (frames none).
        time.sleep(0.5)
        cpu0, wall0 = process_tree_cpu(browser.process.pid), time.monotonic()
        time.sleep(3.0)
        idle = (process_tree_cpu(browser.process.pid) - cpu0) / (time.monotonic() - wall0)
        duck = wait_for(browser, "bfBench.decodes[0] && bfBench.frames.filter(function (f) { return f > bfBench.decodes[0]; })[0]", 30)
        time.sleep(0.3)
        if screenshot:
            with open(screenshot, "wb") as f:
                f.write(browser.screenshot())
        browser.call("Input.dispatchKeyEvent", type="keyDown", key="a", code="KeyA", windowsVirtualKeyCode=65, text="a")
        browser.call("Input.dispatchKeyEvent", type="keyUp", key="a", code="KeyA", windowsVirtualKeyCode=65)
        time.sleep(1.6)
        data = browser.evaluate("bfBench")
        key = data["keys"][-1]
        flash = next(f for f in data["frames"] if f > key)
        shown = next((s for s in data["shown"] if s > flash), None)
        fall = [f for f in data["frames"] if key < f < key + 1500]
        intervals = [b - a for a, b in zip(fall, fall[1:])]
        sound = next((s for s in data["starts"] if s > key), None)
        return {
            "first": first, "idle": idle, "duck": duck,
            "key_frame": flash - key, "key_shown": (shown - key) if shown else None,
            "key_sound": (sound - key) if sound else None, "intervals": intervals,
            "latency": browser.evaluate("Module.BF.audio ? (Module.BF.audio.baseLatency || 0) * 1000 : -1"),
        }
    finally:
        browser.close()
        server.close()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    screenshot = None
    if "--screenshot" in sys.argv:
        screenshot = sys.argv[sys.argv.index("--screenshot") + 1]
        args.remove(screenshot)
    page = args[0] if args else "build-web"
    rounds = int(args[1]) if len(args) > 1 else 3

    wasm = open(os.path.join(page, "brakenfold.wasm"), "rb").read()
    js = open(os.path.join(page, "brakenfold.js"), "rb").read()
    html = open(os.path.join(page, "index.html"), "rb").read()
    raw = len(wasm) + len(js)
    packed = len(gzip.compress(wasm, 9)) + len(gzip.compress(js, 9))
    print("download: .wasm %d + .js %d = %d bytes raw, %d gzip (index.html %d)" % (len(wasm), len(js), raw, packed, len(html)))

    results = [one_round(page, screenshot if i == 0 else None) for i in range(rounds)]
    intervals = [x for r in results for x in r["intervals"]]

    def show(name, key):
        values = [r[key] for r in results if r[key] is not None]
        print("%s: %s ms (median %.1f)" % (name, ", ".join("%.1f" % v for v in values), statistics.median(values)))

    show("start-up, navigation to first picture", "first")
    if intervals:
        print("frames with the duck falling: median %.1f ms, p95 %.1f ms over %d frames (the fall timer asks every 50 ms)"
              % (statistics.median(intervals), percentile(intervals, 95), len(intervals)))
    show("key to the shot's frame handed to the browser", "key_frame")
    show("key to the next animation frame after it (shown)", "key_shown")
    show("key to the sound's start (AudioBufferSourceNode.start)", "key_sound")
    print("audio output's base latency: %s ms" % ", ".join("%.1f" % r["latency"] for r in results))
    print("browser CPU while waiting for a duck: %s %% of one core" % ", ".join("%.1f" % (100 * r["idle"]) for r in results))


if __name__ == "__main__":
    main()
