# Runs inside gdb: catches a store that runs past a char array's end (strcpy
# of 13 bytes into char small[6]), by a watchpoint on the word past the end
# and the store's own operands, read from the instruction that made it.
"""CharEndWatch(tracer, name, address, size): marks a store, the student's
own or a library function's, that starts inside the array and ends past it;
a store to what lies beyond (the next local's own) is none of its business."""

import gdb

from .heap import NESTED, base_name

REGISTER_SIZES = [
    (("%r", "%rip"), 8),
    (("%e",), 4),
    (("%xmm",), 16),
    (("%ymm",), 32),
    (("%zmm",), 64),
]
SUFFIX_SIZES = {"b": 1, "w": 2, "l": 4, "q": 8}
BYTE_REGISTERS = {"%al", "%bl", "%cl", "%dl", "%sil", "%dil", "%bpl", "%spl"}
WORD_REGISTERS = {"%ax", "%bx", "%cx", "%dx", "%si", "%di", "%bp", "%sp"}
# Moves of part of a vector register: the mnemonic gives the size, not the register.
PART_MOVES = {
    **dict.fromkeys(("movq", "vmovq", "movsd", "vmovsd", "movlps", "vmovlps"), 8),
    **dict.fromkeys(("movhps", "vmovhps", "movlpd", "vmovlpd", "movhpd", "vmovhpd"), 8),
    **dict.fromkeys(("movd", "vmovd", "movss", "vmovss"), 4),
}
NO_STORE = ("cmp", "test", "ucomi", "comi", "bt", "push", "call", "jmp", "lea", "nop", "prefetch")


def operands(text):
    """An AT&T instruction's mnemonic and operands (commas inside () kept)."""
    mnemonic, _, rest = text.partition(" ")
    rest = rest.split("#")[0].strip()
    parts, depth, current = [], 0, ""
    for char in rest:
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        depth += {"(": 1, ")": -1}.get(char, 0)
        current += char
    if current.strip():
        parts.append(current.strip())
    return mnemonic, parts


def register_size(name):
    if name in BYTE_REGISTERS or (name.startswith("%r") and name.endswith("b")):
        return 1
    if name in WORD_REGISTERS or (name.startswith("%r") and name.endswith("w")):
        return 2
    if name.startswith("%r") and name.endswith("d"):
        return 4
    for prefixes, size in REGISTER_SIZES:
        if name.startswith(prefixes):
            return size
    return None


def value_of(register):
    return int(gdb.parse_and_eval("$" + register.lstrip("%"))) & 0xFFFFFFFFFFFFFFFF


def stored(instruction):
    """(address, size) of the memory an x86-64 AT&T instruction stores to,
    or None: a load, a compare, or a form not read here."""
    mnemonic, parts = operands(instruction)
    if not parts or mnemonic.startswith(NO_STORE) or "(" not in parts[-1]:
        return None
    target = parts[-1]
    displacement, _, inside = target.partition("(")
    inside = inside.rstrip(")").split(",")
    try:
        address = int(displacement, 0) if displacement else 0
        if inside[0]:
            address += value_of(inside[0])
        if len(inside) > 1 and inside[1]:
            address += value_of(inside[1]) * (int(inside[2]) if len(inside) > 2 else 1)
    except (gdb.error, ValueError):
        return None
    size = PART_MOVES.get(mnemonic)
    if size is None and len(parts) > 1 and parts[0].startswith("%"):
        size = register_size(parts[0])
    if size is None and mnemonic[-1] in SUFFIX_SIZES and mnemonic not in ("movsbl", "movzbl"):
        size = SUFFIX_SIZES[mnemonic[-1]]
    return (address & 0xFFFFFFFFFFFFFFFF, size) if size else None


def function_start(pc):
    """Where the function holding pc starts, from its line table, its block,
    or (the C library's, with no debug information) its symbol's offset."""
    sal = gdb.find_pc_line(pc)
    if sal.symtab is not None and sal.pc:
        return sal.pc
    block = gdb.block_for_pc(pc)
    if block is not None and block.function is not None:
        return block.start
    try:
        found = gdb.execute(f"info symbol {pc}", to_string=True).split()
    except gdb.error:
        return None
    # "__strcpy_avx2 + 171 in section .text of /lib/x86_64-linux-gnu/libc.so.6"
    if len(found) > 2 and found[1] == "+" and found[2].isdigit():
        return pc - int(found[2])
    return pc if len(found) > 1 and found[1] == "in" else None


def last_instructions(frame):
    """The instruction that ran just before the frame's pc: decoded from its
    function's or line's start where gdb knows it; else (the C library, its
    symbols not read) each instruction that would end exactly at pc."""
    pc = frame.pc()
    architecture = frame.architecture()
    start = function_start(pc - 1)
    try:
        if start is not None and pc - start <= 1 << 16:
            found = architecture.disassemble(start, pc - 1)
            return [each["asm"] for each in found if each["addr"] + each["length"] == pc]
    except gdb.error:
        return []
    found = []
    for back in range(1, 16):
        try:
            each = architecture.disassemble(pc - back, count=1)[0]
        except (gdb.error, IndexError):
            continue
        if each["length"] == back:
            found.append(each["asm"])
    return found


class CharEndWatch(gdb.Breakpoint):
    """An access watchpoint on the aligned word holding the first byte past a
    char array of the newest frame."""

    def __init__(self, tracer, name, address, size):
        self.end = address + size
        self.word = self.end & ~7
        super().__init__(
            f"*(char (*)[8]) {self.word}", gdb.BP_WATCHPOINT, gdb.WP_ACCESS, internal=True
        )
        self.tracer = tracer
        self.name = name
        self.start = address
        self.size = size

    def stop(self):
        frame = gdb.newest_frame()
        if base_name(frame.name()).startswith(NESTED):
            return False
        crossing = [
            written
            for written in map(stored, last_instructions(frame))
            if written is not None
            and written[0] >= self.start
            and written[0] < self.end < written[0] + written[1]
        ]
        if not crossing:
            return False  # within the array, or a store to what follows it
        # The student's code, or a library function it called (std::strcpy).
        caller = frame
        for _ in range(16):
            if caller is None:
                return False
            sal = caller.find_sal()
            if sal.symtab is not None and self.tracer.is_student(sal.symtab):
                self.tracer.error("past array end", array=self.name, length=self.size)
                return True
            caller = caller.older()
        return False
