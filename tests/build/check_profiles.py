#!/usr/bin/env python3
"""The build's profile, checked from outside: configuring a release build tree with test hooks
fails before anything is built (and leaves no build files), the release profile's endpoint rules
refuse what they must and accept what they may, and scripts/build passes test hooks only for the
demo and test profiles (a stand-in cmake records what it is given).

usage: check_profiles.py --source DIR --cmake PATH --generator NAME"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

FAILED = []
PASSED = []


def check(ok, what):
    print(("ok - " if ok else "FAIL - ") + what)
    (PASSED if ok else FAILED).append(what)


def configure_refuses_release_with_hooks(opts, work):
    for args, what in ((["-DVEXA_ENDPOINT_PROFILE=release", "-DVEXA_TEST_HOOKS=ON"], "release with test hooks"),
                       (["-DVEXA_TEST_HOOKS=ON"], "test hooks without a profile (release is the default)")):
        tree = tempfile.mkdtemp(dir=work)
        r = subprocess.run([opts.cmake, "-S", opts.source, "-B", tree, "-G", opts.generator, "-DVEXA_WITH_UI=OFF"] + args,
                           capture_output=True, text=True)
        said = " ".join(r.stderr.split())
        check(r.returncode != 0 and "a release build has no test hooks" in said,
              f"configure refuses {what} (exit {r.returncode}: {r.stderr.strip()[-300:]})")
        check(not os.path.exists(os.path.join(tree, "build.ninja")) and
              not os.path.exists(os.path.join(tree, "Makefile")), f"{what}: no build files")


def profile_rules(opts, work):
    """The rules alone (cmake -P), a table of cases."""
    https = {"VEXA_API_BASE": "https://api.example.com", "VEXA_AUTH_BASE": "https://auth.example.com",
             "VEXA_SITE_BASE": "https://www.example.com", "VEXA_STORAGE_ORIGIN": "https://storage.example.com",
             "VEXA_UPDATE_ENDPOINT": "https://download.example.com/desktop/latest.json"}
    cases = [
        ("release, every endpoint https", "release", {}, True),
        ("release, no hooks asked", "release", {"VEXA_TEST_HOOKS": "OFF"}, True),
        ("release with test hooks", "release", {"VEXA_TEST_HOOKS": "ON"}, False),
        ("release, update manifest over http", "release", {"VEXA_UPDATE_ENDPOINT": "http://download.example.com/l.json"}, False),
        ("release, storage origin over http", "release", {"VEXA_STORAGE_ORIGIN": "http://storage.example.com"}, False),
        ("release, update manifest from this computer", "release", {"VEXA_UPDATE_ENDPOINT": "http://127.0.0.1:8080/l.json"}, True),
        ("release, storage origin on localhost", "release", {"VEXA_STORAGE_ORIGIN": "http://localhost:9000"}, True),
        ("release, storage origin on a host named localhost.example.com",
         "release", {"VEXA_STORAGE_ORIGIN": "http://localhost.example.com"}, False),
        ("release, API over http", "release", {"VEXA_API_BASE": "http://api.example.com"}, False),
        ("release, API on this computer", "release", {"VEXA_API_BASE": "https://127.0.0.1:8443"}, False),
        ("demo with test hooks and local endpoints", "demo",
         {"VEXA_TEST_HOOKS": "ON", "VEXA_API_BASE": "http://127.0.0.1:1", "VEXA_UPDATE_ENDPOINT": "http://127.0.0.1:1/l"}, True),
        ("test with test hooks", "test", {"VEXA_TEST_HOOKS": "ON", "VEXA_STORAGE_ORIGIN": "http://127.0.0.1:1"}, True),
        ("an unknown profile", "staging", {}, False),
    ]
    script = os.path.join(opts.source, "cmake", "VexaProfile.cmake")
    for what, profile, over, accepted in cases:
        values = dict(https, VEXA_ENDPOINT_PROFILE=profile, **over)
        r = subprocess.run([opts.cmake] + [f"-D{k}={v}" for k, v in values.items()] + ["-P", script],
                           capture_output=True, text=True, cwd=work)
        check((r.returncode == 0) == accepted,
              f"{what}: {'accepted' if accepted else 'refused'} ({r.stderr.strip()[-200:]})")


def scripts_build_passes_hooks_by_profile(opts, work):
    stub_dir = tempfile.mkdtemp(dir=work)
    log = os.path.join(stub_dir, "cmake.log")
    with open(os.path.join(stub_dir, "cmake"), "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\n" "$@" >> "$VEXA_STUB_LOG"\necho --- >> "$VEXA_STUB_LOG"\n')
    os.chmod(os.path.join(stub_dir, "cmake"), 0o755)
    build_script = os.path.join(opts.source, "scripts", "build")
    for profile, how, want_hooks in (("release", {"VEXA_ENDPOINT_PROFILE": "release"}, "OFF"),
                                     ("release", {"VEXA_CMAKE_ARGS": "-DVEXA_ENDPOINT_PROFILE=release -DVEXA_API_BASE=https://a"}, "OFF"),
                                     ("demo", {}, "ON"),
                                     ("test", {"VEXA_ENDPOINT_PROFILE": "test"}, "ON")):
        if os.path.exists(log):
            os.remove(log)
        tree = tempfile.mkdtemp(dir=work)
        env = dict(os.environ, PATH=stub_dir + os.pathsep + os.environ["PATH"], VEXA_STUB_LOG=log, VEXA_BUILD_DIR=tree,
                   OMP_NUM_THREADS="1")
        env.pop("VEXA_ENDPOINT_PROFILE", None)
        env.pop("VEXA_CMAKE_ARGS", None)
        env.update(how)
        r = subprocess.run(["bash", build_script], capture_output=True, text=True, env=env)
        configure = open(log).read().split("---\n")[0].split("\n") if os.path.exists(log) else []
        hooks = [a for a in configure if a.startswith("-DVEXA_TEST_HOOKS=")]
        check(r.returncode == 0 and hooks == [f"-DVEXA_TEST_HOOKS={want_hooks}"] and
              f"-DVEXA_ENDPOINT_PROFILE={profile}" in configure,
              f"scripts/build {how or '(defaults)'}: profile {profile}, test hooks {want_hooks} ({hooks}, {r.stderr.strip()[-200:]})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--generator", required=True)
    opts = ap.parse_args()
    work = tempfile.mkdtemp(prefix="vexa-profiles-")
    try:
        configure_refuses_release_with_hooks(opts, work)
        profile_rules(opts, work)
        scripts_build_passes_hooks_by_profile(opts, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(PASSED)} passed, {len(FAILED)} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
