"""Real key presses for the window tests: X key events through the XTest extension (xdotool), as a
keyboard makes them. WebDriver's own key actions are made inside the web engine and can reach the
page unlike a keyboard's: WebKitGTK reports a real Shift+Tab as the key "Unidentified" with the
code "Tab". Keyboard and focus behaviour is therefore tested with these.

    keys = RealKeys(wd)
    keys.press("Tab", "shift+Tab", "Return")   # xdotool key names, one chord each

Each call waits until every press has reached the page (a recorder in the page counts them), so
what the test reads next is what those keys did."""
import shutil
import subprocess

from window_driver import check, wait_for

# Counts, in the page, the keys that reach it (modifier keys alone are not counted). Installed
# again after a page load; answers the count so far.
RECORD = """
if (!window.__vexaRealKeys) {
  window.__vexaRealKeys = [];
  document.addEventListener('keydown', (e) => {
    if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) window.__vexaRealKeys.push([e.key, e.code, e.shiftKey]);
  }, true);
}
return window.__vexaRealKeys.length;
"""

# What the focused element is, in words a failure message can show.
FOCUSED = """
const a = document.activeElement;
if (!a || a === document.body) return 'the page itself';
const label = a.labels && a.labels[0] ? a.labels[0].textContent : '';
const name = a.getAttribute('aria-label') || label || (a.textContent || '').replace(/\\s+/g, ' ').trim() || a.getAttribute('placeholder') || '';
return a.tagName.toLowerCase() + ' "' + name.slice(0, 60) + '"';
"""


# After each Tab (on its key up, once the focus has moved): where the focus is, as "<item> <name>"
# inside an item of a list window ([data-i]), else "the page", "a stand-in" or "outside: <name>".
WATCH_STOPS = """
window.__vexaStops = [];
if (!window.__vexaStopWatch) {
  window.__vexaStopWatch = true;
  document.addEventListener('keyup', (e) => {
    if (e.key !== 'Tab' && e.code !== 'Tab') return;
    const a = document.activeElement;
    const item = a && a.closest('[data-i]');
    const name = ((a && (a.getAttribute('aria-label') || a.textContent)) || '').replace(/\\s+/g, ' ').trim().slice(0, 40);
    window.__vexaStops.push(!a || a === document.body ? 'the page' : a.dataset.standIn !== undefined ? 'a stand-in'
      : item ? item.dataset.i + ' ' + name : 'outside: ' + name);
  }, true);
}
"""


# Whether no control holds the focus: the page itself has it, or an element that was taken out of
# the page, disabled or made inert under it (a Tab then starts again from the top of the page).
LOST = """
const a = document.activeElement;
return !a || a === document.body || a === document.documentElement || !a.isConnected || a.disabled === true || !!a.closest('[inert]');
"""


def available():
    return shutil.which("xdotool") is not None


def focused(wd):
    """The focused element as words: 'button "Cancel"', or 'the page itself'."""
    return wd.run(FOCUSED)


def focus_lost(wd):
    return wd.run(LOST)


def wait_focus(wd, what, test, timeout=30):
    """Waits until `test` (a function of `focused(wd)`) holds; fails naming where the focus is."""
    try:
        wait_for(what, lambda: test(focused(wd)), timeout=timeout)
    except AssertionError:
        raise AssertionError(f"{what}: the focus is on {focused(wd)}")
    check(True, what)


class RealKeys:
    def __init__(self, wd):
        self.wd = wd
        self.focused_window = False
        if not available():
            raise AssertionError("xdotool is missing (scripts/install-deps installs it)")

    def _focus_window(self):
        """Gives the program's window on the test display the X input focus (no window manager
        gives it one), once: nothing on the display takes it away."""
        if self.focused_window:
            return
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "vexa"],
                             capture_output=True, text=True).stdout.split()
        if not out:
            raise AssertionError("the program's window is not on the display")
        subprocess.run(["xdotool", "windowfocus", "--sync", out[-1]], check=True, capture_output=True)
        self.focused_window = True

    def press(self, *chords):
        """Presses each chord in turn on the program's window and waits until the page got them.
        Answers the keys as the page saw them: [key, code, shiftKey] each."""
        before = self.wd.run(RECORD)
        self._focus_window()
        subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "40", *chords], check=True)
        wait_for(f"the keys {chords} to reach the page",
                 lambda: self.wd.run(RECORD) >= before + len(chords), timeout=30)
        return self.wd.run("return window.__vexaRealKeys.slice(arguments[0]);", before)

    def walk(self, chord, n):
        """Presses `chord` (Tab or shift+Tab) n times, in batches, and answers where the focus
        was after each press (see WATCH_STOPS)."""
        self.wd.run(WATCH_STOPS)
        for done in range(0, n, 20):
            self.press(*[chord] * min(20, n - done))
        wait_for("every key's stop recorded", lambda: self.wd.run("return window.__vexaStops.length;") >= n)
        return self.wd.run("return window.__vexaStops;")


def first_difference(got, want):
    """Where two lists of stops part, in words."""
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return f"stop {i + 1}: {g!r} where {w!r} was due"
    return f"{len(got)} stops for {len(want)}"
