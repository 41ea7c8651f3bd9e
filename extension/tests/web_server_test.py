"""web_server_test.py - the nginx of tools/nginx_server.sh, asked through curl: what it
answers over http and https for the files, the directories, the links and the faults a
web folder meets, which the extension's web store relies on; and the script's own life:
a taken port refused, a stop that leaves no process.

WebServerAnswers needs BFILE_WEB_ENV, the env file of a running server (CTest's fixture
web_server). WebServerLife needs BFILE_WEB_SCRIPT, BFILE_WEB_LIFE_DIR and the ports
BFILE_WEB_HTTP_PORT and BFILE_WEB_HTTPS_PORT for a server of its own.
"""

import email.utils
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

FILE_TEXT = b"hello world"
PAGE_TEXT = b"<html><body>" + b"compressible " * 200 + b"</body></html>"
ODD_NAME = "a b+c%\u00e9.txt"          # a space, '+', '%' and UTF-8
ODD_NAME_ENCODED = "a%20b%2Bc%25%C3%A9.txt"


def read_env(path):
    """The KEY=VALUE lines of an env file as a dict."""
    with open(path, encoding="utf-8") as env:
        return dict(line.rstrip("\n").split("=", 1) for line in env if "=" in line)


def curl(url, *args, ca_file=None):
    """Asks url with curl and returns (curl's exit status, HTTP status, headers with
    lower-case names, body)."""
    with tempfile.TemporaryDirectory() as scratch:
        head, body = os.path.join(scratch, "head"), os.path.join(scratch, "body")
        command = ["curl", "-s", "--noproxy", "*", "--max-time", "10", "-D", head,
                   "-o", body, "-w", "%{http_code}", *args]
        if ca_file:
            command += ["--cacert", ca_file]
        done = subprocess.run(command + [url], capture_output=True, check=False)
        headers = {}
        if os.path.exists(head):
            with open(head, "rb") as lines:
                for line in lines.read().decode("latin-1").split("\r\n")[1:]:
                    name, _, value = line.partition(":")
                    if value:
                        headers[name.strip().lower()] = value.strip()
        content = b""
        if os.path.exists(body):
            with open(body, "rb") as data:
                content = data.read()
        return done.returncode, int(done.stdout or 0), headers, content


class WebServerAnswers(unittest.TestCase):
    """Each case over http and over https, on a folder of this process's own."""

    @classmethod
    def setUpClass(cls):
        env_file = os.environ.get("BFILE_WEB_ENV")
        if not env_file or not os.path.exists(env_file):
            raise AssertionError("BFILE_WEB_ENV must name the env file of a running "
                                 "tools/nginx_server.sh (CTest's fixture web_server does)")
        cls.env = read_env(env_file)
        cls.log = os.path.join(os.path.dirname(env_file), "log", "access.log")
        cls.folder = f"smoke-{os.getpid()}"
        root = os.path.join(cls.env["BFILE_WEB_TREE"], cls.folder)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "sub"))
        os.makedirs(os.path.join(root, "real"))
        files = {"a.txt": FILE_TEXT, "empty.bin": b"", "locked.txt": b"secret",
                 "page.html": PAGE_TEXT, ODD_NAME: b"odd", "real/inside.txt": b"inside"}
        for name, content in files.items():
            with open(os.path.join(root, name), "wb") as out:
                out.write(content)
            os.chmod(os.path.join(root, name), 0o644)
        for folder in (root, os.path.join(root, "sub"), os.path.join(root, "real")):
            os.chmod(folder, 0o755)
        os.chmod(os.path.join(root, "locked.txt"), 0)
        os.symlink("a.txt", os.path.join(root, "link.txt"))
        os.symlink("real", os.path.join(root, "linked-dir"))
        cls.mtime = int(os.stat(os.path.join(root, "a.txt")).st_mtime)
        cls.root = root

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def each_scheme(self):
        """(scheme, base URL of the folder, CA file) for http and https."""
        for scheme, key in (("http", "BFILE_WEB_HTTP_URL"), ("https", "BFILE_WEB_HTTPS_URL")):
            yield scheme, self.env[key] + self.folder + "/", self.env["BFILE_WEB_CA_FILE"]

    def test_head_gives_length_date_and_strong_etag_of_mtime_and_size(self):
        for scheme, base, ca in self.each_scheme():
            with self.subTest(scheme=scheme):
                _, status, headers, _ = curl(base + "a.txt", "-I", ca_file=ca)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-length"], str(len(FILE_TEXT)))
                self.assertEqual(headers["last-modified"],
                                 email.utils.formatdate(self.mtime, usegmt=True))
                # Strong (no W/), and no more than the mtime and the size in hex.
                self.assertEqual(headers["etag"], f'"{self.mtime:x}-{len(FILE_TEXT):x}"')
                self.assertEqual(headers["accept-ranges"], "bytes")
                self.assertNotIn("content-encoding", headers)

    def test_each_request_gets_the_answer_a_web_store_relies_on(self):
        _, _, first, _ = curl(self.env["BFILE_WEB_HTTP_URL"] + self.folder + "/a.txt", "-I")
        etag, last_modified = first["etag"], first["last-modified"]
        past = "Mon, 01 Jan 2001 00:00:00 GMT"
        # name, curl arguments, status, headers expected (None: absent), body expected
        cases = [
            ("a.txt", ["-r", "2-5"], 206,
             {"content-range": "bytes 2-5/11", "content-length": "4"}, b"llo "),
            ("a.txt", ["-r", "2-5", "-H", "If-Match: " + etag], 206,
             {"content-range": "bytes 2-5/11"}, b"llo "),
            ("a.txt", ["-r", "2-5", "-H", 'If-Match: "0-b"'], 412, {}, None),
            ("a.txt", ["-r", "2-5", "-H", "If-Match: W/" + etag], 412, {}, None),
            ("a.txt", ["-r", "2-5", "-H", "If-Unmodified-Since: " + last_modified], 206,
             {"content-range": "bytes 2-5/11"}, b"llo "),
            ("a.txt", ["-r", "2-5", "-H", "If-Unmodified-Since: " + past], 412, {}, None),
            # A range past the end; a range from byte 0 of an empty file is no 416 but a
            # 200 with no body and no Content-Range.
            ("a.txt", ["-r", "20-30"], 416, {"content-range": "bytes */11"}, None),
            ("empty.bin", ["-r", "0-"], 200,
             {"content-length": "0", "content-range": None, "etag": f'"{self.mtime:x}-0"'},
             b""),
            ("empty.bin", ["-r", "0-0"], 200, {"content-length": "0", "content-range": None},
             b""),
            ("page.html", ["-H", "Accept-Encoding: gzip"], 200,
             {"content-encoding": None, "content-length": str(len(PAGE_TEXT))}, PAGE_TEXT),
            (ODD_NAME_ENCODED, [], 200, {}, b"odd"),
            ("missing.txt", ["-I"], 404, {"etag": None}, None),
            ("locked.txt", ["-I"], 403, {"etag": None}, None),
            ("link.txt", [], 403, {}, None),
            ("linked-dir/inside.txt", [], 404, {}, None),
            ("sub/", [], 403, {}, None),
            ("a.txt", ["-X", "PUT", "--data-binary", "x"], 405, {}, None),
        ]
        for scheme, base, ca in self.each_scheme():
            for name, args, status, headers, body in cases:
                with self.subTest(scheme=scheme, name=name, args=args):
                    code, got_status, got_headers, got_body = curl(base + name, *args,
                                                                   ca_file=ca)
                    self.assertEqual(code, 0)
                    self.assertEqual(got_status, status)
                    for header, value in headers.items():
                        self.assertEqual(got_headers.get(header), value, header)
                    if body is not None:
                        self.assertEqual(got_body, body)
            with self.subTest(scheme=scheme, name="sub"):
                _, got_status, got_headers, _ = curl(base + "sub", "-I", ca_file=ca)
                self.assertEqual(got_status, 301)
                self.assertEqual(got_headers["location"], base + "sub/")
        with open(self.log, encoding="utf-8") as log:
            self.assertIn(f"/{self.folder}/page.html", log.read())

    def test_https_trusts_only_its_ca_and_names_both_hosts(self):
        https = self.env["BFILE_WEB_HTTPS_URL"]
        ca = self.env["BFILE_WEB_CA_FILE"]
        localhost = https.replace("//127.0.0.1:", "//localhost:")
        self.assertEqual(curl(localhost + self.folder + "/a.txt", "-I", ca_file=ca)[1], 200)
        # Without the CA, the certificate cannot be verified (curl's 60).
        self.assertEqual(curl(https + self.folder + "/a.txt", "-I")[0], 60)

    def test_listens_on_127_0_0_1_only(self):
        for key in ("BFILE_WEB_HTTP_URL", "BFILE_WEB_HTTPS_URL"):
            with self.subTest(key=key):
                other = self.env[key].replace("//127.0.0.1:", "//127.0.0.2:")
                # Connection refused (curl's 7) on another loopback address.
                self.assertEqual(curl(other, "-k", "-I")[0], 7)


def live_processes(matches):
    """The pids of the live processes (not zombies) whose /proc/PID/status text and
    command line satisfy matches(status, cmdline)."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/status", encoding="utf-8") as status_file:
                status = status_file.read()
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline_file:
                cmdline = cmdline_file.read()
        except OSError:
            continue
        if "\nState:\tZ" not in status and matches(status, cmdline):
            pids.append(pid)
    return pids


class WebServerLife(unittest.TestCase):
    """The script on ports of the test's own: start, a second start refused, stop."""

    def setUp(self):
        self.script = os.environ["BFILE_WEB_SCRIPT"]
        self.dir = os.environ["BFILE_WEB_LIFE_DIR"]
        self.other = self.dir + "-other"
        for folder in (self.dir, self.other):
            subprocess.run([self.script, "stop", folder], check=False)
            shutil.rmtree(folder, ignore_errors=True)

    def tearDown(self):
        for folder in (self.dir, self.other):
            subprocess.run([self.script, "stop", folder], check=False)
            shutil.rmtree(folder, ignore_errors=True)

    def run_script(self, action, folder):
        return subprocess.run([self.script, action, folder], capture_output=True, text=True,
                              check=False)

    def test_start_refuse_stop_restart(self):
        config = os.path.join(self.dir, "nginx.conf")
        for round_ in ("fresh", "again in the stopped server's folder"):
            with self.subTest(round=round_):
                started = self.run_script("start", self.dir)
                self.assertEqual(started.returncode, 0, started.stderr)
                with open(os.path.join(self.dir, "run", "nginx.pid"), encoding="utf-8") as pid:
                    master = pid.read().strip()
                workers = live_processes(lambda status, _: f"\nPPid:\t{master}\n" in status)
                self.assertTrue(workers)
                ours = live_processes(lambda _, cmdline: config.encode() in cmdline)
                self.assertEqual(ours, [master])
                port = os.environ["BFILE_WEB_HTTP_PORT"]
                refused = self.run_script("start", self.other)
                self.assertEqual(refused.returncode, 1)
                self.assertIn(f"127.0.0.1:{port} is taken", refused.stderr)
                again = self.run_script("start", self.dir)
                self.assertEqual(again.returncode, 1)
                self.assertIn("a server still runs in", again.stderr)
                stopped = self.run_script("stop", self.dir)
                self.assertEqual(stopped.returncode, 0, stopped.stderr)
                # The workers too: one the master left behind would have a new parent.
                left = live_processes(lambda status, cmdline: config.encode() in cmdline or any(
                    f"\nPid:\t{pid}\n" in status for pid in workers))
                self.assertEqual(left, [])
        self.assertEqual(self.run_script("stop", self.dir).returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
