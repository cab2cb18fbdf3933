# Runs inside gdb, started by memory-trace: steps through main one line at a
# time and writes what its blocks hold at each stop as a JSON trace.

import json
import os
import sys
import tty

import gdb


def char_text(data):
    """Bytes as a C++ reader would write them: '\\0', the backslash and other
    non-printing bytes escaped, everything else as itself."""
    out = []
    for byte in data:
        if byte == 0:
            out.append("\\0")
        elif byte == ord("\\"):
            out.append("\\\\")
        elif 32 <= byte < 127:
            out.append(chr(byte))
        else:
            out.append(f"\\x{byte:02x}")
    return "".join(out)


def is_char(type_):
    return type_.strip_typedefs().name in ("char", "signed char", "unsigned char")


def is_string(type_):
    name = type_.strip_typedefs().name or ""
    return name.startswith(("std::__cxx11::basic_string<char,", "std::basic_string<char,"))


def string_data(value):
    """Where a std::string keeps its characters, and how many there are."""
    return int(value["_M_dataplus"]["_M_p"]), int(value["_M_string_length"])


def read_bytes(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


def value_text(value):
    """A local's value as text: numbers as the program would print them."""
    type_ = value.type.strip_typedefs()
    code = type_.code
    if code == gdb.TYPE_CODE_PTR:
        address = int(value)
        return hex(address) if address else "nullptr"
    if is_char(type_):
        return "'" + char_text(read_bytes(int(value.address), 1)) + "'"
    if code == gdb.TYPE_CODE_BOOL:
        return "true" if bool(value) else "false"
    if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_ENUM):
        return str(int(value))
    if code == gdb.TYPE_CODE_FLT:
        return format(float(value), "g")  # the stream's default: six significant digits
    if code == gdb.TYPE_CODE_ARRAY and is_char(type_.target()):
        return '"' + char_text(read_bytes(int(value.address), type_.sizeof)) + '"'
    if is_string(type_):
        return '"' + char_text(read_bytes(*string_data(value))) + '"'
    return value.format_string(raw=True, pretty_structs=False)


class Refused(Exception):
    """A program the trace cannot be true to: (error, detail)."""


class Memory:
    """The regions of the process's memory map, read from /proc."""

    def __init__(self, pid, program):
        self.pid = pid
        self.program = os.path.realpath(program)

    def region(self, address):
        previous_path = None
        with open(f"/proc/{self.pid}/maps") as maps:
            for line in maps:
                fields = line.split()
                start, end = (int(part, 16) for part in fields[0].split("-"))
                perms = fields[1]
                path = fields[5] if len(fields) > 5 else ""
                if start <= address < end:
                    return self.name(perms, path, previous_path)
                previous_path = path
        return "unmapped"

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
            return "library " + ("code" if "x" in perms else "data") + " (" + os.path.basename(path) + ")"
        return "anonymous memory" if not path else path.strip("[]")


class Tracer:
    def __init__(self, memory):
        self.memory = memory
        self.instances = {}  # block key -> the live instance of that block
        self.ended = []      # instances whose block has ended, newest last
        self.aims = {}       # (block key, name) -> (pointer value, target)

    def blocks(self, frame):
        """The frame's blocks, innermost first, up to the function's own."""
        block = frame.block()
        chain = []
        while block is not None:
            chain.append(block)
            if block.function is not None:
                break
            block = block.superblock
        return chain

    def step(self, frame, line, output):
        chain = self.blocks(frame)
        keys = [(block.start, block.end) for block in chain]
        ended = [instance for key, instance in self.instances.items() if key not in keys]
        for instance in ended:
            self.finish(instance)
        for instance in ended:
            del self.instances[instance["key"]]
            self.ended.append(instance)
        for key, block in zip(keys, chain):
            if key not in self.instances:
                self.instances[key] = self.enter(key, block)
            self.read(self.instances[key], frame, block, line)
        step = {
            "line": line,
            "output": output,
            "scopes": [self.scope(self.instances[key]) for key in keys],
        }
        if ended:
            step["ended"] = [self.scope(instance) for instance in ended]
        return step

    def enter(self, key, block):
        first_line = gdb.find_pc_line(block.start).line
        symbols = [symbol for symbol in block if symbol.is_variable and not symbol.is_argument]
        return {"key": key, "first_line": first_line, "last_line": first_line,
                "symbols": symbols, "locals": {}}

    def read(self, instance, frame, block, line):
        instance["last_line"] = line
        for symbol in instance["symbols"]:
            value = frame.read_var(symbol, block)
            if value.is_optimized_out:
                raise Refused("optimised", f"{symbol.name} reads as <optimized out>")
            record = instance["locals"].setdefault(symbol.name, {
                "symbol": symbol,
                "name": symbol.name,
                "type": str(symbol.type),
                "address": int(value.address),
                "size": symbol.type.sizeof,
                "line": symbol.line,
                "value": None,
                "set": False,
            })
            record["set"] = record["set"] or symbol.line < line
            if record["set"]:
                self.describe(instance, record, value)

    def describe(self, instance, record, value):
        record["value"] = value_text(value)
        type_ = value.type.strip_typedefs()
        if type_.code == gdb.TYPE_CODE_PTR:
            record["points_to"] = self.aim(instance, record["name"], int(value))
        elif is_string(type_):
            data, _ = string_data(value)
            record["characters_at"] = {"address": data,
                                       "points_to": self.points_to(self.find(data), data)}

    def finish(self, instance):
        """An ended block's last state: the memory its locals left behind.

        Class objects have been destroyed by now, so they keep the value read
        at the block's last stop."""
        for record in instance["locals"].values():
            record["set"] = record["set"] or record["line"] <= instance["last_line"]
            type_ = record["symbol"].type
            if record["set"] and type_.strip_typedefs().code != gdb.TYPE_CODE_STRUCT:
                pointer = gdb.Value(record["address"]).cast(type_.pointer())
                self.describe(instance, record, pointer.dereference())

    def aim(self, instance, name, address):
        """What a pointer points at. A pointer that still holds the address it
        was given keeps its target, even once that target is gone and another
        local has been given its storage."""
        if address == 0:
            return None
        key = (instance["key"], name)
        aimed = self.aims.get(key)
        if aimed is None or aimed[0] != address:
            aimed = (address, self.find(address))
            self.aims[key] = aimed
        return self.points_to(aimed[1], address)

    def points_to(self, target, address):
        """An address in the trace's terms: a local and the byte within it,
        dangling if its block has ended, or else a region of memory."""
        if target is None:
            return {"region": self.memory.region(address)}
        owner, record = target
        points_to = {"name": record["name"], "offset": address - record["address"]}
        if owner not in self.instances.values():
            points_to["dangling"] = True
        return points_to

    def find(self, address):
        """The local whose storage holds the address: a live one first."""
        live = list(self.instances.values())
        for instance in live + self.ended[::-1]:
            for record in instance["locals"].values():
                if record["address"] <= address < record["address"] + max(record["size"], 1):
                    return instance, record
        return None

    @staticmethod
    def scope(instance):
        locals_ = []
        for record in instance["locals"].values():
            local = {key: value for key, value in record.items()
                     if key not in ("symbol", "line")}
            if not local["set"]:
                local["value"] = None
                local.pop("points_to", None)
                local.pop("characters_at", None)
            locals_.append(local)
        return {"first_line": instance["first_line"], "locals": locals_}


def optimisation(symtab):
    """The last -O level the compiler recorded (the one in force), or None."""
    levels = [flag[2:] or "1" for flag in (symtab.producer or "").split()
              if flag.startswith("-O")]
    return levels[-1] if levels else None


class Terminal:
    """A terminal for the program's output, read at each stop: while the
    program is stopped, all it has written is waiting here."""

    def __init__(self):
        self.controller, self.terminal = os.openpty()
        tty.setraw(self.terminal)  # bytes as written: no "\n" to "\r\n"
        os.set_blocking(self.controller, False)
        self.output = b""

    def read(self):
        while True:
            try:
                chunk = os.read(self.controller, 65536)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            self.output += chunk
        return self.output.decode("utf-8", "replace")


def trace():
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set suppress-cli-notifications on")
    gdb.execute("set print thread-events off")
    main = gdb.lookup_global_symbol("main")
    if main is None or main.symtab is None:
        return {"error": "no debug information"}
    level = optimisation(main.symtab)
    if level not in (None, "0", "g"):
        return {"error": "optimised", "detail": f"-O{level}"}
    source = main.symtab.fullname()
    with open(source, encoding="utf-8", errors="replace") as file:
        lines = file.read().splitlines()

    gdb.execute("unset environment")
    gdb.execute("set cwd /")
    terminal = Terminal()
    gdb.execute(f"set inferior-tty {os.ttyname(terminal.terminal)}")
    gdb.execute("break main", to_string=True)
    try:
        gdb.execute("run", to_string=True)
    except gdb.error as error:
        return {"error": "cannot trace", "detail": str(error).strip()}
    inferior = gdb.selected_inferior()
    if not inferior.pid:
        return {"error": "cannot trace", "detail": "the program did not start under gdb"}

    tracer = Tracer(Memory(inferior.pid, inferior.progspace.filename))
    steps = []
    try:
        while True:
            frame = gdb.selected_frame()
            if frame.name() != "main":
                break
            steps.append(tracer.step(frame, frame.find_sal().line, terminal.read()))
            gdb.execute("next", to_string=True)
            if not inferior.pid:
                break
    except Refused as refusal:
        return {"error": refusal.args[0], "detail": refusal.args[1]}
    if inferior.pid:
        gdb.execute("continue", to_string=True)
    return {"source": {"file": os.path.basename(source), "lines": lines}, "steps": steps}


def run():
    trace_file = sys.argv[1]
    try:
        result = trace()
    except gdb.error as error:
        result = {"error": "gdb failed", "detail": str(error)}
    with open(trace_file, "w") as file:
        json.dump(result, file, indent=1)
        file.write("\n")


run()
