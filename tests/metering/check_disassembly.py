#!/usr/bin/env python3
"""Checks the metering of a built library from its disassembly (x86-64).

Usage: check_disassembly.py OBJDUMP LIBRARY...

Fails when a function of .text other than the two runtime routines
- returns without calling __commit_tls first, with nothing between the call and the
  return but restoring registers, releasing the frame and placing the result;
- jumps into another function (a tail call);
- never touches the thread-local accumulators (no charge), unless it is of the
  smallest kind: straight-line code with at most a few moves around its commit.
The reading of the listing and the run over the libraries are in tests/common/disassembly.py.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import disassembly  # noqa: E402

TARGET = re.compile(r"^(?:0x)?([0-9a-f]+)(?: <(.+)>)?")

REG = r"%[a-z0-9]+"
STACK = r"-?(?:0x)?[0-9a-f]*\(%(?:rsp|rbp)\)"
# What may stand between the commit and the return.
EPILOGUE = [
    re.compile(r"^pop[qw]?$"),
    re.compile(r"^(leave|leaveq|vzeroupper|endbr64)$"),
    re.compile(r"^nop[wlq]?$"),
]
EPILOGUE_WITH_OPERANDS = [
    # releasing the frame
    re.compile(r"^add[q]? \$(?:0x)?[0-9a-f]+, %rsp$"),
    re.compile(r"^lea[q]? " + STACK + r", %rsp$"),
    re.compile(r"^mov[q]? %rbp, %rsp$"),
    # placing the result: from a register, a stack slot or a constant
    re.compile(r"^(mov|movs|movz)[a-z]* (" + REG + "|" + STACK + r"|\$-?(?:0x)?[0-9a-f]+), " + REG + "$"),
    re.compile(r"^(v?mov(aps|apd|ups|upd|dqa|dqu|ss|sd|q|d)) (" + REG + "|" + STACK + "), " + REG + "$"),
    re.compile(r"^(xor[lq]?|v?xorps|v?pxor|v?xorpd) (" + REG + "), \\2$"),
    re.compile(r"^and[bl]? \$(?:0x)?1, " + REG + "$"),  # a bool result, unoptimised
    # a result the code generator computes from kept registers (base plus offset)
    re.compile(r"^(add|sub)[lq]? (" + REG + r"|\$-?(?:0x)?[0-9a-f]+), " + REG + "$"),
    re.compile(r"^lea[lq]? [^,]*\([^)]*\), " + REG + "$"),
]


def is_jump(mnemonic):
    return mnemonic.startswith("j")


def jump_target(operands):
    m = TARGET.match(operands)
    return int(m.group(1), 16) if m and not operands.startswith("*") else None


def is_commit(mnemonic, operands):
    return mnemonic.startswith("call") and operands.endswith("<__commit_tls>")


def is_epilogue(mnemonic, operands):
    if any(p.match(mnemonic) for p in EPILOGUE):
        return True
    return any(p.match(f"{mnemonic} {operands}") for p in EPILOGUE_WITH_OPERANDS)


X86_64 = disassembly.Architecture(
    is_jump=is_jump, jump_target=jump_target, plain_jumps=("jmp", "jmpq"),
    barriers=("jmp", "jmpq", "ret", "retq", "ud2"), is_commit=is_commit, is_epilogue=is_epilogue)


def check(record, problems):
    f = disassembly.Function(record, X86_64)
    charged = False
    straight = True
    work = 0
    for k, (address, mnemonic, operands) in enumerate(f.code):
        if "%fs:" in operands:
            charged = True
        if mnemonic in ("ret", "retq") and not f.committed_before(k, set()):
            problems.append(f"{f.name}: returns at {address:#x} without committing just before")
        if is_jump(mnemonic):
            straight = False
            target = jump_target(operands)
            leaves = target is not None and not f.start <= target <= f.end
            if leaves or re.match(r"^\*.*\(%rip\)", operands):
                problems.append(f"{f.name}: tail call at {address:#x} ({mnemonic} {operands})")
        elif not (is_commit(mnemonic, operands) or mnemonic in ("ret", "retq", "int3")
                  or is_epilogue(mnemonic, operands) or re.match(r"^push", mnemonic)
                  or re.match(r"^sub[q]? \$(?:0x)?[0-9a-f]+, %rsp$", f"{mnemonic} {operands}")):
            work += 1
    if not charged and not (straight and work <= 2):
        problems.append(f"{f.name}: carries no charge")


def without_comment(operands):
    return operands.split("#")[0].strip()


if __name__ == "__main__":
    sys.exit(disassembly.main(check, clean_operands=without_comment))
