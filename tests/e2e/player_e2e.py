#!/usr/bin/env python3
"""The narrated episode in the real window, against the fake backend serving the demo content.

The program starts signed in as a demo account, downloads the demo exam, and opens its narrated
handout in the reader. The episode plays through PortAudio into a null sink of a private
PipeWire (the program's real output path): the position advances, the block being read is
tinted and the desktop's media controls show the episode; a pause holds it; a chapter of the
episode list seeks to its block and plays on; listening from the first chapter to the end marks
the handout read, which the handout index then shows; closing the window while the episode plays
keeps its place, and the next start resumes there.

Needs a display and a session bus (scripts/with-test-session) and PipeWire; exits 77 (skipped),
saying why, without them.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from window_driver import FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

TITLE = "Measuring blood pressure"
LAST_CHAPTER = "Avoiding false readings"

PANEL = "const p = document.querySelector('aside:has(input[aria-label=Position])'); return p ? p.innerText : '';"
# Presses Listen, or Play once the panel holds an episode, until the episode plays.
START = """
const panel = document.querySelector('aside:has(input[aria-label=Position])');
if (panel && panel.innerText.includes('NOW PLAYING')) return true;
const b = document.querySelector('aside button[aria-label=Listen]:not([disabled]), aside button[aria-label=Play]');
if (b) b.click();
return false;
"""
POSITION = "const s = document.querySelector('input[aria-label=Position]'); return s ? Number(s.value) : -1;"
# The tinted block: its id, once its tint is painted.
LIVE_BLOCK = """
const el = document.querySelector('[data-block][data-live]');
if (!el) return '';
return getComputedStyle(el).backgroundColor === 'rgba(0, 0, 0, 0)' ? '' : el.dataset.block;
"""


def playerctl(*args):
    """What the desktop's media controls see of the program's player on the session bus."""
    done = subprocess.run(["playerctl", "-p", "vexa", *args], capture_output=True, text=True, timeout=30)
    return done.stdout.strip()


class SoundServer:
    """PipeWire with a null sink as the default output, on a runtime folder of its own (so nothing
    else in the test session shares or stops it)."""

    def __init__(self, runtime):
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        self.procs = []
        self.missing = None
        for program in ("pipewire", "wireplumber", "pipewire-pulse"):
            if not shutil.which(program) or not shutil.which("pactl"):
                self.missing = f"{program} or pactl is not installed (scripts/deps/apt-audio.txt)"
                return
            self.procs.append(subprocess.Popen([program], env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, timeout=30)

    def make_null_sink(self):
        wait_for("the sound server", lambda: self.pactl("info").returncode == 0)
        made = self.pactl("load-module", "module-null-sink", "sink_name=vexa_null")
        if made.returncode != 0 or self.pactl("set-default-sink", "vexa_null").returncode != 0:
            self.missing = "cannot make a PipeWire null sink: " + made.stderr.strip()
            return False
        return True

    def stop(self):
        for p in reversed(self.procs):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def main():
    opts = window_options("program", "driver", "bundle-gen", "demo-data-generator", "fake-server", "artifacts")
    if opts is None:
        return 77
    shot = lambda wd, name: wd.shot(os.path.join(opts.artifacts, "player-" + name + ".png"))  # noqa: E731
    work = tempfile.mkdtemp(prefix="vexa-player-e2e.")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    sound = SoundServer(runtime)
    fake = program = None
    try:
        if not shutil.which("playerctl"):
            sound.missing = "playerctl is not installed (scripts/deps/apt-audio.txt)"
        if sound.missing or not sound.make_null_sink():
            print("skipped:", sound.missing)
            return 77
        demo = os.path.join(work, "demo")
        subprocess.run([sys.executable, opts.demo_data_generator, "--bundle-gen", opts.bundle_gen, "--out", demo],
                       check=True, stdout=subprocess.DEVNULL)
        seed = json.load(open(os.path.join(demo, "seed.json")))
        user = seed["users"][0]["id"]
        narration = seed["narration"][0]
        handout, duration = narration["handout_id"], narration["durationMs"]
        cues = narration["cues"]["cues"]

        fake = FakeBackend(opts.fake_server, os.path.join(work, "fake-state"), "--demo-data", demo)
        token = fake.control("auth/session", {"user_id": user})["access_token"]
        env = dict(os.environ)
        env.update(fake.program_env())
        env.update({
            "VEXA_TEST_HOOKS": "1",
            "VEXA_TEST_ACCOUNT": user,
            "VEXA_TEST_ACCESS_TOKEN": token,
            "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.player{os.getpid()}",
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "XDG_RUNTIME_DIR": runtime,
        })
        program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "player-webdriver.log"))
        wd = program.start()
        check(wd.route("local/first-run-done")["status"] == 200, "first run recorded")
        check(wd.route("local/setup-done")["status"] == 200, "setup recorded")
        done = wd.invoke("exam_download", {"code": "NLE"})
        check(done.get("code") == "NLE", f"the demo exam is installed ({done})")
        wait_for("the narration index", lambda: handout in wd.route("local/handout-audio-index")["body"]["audio"])
        check(wd.route("local/handouts")["body"]["read"] == 0, "no handout is read yet")

        # The reader, with the episode panel beside the document (the test window is wide).
        wd.go("/handouts/" + handout)
        wait_for("the handout in the reader", lambda: TITLE in wd.text() and "NARRATED EPISODE" in wd.text())
        # The demo's announcement opens over the first screen with the sidebar until it is read.
        wait_for("the demo's announcement", lambda: wd.run("return !!document.querySelector('.ann[role=dialog]');"))
        wd.click("//div[@role='dialog']//button[normalize-space(.)='Got it']")
        wait_for("the announcement read", lambda: not wd.run("return !!document.querySelector('.ann[role=dialog]');"))
        wd.click_css("aside button[aria-label=Listen]:not([disabled])")
        wait_for("the episode playing", lambda: "NOW PLAYING" in wd.run(PANEL))
        title = wd.run("return document.querySelector('h1').textContent;")
        wait_for("the media controls showing it", lambda: playerctl("status") == "Playing"
                 and playerctl("metadata", "title") == title)
        wait_for("the position to advance", lambda: wd.run(POSITION) >= 2000)
        # The second cue's block is tinted once the narration reaches it.
        wait_for("the narrated block tinted", lambda: wd.run(LIVE_BLOCK) == cues[1]["block"])
        check(wd.run("return document.querySelectorAll('[data-live]').length;") == 1, "only that block is tinted")
        shot(wd, "1-playing")

        wd.click_css("aside button[aria-label=Pause]")
        wait_for("the episode paused", lambda: "PAUSED" in wd.run(PANEL)
                 and wd.run("return !!document.querySelector('aside button[aria-label=Play]');"))
        wait_for("the media controls paused", lambda: playerctl("status") == "Paused")
        held = wd.run(POSITION)
        check(held < duration - 5000, f"paused well before the end ({held} ms)")
        check(wd.run(LIVE_BLOCK) != "", "the block stays tinted while paused")

        # A chapter of the list seeks to its block and plays on from there.
        chapter = "//nav[@aria-label='IN THIS EPISODE']//button[contains(., '%s')]"
        current = ("return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
                   ".getAttribute('aria-current');")
        last_cue = cues[-1]
        wd.click(chapter % LAST_CHAPTER)
        wait_for("the chapter's position", lambda: wd.run(POSITION) >= int(last_cue["t"]) * 1000)
        wait_for("the chapter marked current", lambda: wd.run(current, chapter % LAST_CHAPTER) == "true")
        wait_for("the chapter's block tinted", lambda: wd.run(LIVE_BLOCK) == last_cue["block"])
        shot(wd, "2-chapter")

        # Listening from the first chapter to the end (at double speed) is a natural end: it marks
        # the handout read, and the index counts it. (Only a stretch that began well before the
        # end counts, so the jump to the last chapter above does not.)
        wd.click("//div[@aria-label='Speed']//button[normalize-space(.)='2×']")
        wait_for("double speed", lambda: wd.run(
            "return document.querySelector('[aria-label=Speed] button[aria-pressed=true]').textContent;") == "2×")
        wd.click(chapter % TITLE)
        wait_for("the first chapter playing", lambda: wd.run(current, chapter % TITLE) == "true"
                 and "NOW PLAYING" in wd.run(PANEL))
        wait_for("the natural end", lambda: "FINISHED" in wd.run(PANEL))
        wait_for("the finished toast", lambda: "Finished listening. Marked as read" in wd.text())
        # The player tells the page before it stores the end: wait for the stored state.
        wait_for("the handout stored as read", lambda: wd.route("local/handouts")["body"]["read"] == 1)
        shot(wd, "3-finished")
        wd.go("/handouts")
        wait_for("the index counting it", lambda: "1 of 3 handouts read" in wd.text())
        shot(wd, "4-index")

        # Closing the window while the episode plays keeps its place: the next start resumes there.
        wd.go("/handouts/" + handout)
        wait_for("the episode playing again", lambda: wd.run(START))
        wd.click(chapter % TITLE)
        wait_for("back at the start", lambda: wd.run(POSITION) < 3000)
        wait_for("a place worth keeping", lambda: wd.run(POSITION) >= 3000)
        kept = wd.run(POSITION)
        check(kept < duration - 5000, f"closed well before the end ({kept} ms)")
        check(program.stop() == "0", "the program closes with status 0 while playing")
        wd = program.start()
        # The block last read is the first one: without a kept place the episode would start at 0.
        check(wd.route("/api/vexa/handout-reading", {"handoutId": handout, "lastBlockId": cues[0]["block"]})
              ["status"] == 200, "the first block recorded as the last read")
        wd.go("/handouts/" + handout)
        wait_for("the episode playing after the restart", lambda: wd.run(START))
        resumed = wd.run(POSITION)
        check(resumed >= kept, f"resumed where the window was closed ({resumed} ms, closed at {kept} ms)")
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        if program:
            program.close()
        if fake:
            fake.stop()
        sound.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
