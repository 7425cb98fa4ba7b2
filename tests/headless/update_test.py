#!/usr/bin/env python3
"""Black-box tests of the update commands through vexa-headless, against the fake backend's
update host (a key made at test time): the background check and `update_check` with no server,
an offer found at start ("update-available", `update_pending`), an install with its progress on
the channel, the switch of "current" and the restart into the new version (whose test program
reports its version) after the database has closed, the hand-over to the installed version at
every later start, and a second install while one runs.

usage: update_test.py --headless PATH --fake-server PATH --fake-state DIR [name filter]"""

import argparse
import base64
import io
import os
import shutil
import sys
import tarfile
import tempfile
import time
import traceback

import hosting

USER = "7c9e6679-7425-40de-944b-e07fc1f90ae7"


class Host(hosting.Host):
    def __init__(self, exe, data_dir, env):
        super().__init__([exe, "--data-dir", data_dir, "--test-account", USER], env)


def package(version):
    """The new version's program: it reports its version and arguments, then ends."""
    script = ("#!/bin/sh\nprintf '{\"event\":\"test:restarted\",\"payload\":{\"version\":\"%s\",\"args\":\"%%s\"}}\\n' \"$*\"\n"
              % version).encode()
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.USTAR_FORMAT) as tar:
        info = tarfile.TarInfo("bin/vexa-headless")
        info.size = len(script)
        info.mode = 0o755
        tar.addfile(info, io.BytesIO(script))
    return buf.getvalue()


class Ctx:
    def __init__(self, opts):
        self.opts = opts
        self.dir = tempfile.mkdtemp(prefix="vexa-update-test-")
        self.fake = hosting.Fake(opts.fake_server, opts.fake_state)
        self.hosts = []

    def host(self, endpoint=None):
        env = dict(os.environ, VEXA_TEST_CA_FILE=self.fake.info["ca_file"], VEXA_TEST_UPDATE_DELAY_MS="0",
                   VEXA_TEST_UPDATE_ENDPOINT=endpoint or self.fake.info["update_manifest_url"],
                   VEXA_TEST_UPDATE_PUBKEY=self.fake.info["update_public_key"])
        h = Host(self.opts.headless, os.path.join(self.dir, "data"), env)
        self.hosts.append(h)
        return h

    def offer(self, version, data):
        self.fake.control("POST", "update", {"version": version, "notes": "Fixes",
                                             "package_b64": base64.b64encode(data).decode()})

    def cleanup(self):
        for h in self.hosts:
            if h.proc.poll() is None:
                h.proc.kill()
        self.fake.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def expect(got, want, what=""):
    assert got == want, "%s: got %r, want %r" % (what, got, want)


def case_no_server_fails_the_check_quietly(ctx):
    host = ctx.host("https://127.0.0.1:1/desktop/latest.json")
    line = host.stderr_line("[vexa-update] check failed: ")  # the background check, at start
    expect(host.call("update_check"), {"available": False, "error": "check_failed"})
    expect(host.call("update_pending"), None)
    expect(host.call("update_install", {"progress": "__CHANNEL__:1"}), {"ok": False, "error": "offline"})
    expect(host.close(), 0, "exit status")
    assert not [e for e in list(host.events.queue) if e["event"] == "update-available"], "no event: " + line
    assert not os.path.exists(os.path.join(ctx.dir, "data", "current"))


def case_an_offer_installs_and_restarts_into_the_new_version(ctx):
    data = package("0.2.0")
    ctx.offer("0.2.0", data)
    host = ctx.host()
    summary = {"version": "0.2.0", "current": "0.1.7", "notes": "Fixes"}
    expect(host.event("update-available"), summary, "found at start")
    expect(host.call("update_pending"), summary)
    expect(host.call("update_check"), {"available": True, "update": summary})
    host.send("update_install", {"progress": "__CHANNEL__:7"})
    messages = host.messages("7")
    expect(messages[0], {"phase": "syncing"})
    expect(messages[-1], {"phase": "restarting"})
    downloads = messages[1:-1]
    assert downloads and all(m["phase"] == "downloading" and m["total"] == len(data) for m in downloads), downloads
    expect(downloads[-1]["downloaded"], len(data))
    restarted = host.event("test:restarted")
    expect(restarted["version"], "0.2.0", "the restarted program")
    assert "--data-dir" in restarted["args"] and USER in restarted["args"], restarted
    expect(os.readlink(os.path.join(ctx.dir, "data", "current")), "versions/0.2.0")
    expect(host.close(), 0, "the new program's exit status")


def case_an_installed_update_lasts(ctx):
    """The restart comes after the account's database has closed, and from then on every launch
    of the old program hands over to the installed version at start, before any update check (so
    the same release is not offered, or installed, again)."""
    ctx.offer("0.2.0", package("0.2.0"))
    host = ctx.host()
    host.event("update-available")
    host.send("update_install", {"progress": "__CHANNEL__:1"})
    expect(host.event("test:restarted")["version"], "0.2.0")
    expect(host.close(), 0)
    account = os.path.join(ctx.dir, "data", "accounts", USER)
    assert os.path.exists(os.path.join(account, "vexa.db")), os.listdir(account)
    assert not os.path.exists(os.path.join(account, "vexa.db-wal")), "the database was closed before the restart"
    manifests = len(ctx.fake.control("GET", "requests?path=/desktop/latest.json")["requests"])

    again = ctx.host()  # the old program, as the desktop launcher starts it
    restarted = again.event("test:restarted")
    expect(restarted["version"], "0.2.0", "the installed version runs")
    assert "--data-dir" in restarted["args"] and USER in restarted["args"], restarted
    expect(again.close(), 0)
    expect(len(ctx.fake.control("GET", "requests?path=/desktop/latest.json")["requests"]), manifests,
           "no check: nothing is offered again")


def case_a_second_install_is_refused_while_one_runs(ctx):
    data = package("0.2.0")
    ctx.offer("0.2.0", data)
    name = "/desktop/packages/vexa-0.2.0-linux-x86_64.tar.gz"
    ctx.fake.control("POST", "scripts", {"path": name, "wait": "hold", "pass": True})
    host = ctx.host()
    host.event("update-available")
    host.send("update_install", {"progress": "__CHANNEL__:1"})
    assert ctx.fake.control("POST", "wait", {"gate_waiting": {"gate": "hold", "count": 1}, "timeout_ms": 60000})["ok"]
    expect(host.call("update_install", {"progress": "__CHANNEL__:2"}), {"ok": False, "error": "busy"})
    ctx.fake.control("POST", "gates/hold/open", {})
    expect(host.event("test:restarted")["version"], "0.2.0")
    expect(len(ctx.fake.control("GET", "requests?path=" + name)["requests"]), 1, "one download")
    expect(host.close(), 0)


def case_a_tampered_package_changes_nothing(ctx):
    ctx.fake.control("POST", "update", {"version": "0.2.0", "package_b64": base64.b64encode(package("0.2.0")).decode(),
                                        "tamper": True})
    host = ctx.host()
    host.event("update-available")
    expect(host.call("update_install", {"progress": "__CHANNEL__:1"}), {"ok": False, "error": "install_failed"})
    assert host.stderr_line("[vexa-update] install failed: ").endswith("the package signature does not verify")
    data = os.path.join(ctx.dir, "data")
    assert not os.path.exists(os.path.join(data, "current"))
    assert not os.listdir(os.path.join(data, "versions")), os.listdir(os.path.join(data, "versions"))
    expect(host.call("update_install", {"progress": "__CHANNEL__:2"}), {"ok": False, "error": "install_failed"},
           "a failed install checks again")
    expect(host.close(), 0)


def case_a_sync_that_hangs_holds_the_install_up_no_longer_than_its_limit(ctx):
    import account_test
    ctx.fake.post("seed", {"users": account_test.USERS})
    data = package("0.2.0")
    ctx.offer("0.2.0", data)
    env = ctx.fake.env(VEXA_TEST_UPDATE_DELAY_MS="3600000", VEXA_TEST_INSTALL_SYNC_LIMIT_MS="300",
                       VEXA_TEST_UPDATE_ENDPOINT=ctx.fake.info["update_manifest_url"],
                       VEXA_TEST_UPDATE_PUBKEY=ctx.fake.info["update_public_key"])
    host = account_test.Host(ctx.opts.headless, ctx.dir, env)
    ctx.hosts.append(host)
    account_test.sign_in(host)
    # Once paired, a cycle of its own that ran to its end: no other cycle holds the sync lock now.
    while True:
        status = host.call("sync_now")
        if not status["running"] and status["last"] is not None:
            break
        if status["running"]:
            account_test.sync_settled(host)
        else:
            time.sleep(0.05)  # not paired yet: the sign-in's registration is still under way
    expect(host.call("update_check")["available"], True)
    ctx.fake.control("POST", "scripts", {"path": "/v1/premium-sync-pull", "wait": "hold", "pass": True})
    host.send("update_install", {"progress": "__CHANNEL__:3"})
    assert ctx.fake.control("POST", "wait", {"gate_waiting": {"gate": "hold", "count": 1}, "timeout_ms": 60000})["ok"]
    held = time.monotonic()
    expect(host.event("test:restarted")["version"], "0.2.0", "installed while the sync still hangs")
    # Well before the held request would time out (60 s) and end the cycle by itself.
    assert time.monotonic() - held < 30, "the install waited %.1f s for the sync" % (time.monotonic() - held)
    expect(ctx.fake.control("GET", "gates")["hold"]["passed"], 0, "the held pull never went through")
    ctx.fake.control("POST", "gates/hold/open", {})
    expect(host.close(), None)


CASES = [case_no_server_fails_the_check_quietly, case_an_offer_installs_and_restarts_into_the_new_version,
         case_an_installed_update_lasts, case_a_second_install_is_refused_while_one_runs, case_a_tampered_package_changes_nothing,
         case_a_sync_that_hangs_holds_the_install_up_no_longer_than_its_limit]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--fake-server", required=True)
    ap.add_argument("--fake-state", required=True)
    ap.add_argument("filter", nargs="?", default="")
    opts = ap.parse_args()
    failed = 0
    for fn in CASES:
        if opts.filter not in fn.__name__:
            continue
        ctx = Ctx(opts)
        try:
            fn(ctx)
            print("ok -", fn.__name__)
        except Exception:
            failed += 1
            print("FAIL -", fn.__name__)
            traceback.print_exc()
        finally:
            ctx.cleanup()
    print("%d passed, %d failed" % (sum(1 for f in CASES if opts.filter in f.__name__) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
