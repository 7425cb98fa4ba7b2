"""The WebDriver client's answer to a driver that fails a request: "unknown error" is sent once more,
with a line in the log; any other error, or a second "unknown error", fails at once."""
import contextlib
import http.server
import io
import json
import threading
import unittest

from window_driver import WebDriver


class Driver(http.server.BaseHTTPRequestHandler):
    replies = []  # (status, value) answered in turn
    seen = []

    def do_POST(self):
        Driver.seen.append(self.path)
        status, value = Driver.replies.pop(0)
        body = json.dumps({"value": value}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


UNKNOWN = (500, {"error": "unknown error", "message": "Failed to perform the actions"})
NO_SUCH = (404, {"error": "no such element", "message": "none"})


class RetryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Driver)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.wd = WebDriver(f"http://127.0.0.1:{cls.server.server_address[1]}")
        cls.wd.session = "s1"

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    def send(self, replies):
        Driver.replies, Driver.seen = list(replies), []
        log = io.StringIO()
        with contextlib.redirect_stdout(log):
            try:
                return self.wd.s("POST", "/actions", {"actions": []}), log.getvalue()
            except RuntimeError as e:
                return e, log.getvalue()

    def test_answers(self):
        cases = [
            ("unknown error once", [UNKNOWN, (200, 7)], 7, 2, True),
            ("unknown error twice", [UNKNOWN, UNKNOWN], RuntimeError, 2, True),
            ("another error", [NO_SUCH, (200, 7)], RuntimeError, 1, False),
            ("no error", [(200, None)], None, 1, False),
        ]
        for name, replies, want, requests, noted in cases:
            with self.subTest(name):
                got, log = self.send(replies)
                if want is RuntimeError:
                    self.assertIsInstance(got, RuntimeError)
                else:
                    self.assertEqual(got, want)
                self.assertEqual(Driver.seen, ["/session/s1/actions"] * requests)
                self.assertEqual("sending it once more" in log, noted, log)


if __name__ == "__main__":
    unittest.main()
