#!/usr/bin/env python3
"""Feeds kvx208ctl mutated parameter and program files against the bus simulator.

Usage: tools/mutate_inputs.py [--build build] [--count 600] [--seed 1] [--keep DIR]

A parameter file read from the simulator and tools/examples/demo.mcmds are
mutated: bytes changed, lines dropped or doubled, keys given twice, keys
misspelt or holding a NUL, the axis list emptied, values set outside what the
motor page offers. Each file goes to "write-params" or "program write" with -v.
Checked for every file:
  - a refused file (exit 3) sent nothing: no ">>>" line from kvx208ctl and no
    frame in the simulator's own journal (kvx208-sim -v);
  - a file made to be refused (duplicate, unknown key, empty list, value out
    of range) was refused, its message naming the key or saying "empty";
  - an accepted file ended in exit 0 or 1 with every frame answered or named.
Prints the figures; exit 1 when a check failed. Files are made in a temporary
folder and removed unless --keep is given.
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

# What the motor page's fields offer (src/services/value_checks.cpp).
INT32 = (-2**31, 2**31 - 1)
AXIS_OUT_OF_RANGE = {
    "motor_number": [0, 6, -1],
    "microstep": [-1, 1, 3, 256, 100],
    "work_current_ratio": [2**31, -2**31 - 1],
    "max_speed": [2**31, 2**40],
    "motor_enable": [2, -1],
    "exti_mode": [1, 12, 44],
}
GLOBAL_OUT_OF_RANGE = {
    "solenoid1_value": [256, -1],
    "solenoid_dir": [4, -1],
    "exti_mode": [4],
    "led_enable": [2],
}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace", **kw)


class Sim:
    def __init__(self, build, folder):
        self.link = os.path.join(folder, "bus")
        self.log_path = os.path.join(folder, "sim.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([os.path.join(build, "kvx208-sim"), "--link", self.link, "-v"],
                                     stdout=self.log, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(self.link):
                return
            time.sleep(0.1)
        raise SystemExit("the simulator did not start")

    def frames(self):
        # Journal lines: "<time> node N crc ... FRAME -> REPLY"; the first
        # line is the path the simulator prints.
        with open(self.log_path) as f:
            return [line for line in f if " node " in line and " crc " in line]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.log.close()


def mutate_bytes(data, rng):
    data = bytearray(data)
    kind = rng.choice(["delete", "insert", "replace", "truncate", "append"])
    at = rng.randrange(len(data) + 1)
    special = [0, 9, 10, 13, 0x22, 0x2C, 0x3A, 0x5B, 0x5D, 0x7B, 0x7D, 0x5C, 0xFF, 0x80, 0x30, 0x2D]
    byte = rng.choice(special + [rng.randrange(256)])
    if kind == "delete" and data:
        del data[min(at, len(data) - 1)]
    elif kind == "insert":
        data[at:at] = bytes([byte])
    elif kind == "replace" and data:
        data[min(at, len(data) - 1)] = byte
    elif kind == "truncate":
        data = data[:at]
    else:
        data += bytes([byte]) * rng.randint(1, 8)
    return bytes(data), "bytes " + kind, None


def mutate_lines(text, rng):
    lines = text.split("\n")
    kind = rng.choice(["drop line", "double line", "swap lines"])
    i = rng.randrange(len(lines))
    j = rng.randrange(len(lines))
    if kind == "drop line":
        del lines[i]
    elif kind == "double line":
        lines.insert(i, lines[i])
    else:
        lines[i], lines[j] = lines[j], lines[i]
    return "\n".join(lines).encode(), kind, None


def key_lines(text):
    return [i for i, line in enumerate(text.split("\n")) if re.match(r'\s*"\w+": ', line)]


def duplicate_key(text, rng):
    lines = text.split("\n")
    i = rng.choice(key_lines(text))
    line = lines[i].rstrip(",")
    key = re.match(r'\s*"(\w+)"', line).group(1)
    # Another value under the same key, inside the same object.
    lines.insert(i, re.sub(r":\s*.*$", ": 1000,", line))
    return "\n".join(lines).encode(), "duplicate key", key


def misspell_key(text, rng):
    lines = text.split("\n")
    i = rng.choice(key_lines(text))
    key = re.match(r'\s*"(\w+)"', lines[i]).group(1)
    how = rng.choice(["swap", "drop", "nul", "raw nul", "case"])
    if how == "swap" and len(key) > 3:
        k = rng.randrange(len(key) - 1)
        new = key[:k] + key[k + 1] + key[k] + key[k + 2:]
    elif how == "nul":
        k = rng.randrange(1, len(key))
        new = key[:k] + "\\u0000" + key[k:]
    elif how == "raw nul":
        k = rng.randrange(1, len(key))
        new = key[:k] + "\0" + key[k:]
    elif how == "case":
        new = key.upper()
    else:
        new = key[:-1]
    if new == key:
        new = key + "x"
    lines[i] = lines[i].replace('"%s"' % key, '"%s"' % new, 1)
    # A raw NUL is refused as a control character, not as an unknown key.
    expect = None if how == "raw nul" else new.replace("\\u0000", "\\u0000")
    return "\n".join(lines).encode(), "unknown key (%s)" % how, expect


def out_of_range(doc, rng):
    doc = json.loads(json.dumps(doc))
    if "global_param" in doc and rng.random() < 0.3:
        key = rng.choice(sorted(GLOBAL_OUT_OF_RANGE))
        doc["global_param"][key] = rng.choice(GLOBAL_OUT_OF_RANGE[key])
    else:
        key = rng.choice(sorted(AXIS_OUT_OF_RANGE))
        axis = rng.choice(doc["motor_params"])
        axis[key] = rng.choice(AXIS_OUT_OF_RANGE[key])
    return json.dumps(doc, indent=4).encode(), "value out of range", key


def wrong_type(doc, rng):
    doc = json.loads(json.dumps(doc))
    axis = rng.choice(doc["motor_params"])
    key = rng.choice(sorted(axis))
    axis[key] = rng.choice(["16", None, True, 1.5, [], {}])
    return json.dumps(doc, indent=4).encode(), "wrong type", key


def empty_list(doc, rng):
    doc = json.loads(json.dumps(doc))
    doc["motor_params"] = []
    if rng.random() < 0.5:
        doc.pop("global_param", None)
    return json.dumps(doc, indent=4).encode(), "empty list", "empty"


def param_mutant(bases, rng):
    doc = rng.choice(bases)
    text = json.dumps(doc, indent=4)
    kind = rng.choice(["bytes", "lines", "duplicate", "misspell", "range", "type", "empty"])
    if kind == "bytes":
        return mutate_bytes(text.encode(), rng)
    if kind == "lines":
        return mutate_lines(text, rng)
    if kind == "duplicate":
        return duplicate_key(text, rng)
    if kind == "misspell":
        return misspell_key(text, rng)
    if kind == "range":
        return out_of_range(doc, rng)
    if kind == "type":
        return wrong_type(doc, rng)
    return empty_list(doc, rng)


def program_mutant(base, rng):
    data = bytearray(base)
    kind = rng.choice(["bytes", "count", "record", "header"])
    if kind == "bytes":
        return mutate_bytes(bytes(data), rng)
    if kind == "count":
        data[64] = rng.choice([0, 4, 6, 255])
        return bytes(data), "program count", None
    if kind == "record":
        at = 68 + rng.randrange(len(data) - 68)
        data[at] = rng.randrange(256)
        return bytes(data), "program record", None
    data[rng.randrange(64)] = rng.randrange(256)
    return bytes(data), "program header", None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--count", type=int, default=600)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ctl = os.path.join(build, "kvx208ctl")
    rng = random.Random(args.seed)
    folder = args.keep or tempfile.mkdtemp(prefix="kvx208-mutants-")
    os.makedirs(folder, exist_ok=True)
    sim = Sim(build, folder)
    base_ctl = [ctl, "--port", sim.link, "--timeout", "50", "-v"]
    try:
        read = run(base_ctl + ["params", "1", "--json"], cwd=build)
        if read.returncode != 0:
            raise SystemExit("cannot read node 1: " + read.stderr)
        node = json.loads(read.stdout)
        full = json.loads(read.stdout)
        for axis in full["motor_params"]:
            if axis["motor_number"] <= 2:
                axis["retry_times"] = 3
        full["motor_params"] = full["motor_params"][:4]
        full["global_param"] = {"solenoid1_enable": 1, "solenoid1_value": 3,
                                "solenoid2_enable": 0, "solenoid2_value": 0, "solenoid_dir": 2,
                                "exti_enable": 1, "led_enable": 1, "exti_switch": 0,
                                "exti_mode": 3}
        with open(os.path.join(source, "tools/examples/demo.mcmds"), "rb") as f:
            program = f.read()

        figures = {"files": 0, "params": 0, "programs": 0, "refused": 0, "accepted": 0,
                   "accepted, exit 0": 0, "accepted, exit 1": 0, "must be refused": 0}
        kinds = {}
        failures = []
        node_failures = []  # accepted files the node did not take
        for n in range(args.count):
            is_param = n % 2 == 0
            if is_param:
                data, kind, expect = param_mutant([node, full], rng)
                kind = "param: " + kind
                path = os.path.join(folder, "m%04d.json" % n)
                command = ["write-params", "10", path]
            else:
                data, kind, expect = program_mutant(program, rng)
                kind = "program: " + kind.replace("program ", "")
                path = os.path.join(folder, "m%04d.mcmds" % n)
                command = ["program", "write", "1", path]
            with open(path, "wb") as f:
                f.write(data)
            before = len(sim.frames())
            r = run(base_ctl + command, cwd=build)
            time.sleep(0.01)
            sent_by_sim = len(sim.frames()) - before
            sent_by_ctl = r.stderr.count(">>>")
            figures["files"] += 1
            figures["params" if is_param else "programs"] += 1
            k = kinds.setdefault(kind, {"files": 0, "refused": 0})
            k["files"] += 1
            refused = r.returncode in (2, 3)
            if refused:
                figures["refused"] += 1
                k["refused"] += 1
                if sent_by_sim or sent_by_ctl:
                    failures.append("%s (%s): refused but %d frame(s) reached the simulator, "
                                    "%d logged by kvx208ctl" % (path, kind, sent_by_sim,
                                                                sent_by_ctl))
            else:
                figures["accepted"] += 1
                figures["accepted, exit %d" % r.returncode] = (
                    figures.get("accepted, exit %d" % r.returncode, 0) + 1)
                if r.returncode not in (0, 1):
                    failures.append("%s (%s): exit %d: %s" % (path, kind, r.returncode, r.stderr))
                elif r.returncode == 1:
                    errors = [line for line in r.stderr.splitlines() if line.startswith("error")]
                    node_failures.append("%s: %s" % (kind, errors[-1] if errors else "?"))
            if expect is not None:
                figures["must be refused"] += 1
                named = expect in r.stderr or (expect == "empty" and "is empty" in r.stderr)
                if r.returncode != 3 or not named:
                    failures.append("%s (%s, %s): exit %d, message %r" % (
                        path, kind, expect, r.returncode, r.stderr.strip()[-300:]))
        print("kvx208ctl mutation run, seed %d" % args.seed)
        for name, value in figures.items():
            print("  %-18s %d" % (name, value))
        print("  by kind (files, refused):")
        for name in sorted(kinds):
            print("    %-26s %4d %4d" % (name, kinds[name]["files"], kinds[name]["refused"]))
        print("  frames the simulator received in all: %d" % len(sim.frames()))
        print("  accepted files that ended in exit 1:")
        for line in node_failures:
            print("    " + line[:300])
        print("  failed checks: %d" % len(failures))
        for line in failures[:40]:
            print("    " + line)
        return 1 if failures else 0
    finally:
        sim.stop()
        if not args.keep:
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            os.rmdir(folder)


if __name__ == "__main__":
    sys.exit(main())
