#!/usr/bin/python3
"""The Windows program's end-to-end cases against real pcsc-lite readers.

  cases.py linux   --cli PATH --tokensim PATH --out DIR
      (inside tests/bench/hermetic.sh) the Linux program initializes the two
      tokens of the comparison; the simulators' transcripts go to DIR.
  cases.py windows --exe PATH-IN-ROOT --acl-probe PATH-IN-ROOT --tokensim PATH
                   --reference DIR
      (inside in-root.sh) the Windows program under Wine 10: the same
      initialization, whose transcripts must equal DIR's, and the other cases.

Every case prints one line; the first failure ends the run with status 1."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
from bench import CARD_PASSWORD, PORTS, READERS, Failure, Sim  # noqa: E402

PIN = "5739"
UNBLOCK_CODE = "82641937"
LABEL = "Каса 7"
# A well-formed age recipient (public): sealing is refused before it is used.
AGE_RECIPIENT = "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p"
# The tokens of the comparison: one of each model, with serials of their own.
COMPARED = (("kt521", "0521000000011A2B"), ("kt522", "0522000000025E6F"))

# A folder of this run's (main): for the Windows program in the root's /tmp.
WORK = None
TRANSCRIPT_DIFF = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "../../../tools/tokensim/transcript-diff")
# The host's token simulator (--tokensim).
tokensim_path = None
password_env = {"KTINIT_CARD_PASSWORD": CARD_PASSWORD}


def secret_file(name, text):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def check(condition, text):
    if not condition:
        raise Failure(text)


def case(name):
    def wrap(function):
        def run(*args):
            started = time.monotonic()
            function(*args)
            print("   ok  %-58s %5.1f s" % (name, time.monotonic() - started), flush=True)
        return run
    return wrap


def start_sims(side, tokens, transcripts=None):
    """One simulator per (model, serial) in the readers in turn, each once
    pcscd holds its card."""
    sims = []
    for reader, port, (model, serial) in zip(READERS, PORTS, tokens):
        seen = side.log.insertions(reader)
        transcript = os.path.join(transcripts, model + ".transcript") if transcripts else None
        sims.append(Sim(tokensim_path, port, model, serial, transcript=transcript))
        side.log.wait_inserted(reader, seen)
    return sims


def compared_init(side, transcripts):
    """Both tokens initialized by one run with the same inputs on either side."""
    sims = start_sims(side, COMPARED, transcripts)
    pin = side.path(secret_file("pin", PIN))
    code = side.path(secret_file("code", UNBLOCK_CODE))
    result = side.run(["init", "-r", READERS[0], "-r", READERS[1], "--yes", "--json",
                       "--pin", "file:" + pin, "--unblock-code", "file:" + code,
                       "--pin-tries", "5", "--label", LABEL, "--station", "e2e"],
                      env=password_env, name="compared-init")
    states = [sim.state() for sim in sims]
    for sim in sims:
        sim.quit()
    return result, states


def initialized_keys(state, pin, code):
    keys = state["keys"]
    return (keys["05"]["value"].upper() == (pin.encode().hex() + "ff" * (8 - len(pin))).upper() and
            keys["06"]["value"].upper() == (code.encode().hex() + "ff" * (8 - len(code))).upper())


def linux(args):
    os.makedirs(args.out, exist_ok=True)
    side = bench.LinuxSide(args.cli, WORK)
    side.start_pcscd()
    result, states = compared_init(side, args.out)
    check(result.status == 0, "the Linux program's initialization failed: %r" % result)
    for state in states:
        check(initialized_keys(state, PIN, UNBLOCK_CODE), "the Linux program left no new codes")
    for model, _ in COMPARED:
        with open(os.path.join(args.out, model + ".transcript")) as f:
            check(f.read().count("\n> ") > 10, "no card traffic recorded for %s" % model)
    print("   ok  the Linux program's card traffic recorded for the comparison", flush=True)


@case("list --json: both readers, with the tokens' serials")
def list_readers(side):
    sims = start_sims(side, COMPARED)
    result = side.run(["list", "--json"], name="list")
    check(result.status == 0, "list failed: %r" % result)
    records = result.records()
    check([r["reader"] for r in records] == list(READERS), "readers listed: %r" % records)
    for record, sim in zip(records, sims):
        check(record["serial"] == sim.state()["serial"], "serial listed: %r" % record)
    for sim in sims:
        sim.quit()


@case("init of a KT-521 and a KT-522: card traffic equals Linux's")
def compare_traffic(side, reference):
    transcripts = os.path.join(WORK, "windows-transcripts")
    os.makedirs(transcripts, exist_ok=True)
    result, states = compared_init(side, transcripts)
    check(result.status == 0, "the initialization failed: %r" % result)
    check(result.err == b"", "the initialization said on standard error: %r" % result.err)
    check(result.out.endswith(b"}\n") and b"\r" not in result.out,
          "JSON lines written to a file do not end in LF alone: %r" % result.out[-40:])
    records = result.records()
    check(sorted(r["outcome"] for r in records) == ["initialized", "initialized"],
          "outcomes: %r" % records)
    for state in states:
        check(initialized_keys(state, PIN, UNBLOCK_CODE), "a token holds no new codes")
        check(state["label"]["text"] == LABEL, "label on the card: %r" % state["label"])
    # Commands carry the codes: transcript-diff shows only their headers.
    for model, _ in COMPARED:
        name = model + ".transcript"
        compared = subprocess.run([TRANSCRIPT_DIFF, os.path.join(reference, name),
                                   os.path.join(transcripts, name)],
                                  capture_output=True, text=True)
        check(compared.returncode == 0,
              "the card traffic of %s differs from the Linux program's:\n%s%s" %
              (model, compared.stdout, compared.stderr))


@case("refusals and their exit statuses")
def refusals(side):
    sim, = start_sims(side, [("kt521", "0521000000000BAD")])
    short_pin = "file:" + side.path(secret_file("short-pin", "12"))
    good_pin = "file:" + side.path(secret_file("good-pin", PIN))
    cases = [
        ("a short PIN", ["-r", READERS[0], "--pin", short_pin], password_env, 65,
         "The PIN cannot be shorter than 4 characters"),
        ("a descriptor other than 0", ["-r", READERS[0], "--pin", "fd:3"], password_env, 64,
         "only fd:0"),
        ("no such reader", ["-r", "Nowhere 00 00", "--pin", good_pin], password_env, 69,
         "Reader not found"),
        ("no card password", ["-r", READERS[0], "--pin", good_pin], {}, 78, "KTINIT_CARD_PASSWORD"),
        ("an empty reader", ["-r", READERS[1], "--pin", good_pin], password_env, 69,
         "holds no recognized token"),
        ("sealing", ["-r", READERS[0], "--pin", good_pin, "--unblock-code", "random",
                     "--seal-to", "age:" + AGE_RECIPIENT], password_env, 69,
         "Sealing unblock codes is not available on Windows yet"),
    ]
    before = sim.state()
    for what, args, env, status, text in cases:
        result = side.run(["init", "--yes"] + args, env=env, name="refusal")
        check(result.status == status, "%s: %r, expected status %d" % (what, result, status))
        check(text in result.err.decode(), "%s: %r lacks %r" % (what, result, text))
    check(sim.state()["keys"] == before["keys"], "a refused run changed the token")
    sim.quit()


@case("a drawn unblock code reaches the card and the record")
def drawn_code(side):
    sim, = start_sims(side, [("kt522", "0522000000007D7D")])
    result = side.run(["init", "-r", READERS[0], "--yes", "--json", "--unblock-code", "random",
                       "--pin", "file:" + side.path(secret_file("pin", PIN))],
                      env=password_env, name="drawn")
    check(result.status == 0, "init failed: %r" % result)
    check(result.err == b"", "the initialization said on standard error: %r" % result.err)
    code = result.records()[0]["unblock_code"]
    check(re.fullmatch(r"[0-9]{8}", code) is not None, "no drawn code in the record")
    check(initialized_keys(sim.state(), PIN, code), "the card does not hold the printed code")
    sim.quit()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def program_pid(name):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if name.encode() in f.read().split(b"\0")[0]:
                        return int(entry)
            except OSError:
                pass
    raise Failure("no process of %s" % name)


def wait_for(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise Failure("waited %d s in vain for %s" % (seconds, what))


@case("a station: idle, a token inserted later, skipped when inserted again")
def station(side, acl_probe, figures):
    first = Sim(tokensim_path, PORTS[1], "kt521", "0521000000005151", inserted=False)
    audit = secret_file("audit.jsonl", "")
    os.unlink(audit)
    out = os.path.join(WORK, "station.out")
    err = os.path.join(WORK, "station.err")
    argv = side.chroot(["wine", side.exe, "init", "--wait", "-r", READERS[1], "--yes", "--json",
                        "--count", "2", "--audit", side.path(audit), "--station", "e2e",
                        "--pin", "file:" + side.path(secret_file("pin", PIN))], password_env)
    station = subprocess.Popen(argv, stdout=open(out, "wb"), stderr=open(err, "wb"),
                               stdin=subprocess.DEVNULL)
    lines = lambda: open(out, "rb").read().splitlines()  # noqa: E731
    wait_for(lambda: b"waiting for tokens" in open(err, "rb").read(), "the station to serve")
    pid = program_pid("ktinit-cli.exe")
    idle_start = cpu_seconds(pid)
    time.sleep(10)
    idle = (cpu_seconds(pid) - idle_start) / 10
    figures["idle station, share of a core"] = "%.2f %%" % (idle * 100)
    check(idle < 0.01, "the idle station used %.1f %% of a core" % (idle * 100))

    serials = [first.state()["serial"]]
    first.insert()
    wait_for(lambda: len(lines()) >= 1, "the inserted token's record")
    first.remove()
    first.insert()
    wait_for(lambda: len(lines()) >= 2, "the re-inserted token's record")
    first.remove()
    first.quit()
    second = Sim(tokensim_path, PORTS[1], "kt522", "0522000000005252", inserted=False)
    serials += [serials[0], second.state()["serial"]]
    second.insert()
    status = station.wait(60)
    second.quit()
    records = [json.loads(line) for line in lines()]
    check(status == 0, "the station ended with %d: %s" % (status, open(err).read()))
    said = [line for line in open(err).read().splitlines()
            if not line.startswith(("ktinit-cli: ", "Summary: "))]
    check(not said, "the station said on standard error: %r" % said)
    check([r["outcome"] for r in records] == ["initialized", "skipped", "initialized"],
          "station records: %r" % records)
    check([r["serial"] for r in records] == serials,
          "serials: %r, expected %r" % ([r["serial"] for r in records], serials))

    # The audit file: owner-only access, and a chain that verifies.
    probe = side.run([side.path(audit)], name="acl", program=acl_probe)
    check(probe.status == 0, "the audit file's ACL could not be read: %r" % probe)
    # "owner SID", "protected yes|no", then "SID MASK allow|deny" per entry.
    # Wine keeps a file's Unix mode only and shows it as a DACL of the owner
    # and SYSTEM: nobody else may have an entry.
    lines = probe.out.decode().replace("\r", "").split("\n")
    owner = lines[0].split()[1]
    aces = [line.split() for line in lines[2:] if line.strip()]
    check(aces and all(sid in (owner, "S-1-5-18") and kind == "allow" for sid, _, kind in aces),
          "the audit file's DACL: %r" % lines)
    verify = side.run(["audit", "verify", side.path(audit)], name="verify")
    check(verify.status == 0, "audit verify: %r" % verify)


@case("a refused PIN's message in Ukrainian in a Wine console (tmux)")
def ukrainian_console(side, figures):
    sim, = start_sims(side, [("kt521", "0521000000000C0C")])
    socket = os.path.join(WORK, "tmux.sock")
    argv = side.chroot(["wine", side.exe, "init", "-r", READERS[0], "--yes", "--pin",
                        "file:" + side.path(secret_file("short-pin", "12"))],
                       dict(password_env, LANG="uk_UA.UTF-8"))
    shell = " ".join("'%s'" % a.replace("'", "'\\''") for a in argv)
    env = dict(os.environ, LANG="C.UTF-8", TERM="xterm")
    subprocess.run(["tmux", "-S", socket, "-u", "new-session", "-d", "-x", "160", "-y", "20",
                    shell + "; echo \"status $?\"; sleep 60"], check=True, env=env)
    capture = ""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and "status " not in capture:
        time.sleep(0.5)
        capture = subprocess.run(["tmux", "-S", socket, "capture-pane", "-p", "-J"],
                                 capture_output=True, text=True, env=env).stdout
    subprocess.run(["tmux", "-S", socket, "kill-server"], env=env)
    with open(os.path.join(WORK, "console.txt"), "w") as f:
        f.write(capture)
    expected = "Довжина ПІН-кода не може бути менше 4 символів"
    check(expected in capture, "the console shows no %r:\n%s" % (expected, capture))
    check("status 65" in capture, "status in the console: %s" % capture)
    figures["console capture"] = next(line for line in capture.splitlines() if expected in line)
    sim.quit()


def windows(args):
    side = bench.WindowsSide(os.environ["KTINIT_ROOT"], args.exe, WORK)
    side.start_pcscd()
    started = time.monotonic()
    side.start_wine()
    print("   ok  Wine 10 prefix made in %.1f s" % (time.monotonic() - started), flush=True)
    figures = {}
    list_readers(side)
    compare_traffic(side, args.reference)
    refusals(side)
    drawn_code(side)
    station(side, args.acl_probe, figures)
    ukrainian_console(side, figures)
    for name, value in figures.items():
        print("   %s: %s" % (name, value))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["linux", "windows"])
    parser.add_argument("--cli")
    parser.add_argument("--exe")
    parser.add_argument("--acl-probe")
    parser.add_argument("--tokensim", required=True)
    parser.add_argument("--out")
    parser.add_argument("--reference")
    args = parser.parse_args()
    global tokensim_path, WORK
    tokensim_path = args.tokensim
    root_tmp = os.path.join(os.environ["KTINIT_ROOT"], "tmp") if args.mode == "windows" else None
    WORK = tempfile.mkdtemp(prefix="ktinit-e2e-", dir=root_tmp)
    try:
        linux(args) if args.mode == "linux" else windows(args)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("FAILED: %s" % failure, flush=True)
        for name in sorted(os.listdir(WORK)):
            if name.endswith((".err", ".log")):
                print("--- %s" % name)
                with open(os.path.join(WORK, name), errors="replace") as f:
                    print(f.read()[-3000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
