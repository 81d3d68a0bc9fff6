#!/usr/bin/env python3
"""Runs `HOST solve` for every host and checks that each exits with 0 and prints what the
first one prints: the fuel and signature the solve drew, the memory counters and the
selection. The emulator, if any (a cross build's), runs each host.

Usage: compare_hosts.py [EMULATOR...] -- REFERENCE_HOST HOST...
"""
import subprocess
import sys


def main():
    split = sys.argv.index("--")
    emulator, hosts = sys.argv[1:split], sys.argv[split + 1:]
    outputs = []
    for host in hosts:
        run = subprocess.run(emulator + [host, "solve"], capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            print(f"{host} solve exited with {run.returncode}:\n{run.stdout}{run.stderr}")
            return 1
        outputs.append(run.stdout)
    print(f"{hosts[0]}:\n{outputs[0]}")
    differing = [(host, out) for host, out in zip(hosts[1:], outputs[1:]) if out != outputs[0]]
    for host, out in differing:
        print(f"{host} prints instead:\n{out}")
    print(f"{len(hosts) - 1 - len(differing)} of {len(hosts) - 1} hosts print the same")
    return 1 if differing or len(hosts) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
