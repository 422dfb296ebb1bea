#!/usr/bin/env python3
"""Mutates the bundled pipelines at random and runs `quarn check` on each,
reporting any crash, sanitizer report or hang. Not part of the suite; run it
against a sanitizer build:

    scripts/fuzz_check.py build-asan/quarn [SECONDS] [SEED]
"""
import glob
import os
import random
import subprocess
import sys
import tempfile
import time

TOKENS = [b"&a ", b"*a", b"<<: *a\n", b"!reference [.a, b]", b"[", b"]", b"{", b"}", b":", b"- ", b"\n",
          b"  ", b"\t", b"'", b'"', b"\\/", b"#", b"$", b"${X}", b"=~ /a(/", b"\x00", b"\xff", b"&&", b"||",
          b"(", b")", b"---\n", b"? ", b"|", b">", b"~", b"0x", b"1e9999", b"needs: [", b"extends: ",
          b"include: ", b"rules:\n  - if: ", b"parallel: ", b"retry: ", b"**", b"-.inf"]


def mutate(data, rng):
    for _ in range(rng.randint(1, 8)):
        pos = rng.randint(0, len(data))
        r = rng.random()
        if r < 0.5:
            data[pos:pos] = rng.choice(TOKENS)
        elif r < 0.8 and data:
            del data[pos:min(len(data), pos + rng.randint(1, 20))]
        else:
            a = rng.randint(0, len(data))
            data[pos:pos] = data[a:min(len(data), a + rng.randint(1, 200))]
    return data


def main():
    binary = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    inputs = sorted(glob.glob(os.path.join(root, "tests/testdata/corpus/**/*.yml"), recursive=True))
    work = tempfile.mkdtemp(prefix="quarn-fuzz-")
    case = os.path.join(work, "case.yml")
    deadline = time.time() + seconds
    runs = bad = 0
    while time.time() < deadline:
        with open(rng.choice(inputs), "rb") as f:
            data = mutate(bytearray(f.read()), rng)
        with open(case, "wb") as f:
            f.write(data)
        runs += 1
        try:
            p = subprocess.run([binary, "check", "--offline", "--cache-dir", os.path.join(work, "cache"), case],
                               capture_output=True, timeout=10)
            err = p.stderr.decode("utf-8", "replace")
            if p.returncode in (0, 1, 2) and "Sanitizer" not in err and "runtime error" not in err:
                continue
            kind = "crash"
        except subprocess.TimeoutExpired:
            kind, err = "hang", ""
        bad += 1
        keep = os.path.join(work, f"{kind}{bad}.yml")
        with open(keep, "wb") as f:
            f.write(data)
        print(f"{kind}: {keep}\n{err[:500]}")
    print(f"{runs} runs, {bad} failures")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
