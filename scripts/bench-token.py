#!/usr/bin/python3
"""Puts simulated tokens into the four virtual readers of the command line's
trial bench (scripts/cli-bench.sh, which offers this script as `token`) and
takes them out:

    token insert N [--model KT-521|KT-522]    a new token, never initialized
    token remove N

N is the reader, 1 to 4. Each inserted token has a serial number of its own.
Both return once the PC/SC service sees the change.
"""

import argparse
import ctypes
import os
import signal
import subprocess
import sys
import time

READERS = {
    1: ("Virtual PCD 00 00", 35963),
    2: ("Virtual PCD 00 01", 35964),
    3: ("Virtual PCD B 00 00", 35965),
    4: ("Virtual PCD B 00 01", 35966),
}
MODELS = {"KT-521": "kt521", "KT-522": "kt522"}

# The simulator connects within 3 s or gives up; the service looks at a virtual
# reader every 400 ms.
ANSWER_WITHIN_S = 5.0
SEEN_WITHIN_S = 5.0

SCARD_STATE_EMPTY = 0x10
SCARD_STATE_PRESENT = 0x20
SCARD_E_TIMEOUT = 0x8010000A


class ReaderState(ctypes.Structure):
    # pcsc-lite's SCARD_READERSTATE: DWORD is unsigned long there.
    _fields_ = [
        ("reader", ctypes.c_char_p),
        ("user_data", ctypes.c_void_p),
        ("current_state", ctypes.c_ulong),
        ("event_state", ctypes.c_ulong),
        ("atr_length", ctypes.c_ulong),
        ("atr", ctypes.c_ubyte * 33),
    ]


def model_name(text):
    """KT-521 as written, or kt521, kt-521, KT521."""
    name = text.upper().replace("-", "")
    return name[:2] + "-" + name[2:]


def fail(text):
    print("token: " + text, file=sys.stderr)
    sys.exit(1)


def wait_for_state(reader, wanted, within_s):
    """Waits until the service reports the reader's card state `wanted`
    (EMPTY or PRESENT), by blocking state queries, never by listing or
    connecting: a station may be taking the token at that moment."""
    pcsc = ctypes.CDLL("libpcsclite.so.1")
    pcsc.SCardEstablishContext.restype = ctypes.c_long
    pcsc.SCardGetStatusChange.restype = ctypes.c_long
    pcsc.SCardReleaseContext.restype = ctypes.c_long
    context = ctypes.c_long()
    if pcsc.SCardEstablishContext(2, None, None, ctypes.byref(context)) != 0:
        fail("the PC/SC service does not answer")
    try:
        state = ReaderState(reader.encode(), None, 0, 0, 0)
        deadline = time.monotonic() + within_s
        while True:
            left_ms = int((deadline - time.monotonic()) * 1000)
            if left_ms <= 0:
                return False
            result = pcsc.SCardGetStatusChange(context, ctypes.c_ulong(left_ms),
                                               ctypes.byref(state), ctypes.c_ulong(1))
            if (result & 0xFFFFFFFF) == SCARD_E_TIMEOUT:
                return False
            if result != 0:
                fail("the state of %s is not known (error %08X)" % (reader, result & 0xFFFFFFFF))
            if state.event_state & wanted:
                return True
            state.current_state = state.event_state
    finally:
        pcsc.SCardReleaseContext(context)


def token_files(bench, number):
    folder = os.path.join(bench, "tokens")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "%d.pids" % number), os.path.join(folder, "%d.log" % number)


def running(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def held_token(pids_file):
    """The simulator's and its input holder's process ids, while the token is in."""
    try:
        with open(pids_file) as f:
            simulator, holder = (int(word) for word in f.read().split())
    except FileNotFoundError:
        return None
    return (simulator, holder) if running(simulator) else None


def next_serial(bench, model, number):
    counter_file = os.path.join(bench, "tokens", "count")
    try:
        with open(counter_file) as f:
            count = int(f.read()) + 1
    except FileNotFoundError:
        count = 1
    with open(counter_file, "w") as f:
        f.write(str(count))
    # The model's digits first, as the tokens' own serial numbers have them.
    return "0%s0000%02d%06d" % (model[2:], number, count)


def insert(bench, number, model):
    reader, port = READERS[number]
    pids_file, log_file = token_files(bench, number)
    if held_token(pids_file):
        fail("%s holds a token already: token remove %d first" % (reader, number))
    serial = next_serial(bench, MODELS[model], number)
    with open(os.path.join(bench, "card-password")) as f:
        password = f.read().strip()
    environment = dict(os.environ, KTINIT_CARD_PASSWORD=password)
    # The simulator takes the token out when its standard input ends: a process
    # of its own keeps it open. Both in sessions of their own, so that Ctrl+C in
    # the shell stops a program there, not the tokens.
    holder = subprocess.Popen(["sleep", "infinity"], stdout=subprocess.PIPE,
                              start_new_session=True)
    with open(log_file, "w") as log:
        simulator = subprocess.Popen(
            [os.environ["KTINIT_TOKENSIM"], "--port", str(port), "--atr", MODELS[model],
             "--serial", serial],
            stdin=holder.stdout, stdout=log, stderr=subprocess.STDOUT, env=environment,
            start_new_session=True)
    holder.stdout.close()
    with open(pids_file, "w") as f:
        f.write("%d %d\n" % (simulator.pid, holder.pid))
    # Its first answer says whether the reader took the token.
    deadline = time.monotonic() + ANSWER_WITHIN_S
    answer = ""
    while not answer and time.monotonic() < deadline and simulator.poll() is None:
        with open(log_file) as log:
            answer = next((line for line in log if line.startswith(("ok ", "error "))), "")
        time.sleep(0.05)
    if not answer.startswith("ok inserted"):
        take_out(simulator.pid, holder.pid)
        with open(log_file) as log:
            said = log.read().strip()
        fail("the simulated token did not get into %s: %s" % (reader, said or "no answer"))
    if not wait_for_state(reader, SCARD_STATE_PRESENT, SEEN_WITHIN_S):
        fail("the PC/SC service does not see the token in %s" % reader)
    print("%s: %s token in, serial number %s" % (reader, model, serial.upper()))


def take_out(simulator, holder):
    for pid in (simulator, holder):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


def remove(bench, number):
    reader, _ = READERS[number]
    pids_file, _ = token_files(bench, number)
    token = held_token(pids_file)
    if not token:
        fail("%s holds no token" % reader)
    take_out(*token)
    os.remove(pids_file)
    if not wait_for_state(reader, SCARD_STATE_EMPTY, SEEN_WITHIN_S):
        fail("the PC/SC service still sees a token in %s" % reader)
    print("%s: token out" % reader)


def main():
    parser = argparse.ArgumentParser(
        prog="token", description="Simulated tokens in the bench's four virtual readers.")
    commands = parser.add_subparsers(dest="command", required=True)
    put = commands.add_parser("insert", help="a new token into reader N")
    put.add_argument("reader", type=int, choices=sorted(READERS), metavar="N",
                     help="the reader, 1 to 4")
    put.add_argument("--model", type=model_name, choices=sorted(MODELS), default="KT-521",
                     help="the token's model (default KT-521)")
    pull = commands.add_parser("remove", help="the token out of reader N")
    pull.add_argument("reader", type=int, choices=sorted(READERS), metavar="N",
                      help="the reader, 1 to 4")
    args = parser.parse_args()
    bench = os.environ.get("KTINIT_BENCH_DIR")
    if not bench or "KTINIT_TOKENSIM" not in os.environ:
        fail("this works inside the bench's shell only: scripts/run.sh --cli")
    if args.command == "insert":
        insert(bench, args.reader, args.model)
    else:
        remove(bench, args.reader)


if __name__ == "__main__":
    main()
