"""The pieces of the Windows end-to-end bench: the token simulator, pcscd (the
Debian 13 root's for the Windows program, the host's for the Linux one) and the
two programs. Runs inside in-root.sh or tests/bench/hermetic.sh."""

import json
import os
import select
import subprocess
import time

# A throwaway administrative card password shared by the simulated tokens and
# the programs; no deployment's. The Linux and the Windows runs of one check
# share it (KTINIT_E2E_CARD_PASSWORD): it is part of the card traffic compared.
CARD_PASSWORD = os.environ.get("KTINIT_E2E_CARD_PASSWORD") or "{:08d}".format(
    int.from_bytes(os.urandom(4), "little") % 100000000)

READERS = ("Virtual PCD 00 00", "Virtual PCD 00 01")
# The vpcd channel 0x8C7B: its two readers listen on these ports.
PORTS = (35963, 35964)


class Failure(Exception):
    pass


class Sim:
    """One simulated token in one reader, driven over its standard input."""

    def __init__(self, tokensim, port, model, serial, inserted=True, transcript=None):
        args = [tokensim, "--port", str(port), "--atr", model, "--serial", serial,
                "--card-password", CARD_PASSWORD]
        if not inserted:
            args.append("--removed")
        if transcript:
            args += ["--transcript", transcript]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.expect("ok inserted" if inserted else "ok removed")

    def line(self, timeout=15):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise Failure("the token simulator said nothing for %d s" % timeout)
        text = self.process.stdout.readline()
        if not text:
            raise Failure("the token simulator ended")
        return text.rstrip("\n")

    def expect(self, answer):
        got = self.line()
        if got != answer:
            raise Failure("the token simulator said %r, not %r" % (got, answer))

    def command(self, word, answer):
        self.process.stdin.write(word + "\n")
        self.process.stdin.flush()
        self.expect(answer)

    def insert(self):
        self.command("insert", "ok inserted")

    def remove(self):
        self.command("remove", "ok removed")

    def state(self):
        self.process.stdin.write("state\n")
        self.process.stdin.flush()
        text = self.line()
        if not text.startswith("state "):
            raise Failure("no state from the token simulator: %r" % text)
        return json.loads(text[len("state "):])

    def quit(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def write_readers(folder, driver):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vpcd"), "w") as conf:
        conf.write('FRIENDLYNAME "Virtual PCD"\nDEVICENAME   /dev/null:0x8C7B\n'
                   "LIBPATH      %s\nCHANNELID    0x8C7B\n" % driver)


class PcscdLog:
    """pcscd's debug log, read to know when it holds a card's ATR: a
    program that asks earlier may find the reader empty."""

    def __init__(self, path):
        self.path = path

    def text(self):
        with open(self.path, errors="replace") as f:
            return f.read()

    def wait_inserted(self, reader, seen_before):
        """Waits for the insertion after the first SEEN_BEFORE ones into READER."""
        marker = "Card inserted into %s\n" % reader
        for _ in range(300):
            text = self.text()
            if text.count(marker) > seen_before:
                after = text.split(marker)[seen_before + 1]
                if "Card ATR:" in after:
                    return
            time.sleep(0.05)
        raise Failure("pcscd saw no card in %s; see %s" % (reader, self.path))

    def insertions(self, reader):
        return self.text().count("Card inserted into %s\n" % reader)


def wait_for_socket(path, log):
    for _ in range(200):
        if os.path.exists(path):
            return
        time.sleep(0.05)
    raise Failure("pcscd did not start; see %s" % log)


class Outcome:
    def __init__(self, status, out, err):
        self.status = status
        self.out = out
        self.err = err

    def records(self):
        return [json.loads(line) for line in self.out.decode().splitlines() if line]

    def __repr__(self):
        return "status %d, stderr %r" % (self.status, self.err.decode(errors="replace"))


class LinuxSide:
    """The Linux program against the host's pcscd (inside tests/bench/hermetic.sh)."""

    def __init__(self, cli, work):
        self.cli = cli
        self.work = work

    def start_pcscd(self):
        driver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so"
        folder = os.path.join(self.work, "readers-linux")
        write_readers(folder, driver)
        log = os.path.join(self.work, "pcscd-linux.log")
        self.pcscd = subprocess.Popen(["pcscd", "-f", "-d", "-c", folder],
                                      stdout=open(log, "w"), stderr=subprocess.STDOUT)
        self.log = PcscdLog(log)
        wait_for_socket("/run/pcscd/pcscd.comm", log)

    def path(self, host_path):
        return host_path

    def run(self, args, env=None, name="run"):
        return run_program([self.cli] + args, self.work, name, env)


class WindowsSide:
    """ktinit-cli.exe under the Debian 13 root's Wine 10 and pcscd (inside in-root.sh).
    WORK lies in the root's /tmp; the build folder is /ktinit in the root."""

    def __init__(self, root, exe, work):
        self.root = root
        self.exe = exe
        self.work = work
        os.makedirs(os.path.join(work, "home"), exist_ok=True)
        os.makedirs(os.path.join(work, "xdg"), mode=0o700, exist_ok=True)

    def wine_env(self, extra=None):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.inside(os.path.join(self.work, "home")),
            "XDG_RUNTIME_DIR": self.inside(os.path.join(self.work, "xdg")),
            "WINEPREFIX": self.inside(os.path.join(self.work, "wineprefix")),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LANG": "C.UTF-8",
        }
        env.update(extra or {})
        return env

    def chroot(self, args, env=None):
        merged = self.wine_env(env)
        return ["chroot", self.root, "env", "-i"] + ["%s=%s" % kv for kv in merged.items()] + args

    def start_pcscd(self):
        folder = os.path.join(self.work, "readers-windows")
        write_readers(folder, "/usr/lib/pcsc/drivers/serial/libifdvpcd.so")
        log = os.path.join(self.work, "pcscd-windows.log")
        self.pcscd = subprocess.Popen(
            ["chroot", self.root, "pcscd", "-f", "-d", "--disable-polkit", "-c",
             self.inside(folder)],
            stdout=open(log, "w"), stderr=subprocess.STDOUT)
        self.log = PcscdLog(log)
        wait_for_socket(os.path.join(self.root, "run/pcscd/pcscd.comm"), log)

    def start_wine(self):
        subprocess.run(self.chroot(["wineboot", "--init"]), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # One server for every run: a new one per program costs a second each.
        subprocess.Popen(self.chroot(["wineserver", "--persistent"]))

    def inside(self, host_path):
        """The root's name of a file of WORK."""
        if not host_path.startswith(self.root + "/"):
            raise Failure("%s is outside the root" % host_path)
        return host_path[len(self.root):]

    def path(self, host_path):
        # Wine's drive Z: is the root's /.
        return "Z:" + self.inside(host_path).replace("/", "\\")

    def run(self, args, env=None, name="run", program=None):
        return run_program(self.chroot(["wine", program or self.exe] + args, env), self.work,
                           name, None)


def run_program(argv, work, name, env, timeout=120):
    """Runs a program with standard output and error in files of WORK (the
    output as a file, as a station's records would go), and returns them."""
    out_path = os.path.join(work, name + ".out")
    err_path = os.path.join(work, name + ".err")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        full_env = None
        if env is not None:
            full_env = dict(os.environ)
            full_env.update(env)
        status = subprocess.run(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                env=full_env, timeout=timeout).returncode
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        return Outcome(status, out.read(), err.read())
