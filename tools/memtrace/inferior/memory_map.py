# Runs inside gdb: names an address that is no local and no heap block by the
# region of the process's memory map that holds it (from /proc/PID/maps).
"""Regions: "read-only data", "static data", "code", "heap", "stack",
"library code (libc.so.6)", "unmapped", ..."""

import os

import gdb

from .targets import descend
from .values import char_text

LITERAL_CAP = 64  # characters of a string literal shown at most


class MemoryMap:
    def __init__(self, pid, program):
        self.pid = pid
        self.program = os.path.realpath(program)
        self.maps = None

    def refresh(self):
        """Read the map again: at each stop, since the program can map more."""
        self.maps = None

    def entries(self):
        if self.maps is None:
            self.maps = []
            previous_path = None
            with open(f"/proc/{self.pid}/maps") as maps:
                for line in maps:
                    fields = line.split()
                    start, end = (int(part, 16) for part in fields[0].split("-"))
                    path = fields[5] if len(fields) > 5 else ""
                    self.maps.append((start, end, self.name(fields[1], path, previous_path)))
                    previous_path = path
        return self.maps

    def name(self, perms, path, previous_path):
        if path == "[heap]":
            return "heap"
        if path == "[stack]":
            return "stack"
        if path == self.program or (not path and previous_path == self.program):
            if "x" in perms:
                return "code"
            return "static data" if "w" in perms else "read-only data"
        if path.startswith("/"):
            kind = "code" if "x" in perms else "data"
            return f"library {kind} ({os.path.basename(path)})"
        return "anonymous memory" if not path else path.strip("[]")

    def region(self, address):
        for start, end, name in self.entries():
            if start <= address < end:
                return name
        return "unmapped"

    def stack(self):
        """The main stack's (start, end), or None."""
        return next(((start, end) for start, end, name in self.entries() if name == "stack"), None)

    def target(self, address, pointee):
        """A target in a region: {region, text?, path?}: a string literal's
        text, a global's name, or the name of the function code starts."""
        region = self.region(address)
        target = {"region": region}
        if region in ("read-only data", "static data"):
            symbol = self.symbol(address, pointee)
            if symbol:
                target["path"] = symbol
            elif pointee is not None and pointee.strip_typedefs().sizeof == 1:
                start = self.literal_start(address)
                text = self.literal(start)
                if text is not None:
                    target["text"] = text
                    if address > start:  # into the middle of it: its cell
                        target["index"] = address - start
        elif region == "code":
            function = self.function(address)
            if function:
                target["path"] = function
        return target

    @staticmethod
    def function(address):
        """The name of the program's function that starts at address (a pointer
        to a function holds its start), or None."""
        block = gdb.block_for_pc(address)
        while block is not None and block.function is None:
            block = block.superblock
        if block is None or block.start != address:
            return None
        return block.function.name

    def symbol(self, address, pointee):
        """The global variable at address, or the part of it there as C++
        names it (table[2], not gdb's table + 8), as `info symbol` finds it."""
        said = gdb.execute(f"info symbol {address}", to_string=True).strip()
        if said.startswith("No symbol"):
            return None
        name, _, section = said.partition(" in section ")
        if section.strip() in (".rodata", ".text"):
            return None  # the literal pool or code, not a variable
        name, _, offset = name.strip().partition(" + ")
        offset = int(offset or 0)
        if not offset:
            return name
        variable = gdb.lookup_global_symbol(name) or gdb.lookup_static_symbol(name)
        if variable is None or variable.type is None:
            return f"byte {offset} of {name}"
        path, left, _, _ = descend(variable.type, name, offset, pointee)
        return f"byte {left} of {path}" if left else path

    @staticmethod
    def literal_start(address):
        """Where the literal holding address starts: back past its printable
        characters, up to the '\0' (or other byte) before it."""
        back = min(LITERAL_CAP, address % 4096 or 4096)  # within its page: mapped
        try:
            data = bytes(gdb.selected_inferior().read_memory(address - back, back))
        except gdb.MemoryError:
            return address
        start = len(data)
        while start > 0 and 32 <= data[start - 1] < 127:
            start -= 1
        return address - back + start

    def literal(self, address):
        """The characters up to '\\0', as text, capped."""
        try:
            data = bytes(gdb.selected_inferior().read_memory(address, LITERAL_CAP + 1))
        except gdb.MemoryError:
            return None
        end = data.find(b"\0")
        if end < 0:
            return char_text(data[:LITERAL_CAP]) + "..."
        return char_text(data[:end])
