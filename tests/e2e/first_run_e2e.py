#!/usr/bin/env python3
"""End to end: the first run of an account on this computer, in the real window.

The program starts signed in as a test account whose token the fake issued. The fake holds the
account's cards with pictures (as the phone wrote them) and one exam. The window must show the
first-run screen, bring the data and the pictures over, download the exam with a progress bar and
land on the application; the pictures then show from this computer's store through "vexa-blob".

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import argparse
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from window_driver import INVOKE, FakeBackend, Program, check, run_test, wait_for  # noqa: E402

USER = "7c9e6679-7425-40de-944b-e07fc1f90ae7"

# Loads a picture in the page and answers its width once it loaded (0 when it failed).
IMAGE_WIDTH = """
const done = arguments[arguments.length - 1];
const img = new Image();
img.onload = () => done(img.naturalWidth);
img.onerror = () => done(0);
img.src = arguments[0];
"""


def png(tag, size=6):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes([(tag * 31 + x) % 256 for x in range(3 * size)]) for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--fake-server", required=True)
    ap.add_argument("--fake-state", required=True)
    ap.add_argument("--bundle-gen", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("no display or session bus: run under scripts/with-test-session")
        return 77

    os.makedirs(opts.artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vexa-first-run-e2e.")
    bundle = os.path.join(work, "ex1.zip")
    subprocess.run([opts.bundle_gen, "--out", bundle, "--code", "EX1", "--exam-id", "exam-EX1", "--version", "2"],
                   check=True)
    with open(bundle, "rb") as f:
        bundle_b64 = base64.b64encode(f.read()).decode()

    fake = FakeBackend(opts.fake_server, opts.fake_state)
    fake.seed({"users": [{"id": USER, "name": "Ana Reyes"}],
               "exams": [{"code": "EX1", "id": "exam-EX1", "name": "Exam One", "bundles": [{"version": 2, "b64": bundle_b64}]}]})
    pictures = [png(i) for i in range(12)]
    shas = fake.control("sync/blobs", {"user_id": USER, "b64": [base64.b64encode(p).decode() for p in pictures]})["shas"]
    rows = [{"kind": "flashcards", "id": "c%d" % i,
             "data": {"id": "c%d" % i, "deckId": "d1", "front": "f", "back": "b", "updatedAt": 1700000000000,
                      "_files": {"d1/p%02d.png" % i: {"$blob": sha}}}} for i, sha in enumerate(shas)]
    fake.control("sync/rows", {"user_id": USER, "rows": rows})
    token = fake.control("auth/session", {"user_id": USER})["access_token"]
    # The bundle's bytes wait at the gate "bundle" until the test has seen the download's bar.
    fake.control("scripts", {"path": "/storage/v1/object/sign/vexa-content-bundles/EX1/v2.zip", "wait": "bundle",
                             "pass": True})

    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_ACCOUNT": USER,
        "VEXA_TEST_ACCESS_TOKEN": token,
        "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.firstrun{os.getpid()}",
        "XDG_DATA_HOME": os.path.join(work, "data"),
        **fake.program_env(),
    })
    program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "first-run-webdriver.log"))
    try:
        wd = program.start()
        # The screen shows, then the exam's download with its bar and the code in upper case.
        wait_for("the first-run screen", lambda: "Getting this computer" in wd.text())
        wd.shot(os.path.join(opts.artifacts, "first-run-1-screen.png"))
        check(True, "the first-run screen shows")
        label = wait_for("the exam's progress bar", lambda: wd.run(
            "const b = document.querySelector('[role=progressbar]');"
            " const l = b && b.getAttribute('aria-label'); return l && l.includes('EX1') ? l : null;"), timeout=300)
        check(label == "Downloading EX1…", f"the bar names the exam ({label})")
        wd.shot(os.path.join(opts.artifacts, "first-run-2-exam.png"))
        fake.control("gates/bundle/open", {})

        # The application opens, with the exam installed and the pictures on this computer.
        name = wait_for("the application", lambda: wd.run(
            "const n = document.querySelector('.account-name'); return n && n.textContent;"), timeout=300)
        check(bool(name), f"the application greets the user ({name})")
        wd.shot(os.path.join(opts.artifacts, "first-run-3-app.png"))
        listing = wd.run_async(INVOKE, "exams_list", {})["ok"]
        ex1 = [e for e in listing["exams"] if e["code"] == "EX1"][0]
        check(ex1["installed"] == 2, f"the suggested exam was installed ({ex1['installed']})")
        check(wd.route("local/first-run") == {"status": 200, "body": {"done": True}}, "the first run is done")
        width = wd.run_async(IMAGE_WIDTH, "vexa-blob://localhost/deck/d1/p05.png")
        check(width == 6, f"a card's picture shows from this computer ({width})")
        check(wd.run_async(IMAGE_WIDTH, "vexa-blob://localhost/deck/d1/none.png") == 0, "a missing picture does not")
        downloads = [e for e in fake.requests() if e["path"] == "/v1/premium-blobs-download"]
        check(len(downloads) == 12, f"each picture downloaded once ({len(downloads)})")
        check(program.stop() == "0", "the window closes with status 0")
        return 0
    finally:
        program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
