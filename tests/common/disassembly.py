"""What the two disassembly checkers share: objdump's listing read into functions, the
walk back from a return to the commit before it, how each library binds its symbols at
load, and the run over the libraries named on the command line. Each architecture's
checker brings its own instruction rules."""
import re
import subprocess
import sys
from dataclasses import dataclass
from typing import Callable, Optional

EXEMPT = {"__commit_tls", "__check_fuel"}
# The words that the module shares with its host.
WORDS = {"__fuel_remaining", "__runtime_signature", "__curr_memory_usage",
         "__total_memory_usage", "__max_memory_usage"}
# The C runtime's start-up and tear-down stubs.
RUNTIME_STUBS = {"_init", "_fini", "deregister_tm_clones", "register_tm_clones",
                 "__do_global_dtors_aux", "frame_dummy"}

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
SECTION = re.compile(r"^Disassembly of section (\S+):$")
INSTRUCTION = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")


def disassemble(objdump, path, clean_operands=str.strip):
    """The functions of the library as records: name, start address, section and code,
    a list of (address, mnemonic, operands)."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                          capture_output=True, text=True).stdout
    functions = []
    section = None
    for line in text.splitlines():
        if m := SECTION.match(line):
            section = m.group(1)
        elif m := FUNCTION.match(line):
            if m.group(2).startswith("$"):  # AArch64 mapping symbols ($x, $d) inside a function
                continue
            functions.append({"name": m.group(2), "start": int(m.group(1), 16),
                              "section": section, "code": []})
        elif (m := INSTRUCTION.match(line)) and functions:
            functions[-1]["code"].append((int(m.group(1), 16), m.group(2),
                                          clean_operands(m.group(3))))
    return functions


def objdump_lines(objdump, option, path):
    return subprocess.run([objdump, option, path], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def check_binding(objdump, library, problems):
    """How the library binds at load. Every exported word that it defines is reached
    through the global offset table (a GLOB_DAT relocation names it), so that the library
    counts in whichever instance the process holds, the copy of a host linked against it
    included. No relocation names a function that it defines: each is bound to itself, and
    no symbol of a host can take its place. It is not marked to look every symbol up in
    itself first (DT_SYMBOLIC), which would bind the words to its own copies again."""
    defined = {}  # name -> "F" (function) or "O" (data)
    for line in objdump_lines(objdump, "-T", library):
        fields = line.split()
        kind = next((f[1] for f in fields if f in ("DF", "DO")), None)
        if kind and "*UND*" not in fields:
            defined[fields[-1]] = kind
    through_got = set()
    for line in objdump_lines(objdump, "-R", library):
        fields = line.split()
        if len(fields) != 3 or not fields[1].startswith("R_"):
            continue
        name = re.sub(r"[+-]0x[0-9a-f]+$", "", fields[2])
        if defined.get(name) == "F":
            problems.append(f"{library}: its function {name} is bound at load ({fields[1]})")
        if fields[1].endswith("GLOB_DAT"):
            through_got.add(name)
    for word in sorted(WORDS & defined.keys() - through_got):
        problems.append(f"{library}: {word} is not reached through the global offset table")
    for line in objdump_lines(objdump, "-p", library):
        fields = line.split()
        if fields[:1] == ["SYMBOLIC"] or (fields[:1] == ["FLAGS"] and int(fields[1], 16) & 0x2):
            problems.append(f"{library}: marked DT_SYMBOLIC")
            break


@dataclass(frozen=True)
class Architecture:
    is_jump: Callable[[str], bool]  # a direct or conditional jump
    jump_target: Callable[[str], Optional[int]]  # its target address, None for a register
    plain_jumps: tuple  # the unconditional direct jumps
    barriers: tuple  # instructions the next one is never reached from by falling through
    is_commit: Callable[[str, str], bool]
    is_epilogue: Callable[[str, str], bool]


class Function:
    def __init__(self, record, arch):
        self.arch = arch
        self.name = record["name"]
        self.start = record["start"]
        self.code = record["code"]
        self.end = self.code[-1][0] if self.code else self.start
        self.index = {address: k for k, (address, _, _) in enumerate(self.code)}
        self.jumps_to = {}
        for k, (_, mnemonic, operands) in enumerate(self.code):
            if arch.is_jump(mnemonic) and (address := arch.jump_target(operands)) is not None:
                self.jumps_to.setdefault(address, []).append(k)

    def committed_before(self, k, seen):
        """Whether every path into instruction k comes from a commit with only epilogue
        instructions (and plain jumps) after it."""
        if k in seen:
            return True
        seen.add(k)
        paths = 0
        for source in self.jumps_to.get(self.code[k][0], []):
            if self.code[source][1] not in self.arch.plain_jumps or not self.committed_before(source, seen):
                return False
            paths += 1
        if k == 0:
            return False  # the function's entry reaches it
        _, mnemonic, operands = self.code[k - 1]
        if self.arch.is_commit(mnemonic, operands):
            return True
        if mnemonic in self.arch.barriers:
            return paths > 0
        return self.arch.is_epilogue(mnemonic, operands) and self.committed_before(k - 1, seen)


def main(check, clean_operands=str.strip, runtime_stubs=RUNTIME_STUBS,
         check_library=None, check_listed=None):
    """Runs check(record, problems) on every function of .text in the libraries on the
    command line (OBJDUMP LIBRARY...), the two runtime routines and the C runtime's stubs
    excepted; prints the problems and gives the exit status. Each library's binding is
    checked first (check_binding), then check_library(objdump, library, problems) looks at
    the whole library, and check_listed(library, record, problems) at every function
    listed, of any section, runtime routines included."""
    objdump, libraries = sys.argv[1], sys.argv[2:]
    problems = []
    checked = 0
    for library in libraries:
        check_binding(objdump, library, problems)
        if check_library:
            check_library(objdump, library, problems)
        for record in disassemble(objdump, library, clean_operands):
            if check_listed:
                check_listed(library, record, problems)
            if record["section"] != ".text" or not record["code"]:
                continue
            if record["name"] in EXEMPT or record["name"] in runtime_stubs:
                continue
            checked += 1
            check(record, problems)
    for problem in problems:
        print(problem)
    print(f"{checked} functions checked, {len(problems)} problems")
    return 1 if problems or checked == 0 else 0
