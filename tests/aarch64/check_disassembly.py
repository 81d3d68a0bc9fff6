#!/usr/bin/env python3
"""Checks the metering of a built AArch64 library from its disassembly.

Usage: check_disassembly.py OBJDUMP LIBRARY...

Fails when
- the library holds a machine-outlined fragment (OUTLINED_FUNCTION_*) or calls one of
  libgcc's outline-atomic helpers (__aarch64_*), code shared between functions that runs
  unmetered;
- it reaches thread-local storage other than through the initial-exec model (a TLSDESC
  relocation or __tls_get_addr): a charge must be a load and store at the thread pointer
  (mrs TPIDR_EL0) plus an offset from the GOT, with no call;
- a function of .text other than the two runtime routines calls anything between loading
  an accumulator and storing it back, returns without calling __commit_tls just before
  (only restoring registers, releasing the frame and placing the result in between),
  branches into another function (a tail call), or never touches the accumulators
  (unless it is straight-line code with at most a few instructions of work).
The reading of the listing and the run over the libraries are in tests/common/disassembly.py.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import disassembly  # noqa: E402

RUNTIME_STUBS = disassembly.RUNTIME_STUBS | {"call_weak_fn"}

TARGET = re.compile(r"(?:^|, )(?:0x)?([0-9a-f]+) <([^>]+)>$")

REG = r"[xw](?:[0-9]+|zr)"
# What may stand between the commit and the return.
EPILOGUE = [
    re.compile(r"^ldp (" + REG + r"|[dq][0-9]+), \1?[xwdq]?[0-9a-z]*, \[sp(, #-?[0-9]+)?\](, #-?[0-9]+)?$"),
    re.compile(r"^ldp [xwdq][0-9]+, [xwdq][0-9]+, \[sp(, #-?[0-9]+)?\](, #-?[0-9]+)?$"),
    re.compile(r"^ldr [xwdq][0-9]+, \[sp(, #-?[0-9]+)?\](, #-?[0-9]+)?$"),
    re.compile(r"^add sp, sp, #[0-9]+(, lsl #12)?$"),
    re.compile(r"^mov sp, x29$"),
    # placing the result
    re.compile(r"^(mov|fmov) (" + REG + r"|[sdq][0-9]+), (" + REG + r"|[sdq][0-9]+|#-?(?:0x)?[0-9a-f]+)$"),
    re.compile(r"^movk? " + REG + r", #(?:0x)?[0-9a-f]+(, lsl #[0-9]+)?$"),
    re.compile(r"^(and|orr) " + REG + r", " + REG + r", #(?:0x)?[0-9a-f]+$"),
    re.compile(r"^(add|sub) " + REG + r", " + REG + r", (#(?:0x)?[0-9a-f]+|" + REG + r")$"),
    re.compile(r"^(cset|csel) .*$"),
    re.compile(r"^nop$"),
]
TLS_ACCESS = re.compile(r"^\[(x[0-9]+), (x[0-9]+)\]$")


def dynamic_relocations(objdump, path):
    return subprocess.run([objdump, "-R", path], check=True, capture_output=True,
                          text=True).stdout


def target(operands):
    m = TARGET.search(operands)
    return (int(m.group(1), 16), m.group(2)) if m else (None, None)


def is_branch(mnemonic):
    return mnemonic in ("b", "cbz", "cbnz", "tbz", "tbnz") or mnemonic.startswith("b.")


def is_call(mnemonic):
    return mnemonic in ("bl", "blr")


def is_commit(mnemonic, operands):
    return mnemonic == "bl" and operands.endswith("<__commit_tls>")


def is_epilogue(mnemonic, operands):
    return any(p.match(f"{mnemonic} {operands}") for p in EPILOGUE)


AARCH64 = disassembly.Architecture(
    is_jump=is_branch, jump_target=lambda operands: target(operands)[0], plain_jumps=("b",),
    barriers=("b", "br", "ret", "brk"), is_commit=is_commit, is_epilogue=is_epilogue)


def check(record, problems):
    f = disassembly.Function(record, AARCH64)
    charged = False
    straight = True
    work = 0
    for k, (address, mnemonic, operands) in enumerate(f.code):
        if mnemonic == "mrs" and operands.upper().endswith("TPIDR_EL0"):
            charged = True
        if mnemonic == "ret" and not f.committed_before(k, set()):
            problems.append(f"{f.name}: returns at {address:#x} without committing just before")
        if is_branch(mnemonic) or mnemonic == "br":
            straight = False
            dest = target(operands)[0]
            # A register branch is a jump table when the table's address was just formed.
            table = any(c[1] == "adr" for c in f.code[max(0, k - 6):k])
            if (mnemonic == "br" and not table) or (dest is not None and not f.start <= dest <= f.end):
                problems.append(f"{f.name}: tail call at {address:#x} ({mnemonic} {operands})")
        elif not (is_commit(mnemonic, operands) or mnemonic in ("ret", "brk", "udf")
                  or is_epilogue(mnemonic, operands) or mnemonic == "stp" and "[sp, #-" in operands
                  or re.match(r"^(sub sp, sp, #|mov x29, sp$)", f"{mnemonic} {operands}")):
            work += 1
    if not charged and not (straight and work <= 2):
        problems.append(f"{f.name}: carries no charge")
    check_charges_hold_no_call(f, problems)


def check_shared_fragments(record, problems):
    """Calls into code shared between functions: outlined fragments, outline-atomic
    helpers, the dynamic TLS resolver."""
    for address, mnemonic, operands in record["code"]:
        called = target(operands)[1] if is_call(mnemonic) or is_branch(mnemonic) else None
        if called and called.startswith(("__aarch64_", "OUTLINED_FUNCTION", "__tls_get_addr")):
            problems.append(f"{record['name']}: calls {called} at {address:#x}")


NOT_WRITING = {"str", "strb", "strh", "stp", "stur", "sturb", "sturh", "stlr", "stnp", "cmp",
               "cmn", "tst", "fcmp", "ccmp", "ccmn", "cbz", "cbnz", "tbz", "tbnz", "b", "br",
               "ret", "prfm", "msr", "nop", "brk", "udf", "dmb", "dsb", "isb"}
CALLER_SAVED = {f"x{n}" for n in range(19)} | {"x30"}


def written(mnemonic, operands):
    """The general registers an instruction writes (as x registers)."""
    if mnemonic in NOT_WRITING or mnemonic.startswith("b.") or mnemonic.startswith("st"):
        return set()
    if is_call(mnemonic):
        return CALLER_SAVED
    regs = [r.strip() for r in operands.split(",")]
    count = 2 if mnemonic.startswith("ldp") or mnemonic.startswith("ldnp") else 1
    return {"x" + r[1:] for r in regs[:count] if re.match(r"^[xw][0-9]+$", r)}


def check_charges_hold_no_call(f, problems):
    """Follows the control flow with the registers that hold the thread pointer and the
    number of accumulators loaded from it and not yet stored back; a call (other than the
    commit) while one is held means a charge spans a call."""
    held = {0: (0, frozenset())}
    work = [0]
    reported = set()
    while work:
        k = work.pop()
        count, pointers = held[k]
        _, mnemonic, operands = f.code[k]
        parts = operands.split(", ", 1)
        m = TLS_ACCESS.match(parts[1]) if len(parts) == 2 else None
        if mnemonic in ("ldr", "str") and m and pointers & set(m.groups()):
            count = min(count + 1, 4) if mnemonic == "ldr" else max(count - 1, 0)
        elif is_commit(mnemonic, operands):
            count = 0
        elif is_call(mnemonic) and count > 0 and k not in reported:
            reported.add(k)
            problems.append(f"{f.name}: call at {f.code[k][0]:#x} while an accumulator is "
                            "loaded and not yet stored back")
        pointers = pointers - written(mnemonic, operands)
        if mnemonic == "mrs" and operands.upper().endswith("TPIDR_EL0"):
            pointers = pointers | {parts[0]}
        successors = []
        if mnemonic not in ("b", "br", "ret", "brk", "udf") and k + 1 < len(f.code):
            successors.append(k + 1)
        if is_branch(mnemonic) and (address := target(operands)[0]) in f.index:
            successors.append(f.index[address])
        for s in successors:
            old = held.get(s)
            new = (count, pointers) if old is None else (max(old[0], count), old[1] | pointers)
            if new != old:
                held[s] = new
                work.append(s)


def check_library(objdump, library, problems):
    relocations = dynamic_relocations(objdump, library)
    if re.search(r"TLSDESC|DTPMOD|DTPREL", relocations):
        problems.append(f"{library}: thread-local storage reached through a dynamic model")


def check_listed(library, record, problems):
    if record["name"].startswith("OUTLINED_FUNCTION"):
        problems.append(f"{library}: outlined fragment {record['name']}")
    if record["section"] == ".text":
        check_shared_fragments(record, problems)


if __name__ == "__main__":
    sys.exit(disassembly.main(check, runtime_stubs=RUNTIME_STUBS, check_library=check_library,
                              check_listed=check_listed))
