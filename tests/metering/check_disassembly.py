#!/usr/bin/env python3
"""Checks the metering of a built library from its disassembly (x86-64).

Usage: check_disassembly.py OBJDUMP LIBRARY...

Fails when a function of .text other than the two runtime routines
- returns without calling __commit_tls first, with nothing between the call and the
  return but restoring registers, releasing the frame and placing the result;
- jumps into another function (a tail call);
- never touches the thread-local accumulators (no charge), unless it is of the
  smallest kind: straight-line code with at most a few moves around its commit.
"""
import re
import subprocess
import sys

EXEMPT = {"__commit_tls", "__check_fuel"}
# The C runtime's start-up and tear-down stubs.
RUNTIME_STUBS = {"_init", "_fini", "deregister_tm_clones", "register_tm_clones",
                 "__do_global_dtors_aux", "frame_dummy"}

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
SECTION = re.compile(r"^Disassembly of section (\S+):$")
INSTRUCTION = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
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


def disassemble(objdump, path):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                          capture_output=True, text=True).stdout
    functions = []
    section = None
    for line in text.splitlines():
        if m := SECTION.match(line):
            section = m.group(1)
        elif m := FUNCTION.match(line):
            functions.append({"name": m.group(2), "start": int(m.group(1), 16),
                              "section": section, "code": []})
        elif (m := INSTRUCTION.match(line)) and functions:
            operands = m.group(3).split("#")[0].strip()
            functions[-1]["code"].append((int(m.group(1), 16), m.group(2), operands))
    return functions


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


def is_barrier(mnemonic):
    return mnemonic in ("jmp", "jmpq", "ret", "retq", "ud2")


class Function:
    def __init__(self, record):
        self.name = record["name"]
        self.code = record["code"]
        self.index = {address: k for k, (address, _, _) in enumerate(self.code)}
        self.jumps_to = {}
        for k, (_, mnemonic, operands) in enumerate(self.code):
            if is_jump(mnemonic) and (target := jump_target(operands)) is not None:
                self.jumps_to.setdefault(target, []).append(k)

    def committed_before(self, k, seen):
        """Whether every path into instruction k comes from a commit with only
        epilogue instructions (and plain jumps) after it."""
        if k in seen:
            return True
        seen.add(k)
        paths = 0
        for source in self.jumps_to.get(self.code[k][0], []):
            if self.code[source][1] not in ("jmp", "jmpq") or not self.committed_before(source, seen):
                return False
            paths += 1
        if k == 0:
            return False  # the function's entry reaches it
        _, mnemonic, operands = self.code[k - 1]
        if is_commit(mnemonic, operands):
            return True
        if is_barrier(mnemonic):
            return paths > 0
        return is_epilogue(mnemonic, operands) and self.committed_before(k - 1, seen)


def check(function, problems):
    f = Function(function)
    end = function["code"][-1][0] if function["code"] else function["start"]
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
            leaves = target is not None and not function["start"] <= target <= end
            if leaves or re.match(r"^\*.*\(%rip\)", operands):
                problems.append(f"{f.name}: tail call at {address:#x} ({mnemonic} {operands})")
        elif not (is_commit(mnemonic, operands) or mnemonic in ("ret", "retq", "int3")
                  or is_epilogue(mnemonic, operands) or re.match(r"^push", mnemonic)
                  or re.match(r"^sub[q]? \$(?:0x)?[0-9a-f]+, %rsp$", f"{mnemonic} {operands}")):
            work += 1
    if not charged and not (straight and work <= 2):
        problems.append(f"{f.name}: carries no charge")


def main():
    objdump, libraries = sys.argv[1], sys.argv[2:]
    problems = []
    checked = 0
    for library in libraries:
        for function in disassemble(objdump, library):
            if function["section"] != ".text" or not function["code"]:
                continue
            if function["name"] in EXEMPT or function["name"] in RUNTIME_STUBS:
                continue
            checked += 1
            check(function, problems)
    for problem in problems:
        print(problem)
    print(f"{checked} functions checked, {len(problems)} problems")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
