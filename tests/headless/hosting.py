"""What the black-box suites of vexa-headless share: the fake backend process with its control
plane, and one host process spoken to in JSON lines.

A host's stdout and stderr are read on their own threads, so a chatty host never blocks on a full
pipe: answers are matched by id, events and channel messages are queued in arrival order, and
stderr lines are both queued (to wait for one) and kept (to print when a case fails)."""

import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import urllib.error
import urllib.parse
import urllib.request

WAIT = 120  # seconds: a state that has not come by then is a failure, not a slow machine


class Fake:
    """One fake backend process (ephemeral ports) and its control plane under /__test/."""

    def __init__(self, server, state, users=None):
        self.proc = subprocess.Popen([sys.executable, server, "--state-dir", state, "--port", "0",
                                      "--storage-port", "0"], stdout=subprocess.PIPE, text=True)
        self.info = json.loads(self.proc.stdout.readline())
        self.base = self.info["api_base"]
        if users:
            self.post("seed", {"users": users})

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + "/__test/" + path, data=data, method=method,
                                     headers={"content-type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=90) as r:
                text = r.read()
        except urllib.error.HTTPError as e:
            text = e.read()
        return json.loads(text) if text else None

    def post(self, path, body):
        return self.control("POST", path, body)

    def requests(self, path=None):
        q = "requests" + ("?path=" + urllib.parse.quote(path) if path else "")
        return self.control("GET", q)["requests"]

    def env(self, **over):
        """The environment that points a host at this fake."""
        e = dict(os.environ, VEXA_TEST_API_BASE=self.base, VEXA_TEST_AUTH_BASE=self.info["auth_base"],
                 VEXA_TEST_SITE_BASE=self.info["site_base"], VEXA_TEST_PUBLISHABLE_KEY=self.info["publishable_key"],
                 VEXA_TEST_CA_FILE=self.info["ca_file"])
        e.update(over)
        return e

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            # A fake that does not wind down (a reply still stalled) must not hold the suite.
            print("  fake backend did not stop on request; killed")
            self.proc.kill()
            self.proc.wait()


class Host:
    """One vexa-headless process started with `argv`."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env)
        self.next_id = 1
        self.answers = {}
        self.events = queue.Queue()
        self.channels = queue.Queue()
        self.errors = queue.Queue()
        self.stderr_lines = []
        self.cond = threading.Condition()
        self.readers = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._read_errors, daemon=True)]
        for t in self.readers:
            t.start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                obj = json.loads(line)
            except ValueError as e:
                # Kept for the failure report; the reader goes on with the next line.
                self.stderr_lines.append("(unreadable stdout line: %s) %r" % (e, line[:500]))
                continue
            if not isinstance(obj, dict):
                self.stderr_lines.append("(stdout line is not an object) %r" % line[:500])
                continue
            if "id" in obj:
                with self.cond:
                    self.answers[obj["id"]] = obj
                    self.cond.notify_all()
            elif "event" in obj:
                self.events.put(obj)
            elif "channel" in obj:
                self.channels.put(obj)

    def _read_errors(self):
        for line in self.proc.stderr:
            line = line.rstrip("\n")
            self.stderr_lines.append(line)
            self.errors.put(line)

    def send(self, cmd, args=None):
        cid = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": cid, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        return cid

    def answer(self, cid):
        with self.cond:
            if not self.cond.wait_for(lambda: cid in self.answers, timeout=WAIT):
                raise AssertionError("no answer to call %d" % cid)
            obj = self.answers.pop(cid)
        if "error" in obj:
            raise AssertionError("refused: " + obj["error"])
        return obj["reply"]

    def call(self, cmd, args=None):
        return self.answer(self.send(cmd, args))

    def event(self, name):
        """The payload of the next event of that name (others are dropped)."""
        dropped = []
        while True:
            try:
                e = self.events.get(timeout=WAIT)
            except queue.Empty:
                alive = "running" if self.proc.poll() is None else "exited %s" % self.proc.returncode
                raise AssertionError("no %s event (host %s; other events: %s)%s" %
                                     (name, alive, dropped or "none", self.stacks()))
            if e["event"] == name:
                return e["payload"]
            dropped.append(e["event"])

    def stacks(self):
        """The threads' stacks of a host that is still running (for a failure report)."""
        if self.proc.poll() is not None or not shutil.which("gdb"):
            return ""
        try:
            out = subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt 30"],
                                 capture_output=True, text=True, timeout=120).stdout
        except (OSError, subprocess.TimeoutExpired):
            return ""
        return "\n  host threads:\n" + out

    def messages(self, channel):
        """The channel's messages up to (not including) its end or a "restarting" phase."""
        out = []
        while True:
            m = self.channels.get(timeout=WAIT)
            if m["channel"] != channel:
                continue
            data = m["data"]
            if data.get("end"):
                return out
            out.append(data["message"])
            if data["message"].get("phase") == "restarting":
                return out

    def stderr_line(self, prefix):
        """The next stderr line that starts with `prefix`."""
        while True:
            line = self.errors.get(timeout=WAIT)
            if line.startswith(prefix):
                return line

    def close(self):
        """Ends the host by closing its input; its exit status."""
        self.proc.stdin.close()
        rc = self.proc.wait(timeout=60)
        for t in self.readers:
            t.join(timeout=60)
        return rc

    def print_stderr(self):
        """For a failed case: kills a host still running and prints the end of its stderr."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for t in self.readers:
            t.join(timeout=10)
        text = "\n".join(self.stderr_lines)
        if text:
            print("  host stderr:", text[-2000:])
