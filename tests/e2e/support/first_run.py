"""The first run of a test account against the fake backend, shared by the window tests that
start from it: the account signed in with a token the fake issued, an exam in the fake's
catalogue serving a bundle made by vexa-bundle-gen, and the first-run screen's download of that
exam with its progress bar, up to the application."""
import base64
import os
import subprocess

from window_driver import INVOKE, check, wait_for

# The fake holds the bundle's bytes behind this gate until the test has seen the download's bar.
BUNDLE_GATE = "bundle"


def signed_in_env(fake, user, app_id, work):
    """The settings that start a test build signed in as `user` against `fake`, with its data in
    `work` (the caller's environment underneath)."""
    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_ACCOUNT": user,
        "VEXA_TEST_ACCESS_TOKEN": fake.control("auth/session", {"user_id": user})["access_token"],
        "VEXA_TEST_APP_ID": app_id,
        "XDG_DATA_HOME": os.path.join(work, "data"),
        **fake.program_env(),
    })
    return env


def browser_env(fake, app_id, work):
    """The settings that start a test build signed out against `fake`, the URLs it opens in the
    system browser written to "<work>/opener.log"."""
    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_APP_ID": app_id,
        "VEXA_TEST_OPENER_LOG": os.path.join(work, "opener.log"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        **fake.program_env(),
    })
    return env


def sign_in_through_browser(wd, program, env, user_id, fake, keys=None):
    """From the sign-in gate: "Continue with Google", the user's part in the system browser, the
    deep link handed to the running program as a second launch would, up to the paired account.
    With `keys` (real_keys.RealKeys) the intro is skipped and the sign-in started with Tab and
    Enter alone, and each page must put the focus on its next step."""
    from sign_in_e2e import complete_in_browser  # the browser's side lives with the sign-in test
    opener_log = env["VEXA_TEST_OPENER_LOG"]
    if keys is None:
        wd.click_css(".intro-skip")
        wd.click("//button[contains(., 'Continue with Google')]")
    else:
        from real_keys import focused
        wait_for("the intro", lambda: wd.run("return !!document.querySelector('.intro-skip');"))
        keys.press("Tab")
        check(focused(wd) == 'button "SKIP"', f"Tab from the top reaches SKIP ({focused(wd)})")
        keys.press("Return")
        wait_for("the sign-in screen", lambda: "Continue with Google" in wd.run("return document.body.innerText;"))
        check(focused(wd).startswith('button "Continue with Apple'), f"the intro's end leaves the focus on the first way in ({focused(wd)})")
        keys.press("Tab", "Return")
        wait_for("the page of a sign-in under way", lambda: "Finish signing in" in wd.run("return document.body.innerText;"))
        check(focused(wd) == 'button "Cancel"', f"the sign-in under way has the focus on its one action ({focused(wd)})")
    url = wait_for("the opener", lambda: os.path.exists(opener_log) and open(opener_log).read().split())[-1]
    link = complete_in_browser(url, user_id, fake.base)
    second = subprocess.run([program, link], env=env, timeout=60, capture_output=True, text=True)
    check(second.returncode == 0, f"the deep link reaches the running program ({second.returncode})")
    wait_for("the paired account", lambda: wd.run_async(INVOKE, "account_status", {})
             .get("ok", {}).get("access", {}).get("state") == "paired")


def serve_exam(fake, bundle_gen, work, code, exam_id, version, *gen_args, name=None, **catalogue):
    """Puts exam `code` in the fake's catalogue with a generated bundle (vexa-bundle-gen's extra
    `gen_args`; `catalogue` adds fields of the catalogue entry, such as pvp_enabled), its download
    held at BUNDLE_GATE."""
    bundle = os.path.join(work, f"{code.lower()}-v{version}.zip")
    subprocess.run([bundle_gen, "--out", bundle, "--code", code, "--exam-id", exam_id, "--version", str(version),
                    *gen_args], check=True, capture_output=True)
    with open(bundle, "rb") as f:
        exam = {"code": code, "id": exam_id, "bundles": [{"version": version, "b64": base64.b64encode(f.read()).decode()}]}
    if name:
        exam["name"] = name
    exam.update(catalogue)
    fake.seed({"exams": [exam]})
    fake.control("scripts", {"path": f"/storage/v1/object/sign/vexa-content-bundles/{code}/v{version}.zip",
                             "wait": BUNDLE_GATE, "pass": True})


def download_first_exam(wd, fake, code, shot):
    """From the first-run screen: the exam's download shows its bar naming the exam, the held
    bundle is let through and the application opens. `shot(name)` takes a screenshot."""
    wait_for("the first-run screen", lambda: "Getting this computer" in wd.text())
    shot("screen")
    check(True, "the first-run screen shows")
    label = wait_for("the exam's progress bar", lambda: wd.run(
        "const b = document.querySelector('[role=progressbar]');"
        " const l = b && b.getAttribute('aria-label'); return l && l.includes(arguments[0]) ? l : null;", code),
        timeout=300)
    check(label == f"Downloading {code}…", f"the bar names the exam ({label})")
    shot("exam")
    fake.control(f"gates/{BUNDLE_GATE}/open", {})
    # Home sends a new user on to the setup wizard, which has no sidebar.
    name = wait_for("the application", lambda: wd.run(
        "const n = document.querySelector('.account-name'); if (n) return n.textContent;"
        " return document.body.innerText.includes('Set a daily reading.') ? 'the setup wizard' : null;"), timeout=300)
    check(bool(name), f"the application opens ({name})")
    shot("app")
    check(wd.route("local/first-run") == {"status": 200, "body": {"done": True}}, "the first run is done")
    return name
