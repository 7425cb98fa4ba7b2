"""Synced rows and blobs: the backend's side of the sync engine.

Per user the fake keeps an epoch (1 at first), a sequence counter and the newest version of each
row (kind, id) as it was pushed or seeded, with the sequence number that version got and the
device that wrote it. Pull pages walk the versions in sequence order after a cursor; a version
replaced later is skipped (only the newest version of a row is ever handed out).

- POST /v1/premium-sync-pull  {"cursor", "epoch" (null or int), "limit", "kinds"?}
  -> {"epoch", "rows": [{"kind", "id", "data", "seq"}], "cursor", "has_more", "server_time"}.
  A request whose epoch is not the user's gets no rows and cursor 0 (the client must reset).
- POST /v1/premium-sync-fetch {"epoch", "keys": [{"kind", "id"}]} -> {"epoch", "rows", "missing"}.
- POST /v1/premium-sync-push  {"epoch", "cursor", "rows": [{"kind", "id", "data", "base"?}]}
  -> {"rejected": [{"index", "reason"}], "merged": [...], "merged_truncated": false, "cursor"?}.
  An epoch other than the user's: 409 {"error": "full_resync_required", "epoch"}. A row whose
  canonical size passes 262,144 bytes is rejected "too_large"; one naming a blob the fake does
  not hold "blob_missing"; one whose stored version came from another device after the sent
  cursor is not taken: that version comes back under "merged". "cursor" (the new sequence) is
  in the reply only when no other device's version lies between the sent cursor and it, so a
  client that adopts it never skips another device's rows.
- POST /v1/premium-blobs-has {"sha256s"} -> {"present"}; POST /v1/premium-blobs-upload
  {"sha256", "size_bytes", "content_type"} -> {"status": "exists"} or {"url", "headers"} (a
  signed HTTPS upload in bucket "vexa-premium-blobs"); POST /v1/premium-blobs-confirm {"sha256"}
  -> {"ok": true} once the uploaded bytes hash to the sha (404 blob_not_found, 422
  blob_hash_mismatch); POST /v1/premium-blobs-download {"sha256"} -> {"url"} (404 not_found).

Control plane (README): /__test/sync/rows seeds rows as another device, /__test/sync/epoch bumps
the epoch, /__test/sync/blobs stores blobs, GET /__test/sync/state?user_id= shows it all.
"""

import base64
import bisect
import hashlib
import json
import random
import time

from .common import Backend, field
from .core import HttpError, Reply, dump_json
from .storage import signed_url

BLOB_BUCKET = "vexa-premium-blobs"
MAX_ROW_BYTES = 262_144
MAX_LIMIT = 1000
SEED_DEVICE = "seed-device"


def server_time():
    t = time.time()
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".%06dZ" % int((t % 1) * 1_000_000)


def blob_shas(data):
    """The shas of the row's top-level BlobRefs and of its "_files" BlobRefs (a userSettings
    row's avatar reference is not one of them)."""
    shas = []

    def ref(v):
        if isinstance(v, dict) and len(v) == 1 and isinstance(v.get("$blob"), str):
            shas.append(v["$blob"])

    for key, value in data.items():
        if key == "_files" and isinstance(value, dict):
            for f in value.values():
                ref(f)
        elif key == "row" and isinstance(value, dict):
            for name, v in value.items():
                if name != "avatarSha":  # a picture the phone uploads; the reference alone travels
                    ref(v)
        else:
            ref(value)
    return shas


class UserRows:
    """One user's data set: epoch, sequence, rows and the sequence order of their versions."""

    def __init__(self):
        self.epoch = 1
        self.seq = 0
        # (kind, id) -> {"kind", "id", "data", "seq", "device", "text"}: a pushed version keeps its
        # data as JSON text ("text": the request's own text of it, or its compact text) and is
        # parsed only when asked for (version_data); a bulk push holding its parsed rows alive
        # costs more than parsing them again. A text that is part of an ASCII request body (which
        # the request log keeps anyway) is kept as (body, start, end) and cut out only when read
        # (_kept_text): copying every row of a bulk push out of its body costs more.
        self.rows = {}
        self.order = []     # seqs in increasing order
        self.keys = []      # the key of each entry of order
        self.blobs = {}     # sha -> {"size", "content_type"} (confirmed blobs)
        # (kind, id) -> the current version's wire object as JSON bytes, made when first pulled
        # (or when seeded), so that pages of a large data set are joined, not encoded again.
        self.texts = {}

    def put(self, kind, row_id, data, device, encode=False, text=None):
        """A new version; with `text` (data's JSON text) only the text is kept."""
        self.seq += 1
        key = (kind, row_id)
        row = {"kind": kind, "id": row_id, "data": data if text is None else None, "seq": self.seq,
               "device": device, "text": text}
        self.rows[key] = row
        self.order.append(self.seq)
        self.keys.append(key)
        if encode:
            self.texts[key] = dump_json(_wire(row))
        else:
            self.texts.pop(key, None)
        return self.seq

    def wire_text(self, key):
        """The wire object of the row's current version as compact JSON bytes."""
        text = self.texts.get(key)
        if text is None:
            row = self.rows[key]
            if row["text"] is None:
                text = dump_json(_wire(row))
            else:  # as dump_json writes the wire object, around the kept data text
                text = ('{"kind":%s,"id":%s,"data":%s,"seq":%d}' % (
                    _COMPACT.encode(row["kind"]), _COMPACT.encode(row["id"]), _kept_text(row), row["seq"])).encode()
            self.texts[key] = text
        return text

    def page(self, cursor, limit, kinds):
        """(keys, next cursor, has_more) after `cursor`, newest versions only."""
        rows = []
        i = bisect.bisect_right(self.order, cursor)
        last = cursor
        while i < len(self.order):
            seq, key = self.order[i], self.keys[i]
            row = self.rows.get(key)
            i += 1
            if row is None or row["seq"] != seq or (kinds is not None and key[0] not in kinds):
                last = seq
                continue
            if len(rows) == limit:
                return rows, last, True
            rows.append(key)
            last = seq
        return rows, max(last, self.seq), False

    def foreign_between(self, low, high, device):
        """True when a version of another device lies in (low, high]."""
        i = bisect.bisect_right(self.order, low)
        while i < len(self.order) and self.order[i] <= high:
            row = self.rows.get(self.keys[i])
            if row is not None and row["seq"] == self.order[i] and row["device"] != device:
                return True
            i += 1
        return False


_COMPACT = json.JSONEncoder(separators=(",", ":"), ensure_ascii=False)
# The C encoder behind json.dumps, made once: a bulk push measures every row, and building the
# encoder again for each one costs more than the encoding.
_COMPACT_C = (json.encoder.c_make_encoder(None, _COMPACT.default, json.encoder.encode_basestring, None, ":", ",",
                                          False, False, True)
              if json.encoder.c_make_encoder is not None else None)


def _compact(data):
    """Data's compact JSON text, as json.dumps with separators (",", ":") and ensure_ascii=False
    writes it."""
    return "".join(_COMPACT_C(data, 0)) if _COMPACT_C is not None else _COMPACT.encode(data)


def _size(text):
    """A row's size: the UTF-8 bytes of its compact JSON text."""
    return len(text) if text.isascii() else len(text.encode())


_SHORT_ROW = MAX_ROW_BYTES // 8  # see _row_text


def _row_text(data, raw):
    """The text a pushed row's data is kept as, or None when its compact text passes
    MAX_ROW_BYTES. `raw` is the data's own text in the request when the request was read by
    _scan_push: it is kept as it came. Re-encoding never makes a text more than 4.5 times longer
    (only numbers grow: "1e15" is written 1000000000000000.0), so a raw text of at most an eighth
    of the limit is within it, and only a longer one is measured as compact text."""
    if raw is not None and 8 * _size(raw) <= MAX_ROW_BYTES:
        return raw
    text = _compact(data)
    return None if _size(text) > MAX_ROW_BYTES else (raw if raw is not None else text)


_DECODER = json.JSONDecoder()
_scan_value = _DECODER.scan_once
_scan_string = json.decoder.scanstring


def _is_json(req):
    return (req.header("content-type") or "").split(";")[0].strip().lower() == "application/json"


def _scan_push(req, with_data):
    """A push request in the exact form the desktop writes it, {"epoch":E,"cursor":C,"rows":
    [{"kind":K,"id":I,"data":{...},"base":B?},...]} without whitespace, read once: (epoch, cursor,
    [(kind, id)], [each row's text to keep (see UserRows.rows), or None when too large],
    [each row's data] when `with_data`, else None). None for any other text, which the general
    path reads (and answers, errors included) as before."""
    try:
        s = req.body.decode("utf-8")
        if not s.startswith('{"epoch":'):
            return None
        epoch, i = _scan_value(s, 9)
        if not s.startswith(',"cursor":', i):
            return None
        cursor, i = _scan_value(s, i + 10)
        if not s.startswith(',"rows":[', i):
            return None
        i += 9
        keys, texts = [], []
        datas = [] if with_data else None
        # In an ASCII body a row's size is its text's length, and a text within an eighth of the
        # limit is kept as it came (see _row_text), as its place in the body, without being
        # measured again.
        body = req.body
        short = _SHORT_ROW if s.isascii() else -1
        startswith, scan_value, scan_string = s.startswith, _scan_value, _scan_string
        if startswith("]", i):
            i += 1
        else:
            while True:
                if not startswith('{"kind":"', i):
                    return None
                kind, i = scan_string(s, i + 9)
                if not startswith(',"id":"', i):
                    return None
                row_id, i = scan_string(s, i + 7)
                if not startswith(',"data":{', i):
                    return None
                start = i + 8
                # Each row's data is read (so a malformed one sends the request the general way)
                # and, unless asked for, dropped at once: only its text is kept.
                data, i = scan_value(s, start)
                if i - start <= short:
                    texts.append((body, start, i))
                else:
                    texts.append(_row_text(data, s[start:i]))
                if with_data:
                    datas.append(data)
                keys.append((kind, row_id))
                if startswith(',"base":"', i):
                    i = scan_string(s, i + 9)[1]
                if not startswith("}", i):
                    return None
                i += 1
                if startswith(",", i):
                    i += 1
                    continue
                if not startswith("]", i):
                    return None
                i += 1
                break
        if i != len(s) - 1 or not s.endswith("}"):
            return None
        if type(epoch) is not int or type(cursor) is not int:
            return None
        return epoch, cursor, keys, texts, datas
    except (UnicodeDecodeError, ValueError, StopIteration):
        return None


def _kept_text(row):
    """A pushed version's data text (see UserRows.rows)."""
    text = row["text"]
    return text if type(text) is str else text[0][text[1]:text[2]].decode("ascii")


def version_data(row):
    """A stored version's data, parsed from its kept text on first use."""
    if row["data"] is None:
        row["data"] = json.loads(_kept_text(row))
    return row["data"]


def _may_hold_blob_refs(body):
    """False when the request text cannot hold a BlobRef: without any \\u escape its key can only
    be written as "$blob". Each text is looked for only once its rare first byte is there: a
    one-byte search is far quicker through a bulk push than one for the whole text."""
    return (b"$" in body and b"$blob" in body) or (b"\\" in body and b"\\u" in body)


def _wire(row):
    return {"kind": row["kind"], "id": row["id"], "data": version_data(row), "seq": row["seq"]}


class Sync:
    def __init__(self, world):
        self.world = world
        self.backend = Backend(world)

    # -- state ---------------------------------------------------------------------------------
    def user_rows(self, user_id):
        with self.world.lock:
            users = self.world.extra.setdefault("sync", {})
            if user_id not in users:
                users[user_id] = UserRows()
            return users[user_id]

    def _caller(self, req):
        user = self.backend.user(req)
        device = self.backend.device(req, user)
        body = self.backend.json_object(req)
        return user, device, body

    def register(self, app):
        app.route("POST", "/v1/premium-sync-pull", self.pull)
        app.route("POST", "/v1/premium-sync-fetch", self.fetch)
        app.route("POST", "/v1/premium-sync-push", self.push)
        app.route("POST", "/v1/premium-blobs-has", self.blobs_has)
        app.route("POST", "/v1/premium-blobs-upload", self.blobs_upload)
        app.route("POST", "/v1/premium-blobs-confirm", self.blobs_confirm)
        app.route("POST", "/v1/premium-blobs-download", self.blobs_download)
        app.route("POST", "/__test/sync/rows", self.seed_rows)
        app.route("POST", "/__test/sync/epoch", self.bump_epoch)
        app.route("POST", "/__test/sync/blobs", self.seed_blobs)
        app.route("GET", "/__test/sync/state", self.state)

    # -- rows ----------------------------------------------------------------------------------
    def pull(self, req):
        user, _, body = self._caller(req)
        cursor = field(body, "cursor", "int")
        epoch = field(body, "epoch", "int", nullable=True)
        limit = field(body, "limit", "int")
        kinds = field(body, "kinds", "list", required=False)
        if limit < 1 or limit > MAX_LIMIT:
            raise HttpError(400, {"error": "invalid_body", "reason": "limit"})
        if kinds is not None and not all(isinstance(k, str) for k in kinds):
            raise HttpError(400, {"error": "invalid_body", "reason": "kinds"})
        data = self.user_rows(user["id"])
        with self.world.lock:
            if epoch is not None and epoch != data.epoch:
                keys, nxt, more = [], 0, False
            else:
                keys, nxt, more = data.page(cursor, limit, set(kinds) if kinds is not None else None)
            reply = {"epoch": data.epoch, "rows": [], "cursor": nxt, "has_more": more,
                     "server_time": server_time()}
            texts = [data.wire_text(k) for k in keys]
        # The reply as dump_json writes it, with the rows' stored texts in place of the empty list
        # ("epoch", an integer, is the only member before it).
        body = dump_json(reply).replace(b'"rows":[]', b'"rows":[' + b",".join(texts) + b"]", 1)
        return Reply(200, [("content-type", "application/json")], body)

    def fetch(self, req):
        user, _, body = self._caller(req)
        epoch = field(body, "epoch", "int")
        keys = field(body, "keys", "list")
        data = self.user_rows(user["id"])
        rows, missing = [], []
        with self.world.lock:
            if epoch == data.epoch:
                for k in keys:
                    if not isinstance(k, dict) or not isinstance(k.get("kind"), str) or not isinstance(k.get("id"), str):
                        raise HttpError(400, {"error": "invalid_body", "reason": "keys"})
                    row = data.rows.get((k["kind"], k["id"]))
                    if row is None:
                        missing.append({"kind": k["kind"], "id": k["id"]})
                    else:
                        rows.append(_wire(row))
            return Reply.json(200, {"epoch": data.epoch, "rows": rows, "missing": missing})

    def push(self, req):
        user = self.backend.user(req)
        device = self.backend.device(req, user)
        # Bulk pushes carry tens of thousands of rows: they are searched for blob references only
        # when the request's text could hold one.
        look_for_blobs = _may_hold_blob_refs(req.body)
        scanned = _scan_push(req, look_for_blobs) if _is_json(req) else None
        if scanned is not None:
            epoch, cursor, keys, texts, datas = scanned
        else:
            body = self.backend.json_object(req)
            epoch = field(body, "epoch", "int")
            cursor = field(body, "cursor", "int")
            listed = field(body, "rows", "list")
            for row in listed:
                if (not isinstance(row, dict) or not isinstance(row.get("kind"), str)
                        or not isinstance(row.get("id"), str) or not isinstance(row.get("data"), dict)):
                    raise HttpError(400, {"error": "invalid_body", "reason": "rows"})
            keys = [(row["kind"], row["id"]) for row in listed]
            texts = [_row_text(row["data"], None) for row in listed]
            datas = [row["data"] for row in listed] if look_for_blobs else None
        data = self.user_rows(user["id"])
        rejected, merged = [], []
        with self.world.lock:
            if epoch != data.epoch:
                raise HttpError(409, {"error": "full_resync_required", "epoch": data.epoch})
            device_id = device["id"]
            stored_rows, blobs, texts_made = data.rows, data.blobs, data.texts
            order_append, keys_append = data.order.append, data.keys.append
            before = seq = data.seq
            for index, key in enumerate(keys):
                text = texts[index]
                if text is None:
                    rejected.append({"index": index, "reason": "too_large"})
                    continue
                if datas is not None and any(sha not in blobs for sha in blob_shas(datas[index])):
                    rejected.append({"index": index, "reason": "blob_missing"})
                    continue
                stored = stored_rows.get(key)
                if stored is not None and stored["device"] != device_id and stored["seq"] > cursor:
                    merged.append(_wire(stored))  # another device's newer version stands
                    continue
                # put(kind, id, None, device, text=text), inline: a bulk push stores tens of thousands.
                seq += 1
                stored_rows[key] = {"kind": key[0], "id": key[1], "data": None, "seq": seq, "device": device_id,
                                    "text": text}
                order_append(seq)
                keys_append(key)
                texts_made.pop(key, None)
            data.seq = seq
            reply = {"rejected": rejected, "merged": merged, "merged_truncated": False}
            # Every version after `before` is one this request just stored: only the versions
            # before it can be another device's.
            if not data.foreign_between(cursor, before, device_id):
                reply["cursor"] = data.seq
        return Reply.json(200, reply)

    # -- blobs ---------------------------------------------------------------------------------
    def blobs_has(self, req):
        user, _, body = self._caller(req)
        shas = field(body, "sha256s", "list")
        if len(shas) > 500:
            raise HttpError(400, {"error": "invalid_body", "reason": "sha256s"})
        data = self.user_rows(user["id"])
        with self.world.lock:
            return Reply.json(200, {"present": [s for s in shas if isinstance(s, str) and s in data.blobs]})

    def blobs_upload(self, req):
        user, _, body = self._caller(req)
        sha = field(body, "sha256", "str")
        size = field(body, "size_bytes", "int")
        ctype = field(body, "content_type", "str")
        if size < 0:
            raise HttpError(400, {"error": "invalid_body", "reason": "size_bytes"})
        data = self.user_rows(user["id"])
        with self.world.lock:
            if sha in data.blobs:
                return Reply.json(200, {"status": "exists"})
        url = signed_url(self.world, BLOB_BUCKET, user["id"] + "/" + sha, purpose="upload")
        return Reply.json(200, {"url": url, "headers": {"content-type": ctype, "x-upsert": "true"}})

    def blobs_confirm(self, req):
        user, _, body = self._caller(req)
        sha = field(body, "sha256", "str")
        obj = self.world.get_object(BLOB_BUCKET, user["id"] + "/" + sha)
        if obj is None:
            raise HttpError(404, {"error": "blob_not_found"})
        if hashlib.sha256(obj["data"]).hexdigest() != sha:
            raise HttpError(422, {"error": "blob_hash_mismatch"})
        data = self.user_rows(user["id"])
        with self.world.lock:
            data.blobs[sha] = {"size": len(obj["data"]), "content_type": obj["content_type"]}
        return Reply.json(200, {"ok": True})

    def blobs_download(self, req):
        user, _, body = self._caller(req)
        sha = field(body, "sha256", "str")
        data = self.user_rows(user["id"])
        with self.world.lock:
            known = sha in data.blobs
        if not known:
            raise HttpError(404, {"error": "not_found"})
        return Reply.json(200, {"url": signed_url(self.world, BLOB_BUCKET, user["id"] + "/" + sha)})

    # -- control plane -------------------------------------------------------------------------
    @staticmethod
    def _control_body(req):
        body = req.json_body() if req.body else {}
        if not isinstance(body, dict) or not isinstance(body.get("user_id"), str):
            raise HttpError(400, {"error": "invalid_body", "reason": "user_id"})
        return body

    def seed_rows(self, req):
        """{"user_id", "device"?, "rows": [{"kind", "id", "data"}], "generate"?: {"count", "kind",
        "bytes", "seed"}}: rows written as another device; answers {"seq"}."""
        body = self._control_body(req)
        device = body.get("device") or SEED_DEVICE
        data = self.user_rows(body["user_id"])
        with self.world.lock:
            # Seeded data sets are there to be pulled: their wire texts are made now.
            for row in body.get("rows", []):
                data.put(row["kind"], row["id"], row["data"], device, encode=True)
            gen = body.get("generate")
            if gen:
                for kind, row_id, row in generated_rows(gen):
                    data.put(kind, row_id, row, device, encode=True)
            return Reply.json(200, {"seq": data.seq, "epoch": data.epoch})

    def bump_epoch(self, req):
        """{"user_id", "epoch"?}: the data set moves to a new epoch (default: one more)."""
        body = self._control_body(req)
        data = self.user_rows(body["user_id"])
        with self.world.lock:
            data.epoch = int(body["epoch"]) if isinstance(body.get("epoch"), int) else data.epoch + 1
            return Reply.json(200, {"epoch": data.epoch})

    def seed_blobs(self, req):
        """{"user_id", "texts": [text], "b64": [data]}: stored and confirmed; answers {"shas"}."""
        body = self._control_body(req)
        data = self.user_rows(body["user_id"])
        payloads = [t.encode("utf-8") for t in body.get("texts", [])]
        payloads += [base64.b64decode(b) for b in body.get("b64", [])]
        shas = []
        for p in payloads:
            sha = hashlib.sha256(p).hexdigest()
            self.world.put_object(BLOB_BUCKET, body["user_id"] + "/" + sha, p, "text/plain")
            with self.world.lock:
                data.blobs[sha] = {"size": len(p), "content_type": "text/plain"}
            shas.append(sha)
        return Reply.json(200, {"shas": shas})

    def state(self, req):
        user_id = req.param("user_id") or ""
        data = self.user_rows(user_id)
        with self.world.lock:
            rows = [dict(_wire(r), device=r["device"]) for r in sorted(data.rows.values(), key=lambda r: r["seq"])]
            return Reply.json(200, {"epoch": data.epoch, "seq": data.seq, "rows": rows,
                                    "blobs": sorted(data.blobs)})


def generated_rows(gen):
    """`count` realistic study rows of about `bytes` bytes each (sessions by default)."""
    rnd = random.Random(gen.get("seed", 1))
    kind = gen.get("kind", "sessions")
    size = int(gen.get("bytes", 1000))
    base_ms = int(gen.get("base_ms", 1_700_000_000_000))
    for i in range(int(gen.get("count", 0))):
        row_id = "%08x-0000-4000-8000-%012x" % (rnd.getrandbits(32), i)
        n = max(1, (size - 300) // 20)
        row = {
            "id": row_id, "examId": "exam-1", "mode": "practice", "status": "finished",
            "startedAt": base_ms + i * 1000, "finishedAt": base_ms + i * 1000 + 600_000,
            "updatedAt": base_ms + i * 1000 + 600_000, "correct": rnd.randrange(n + 1), "total": n,
            "questionIds": ["q%06d" % rnd.randrange(1_000_000) for _ in range(n)],
        }
        if kind == "handoutInk":
            row.update({"handoutId": "h%d" % i, "surfaceId": "1"})
            row_id = "h%d 1" % i
        short = size - len(json.dumps(row, separators=(",", ":")))
        if short > 12:
            row["note"] = "".join(rnd.choice("abcdefghij klmnop") for _ in range(short - 10))
        yield kind, row_id, row


def register(ctx):
    sync = Sync(ctx.world)
    sync.register(ctx.app)
    return sync
