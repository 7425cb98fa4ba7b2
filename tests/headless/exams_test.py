#!/usr/bin/env python3
"""Black-box tests of exam content through vexa-headless, against the fake backend: the exam
list, downloads with their "exam-progress" events, reinstall, reconcile, the failures of the
ticket and the transfer, and the "vexa-asset" scheme's answers.

usage: exams_test.py --headless PATH --fake-server PATH --fake-state DIR --bundle-gen PATH [filter]"""

import argparse
import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from account_test import ANA, BEN, CLOSED, Ctx, expect, sign_in, sync_settled  # noqa: E402

CASES = []


def case(fn):
    CASES.append(fn)
    return fn


def bundle(opts, code, version, **extra):
    fd, path = tempfile.mkstemp(suffix=".zip")
    os.close(fd)
    args = [opts.bundle_gen, "--out", path, "--code", code, "--version", str(version), "--exam-id", "exam-" + code]
    for k, v in extra.items():
        args += ["--" + k.replace("_", "-"), str(v)]
    subprocess.run(args, check=True)
    with open(path, "rb") as f:
        data = f.read()
    os.unlink(path)
    return data


def seed_exam(fake, opts, code="EX1", versions=(3,), **extra):
    bundles = [{"version": v, "b64": base64.b64encode(bundle(opts, code, v, **extra)).decode()} for v in versions]
    fake.post("seed", {"exams": [{"code": code, "id": "exam-" + code, "name": "Exam " + code, "bundles": bundles}]})


def signed_in_host(ctx):
    fake = ctx.fake()
    d = ctx.dir()
    host = ctx.host(d, fake.env())
    sign_in(host)
    # The sync run the sign-in starts ends first: a run still under way when a case revokes the
    # install would register it again too, and publish its own status.
    sync_settled(host)
    host.dir = d
    return fake, host


def progress_events(host):
    """Every "exam-progress" payload queued so far, in order."""
    out = []
    while not host.events.empty():
        e = host.events.get()
        if e["event"] == "exam-progress":
            out.append((e["payload"]["phase"], e["payload"]["fraction"]))
    return out


def refused(host, cmd, args=None):
    cid = host.send(cmd, args)
    with host.cond:
        host.cond.wait_for(lambda: cid in host.answers, timeout=120)
        obj = host.answers.pop(cid)
    assert "error" in obj, "expected a refusal, got %r" % obj
    return obj["error"]


def bundle_dir(host, code):
    return os.path.join(host.dir, "data", "bundles", code)


def exam_row(listing, code):
    return [e for e in listing["exams"] if e["code"] == code][0]


# ------------------------------------------------------------------------------------------ cases

@case
def install_reports_progress_and_reinstall_reuses_the_files(ctx):
    fake, host = signed_in_host(ctx)
    seed_exam(fake, ctx.opts, images=3, handouts=2)
    listing = host.call("exams_list")
    expect(listing["online"], True)
    row = exam_row(listing, "EX1")
    expect([k for k in row], ["id", "code", "name", "short_name", "description", "version", "major", "minor",
                              "question_count", "pvp_enabled", "installed"], "exam keys in order")
    expect(row["installed"], None)

    fake.control("DELETE", "requests")
    summary = host.call("exam_download", {"code": "EX1"})
    expect(summary, {"code": "EX1", "version": 3, "questions": 12, "handouts": 2, "images": 3, "changed_keys": 0})
    # The refresh the download starts asks for the exam's narration index after the reply.
    expect(fake.post("wait", {"requests": {"path": "/v1/app-handout-audio-index"}, "timeout_ms": 30000}), {"ok": True},
           "narration index asked for after the download")
    events = progress_events(host)
    # 3 images + 0 handout documents (index form): extracting at 1/3, then 1.0.
    expect(events, [("downloading", 0.0), ("verifying", 0.0), ("verifying", 1.0), ("extracting", 0.33333334),
                    ("extracting", 1.0), ("installing", 0.4), ("installing", 0.55), ("installing", 0.75),
                    ("installing", 0.95), ("done", 1.0)], "progress of a first install")
    files = sorted(os.listdir(os.path.join(bundle_dir(host, "EX1"), "v3")))
    expect(files, [".complete", "img0.png", "img1.png", "img2.png"])
    with open(os.path.join(bundle_dir(host, "EX1"), "v3", "img0.png"), "rb") as f:
        assert f.read(7) == b"VEXAV1\0", "stored files are sealed"
    listing = host.call("exams_list")
    expect((exam_row(listing, "EX1")["installed"], listing["installed_only"]), (3, []), "listed once, as installed")
    fake.post("scripts", {"path": "/v1/list-available-exams", "status": 500, "text": "down"})
    expect(refused(host, "exams_list"), "http_500", "a catalogue error is not taken for offline")

    # The same version again: nothing extracted, the folder reused.
    mtime = os.stat(os.path.join(bundle_dir(host, "EX1"), "v3", "img0.png")).st_mtime_ns
    expect(host.call("exam_download", {"code": "EX1"})["changed_keys"], 0)
    expect([e for e in progress_events(host) if e[0] == "extracting"], [("extracting", 1.0)], "reused")
    expect(os.stat(os.path.join(bundle_dir(host, "EX1"), "v3", "img0.png")).st_mtime_ns, mtime)

    # A lost completion marker: the next list sets the exam back to not installed.
    os.unlink(os.path.join(bundle_dir(host, "EX1"), "v3", ".complete"))
    listing = host.call("exams_list")
    expect(exam_row(listing, "EX1")["installed"], None, "reconciled")
    expect(listing["installed_only"], [])


def duels_offered(host):
    """Whether the study hub offers duels for its exam (the device setting the catalogue wrote)."""
    reply = host.call("app_call", {"path": "local/study", "body": {}})
    return reply["body"]["overview"]["exam"]["pvpEnabled"]


@case
def a_download_records_the_catalogue_exams_that_offer_duels(ctx):
    # Signed in after start-up, so the start-up refresh never saw this account's catalogue: the
    # download is the first to read it, as on the first run.
    fake, host = signed_in_host(ctx)
    seed_exam(fake, ctx.opts)
    fake.post("seed", {"exams": [{"code": "EX1", "id": "exam-EX1", "name": "Exam EX1", "pvp_enabled": True,
                                  "bundles": [{"version": 3, "b64": base64.b64encode(bundle(ctx.opts, "EX1", 3)).decode()}]}]})
    host.call("exam_download", {"code": "EX1"})
    expect(duels_offered(host), True, "duels offered right after the download")
    fake.post("seed", {"exams": [{"code": "EX1", "id": "exam-EX1", "name": "Exam EX1", "pvp_enabled": False,
                                  "bundles": [{"version": 3, "b64": base64.b64encode(bundle(ctx.opts, "EX1", 3)).decode()}]}]})
    host.call("exam_download", {"code": "EX1"})
    expect(duels_offered(host), False, "a later catalogue without duels turns them off")
    fake.post("seed", {"exams": [{"code": "EX1", "id": "exam-EX1", "name": "Exam EX1", "pvp_enabled": True}]})
    host.call("exams_list")
    expect(duels_offered(host), True, "the exam list records them as well")


@case
def the_first_sync_records_the_catalogue_exams_that_offer_duels(ctx):
    fake, host = signed_in_host(ctx)
    fd, zipped = tempfile.mkstemp(suffix=".zip")
    os.close(fd)
    with open(zipped, "wb") as f:
        f.write(bundle(ctx.opts, "EX1", 1))
    host.call("test:import_bundle", {"path": zipped, "code": "EX1", "version": 1})
    os.unlink(zipped)
    expect(duels_offered(host), False, "nothing recorded before")
    fake.post("seed", {"exams": [{"code": "EX1", "id": "exam-EX1", "name": "Exam EX1", "pvp_enabled": True, "bundles": []}]})
    expect(host.call("first_sync")["result"], "ok")
    expect(duels_offered(host), True, "the first sync's catalogue offers duels")


@case
def asset_scheme_serves_installed_images_and_404s_the_rest(ctx):
    fake, host = signed_in_host(ctx)
    seed_exam(fake, ctx.opts, versions=(1,), images=2, handouts=2)
    host.call("exam_download", {"code": "EX1"})
    ok = host.call("test:asset", {"path": "EX1/img0.png"})
    expect(ok["status"], 200)
    expect(ok["headers"], [["Content-Type", "image/png"], ["Cache-Control", "no-store"],
                           ["Content-Security-Policy", "script-src 'none'"]])
    assert bytes.fromhex(ok["body_hex"]).startswith(b"\x89PNG"), "plain image bytes"
    expect(host.call("test:asset", {"path": "EX1/img0.png/extra"})["status"], 200, "parts after the second ignored")
    expect(host.call("test:asset", {"path": "//EX1/img0.png"})["status"], 200, "leading slashes")
    for path in ("EX1/../img0.png", "EX1/%69mg0.png", "EX1/doc.json", "EX1", "", "EX1/.complete", "EX2/img0.png",
                 "../EX1/img0.png", "EX1/img9.png"):
        got = host.call("test:asset", {"path": path})
        expect((got["status"], got["size"], got["headers"]), (404, 0, []), path)
    # Images downloaded with a handout's document are served too, but a bundle file of the same
    # name wins.
    fake.post("seed", {"handouts": [{"id": "h1", "exam_code": "EX1", "doc": {"blocks": []},
                                     "images": {"images/fig.png": {"b64": base64.b64encode(b"figure").decode()},
                                                "images/img0.png": {"b64": base64.b64encode(b"other").decode()}}}]})
    expect(host.call("app_call", {"path": "local/handout", "body": {"id": "h1"}})["status"], 200)
    fig = host.call("test:asset", {"path": "EX1/fig.png"})
    expect((fig["status"], bytes.fromhex(fig["body_hex"])), (200, b"figure"), "a handout's image")
    assert bytes.fromhex(host.call("test:asset", {"path": "EX1/img0.png"})["body_hex"]).startswith(b"\x89PNG"), \
        "the bundle's file wins"
    # Version 1 lost its completion marker: the exam counts as not installed, and its files are
    # no longer served.
    os.unlink(os.path.join(bundle_dir(host, "EX1"), "v1", ".complete"))
    expect(exam_row(host.call("exams_list"), "EX1")["installed"], None)
    expect(host.call("test:asset", {"path": "EX1/img0.png"})["status"], 404, "not installed")
    host.call("account_sign_out")
    expect(host.call("test:asset", {"path": "EX1/img0.png"})["status"], 404, "signed out")
    expect(refused(host, "exams_list"), "signed_out")


@case
def offline_download_fails_before_any_progress(ctx):
    fake = ctx.fake()
    d = ctx.dir()
    host = ctx.host(d, fake.env())
    sign_in(host)
    seed_exam(fake, ctx.opts)
    host.close()
    host = ctx.host(d, fake.env(VEXA_TEST_API_BASE=CLOSED, VEXA_TEST_AUTH_BASE=CLOSED))
    expect(refused(host, "exam_download", {"code": "EX1"}), "offline")
    expect(progress_events(host), [], "no progress event")
    listing = host.call("exams_list")
    expect((listing["online"], listing["exams"]), (False, []))


@case
def checksum_mismatch_keeps_the_old_version(ctx):
    fake, host = signed_in_host(ctx)
    seed_exam(fake, ctx.opts, versions=(3,))
    host.call("exam_download", {"code": "EX1"})
    seed_exam(fake, ctx.opts, versions=(3, 4))
    # A ticket whose checksum does not match the file it names.
    signed = fake.post("storage/sign", {"bucket": "vexa-content-bundles", "path": "EX1/v4.zip", "expires_in": 600,
                                        "purpose": "download"})["url"]
    fake.post("scripts", {"path": "/v1/request-bundle-download",
                          "json": {"url": signed, "version": 4, "checksum": "sha256:" + "0" * 64}})
    expect(refused(host, "exam_download", {"code": "EX1"}), "import_failed")
    expect(exam_row(host.call("exams_list"), "EX1")["installed"], 3, "version 3 stays installed")
    # Beside the versions lives the exam's downloaded-handouts folder, which the refresh after an
    # install may create.
    versions = sorted(n for n in os.listdir(bundle_dir(host, "EX1")) if n != "handouts")
    expect(versions, ["v3"], "nothing of version 4 stays")

    # The catalogue still offers 3, the ticket names version 4: version 4 is installed, and the
    # folder of version 3, which no other account uses, goes. With a fifth option the last correct
    # option of each select-all question moves: 4 of the 12 questions change their key.
    v4 = bundle(ctx.opts, "EX1", 4, options_per_question=5, handout_form="docs")
    fake.post("seed", {"exams": [{"code": "EX1", "id": "exam-EX1", "name": "Exam EX1", "content_version": 3,
                                  "bundles": [{"version": 4, "b64": base64.b64encode(v4).decode()}]}]})
    fake.post("scripts", {"path": "/v1/request-bundle-download",
                          "json": {"url": signed, "version": 4, "checksum": "sha256:" + hashlib.sha256(v4).hexdigest()}})
    summary = host.call("exam_download", {"code": "EX1"})
    expect((summary["version"], summary["changed_keys"]), (4, 4))
    expect(exam_row(host.call("exams_list"), "EX1")["installed"], 4)
    versions = sorted(n for n in os.listdir(bundle_dir(host, "EX1")) if n != "handouts")
    expect(versions, ["v4"], "the older version folder is removed")
    # The bundle's own handout documents lie beside its images but are never served as assets.
    assert os.path.exists(os.path.join(bundle_dir(host, "EX1"), "v4", "h1.json"))
    expect(host.call("test:asset", {"path": "EX1/h1.json"})["status"], 404, "a handout document")

    # Another account on this machine installs version 5: the folder of version 4, which the
    # first account still uses, stays beside it.
    host.call("account_sign_out")
    sign_in(host, user=BEN)
    sync_settled(host)
    seed_exam(fake, ctx.opts, versions=(5,))
    expect(host.call("exam_download", {"code": "EX1"})["version"], 5)
    versions = sorted(n for n in os.listdir(bundle_dir(host, "EX1")) if n != "handouts")
    expect(versions, ["v4", "v5"], "the version the other account uses is kept")


@case
def ticket_refusals_and_sizes(ctx):
    fake, host = signed_in_host(ctx)
    seed_exam(fake, ctx.opts)
    # A ticket without a checksum is refused before any transfer.
    signed = fake.post("storage/sign", {"bucket": "vexa-content-bundles", "path": "EX1/v3.zip", "expires_in": 600,
                                        "purpose": "download"})["url"]
    fake.control("DELETE", "requests")
    fake.post("scripts", {"path": "/v1/request-bundle-download", "json": {"url": signed, "version": 3}})
    expect(refused(host, "exam_download", {"code": "EX1"}), "malformed")
    expect([r for r in fake.requests() if r["listener"] == "storage"], [], "no transfer without a checksum")
    # An http URL: malformed, no transfer.
    fake.post("scripts", {"path": "/v1/request-bundle-download",
                          "json": {"url": "http://127.0.0.1:1/x.zip", "checksum": "sha256:" + "0" * 64}})
    expect(refused(host, "exam_download", {"code": "EX1"}), "malformed")
    # A file announcing more than 1 GiB is refused before its body.
    path = "/storage/v1/object/sign/vexa-content-bundles/EX1/v3.zip"
    fake.post("scripts", {"path": path, "content_length": 1073741825, "text": "x", "close": True})
    expect(refused(host, "exam_download", {"code": "EX1"}), "too_large")
    fake.post("scripts", {"path": path, "status": 403, "json": {"error": "InvalidJWT"}})
    expect(refused(host, "exam_download", {"code": "EX1"}), "http_403")


@case
def revoked_install_registers_again_and_asks_once_more(ctx):
    fake, host = signed_in_host(ctx)
    seed_exam(fake, ctx.opts)
    # Refused again after registering anew: the second refusal is final.
    fake.control("DELETE", "requests")
    fake.post("scripts", {"path": "/v1/request-bundle-download", "status": 403, "times": 2,
                          "json": {"error": "device_unknown"}})
    expect(refused(host, "exam_download", {"code": "EX1"}), "device_unknown")
    expect(len(fake.requests("/v1/request-bundle-download")), 2, "one more ticket request after a forgotten device")
    # A registration the backend refuses leaves the install unpaired: no second ticket request.
    fake.control("DELETE", "requests")
    fake.post("scripts", {"path": "/v1/request-bundle-download", "status": 403, "json": {"error": "install_invalid"}})
    fake.post("scripts", {"path": "/v1/premium-devices-register", "status": 403, "json": {"error": "refused"}})
    expect(refused(host, "exam_download", {"code": "EX1"}), "not_paired")
    expect(len(fake.requests("/v1/request-bundle-download")), 1, "no ticket request while unpaired")
    while not host.events.empty():
        host.events.get()

    fake.control("DELETE", "requests")
    fake.post("scripts", {"path": "/v1/request-bundle-download", "status": 403, "json": {"error": "install_revoked"}})
    summary = host.call("exam_download", {"code": "EX1"})
    expect(summary["version"], 3)
    expect(len(fake.requests("/v1/request-bundle-download")), 2, "exactly one more ticket request")
    events = []
    while not host.events.empty():
        events.append(host.events.get())
    statuses = [e["payload"]["access"]["state"] for e in events if e["event"] == "account-status"]
    expect(statuses, ["paired"], "the new registration is published")
    downloading = [e for e in events if e["event"] == "exam-progress" and e["payload"]["phase"] == "downloading"]
    expect(len(downloading), 1, "one downloading event")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--fake-server", required=True)
    ap.add_argument("--fake-state", required=True)
    ap.add_argument("--bundle-gen", required=True)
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
            for h in ctx.hosts:
                h.print_stderr()
        finally:
            ctx.cleanup()
    print("%d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
