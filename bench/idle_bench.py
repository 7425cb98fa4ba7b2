#!/usr/bin/env python3
"""Idle wake-ups: how often the program's threads wake while it sits signed in with nothing
playing.

Starts the fake backend and vexa-headless on a fresh data folder, signs in through the browser
flow, waits for the sync run the sign-in starts to end and for the program to settle, then counts
the context switches of every thread of the process (/proc/<pid>/task/*/status: a thread that
sleeps and wakes again adds one) over a window of seconds. Each thread's figure is printed, the
busiest first.

usage: idle_bench.py [--build DIR] [--seconds N] [--settle N]
(run under scripts/with-test-session, from the worktree root; DIR defaults to ./build)
Last line: idle_wakeups_per_s=<n>"""

import argparse
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "headless"))

import account_test  # noqa: E402


def switches(pid):
    """{thread name and id: voluntary + involuntary context switches so far}."""
    out = {}
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "status")) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue  # the thread ended
        name = fields["Name"].strip() + "/" + tid
        out[name] = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--settle", type=float, default=5.0)
    opts = ap.parse_args()
    headless = os.path.join(opts.build, "src", "headless", "vexa-headless")
    state = tempfile.mkdtemp(prefix="vexa-idle-fake-")
    data = tempfile.mkdtemp(prefix="vexa-idle-")
    fake = account_test.Fake(os.path.join(ROOT, "tests", "fake_backend", "server.py"), state)
    host = None
    try:
        host = account_test.Host(headless, data, fake.env())
        host.event("account-status")  # the start-up task's restore
        account_test.sign_in(host)
        account_test.sync_settled(host)
        time.sleep(opts.settle)
        before = switches(host.proc.pid)
        start = time.monotonic()
        time.sleep(opts.seconds)
        after = switches(host.proc.pid)
        elapsed = time.monotonic() - start
        per_thread = sorted(((after[k] - before.get(k, 0)) / elapsed, k) for k in after)
        for rate, name in reversed(per_thread):
            print("%-24s %.2f wake-ups/s" % (name, rate))
        total = sum(rate for rate, _ in per_thread)
        print("signed in, nothing playing, %.0f s after the sign-in's sync and %.0f s of settling" %
              (elapsed, opts.settle))
        print("idle_wakeups_per_s=%.2f" % total)
    finally:
        if host is not None and host.proc.poll() is None:
            host.proc.kill()
            host.proc.wait()
        fake.stop()
        shutil.rmtree(state, ignore_errors=True)
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
