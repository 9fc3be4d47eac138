#!/usr/bin/env python3
"""The station's fault soak; started by bench/soak.sh inside the hermetic bench.

One `ktinit-cli init --wait` serves four virtual readers. Each reader gets its
share of the tokens one after the other: a simulator of its own serial number
is inserted, its record awaited, then it is removed (at least 0.5 s after the
insertion, the service looks at a virtual reader every 400 ms). Every token
carries one fault or none. After each token its record is compared with the
card's own state (what the simulator says it holds) and with the outcome the
fault table below expects for its model.

With --sealed the station draws each code and seals it to an age recipient
of a throw-away identity made for the soak: a record holds the sealed code
only, and the code compared with the card is the one `age -d` opens from it.

The tokens, their faults and their order come from the seed alone. The PIN
and the card password never leave this process but to the station's PIN file
and the simulators' command line; nothing here prints them.

With --derived the station runs in administrative-key mode with a master
(`--admin-master`): no unblock code is drawn, and each card's administrative
key (11 on a KT-521, 08 on a KT-522) is compared with what `ktinit-cli
derive-key` computes for its serial number, as is the record's
admin_key_check with the key's check value. No key may appear in a record.

At the end `ktinit-cli audit inventory` over the audit file must list every
token that got a record once, with the outcome of its serial's last life.
"""

import argparse
import json
import os
import queue
import random
import subprocess
import sys
import threading
import time
from collections import Counter

READERS = [
    ("Virtual PCD 00 00", 35963),
    ("Virtual PCD 00 01", 35964),
    ("Virtual PCD B 00 00", 35965),
    ("Virtual PCD B 00 01", 35966),
]
LABEL = "Soak"
RECORD_BOUND_S = 10.0
# The service notices a virtual card within about 0.5 s.
MIN_PRESENCE_S = 0.5
# From this token on resident memory, descriptors and threads stay flat.
STEADY_FROM = 100
RSS_GROWTH_KB = 1024
# Administrative-key mode with a master (--derived): the master's file, and
# where each model keeps its administrative key.
DERIVED = {"master": None, "cli": None}
ADMIN_KEY_IDS = {"kt521": "11", "kt522": "08"}

# What a model's clean run sends, counted the way the simulator counts (the
# serial number's read included), and where its first and last writes are.
# A link fault after k answered commands leaves the card unchanged when
# k < first_write, complete when k >= last_write, and ends the run unless
# k >= commands.
MODELS = {
    "kt521": {"name": "KT-521", "prefix": "0521", "commands": None, "first_write": None,
              "last_write": None},
    "kt522": {"name": "KT-522", "prefix": "0522", "commands": None, "first_write": None,
              "last_write": None},
}

# Commands a KT-521 sends as writes in its preparation, before its card
# password; a card refuses them then, so a clean run's state does not list them.
KT521_PREPARATION_WRITES = {6, 8, 10}


def write_commands(model):
    """The commands the program sends as writes, by number."""
    m = MODELS[model]
    extra = KT521_PREPARATION_WRITES if model == "kt521" else set()
    return set(m["write_list"]) | extra


def write_in_flight(model, fault, k):
    """Whether a link fault strikes while a write waits for its answer: the
    program cannot know whether it landed, so partly-initialized is its word
    even for a card left unchanged. A token pulled out mid-run may be pulled
    while its first write waits, at a command no one chose."""
    if fault == "removed":
        return True
    return fault in ("vanish", "mute") and k + 1 in write_commands(model)


FAULTS = ["none", "vanish", "mute", "wrong-password", "short-counter", "refuse-probe",
          "removed"]
FAULT_WEIGHTS = [40, 12, 10, 8, 8, 8, 8]


def expected_outcome(model, fault, k):
    """The record's outcome for a token of `model` with `fault` (k: commands
    answered before a link fault). None: any outcome the card's state bears."""
    m = MODELS[model]
    if fault in ("none", "refuse-probe"):
        return "initialized"
    if fault == "wrong-password":
        # A KT-522 checks the password before its first write; a KT-521's
        # preparation writes are refused without it.
        return "failed"
    if fault == "short-counter":
        # A KT-522 reads its counters before any write; a KT-521 after its keys.
        return "failed" if model == "kt522" else "partly-initialized"
    if fault in ("vanish", "mute"):
        if k >= m["commands"]:
            return "initialized"
        if k < m["first_write"]:
            # Nothing landed: failed, unless a write was in flight.
            return None if write_in_flight(model, fault, k) else "failed"
        return "partly-initialized"
    if fault == "reinserted":
        return "skipped"
    return None  # removed: the run may or may not have begun


def pad_hex(text):
    return (text.encode() + b"\xff" * (8 - len(text))).hex().upper()


def counters_plus_one(hex4):
    raw = bytes.fromhex(hex4)
    out = b""
    for i in (0, 2):
        value = (raw[i] | raw[i + 1] << 8) + 1 & 0xFFFF
        out += bytes([value & 0xFF, value >> 8])
    return out.hex().upper()


class Sim:
    """One token simulator, driven line by line on its standard input."""

    def __init__(self, tokensim, port, token, password):
        argv = [tokensim, "--port", str(port), "--atr", token["model"], "--removed",
                "--serial", token["serial"], "--card-password", password,
                "--counters", token["counters"]]
        fault, k = token["fault"], token["k"]
        if fault == "vanish":
            argv += ["--vanish-after", str(k)]
        elif fault == "mute":
            argv += ["--mute-after", str(k), "--mute-ms", str(token["mute_ms"])]
        elif fault == "wrong-password":
            argv += ["--wrong-password"]
        elif fault == "short-counter":
            argv += ["--short-counter"]
        elif fault == "refuse-probe":
            argv += ["--refuse-probe"]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.expect("ok removed")

    def expect(self, prefix):
        line = self.proc.stdout.readline()
        if not line.startswith(prefix):
            raise RuntimeError("simulator answered %r, not %r" % (line.strip()[:80], prefix))
        return line

    def command(self, text, answer):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.expect(answer)

    def state(self):
        return json.loads(self.command("state", "state ")[len("state "):])

    def quit(self):
        try:
            self.command("quit", "ok quit")
        finally:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
            self.proc.stdout.close()


def make_tokens(count, rng, throughput=False):
    tokens = []
    run_tag = "%04X" % rng.randrange(0x10000)
    for i in range(count):
        model = "kt522" if throughput else rng.choice(["kt521", "kt522"])
        token = {"index": i, "slot": i % 4, "model": model,
                 "serial": MODELS[model]["prefix"] + run_tag + "%08X" % i,
                 "counters": "%08X" % rng.randrange(1 << 32), "k": None, "mute_ms": None,
                 "again_of": None}
        # About one in ten: a token initialized earlier, inserted again as a
        # new simulator of the same serial, with nothing wrong with it.
        clean = [t for t in tokens[:max(0, i - 16)]
                 if t["fault"] == "none" and t["again_of"] is None]
        if throughput:
            token["fault"] = "none"
        elif clean and rng.random() < 0.1:
            first = rng.choice(clean)
            token.update(model=first["model"], serial=first["serial"], fault="reinserted",
                         again_of=first["index"])
        else:
            fault = rng.choices(FAULTS, FAULT_WEIGHTS)[0]
            if fault == "refuse-probe" and model != "kt521":
                fault = "none"  # an older KT-521 only
            token["fault"] = fault
            if fault in ("vanish", "mute"):
                low = 1 if fault == "vanish" else 0
                token["k"] = rng.randint(low, MODELS[model]["commands"] + 1)
            if fault == "mute":
                token["mute_ms"] = rng.choice([200, 500, 1000, 2000])
        tokens.append(token)
    return tokens


def open_sealed(record, identity):
    """The code `age -d` opens from the record's sealed code, or None."""
    message = (record.get("unblock_code_sealed") or {}).get("age")
    if not isinstance(message, str):
        return None
    opened = subprocess.run(["age", "-d", "-i", identity], input=message, capture_output=True,
                            text=True, check=False)
    return opened.stdout if opened.returncode == 0 else None


def record_code(record, identity, problems):
    """The code the record gives: in plain, or with `identity` opened from its
    sealed form, which is then the only form it may hold."""
    if record is None:
        return None
    if identity is None:
        return record.get("unblock_code")
    may_hold = record.get("outcome") in ("initialized", "partly-initialized")
    if "unblock_code" in record:
        problems.append("an unblock code in plain in a sealed record")
    if may_hold != ("unblock_code_sealed" in record):
        problems.append("%s record %s a sealed code" % (
            record.get("outcome"), "without" if may_hold else "with"))
    code = open_sealed(record, identity)
    if may_hold and code is None:
        problems.append("the sealed code does not open")
    return code


def derive_key(token, check=False):
    """What `ktinit-cli derive-key` gives for the token: its key, or the key's
    check value."""
    argv = [DERIVED["cli"], "derive-key", "--admin-master", "file:" + DERIVED["master"],
            "--serial", token["serial"], "--model", MODELS[token["model"]]["name"]]
    return subprocess.run(argv + (["--check"] if check else []), check=True,
                          stdout=subprocess.PIPE, text=True).stdout.strip()


def card_check(token, state, record, pin, identity=None):
    """Mismatches between the record and what the card holds. With
    `identity`, the code is the one opened from the record's sealed code."""
    problems = []
    model = token["model"]
    keys = state.get("keys", {})
    writes = state.get("writes", [])
    outcome = record["outcome"] if record else None
    changed = bool(writes)
    code = record_code(record, identity, problems)
    holds_pin = keys.get("05", {}).get("value") == pad_hex(pin)
    holds_code = isinstance(code, str) and keys.get("06", {}).get("value") == pad_hex(code)
    if DERIVED["master"] and outcome in ("initialized", "partly-initialized"):
        # The card's key is the one derived for its serial; the unblock code
        # is then none, and the record names the key by its check value.
        key = derive_key(token)
        holds_code = keys.get(ADMIN_KEY_IDS[model], {}).get("value") == key
        if code is not None:
            problems.append("an unblock code in administrative-key mode")
        if key in json.dumps(record):
            problems.append("the key in the record")
        if outcome == "initialized" and record.get("admin_key_check") != derive_key(token, True):
            problems.append("admin_key_check %s is not the derived key's"
                            % record.get("admin_key_check"))
    holds_counters = state.get("counters") == counters_plus_one(token["counters"])
    # An older KT-521 (probe refused) takes no label.
    label_expected = not (model == "kt521" and token["fault"] == "refuse-probe")
    label = (state.get("label") or {}).get("text")
    holds_label = label == LABEL if label_expected else label != LABEL
    # A run on an older KT-521 takes another path with fewer writes.
    all_writes = (token["fault"] == "refuse-probe"
                  or len(writes) >= MODELS[model]["clean_writes"])
    complete = holds_pin and holds_code and holds_counters and holds_label and all_writes
    if outcome == "initialized" and not complete:
        problems.append("initialized, but the card lacks %s" % ", ".join(
            name for name, held in [("PIN", holds_pin),
                                    ("derived key" if DERIVED["master"] else "unblock code",
                                     holds_code),
                                    ("counters", holds_counters), ("label", holds_label),
                                    ("some writes", all_writes)]
            if not held))
    if outcome in ("failed", "skipped") and changed:
        problems.append("%s, but the card was written (%d writes)" % (outcome, len(writes)))
    if outcome == "partly-initialized" and not changed and not write_in_flight(
            model, token["fault"], token["k"]):
        problems.append("partly-initialized, but the card is unchanged")
    if outcome == "partly-initialized" and complete:
        # Only a run cut after its last write leaves a complete card behind:
        # the run did not end, though nothing was left to write.
        k = token["k"]
        if token["fault"] not in ("vanish", "mute") or k < MODELS[model]["last_write"]:
            problems.append("partly-initialized, but the card is complete")
    if outcome is None and state.get("apdus", 0) > 0:
        problems.append("no record, but the card got %d commands" % state["apdus"])
    if outcome == "skipped" and state.get("apdus") != 1:
        problems.append("skipped after %d commands, not the serial number's one"
                        % state.get("apdus"))
    if token["fault"] == "none" and state.get("apdus") != MODELS[model]["commands"]:
        problems.append("a clean run sent %s commands, the table says %d"
                        % (state.get("apdus"), MODELS[model]["commands"]))
    return problems


class Station:
    def __init__(self, cli, work, pin, password, extra=()):
        self.pin_file = os.path.join(work, "pin")
        with open(os.open(self.pin_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(pin + "\n")
        # Its notices in Ukrainian, whatever the caller's locale: the waiting
        # notice is looked for below.
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANGUAGE")}
        env.update(KTINIT_CARD_PASSWORD=password, LANG="uk_UA.UTF-8")
        self.err_path = os.path.join(work, "station.err")
        self.audit = os.path.join(work, "audit.jsonl")
        secret = (["--admin-master", "file:" + DERIVED["master"]] if DERIVED["master"]
                  else ["--unblock-code", "random"])
        self.proc = subprocess.Popen(
            [cli, "init", "--wait", "--yes", "--pin", "file:" + self.pin_file] + secret
            + ["--label", LABEL, "--json", "--audit", self.audit, *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=open(self.err_path, "w"), env=env, text=True, bufsize=1)
        self.queues = {name: queue.Queue() for name, _ in READERS}
        self.stray = []
        deadline = time.monotonic() + 20
        while "очікування носіїв" not in self.err():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the station did not start watching:\n" + self.err())
            time.sleep(0.05)
        threading.Thread(target=self._read, daemon=True).start()

    def err(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def _read(self):
        for line in self.proc.stdout:
            arrived = time.monotonic()
            try:
                record = json.loads(line)
            except ValueError:
                self.stray.append(line[:200])
                continue
            q = self.queues.get(record.get("reader"))
            if q is None:
                self.stray.append(line[:200])
            else:
                q.put((arrived, record))

    def status(self):
        values = {}
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM", "Threads"):
                    values[key] = int(value.split()[0])
        values["fds"] = len(os.listdir("/proc/%d/fd" % self.proc.pid))
        return values

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.proc.returncode


def serve_token(args, station, token, results, done_events, password, pin):
    name, port = READERS[token["slot"]]
    q = station.queues[name]
    result = {"token": token, "outcome": None, "problems": []}
    if token["again_of"] is not None:
        # The first life of this serial must be over before it comes back.
        done_events[token["again_of"]].wait(120)
        first = results.get(token["again_of"])
        if not first or first["outcome"] != "initialized":
            # Nothing to skip: the first life failed, a retry is allowed.
            token = dict(token, fault="none-retry")
    sim = Sim(args.tokensim, port, token, password)
    try:
        inserted = time.monotonic()
        sim.command("insert", "ok inserted")
        record = None
        if token["fault"] == "removed":
            time.sleep(MIN_PRESENCE_S)
            sim.command("remove", "ok removed")
            state = sim.state()
            if state["apdus"] > 0:
                try:
                    arrived, record = q.get(timeout=max(0.1, inserted + RECORD_BOUND_S
                                                        - time.monotonic()))
                except queue.Empty:
                    result["problems"].append("no record within %g s" % RECORD_BOUND_S)
            else:
                # Not touched: any record now would be one without a run. Give
                # the station the time to notice the card it missed.
                time.sleep(1.0)
                try:
                    arrived, record = q.get_nowait()
                except queue.Empty:
                    pass
        else:
            try:
                arrived, record = q.get(timeout=RECORD_BOUND_S)
                if arrived - inserted > RECORD_BOUND_S:
                    result["problems"].append("record after %.1f s" % (arrived - inserted))
            except queue.Empty:
                result["problems"].append("no record within %g s" % RECORD_BOUND_S)
            remaining = inserted + MIN_PRESENCE_S - time.monotonic()
            if remaining > 0:
                time.sleep(remaining)
            sim.command("remove", "ok removed")
            state = sim.state()
        if record is not None:
            result["outcome"] = record.get("outcome")
            result["error"] = record.get("error")
            result["serial"] = record.get("serial")
            result["timing"] = (arrived - inserted, record.get("duration_ms", 0) / 1000.0)
            if record.get("serial") not in (token["serial"], None):
                result["problems"].append("record of serial %s" % record.get("serial"))
            if token["fault"] != "reinserted" and result["outcome"] == "skipped":
                result["problems"].append("a new serial skipped")
        expected = expected_outcome(token["model"], token["fault"], token["k"]) \
            if token["fault"] != "none-retry" else None
        if token["fault"] == "reinserted":
            expected = "skipped"
        if expected is not None and result["outcome"] != expected:
            result["problems"].append("outcome %s, expected %s" % (result["outcome"], expected))
        if token["fault"] != "removed" or record is not None:
            result["problems"] += card_check(token, state, record, pin, args.identity)
        elif state["apdus"] > 0:
            result["problems"].append("the card got commands but has no record")
    except Exception as error:  # a broken simulator is a mismatch too, not a crash
        result["problems"].append("soak: %s" % error)
    finally:
        try:
            sim.quit()
        except Exception:
            sim.proc.kill()
    # The next token of this reader comes after the service saw this one out.
    time.sleep(MIN_PRESENCE_S)
    results[token["index"]] = result
    done_events[token["index"]].set()
    if (token["index"] + 1) % 100 == 0:
        print("soak: token %d done" % (token["index"] + 1), flush=True)


def inventory_problems(cli, audit, results, twice):
    """`audit inventory` over the audit file: every token whose record holds
    its serial number listed once, with the outcome of its serial's last life
    and as many initializations as the soak saw; no line of the file left out;
    flagged (82) only for a serial initialized twice."""
    run = subprocess.run([cli, "audit", "inventory", "--json", audit],
                         capture_output=True, text=True)
    problems = []
    if run.returncode != (82 if twice else 0):
        problems.append("audit inventory ended with %d" % run.returncode)
    if run.stderr:
        problems.append("audit inventory: %s" % run.stderr.strip())
    listed = Counter()
    lines = {}
    for line in run.stdout.splitlines():
        entry = json.loads(line)
        listed[entry["serial"]] += 1
        lines[entry["serial"]] = entry
    expected = {}
    for index in sorted(results):
        r = results[index]
        # A record without a serial number belongs to no line of the inventory.
        if r.get("serial") is not None:
            serial = r["serial"]
            _, count = expected.get(serial, (None, 0))
            expected[serial] = (r["outcome"], count + (r["outcome"] == "initialized"))
    if set(listed) != set(expected):
        problems.append("audit inventory lists %d serials, the soak recorded %d"
                        % (len(listed), len(expected)))
    problems += ["audit inventory lists %s %d times" % (s, n) for s, n in listed.items() if n > 1]
    for serial, (outcome, count) in expected.items():
        entry = lines.get(serial)
        if entry and (entry["outcome"], entry["initialized"]) != (outcome, count):
            problems.append("audit inventory: %s %s, initialized %d; expected %s, %d" % (
                serial, entry["outcome"], entry["initialized"], outcome, count))
    return problems


def calibrate(args, password, pin, work):
    """Counts a clean run's commands and finds its writes, per model, on a
    station of its own; the fault table is built on them."""
    station = Station(args.cli, work, pin, password, args.station_extra)
    try:
        for slot, model in enumerate(["kt521", "kt522"]):
            token = {"index": -1, "slot": slot, "model": model,
                     "serial": MODELS[model]["prefix"] + "FFFF00000000", "counters": "00000000",
                     "fault": "none", "k": None}
            sim = Sim(args.tokensim, READERS[slot][1], token, password)
            sim.command("insert", "ok inserted")
            _, record = station.queues[READERS[slot][0]].get(timeout=20)
            state = sim.state()
            sim.quit()
            if record["outcome"] != "initialized":
                raise RuntimeError("a clean %s was not initialized: %s" % (model, record))
            MODELS[model].update(commands=state["apdus"],
                                 first_write=state["writes"][0]["apdu"],
                                 last_write=state["writes"][-1]["apdu"],
                                 write_list=[w["apdu"] for w in state["writes"]],
                                 clean_writes=len(state["writes"]))
    finally:
        station.stop()
        os.unlink(os.path.join(work, "audit.jsonl"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("count", nargs="?", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--tokensim", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--throughput", action="store_true",
                        help="clean KT-522 tokens only, back to back: the station's pace")
    parser.add_argument("--rows", help="append the pace as bench/run.sh table rows")
    parser.add_argument("--sealed", action="store_true",
                        help="drawn codes sealed to an age recipient; each card is compared "
                        "with the code opened from its record")
    # A sanitizer build keeps freed blocks in quarantine: its resident memory
    # grows by design, so the bound says nothing there.
    parser.add_argument("--no-memory-bound", action="store_true",
                        help="report resident memory without holding it to the bound")
    parser.add_argument("--derived", action="store_true",
                        help="administrative-key mode, each token's key derived from a master")
    args = parser.parse_args()
    if args.sealed and args.derived:
        # Administrative-key mode writes no unblock code: there is none to seal.
        parser.error("--sealed and --derived exclude each other")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    print("soak: %d tokens, seed %d" % (args.count, seed), flush=True)
    rng = random.Random(seed)
    password = "%08d" % rng.randrange(10 ** 8)
    pin = "%d" % rng.randrange(1000, 10 ** 8)
    args.identity = None
    args.station_extra = []
    if args.sealed:
        args.identity = os.path.join(args.work, "keeper.age")
        subprocess.run(["age-keygen", "-o", args.identity], check=True,
                       stderr=subprocess.DEVNULL)
        recipient = subprocess.run(["age-keygen", "-y", args.identity], check=True,
                                   capture_output=True, text=True).stdout.strip()
        args.station_extra = ["--seal-to", "age:" + recipient]
    if args.derived:
        DERIVED.update(master=os.path.join(args.work, "master"), cli=args.cli)
        with open(os.open(DERIVED["master"], os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("%032x\n" % rng.randrange(1 << 128))
        print("soak: administrative-key mode, keys derived from a master", flush=True)

    calibrate(args, password, pin, args.work)
    for model, m in MODELS.items():
        print("soak: a clean %s run: %d commands, writes from command %d to %d"
              % (m["name"], m["commands"], m["first_write"], m["last_write"]), flush=True)
    tokens = make_tokens(args.count, rng, args.throughput)

    station = Station(args.cli, args.work, pin, password, args.station_extra)
    results = {}
    done_events = {t["index"]: threading.Event() for t in tokens}
    samples = {}
    per_slot = [[t for t in tokens if t["slot"] == s] for s in range(4)]

    def sample(position):
        # Every reader idle: no run in progress. Threads end a little after
        # their record; give them a moment before counting.
        time.sleep(1.0)
        samples[position] = station.status()

    # A short soak looks from its middle on.
    steady_from = STEADY_FROM if args.count >= 2 * STEADY_FROM else max(4, args.count // 2)
    checkpoints = sorted({steady_from, args.count})
    barrier_at = [(c + 3) // 4 for c in checkpoints]
    barriers = {b: threading.Barrier(4, action=lambda b=b: sample(b)) for b in barrier_at}

    def drive(slot):
        for position, token in enumerate(per_slot[slot], start=1):
            serve_token(args, station, token, results, done_events, password, pin)
            if position in barriers:
                barriers[position].wait()
        for b in barriers:
            if b > len(per_slot[slot]):
                barriers[b].wait()

    started = time.monotonic()
    threads = [threading.Thread(target=drive, args=(s,)) for s in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    final = station.status()
    exit_code = station.stop()

    # The audit file holds one record per record printed, without the code
    # (sealed, it is the keepers' escrow: the sealed code is kept).
    audit_lines = open(station.audit, encoding="utf-8").read().splitlines()
    printed = sum(1 for r in results.values() if r["outcome"] is not None)
    problems_global = []
    if len(audit_lines) != printed:
        problems_global.append("audit file holds %d records, %d printed"
                               % (len(audit_lines), printed))
    if any("unblock_code" in json.loads(line) for line in audit_lines):
        problems_global.append("an unblock code in the audit file")
    if args.sealed:
        escrowed = sum(1 for line in audit_lines if "unblock_code_sealed" in json.loads(line))
        holding = sum(1 for r in results.values()
                      if r["outcome"] in ("initialized", "partly-initialized"))
        if escrowed != holding:
            problems_global.append("%d sealed codes in the audit file, %d tokens may hold one"
                                   % (escrowed, holding))
    # The audit file's chain, checked as an office would check it afterwards.
    verify = subprocess.run([args.cli, "audit", "verify", station.audit],
                            capture_output=True, text=True)
    verify_breaks = 0 if verify.returncode == 0 else 1
    if verify_breaks:
        problems_global.append("audit verify (status %d): %s"
                               % (verify.returncode, (verify.stdout + verify.stderr).strip()))
    if exit_code < 0:
        problems_global.append("the station did not end on SIGTERM (%d)" % exit_code)
    initialized = Counter(r["token"]["serial"] for r in results.values()
                          if r["outcome"] == "initialized")
    twice = [serial for serial, n in initialized.items() if n > 1]
    if twice:
        problems_global.append("initialized twice: %s" % ", ".join(twice))
    if station.stray:
        problems_global.append("%d records not belonging to a token" % len(station.stray))
    problems_global += inventory_problems(args.cli, station.audit, results, bool(twice))
    first, last = samples[barrier_at[0]], samples[barrier_at[-1]]
    if last["VmRSS"] - first["VmRSS"] > RSS_GROWTH_KB and not args.no_memory_bound:
        problems_global.append("resident memory grew by %d kB" % (last["VmRSS"] -
                                                                 first["VmRSS"]))
    for key in ("fds", "Threads"):
        if last[key] != first[key]:
            problems_global.append("%s %d at token %d, %d at the end"
                                   % (key, first[key], checkpoints[0], last[key]))

    table = Counter()
    mismatches = []
    for index in sorted(results):
        r = results[index]
        t = r["token"]
        table[(t["fault"], t["model"], r["outcome"] or "(none)")] += 1
        for p in r["problems"]:
            mismatches.append("token %d %s %s %s k=%s slot %d: %s%s" % (
                index, t["model"], t["serial"], t["fault"], t["k"], t["slot"], p,
                " (record: %s)" % r["error"] if r.get("error") else ""))
    print("%-15s %-6s %-20s %6s" % ("fault", "model", "outcome", "tokens"))
    for (fault, model, outcome), n in sorted(table.items()):
        print("%-15s %-6s %-20s %6d" % (fault, model, outcome, n))
    for line in mismatches + problems_global:
        print("MISMATCH " + line)
    print("audit verify: %d breaks, %s" % (verify_breaks, verify.stdout.strip()))
    print("tokens %d, mismatches %d, peak RSS %d kB, RSS from token %d %d -> %d kB, "
          "fds %d -> %d, threads %d -> %d, %.1f tokens/min, station exit %s, seed %d%s"
          % (len(results), len(mismatches) + len(problems_global), final["VmHWM"],
             checkpoints[0], first["VmRSS"], last["VmRSS"], first["fds"], last["fds"],
             first["Threads"], last["Threads"], len(results) * 60.0 / elapsed, exit_code,
             seed, ", codes sealed to age" if args.sealed else
             ", keys derived from a master" if args.derived else ""))
    if args.throughput:
        report_pace(results, elapsed, args.rows)
    return 1 if mismatches or problems_global else 0


def report_pace(results, elapsed, rows):
    """The station's pace over four readers against its floor: one run plus
    the delay until the station notices a token, per token and reader."""
    timings = [r["timing"] for r in results.values() if "timing" in r]
    if not timings:
        return
    median = lambda values: sorted(values)[len(values) // 2]
    run = median([d for _, d in timings])
    notice = median([a - d for a, d in timings])
    period = elapsed * len(READERS) / len(results)
    ratio = period / (run + notice)
    per_min = len(results) * 60.0 / elapsed
    print("pace: %.1f tokens/min over %d readers; per reader a token every %.2f s, one run "
          "%.2f s, noticed after %.2f s: ratio %.2f" % (per_min, len(READERS), period, run,
                                                         notice, ratio))
    if rows:
        # The script keeps each reader empty MIN_PRESENCE_S between two tokens
        # (the service's polling): that gap is part of this bench's floor.
        floor = run + notice + MIN_PRESENCE_S
        with open(rows, "a") as f:
            f.write("station, 4 readers, KT-522 back to back (tokens/min)\t%.1f\t\t\n"
                    % per_min)
            f.write("station period / (one run + noticing delay)\t%.2f (%.2f / %.2f s)\t\t\n"
                    % (ratio, period, run + notice))
            f.write("station period / (same + the bench's 0.5 s empty reader)\t%.2f\t<= 1.3\t%s\n"
                    % (period / floor, "yes" if period / floor <= 1.3 else "no"))


if __name__ == "__main__":
    sys.exit(main())
