#!/usr/bin/env python3
"""Makes the demo backend's content: one exam bundle (built by vexa-bundle-gen, then given
realistic wording and real pictures), its handout documents with figures, a narrated episode
(speech from espeak-ng, else tones from sox, encoded as Ogg Opus by opusenc), demo accounts and
an announcement, all described by seed.json for `server.py --demo-data DIR`.

usage: make_demo_data.py --bundle-gen PATH --out DIR

Everything is written under DIR; the folder is replaced only once complete (DIR.vtmp, then a
rename), so a half-made folder is never served.
"""

import argparse
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "fake_backend"))
from vexa_fake import png  # noqa: E402

# Bump when the content changes, so scripts/run makes the demo data again.
DEMO_DATA_VERSION = "3"

CODE = "NLE"
VERSION = 3
EXAM_ID = "5b0e3f3a-8c1d-4f2e-9a6b-7d4c2e1f0a93"
USERS = [
    {"id": "2f6d8a4e-1c3b-4e5f-9a7d-6b8c0e2f4a11", "email": "maria.santos@example.com", "name": "Maria Santos",
     "provider": "google", "credits": 1240},
    {"id": "8c4e2a6f-3d5b-4a7c-8e9f-1a2b3c4d5e22", "email": "jose.reyes@example.com", "name": "Jose Reyes",
     "provider": "apple", "credits": 300},
]

EXAM = {"name": "Nurse Licensure Examination (demo)", "short_name": "NLE",
        "description": "A small demo bank: infection control, vital signs, dosage calculation and drug safety."}
SUBJECTS = {"s0": "Fundamentals of Nursing", "s1": "Pharmacology"}
TOPICS = {"t0": "Infection control", "t1": "Vital signs", "t2": "Dosage calculation", "t3": "Drug safety"}
SUBTOPICS = {"st0": "Hand hygiene", "st1": "Isolation precautions", "st2": "Blood pressure",
             "st3": "Pulse and respiration", "st4": "Oral dosage", "st5": "IV flow rates",
             "st6": "Rights of medication administration", "st7": "Adverse drug reactions"}

# Question i: the generator's layout decides which options are correct (i % 3 == 0: option 0;
# 1: options 0 and 1 of a select-two; 2: option 0 and the last of a select-all), so the wording
# below puts the right answers there.
QUESTIONS = [
    ("When is an alcohol-based hand rub NOT an adequate substitute for washing with soap and water?",
     ["When hands are visibly soiled or after caring for a client with C. difficile",
      "Before touching a client", "After touching the client's surroundings", "Before a clean procedure"],
     "Alcohol rubs do not remove visible soil and do not kill C. difficile spores; wash with soap and water."),
    ("A client is admitted with suspected pulmonary tuberculosis. Which TWO precautions should the nurse take?",
     ["Place the client in a negative-pressure airborne infection isolation room",
      "Wear a fit-tested N95 respirator when entering the room",
      "Wear a surgical mask only within one metre of the client", "Keep the door open to improve ventilation"],
     "Tuberculosis spreads by airborne droplet nuclei: negative pressure, a closed door and an N95 respirator."),
    ("Which of these can produce a falsely HIGH blood pressure reading? Select all that apply.",
     ["Using a cuff that is too narrow for the arm", "Positioning the arm above heart level",
      "Measuring over a sleeve rolled up loosely", "Taking the reading right after the client smoked"],
     "A narrow cuff and recent nicotine raise the reading; an arm above heart level lowers it."),
    ("Which site should the nurse use to check the pulse of an adult in cardiac arrest?",
     ["Carotid artery", "Radial artery", "Dorsalis pedis artery", "Temporal artery"],
     "Central pulses such as the carotid persist when peripheral pulses are lost."),
    ("Ordered: amoxicillin 500 mg orally. Available: 250 mg per 5 mL suspension. Which TWO statements are correct?",
     ["The nurse should give 10 mL", "The dose equals two 5-mL measures of the suspension",
      "The nurse should give 2 mL", "The nurse should give 20 mL"],
     "Desired over have times volume: 500 / 250 x 5 mL = 10 mL."),
    ("One litre of D5W is to run over 8 hours with a drop factor of 15 gtt/mL. Select all that apply.",
     ["The flow rate is 125 mL per hour", "The drip rate is 125 gtt per minute",
      "The infusion will finish in 6 hours", "The drip rate is about 31 gtt per minute"],
     "1000 mL / 8 h = 125 mL/h; 125 x 15 / 60 = 31.25, so about 31 gtt/min."),
    ("Before giving a medication, which action best confirms the right client?",
     ["Check two identifiers, such as name and date of birth, against the medication record",
      "Ask the client, \"Are you Mr. Santos?\"", "Check the room number on the door", "Rely on the bedside chart"],
     "Two client-specific identifiers, compared with the record; never the room number."),
    ("Minutes into an IV antibiotic a client develops hives, wheezing and hypotension. Which TWO actions come first?",
     ["Stop the infusion", "Maintain the airway and call the rapid response team",
      "Slow the infusion and observe", "Document the reaction and recheck in 30 minutes"],
     "Suspected anaphylaxis: stop the drug at once and support the airway while help comes."),
    ("Which are among the WHO's five moments for hand hygiene? Select all that apply.",
     ["Before touching a client", "After leaving the nurses' station", "Before entering the canteen",
      "After a body fluid exposure risk"],
     "The five moments: before touching a client, before a clean or aseptic procedure, after body fluid exposure "
     "risk, after touching a client and after touching the client's surroundings."),
    ("Leaving an isolation room, which protective equipment does the nurse remove first?",
     ["Gloves", "Gown", "Goggles", "Mask or respirator"],
     "Gloves are the most contaminated item and come off first; the mask or respirator comes off last."),
    ("Which TWO readings are in the normal range for a resting adult?",
     ["Systolic pressure below 120 mm Hg", "Diastolic pressure below 80 mm Hg",
      "Systolic pressure of 135 mm Hg", "Diastolic pressure of 92 mm Hg"],
     "Normal adult blood pressure is below 120 systolic and below 80 diastolic."),
    ("Which findings in an adult at rest should the nurse report? Select all that apply.",
     ["Respiratory rate of 28 breaths per minute", "Pulse of 72 beats per minute",
      "Respiratory rate of 16 breaths per minute", "Pulse of 130 beats per minute"],
     "Normal adult ranges: respirations 12 to 20 per minute, pulse 60 to 100 per minute."),
]

PICTURES = {  # bundle pictures (stems) and handout figures: soft stand-in figures
    "pics/img0.png": [(210, 228, 240), (238, 226, 205), (214, 234, 216)],
    "pics/img1.png": [(240, 218, 214), (226, 222, 240), (236, 236, 214)],
    "pics/img2.png": [(220, 232, 230), (240, 230, 210), (225, 215, 235)],
}
STEM_PICTURES = {"q2": "pics/img0.png", "q3": "pics/img1.png"}

ANNOUNCEMENTS = [{
    "id": "demo-welcome", "title": "Welcome to the VEXA demo",
    "body": "This window talks to a **local demo backend**: sign in with one of the demo accounts, "
            "download the *Nurse Licensure Examination (demo)* and try a quiz or the narrated handout.",
    "severity": "info", "target_platform": "desktop", "repeat_every_launch": False,
    "ctas": [{"label": "Go to Study", "url": "/study"}], "updated_at": "2025-06-01T00:00:00Z",
}]


def spans(text):
    return [{"k": "text", "v": text}]


def block(block_type, **fields):
    b = {"type": block_type, **fields}
    b["h"] = hashlib.sha256(json.dumps(b, sort_keys=True).encode()).hexdigest()[:12]
    return b


def handout_docs():
    """Three handouts, in the order of the bundle's handout index: (title, blocks, narrated texts per
    block id)."""
    h0 = [
        block("header", id="b1", subtitle=spans("The essentials of infection control on one page"),
              chips=[spans("Quick reference"), spans("Fundamentals")]),
        block("heading", id="b2", level=2, text=spans("Hand hygiene")),
        block("list", id="b3", style="bullet", items=[
            spans("Use an alcohol-based rub for routine care when hands are not visibly soiled."),
            spans("Wash with soap and water when hands are soiled and after C. difficile care."),
            spans("Rub for 20 to 30 seconds, covering every surface.")]),
        block("callout", id="b4", kind="highyield", label="High yield",
              paras=[spans("Gloves never replace hand hygiene: clean hands before and after gloving.")]),
        block("figure", id="b5", src="images/hand-hygiene.png", alt="The five moments for hand hygiene",
              width=480, height=270, caption=spans("The five moments for hand hygiene")),
    ]
    h1 = [
        block("heading", id="b1", level=2, text=spans("Isolation precautions")),
        block("para", id="b2", lead=True, text=spans(
            "Standard precautions apply to every client. Transmission-based precautions are added by route.")),
        block("table", id="b3", variant="plain", caption=spans("Precautions by route"),
              head=[spans("Route"), spans("Room"), spans("Mask")],
              rows=[[spans("Airborne"), spans("Negative pressure"), spans("N95 respirator")],
                    [spans("Droplet"), spans("Private room"), spans("Surgical mask")],
                    [spans("Contact"), spans("Private or cohort"), spans("Not routinely")]],
              align=["left", "left", "left"]),
        block("traps", id="b4", items=[{"tag": "trap", "text": spans("Droplet precautions do not need a negative-pressure room.")},
                                      {"tag": "mnem", "text": spans("Airborne: My Chicken Has TB (measles, chickenpox, herpes zoster, TB).")}]),
    ]
    h2_texts = {
        "b1": "Measuring blood pressure.",
        "b2": "Blood pressure is the force of blood against the artery walls. It is written as systolic over diastolic pressure.",
        "b3": "Choose a cuff whose bladder circles at least eighty percent of the upper arm.",
        "b4": "Support the arm at heart level, with the client seated and rested for five minutes.",
        "b5": "A cuff that is too narrow gives a falsely high reading.",
    }
    h2 = [
        block("heading", id="b1", level=2, text=spans("Measuring blood pressure")),
        block("para", id="b2", text=spans(h2_texts["b2"])),
        block("list", id="b3", style="ordered", items=[spans(h2_texts["b3"]), spans(h2_texts["b4"])]),
        block("heading", id="b7", level=2, text=spans("Avoiding false readings")),
        block("callout", id="b5", kind="warning", label="Watch out", paras=[spans(h2_texts["b5"])]),
        block("figure", id="b6", src="images/bp-cuff.png", alt="Cuff placement on the upper arm",
              width=480, height=270, caption=spans("Cuff placement: two fingers above the elbow crease")),
    ]
    narration = [("b1", h2_texts["b1"]), ("b2", h2_texts["b2"]), ("b3", h2_texts["b3"] + " " + h2_texts["b4"]),
                 ("b5", h2_texts["b5"])]
    return [("Infection control at a glance", h0, None),
            ("Isolation precautions", h1, None),
            ("Measuring blood pressure", h2, narration)]


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def seconds(path):
    out = subprocess.run(["soxi", "-D", path], check=True, capture_output=True, text=True).stdout
    return float(out.strip())


def narrate(parts, out_path, work):
    """One Ogg Opus episode of the parts (block id, text) with a cue at the start of each."""
    pieces, cues, t = [], [], 0.0
    speech = shutil.which("espeak-ng") is not None
    silence = os.path.join(work, "silence.wav")
    run("sox", "-n", "-r", "22050", "-c", "1", "-b", "16", silence, "trim", "0", "0.45")
    for k, (block_id, text) in enumerate(parts):
        wav = os.path.join(work, "part%d.wav" % k)
        if speech:
            run("espeak-ng", "-v", "en-us", "-s", "155", "-w", wav, text)
            raw = wav + ".raw.wav"
            os.replace(wav, raw)
            run("sox", raw, "-r", "22050", "-c", "1", "-b", "16", wav)
        else:  # no speech synthesiser: a soft tone per block, as long as reading it would take
            run("sox", "-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "%.2f" % (0.35 * len(text.split())),
                "sine", str(330 + 55 * k), "vol", "0.3")
        cues.append({"t": round(t, 3), "block": block_id})
        t += seconds(wav) + 0.45
        pieces += [wav, silence]
    joined = os.path.join(work, "episode.wav")
    run("sox", *pieces, joined)
    run("opusenc", "--quiet", "--serial", "1", "--bitrate", "32", "--downmix-mono", joined, out_path)
    return int(round(seconds(joined) * 1000)), {"cues": cues}


def make_bundle(bundle_gen, work):
    raw = os.path.join(work, "generated.zip")
    run(bundle_gen, "--out", raw, "--code", CODE, "--version", str(VERSION), "--exam-id", EXAM_ID,
        "--subjects", "2", "--topics-per-subject", "2", "--subtopics-per-topic", "2",
        "--questions", str(len(QUESTIONS)), "--options-per-question", "4", "--images", str(len(PICTURES)),
        "--handouts", "3", "--handout-form", "index", "--handout-ids", "uuid")
    with zipfile.ZipFile(raw) as z:
        members = [(info.filename, z.read(info.filename)) for info in z.infolist()]
    data = json.loads(dict(members)["data.json"])
    data["exam"].update(EXAM)
    for s in data["subjects"]:
        s["name"] = SUBJECTS[s["id"]]
        s["llm_context"] = "Philippine nurse licensure: " + SUBJECTS[s["id"]]
    for t in data["topics"]:
        t["name"] = TOPICS[t["id"]]
    for st in data["subtopics"]:
        st["name"] = SUBTOPICS[st["id"]]
        st.pop("description", None)
    for i, q in enumerate(data["questions"]):
        stem, options, why = QUESTIONS[i]
        q["stem"], q["explanation"] = stem, why
        for key in ("stem_image_paths", "stem_image_path"):
            q.pop(key, None)
        if q["id"] in STEM_PICTURES:
            q["stem_image_paths"] = [STEM_PICTURES[q["id"]]]
    for o in data["question_options"]:
        i, j = (int(x) for x in o["id"][1:].split("-o"))
        o["text"] = QUESTIONS[i][1][j]
        o.pop("image_path", None)
    return data, members


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle-gen", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    stage = out + ".vtmp"
    shutil.rmtree(stage, ignore_errors=True)
    for sub in ("bundles", "images", "audio"):
        os.makedirs(os.path.join(stage, sub))

    with tempfile.TemporaryDirectory() as work:
        data, members = make_bundle(args.bundle_gen, work)
        docs = handout_docs()
        handout_seed = []
        # The handouts' ids are the bundle's (UUIDs, so their marks can be stored and synced).
        for h, (title, blocks, narration) in zip(data["handout_index"], docs):
            hid = h["id"]
            doc = {"blocks": blocks}
            doc_hash = hashlib.sha256(json.dumps(doc, sort_keys=True).encode()).hexdigest()[:16]
            h["title"], h["hash"] = title, doc_hash
            images = {}
            for b in blocks:
                if b["type"] == "figure":
                    name = b["src"].split("/")[-1]
                    picture = png.banded(480, 270, list(PICTURES.values())[len(images) % len(PICTURES)], len(name))
                    with open(os.path.join(stage, "images", name), "wb") as f:
                        f.write(picture)
                    images[b["src"]] = {"file": "images/" + name}
            handout_seed.append({"id": hid, "exam_code": CODE, "hash": doc_hash, "contentVersion": VERSION,
                                 "doc": doc, "images": images})
            if narration:
                duration, cues = narrate(narration, os.path.join(stage, "audio", hid + ".opus"), work)
                narration_seed = {"handout_id": hid, "exam_code": CODE, "file": "audio/%s.opus" % hid,
                                  "durationMs": duration, "cues": cues, "sourceDocHash": doc_hash}

        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("data.json", json.dumps(data, ensure_ascii=False))
            for name, content in members:
                if name == "data.json":
                    continue
                rel = name[len("images/"):]
                if rel in PICTURES:
                    content = png.banded(640, 360, PICTURES[rel], len(rel))
                z.writestr(name, content)
        bundle_file = "bundles/%s-v%d.zip" % (CODE, VERSION)
        with open(os.path.join(stage, bundle_file), "wb") as f:
            f.write(buf.getvalue())

    seed = {
        "users": USERS,
        "exams": [{"code": CODE, "pvp_enabled": True, "bundles": [{"file": bundle_file}]}],
        "handouts": handout_seed,
        "narration": [narration_seed],
        "announcements": ANNOUNCEMENTS,
    }
    with open(os.path.join(stage, "seed.json"), "w") as f:
        json.dump(seed, f, indent=1, ensure_ascii=False)
    with open(os.path.join(stage, "VERSION"), "w") as f:
        f.write(DEMO_DATA_VERSION + "\n")
    shutil.rmtree(out, ignore_errors=True)
    os.replace(stage, out)
    print("demo data in %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
