#!/usr/bin/env python3
"""The fake backend: the product API, the hosted sign-in service, HTTPS object storage and the
update host on 127.0.0.1, for tests and the demo. Python standard library and `openssl` only.

usage: server.py --state-dir DIR [--port 0] [--storage-port 0] [--demo-data DIR]
                 [--publishable-key KEY]

Prints one JSON line when ready (ports, base URLs, CA file, update public key) and serves until
SIGTERM or SIGINT. Port 0 picks free ports, so many instances can run side by side.
"""

import argparse
import gc
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vexa_fake import account, auth, community, content, duel, forwarded, guided, reports, storage, sync, tutor, update  # noqa: E402
from vexa_fake.control import Control  # noqa: E402
from vexa_fake.core import App, HttpError, Listener  # noqa: E402
from vexa_fake.keys import TlsFiles, UpdateKey  # noqa: E402
from vexa_fake.seed import Seeder  # noqa: E402
from vexa_fake.world import World  # noqa: E402

DEFAULT_PUBLISHABLE_KEY = "sb_publishable_vexa-demo-key-not-a-secret-0001"

# One module per endpoint group; each registers its routes on the App and returns its object.
# The community module writes added listings into the sync module's rows: it comes after it.
ENDPOINT_MODULES = [
    ("auth", auth), ("account", account), ("content", content), ("storage", storage),
    ("reports", reports), ("forwarded", forwarded), ("guided", guided), ("update", update), ("tutor", tutor),
    ("sync", sync), ("duel", duel), ("community", community),
]


class Context:
    """What endpoint modules are given: the App, the World, the update key and each other."""

    def __init__(self, app, world, update_key):
        self.app = app
        self.world = world
        self.update_key = update_key
        self.modules = {}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--state-dir", required=True, help="folder for the CA, certificates and keys")
    parser.add_argument("--port", type=int, default=0, help="API, sign-in and site port (0: any free)")
    parser.add_argument("--storage-port", type=int, default=0, help="HTTPS storage and download port (0: any free)")
    parser.add_argument("--demo-data", help="folder with seed.json and the files it names")
    parser.add_argument("--publishable-key", default=DEFAULT_PUBLISHABLE_KEY)
    parser.add_argument("--init-only", action="store_true",
                        help="make the CA, certificate and update key, print their line and exit")
    args = parser.parse_args()

    state_dir = os.path.abspath(args.state_dir)
    os.makedirs(state_dir, mode=0o700, exist_ok=True)
    tls = TlsFiles(state_dir).ensure()
    key = UpdateKey(state_dir).ensure()
    if args.init_only:
        sys.stdout.write(json.dumps({"state_dir": state_dir, "ca_file": tls.ca_cert,
                                     "update_public_key": key.public_key_text()}) + "\n")
        return 0

    # The fake keeps every synced row a test pushes (a benchmark pushes 100,000): with the default
    # thresholds the cycle collector walks that whole heap again and again while a bulk push is
    # parsed. Its data hold few cycles, so it collects far less often.
    gc.set_threshold(100_000, 50, 100)
    world = World(args.publishable_key)
    app = App(world)
    ctx = Context(app, world, key)
    for name, module in ENDPOINT_MODULES:
        ctx.modules[name] = module.register(ctx)

    api = Listener(app, "api", "127.0.0.1", args.port)
    store = Listener(app, "storage", "127.0.0.1", args.storage_port, tls.server_context())
    world.api_base = "http://127.0.0.1:%d" % api.port
    world.storage_base = "https://127.0.0.1:%d" % store.port

    demo_dir = os.path.abspath(args.demo_data) if args.demo_data else None
    demo_seed = None
    if demo_dir:
        with open(os.path.join(demo_dir, "seed.json")) as f:
            demo_seed = json.load(f)

    def reseed():
        if demo_seed is not None:
            Seeder(world, ctx.modules["guided"], ctx.modules["update"], demo_dir).apply(demo_seed)

    def info():
        return {
            "ready": True, "pid": os.getpid(),
            "api_base": world.api_base, "auth_base": world.api_base, "site_base": world.api_base,
            "storage_base": world.storage_base, "api_port": api.port, "storage_port": store.port,
            "control_base": world.api_base + "/__test",
            "update_manifest_url": world.storage_base + "/desktop/latest.json",
            "ca_file": tls.ca_cert, "publishable_key": args.publishable_key,
            "update_public_key": key.public_key_text(), "state_dir": state_dir,
        }

    try:
        reseed()
    except HttpError as e:
        sys.stderr.write("fake backend: bad demo data: %s\n" % e.reply.body.decode())
        return 2
    Control(app, world, Seeder(world, ctx.modules["guided"], ctx.modules["update"]), ctx.modules["update"],
            info, reseed).register()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    api.start()
    store.start()
    sys.stdout.write(json.dumps(info()) + "\n")
    sys.stdout.flush()
    # Python runs signal handlers on the main thread only, and only once it wakes: a SIGTERM the
    # kernel hands to a serving thread would otherwise wait out a long timeout here.
    while not stop.wait(0.2):
        pass
    app.stopping.set()
    app.reset()  # releases every gate, so stalled replies end
    api.stop()
    store.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
