#!/usr/bin/env python3
"""Crash soak: quiz answers through vexa-headless, the process killed with SIGKILL at random
moments, again and again.

Each round starts vexa-headless on the same data folder and, before anything else, checks the
crash the round before left: the account's database opens, "PRAGMA integrity_check" says "ok",
and every answer whose reply was received before the kill reads back from its session. Then it
answers quiz items (starting, answering and finishing sessions) until it is killed at a random
moment, in the middle of whatever it was doing.

usage: crash_soak.py [--build DIR] [--kills N] [--seed N] [--max-delay SECONDS]
Last line: kills=<n> corrupt=<n> lost=<n> (corrupt: rounds whose database did not open or was not
sound; lost: acknowledged answers that did not read back)."""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

USER = "0f8fad5b-d9cb-469f-a165-70867728950e"
QUESTIONS = 200
LENGTH = 40


class Killed(Exception):
    pass


class Host:
    def __init__(self, exe, data):
        self.proc = subprocess.Popen([exe, "--data-dir", data, "--test-account", USER],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1)
        self.next_id = 1

    def call(self, cmd, args):
        cid = self.next_id
        self.next_id += 1
        try:
            self.proc.stdin.write(json.dumps({"id": cid, "cmd": cmd, "args": args}) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            raise Killed()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise Killed()
            obj = json.loads(line)
            if obj.get("id") == cid:
                return obj

    def route(self, path, body):
        answer = self.call("app_call", {"path": path, "body": body})
        if "error" in answer:
            raise RuntimeError(f"app_call {path} refused: {answer['error']}")
        return answer["reply"]

    def kill(self):
        try:
            self.proc.send_signal(signal.SIGKILL)
        except ProcessLookupError:
            pass

    def end(self):
        self.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except Exception:
                pass


class Soak:
    def __init__(self, exe, data, rng):
        self.exe = exe
        self.data = data
        self.rng = rng
        self.acked = {}  # session id -> {index: picks} whose reply came back
        self.items = {}  # session id -> the items of its view
        self.current = None  # the session being answered
        self.touched = set()  # sessions answered since the last check
        self.kills = self.corrupt = self.lost = 0

    def picks_for(self, item):
        # Any valid pick set: the first option(s), as many as the item asks for.
        return [o["id"] for o in item["options"][: item.get("selectCount") or 1]]

    def check(self, h, everything=False):
        """The database of the crash before opens and is sound; every acknowledged answer is there:
        those of the sessions answered since the last check and of a sample of the older ones each
        round, and of every session at the end."""
        verdict = h.call("test:integrity_check", {})
        if verdict.get("reply") != "ok":
            self.corrupt += 1
            print(f"round {self.kills}: database not sound: {verdict}", file=sys.stderr)
            return
        sessions = list(self.acked)
        if not everything:
            older = [sid for sid in sessions if sid not in self.touched]
            sessions = list(self.touched) + self.rng.sample(older, min(len(older), 20))
        self.touched = set()
        for sid in sessions:
            answers = self.acked[sid]
            view = h.route("local/quiz", {"id": sid})
            if view["status"] != 200:
                self.lost += len(answers)
                print(f"round {self.kills}: session {sid} unreadable: {view}", file=sys.stderr)
                continue
            items = view["body"]["items"]
            for index, picks in answers.items():
                if items[index]["picks"] != picks:
                    self.lost += 1
                    print(f"round {self.kills}: session {sid} item {index}: {items[index]['picks']} != {picks}",
                          file=sys.stderr)

    def session(self, h):
        """The session to answer: the current one while it has unanswered items, else a new one."""
        if self.current is not None:
            view = h.route("local/quiz", {"id": self.current})
            if view["status"] == 200 and view["body"]["status"] == "active":
                return self.current, view["body"]["items"]
        started = h.route("/api/vexa/quiz/start", {"mode": "mock", "examId": "exam-TEST", "subjectId": "s0", "length": LENGTH})
        body = started["body"]
        sid = body.get("id") or body.get("activeId")  # a start the last kill interrupted
        view = h.route("local/quiz", {"id": sid})
        self.current = sid
        self.acked.setdefault(sid, {})
        return sid, view["body"]["items"]

    def work(self, h):
        while True:
            sid, items = self.session(h)
            answered = self.acked[sid]
            self.touched.add(sid)
            for index, item in enumerate(items):
                if index in answered:
                    continue
                picks = self.picks_for(item)
                reply = h.route("/api/vexa/quiz/answer", {"id": sid, "index": index, "picks": picks})
                if reply["status"] != 200:
                    raise RuntimeError(f"answer {index} of {sid}: {reply}")
                answered[index] = picks
            reply = h.route("/api/vexa/quiz/finish", {"id": sid})
            if reply["status"] != 200:
                raise RuntimeError(f"finish {sid}: {reply}")
            self.current = None

    def round(self, max_delay):
        h = Host(self.exe, self.data)
        try:
            self.check(h)
            # From here the round answers until a timer kills it at a random moment.
            timer = threading.Timer(self.rng.uniform(0, max_delay), h.kill)
            timer.start()
            try:
                self.work(h)
            except Killed:
                pass
            timer.join()
        finally:
            h.end()
        self.kills += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("VEXA_BUILD_DIR", "build"))
    ap.add_argument("--kills", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--max-delay", type=float, default=0.4)
    opts = ap.parse_args()
    exe = os.path.join(opts.build, "src", "headless", "vexa-headless")
    gen = os.path.join(opts.build, "tests", "tools", "vexa-bundle-gen")
    work = tempfile.mkdtemp(prefix="vexa-crash-soak.")
    try:
        data = os.path.join(work, "data")
        os.makedirs(data)
        bundle = os.path.join(work, "bundle.zip")
        subprocess.run([gen, "--out", bundle, "--code", "TEST", "--version", "1", "--questions", str(QUESTIONS)],
                       check=True, capture_output=True)
        h = Host(exe, data)
        imported = h.call("test:import_bundle", {"path": bundle, "code": "TEST", "version": 1})
        h.proc.stdin.close()
        h.proc.wait()
        if "error" in imported:
            raise RuntimeError(f"import: {imported['error']}")
        soak = Soak(exe, data, random.Random(opts.seed))
        started = time.monotonic()
        while soak.kills < opts.kills:
            soak.round(opts.max_delay)
            if soak.kills % 100 == 0:
                answers = sum(len(a) for a in soak.acked.values())
                print(f"{soak.kills} kills, {answers} acknowledged answers, {time.monotonic() - started:.0f} s",
                      flush=True)
        # The last kill is checked too.
        h = Host(exe, data)
        try:
            soak.check(h, everything=True)
        finally:
            h.end()
        answers = sum(len(a) for a in soak.acked.values())
        print(f"sessions={len(soak.acked)} answers={answers} seconds={time.monotonic() - started:.0f}")
        print(f"kills={soak.kills} corrupt={soak.corrupt} lost={soak.lost}")
        return 0 if soak.corrupt == 0 and soak.lost == 0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
