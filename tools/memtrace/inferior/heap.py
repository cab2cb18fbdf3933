# Runs inside gdb: the heap blocks the program's own code makes and frees,
# seen by breakpoints on the allocation functions that never stop the run.
"""Blocks made by new, new[], malloc, calloc and realloc called from the
student's source (or by std::make_unique/make_shared called from it), and
freed by delete, delete[] and free."""

import collections

import gdb

from . import values

# The allocation functions, by how gdb names them: what they are called in
# the trace, and which argument registers give the size.
MAKERS = {
    "operator new": ("new", "size"),
    "operator new[]": ("new[]", "size"),
    "malloc": ("malloc", "size"),
    "calloc": ("calloc", "count*size"),
    "realloc": ("realloc", "pointer,size"),
}
FREERS = ["operator delete", "operator delete[]", "free"]
# What frees a block, by what made it: anything else is a mismatch.
FREED_BY = {
    "new": "delete",
    "new[]": "delete[]",
    "malloc": "free",
    "calloc": "free",
    "realloc": "free",
}
NESTED = ("operator new", "operator delete", "malloc", "calloc", "realloc", "free")
HELPERS = ("std::make_unique", "std::make_shared", "std::__make_unique")
WATCHES = 4  # x86's debug registers
FREED_KEPT = 100  # freed blocks still shown, the newest
LIBRARY_FREES_KEPT = 256  # the library's own frees remembered, the newest
ARGUMENTS = {"i386:x86-64": ("$rdi", "$rsi", "$rax"), "aarch64": ("$x0", "$x1", "$x0")}


class Block:
    """A block the program made. address and size are the part its object
    takes: the whole allocation, until a pointer shows that an array cookie
    (new[] of a class with a destructor) or make_shared's counts come first.
    raw is the allocation's own address, which delete and free are given."""

    def __init__(self, number, address, size, made_by, made_at, helper=None):
        self.id = f"h{number}"
        self.raw = address
        self.address = address
        self.size = size
        self.helper = helper  # the std::make_* that asked for it, if one did
        self.made_by = made_by
        self.made_at = made_at
        self.state = "live"
        self.type = None  # from the first pointer seen to point at it
        self.elements_base = None
        self.path = None
        self.last_path = None
        self.last = None  # its last reading
        self.made_in_step = None
        self.freed_at = None  # the line that freed it
        self.freed_by = None  # delete, delete[], free or realloc
        self.buffer_of = None  # the std::vector whose elements it holds
        self.used = 0  # of a vector's buffer: the cells in use, the rest spare
        self.grew = False  # a vector's old buffer, freed as the vector grew
        self.reused_at = None  # freed, the line where a new block took its address

    def holds(self, address):
        return self.raw <= address < self.raw + max(self.size, 1)


def register(name):
    return int(gdb.parse_and_eval(name)) & 0xFFFFFFFFFFFFFFFF


def base_name(name):
    """'operator new(unsigned long)' -> 'operator new'."""
    return (name or "").split("(")[0].strip()


def entered(function):
    """Whether the newest frame is that function itself, and not a
    look-alike (operator new[] for operator new) or its PLT stub."""
    name = gdb.newest_frame().name() or ""
    return not name.endswith("@plt") and base_name(name) == base_name(function)


def is_placement(frame):
    """Whether the frame is placement new, new (size, void *), which makes no
    block: make_shared builds its object with it. It has a source (<new>),
    so gdb knows its parameters; the library's allocation functions have none."""
    function = frame.function()
    if function is None:
        return False
    try:
        parameters = function.type.fields()
    except (gdb.error, TypeError):
        return False
    return len(parameters) == 2 and values.plain(parameters[1].type).code == gdb.TYPE_CODE_PTR


class Heap:
    def __init__(self, student, events):
        self.student = student  # is_student(symtab) -> bool
        self.events = events  # the stepper: error(kind), step counter
        self.blocks = []  # every block made, oldest first; the oldest freed ones go
        self.at = {}  # address -> the newest block made there
        self.count = 0
        self.watches = collections.OrderedDict()  # address -> watchpoint
        self.to_watch = []
        self.last_free = None  # (address, caller's pc, rank) of the last free seen
        # (start, end, step, line) of memory the library freed that was no block of ours
        self.library_frees = collections.deque(maxlen=LIBRARY_FREES_KEPT)
        arch = gdb.selected_frame().architecture().name()
        self.registers = ARGUMENTS.get(arch)
        self.breakpoints = []
        if self.registers is None:
            return  # heap blocks unknown on this architecture
        for name, (made_by, sizes) in MAKERS.items():
            self.breakpoints.append(MakeBreakpoint(self, name, made_by, sizes))
        for name in FREERS:
            self.breakpoints.append(FreeBreakpoint(self, name))

    def caller_line(self):
        """(the line of the student's code that called the function stopped
        in, or None; the std::make_* it came through, or None). The caller
        must be the student's own code, or a make_unique/make_shared (and the
        templates it calls, all with a source) called from it; the library's
        compiled code (std::string's, with no source) or an allocator calling
        another is not."""
        frame = gdb.newest_frame().older()
        helper = None
        for _ in range(16):
            if frame is None:
                return None, None
            sal = frame.find_sal()
            if sal.symtab is None:
                return None, None
            if self.student(sal.symtab):
                if helper or frame == gdb.newest_frame().older():
                    return sal.line, helper
                return None, None
            name = base_name(frame.name())
            if helper is None and name.startswith(HELPERS):
                helper = name.split("<")[0]
            frame = frame.older()
        return None, None

    def made(self, address, size, made_by, line, helper=None):
        if not address:
            return
        old = self.at.get(address)
        if old is not None and old.state == "live":
            # realloc in place keeps the block, to be typed again for its new size
            old.size, old.type = size, None
            return
        self.unwatch(address)
        # A freed block whose address is given out again is the new block's now:
        # drawn once, as the new one.
        for each in self.blocks:
            if each.state == "freed" and each.reused_at is None and each.holds(address):
                each.reused_at = line or self.events.line_run()
        self.count += 1
        block = Block(self.count, address, size, made_by, line, helper)
        block.made_in_step = self.events.step_number()
        self.blocks.append(block)
        self.at[address] = block
        freed = [each for each in self.blocks if each.state == "freed"]
        for each in freed[: max(len(freed) - FREED_KEPT, 0)]:
            self.blocks.remove(each)
        if made_by in ("new", "new[]", "malloc") and size:
            try:
                gdb.selected_inferior().write_memory(address, bytes([values.FILL]) * size)
            except gdb.MemoryError:
                pass

    def adopt(self, address, size, made_by):
        """A block the library made for the program (a std::vector's buffer),
        first seen at a stop: made by the line that just ran."""
        self.made(address, size, made_by, self.events.line_run())
        block = self.at[address]
        block.made_in_step = None
        return block

    def freed(self, address, freed_by=None):
        """A free of address: False when it is a fault, to be marked where the
        run stops."""
        block = self.at.get(address)
        if block is None:
            return True
        if block.state == "freed":
            self.events.error("double free")
            return False
        block.state = "freed"
        block.freed_at = self.events.line_run()
        block.freed_by = freed_by
        if block.helper == "std::make_shared":
            # its owners' counts reached 0 in the library's code, called from
            # the student's line that ended the last owner (not the line of a
            # destructor that ran before)
            block.freed_at = self.student_line() or block.freed_at
            block.freed_by = "shared_ptr"
        self.to_watch.append(block)
        right = FREED_BY.get(block.made_by)
        if right and freed_by and freed_by != right:
            self.events.error(
                "mismatched delete", freed_by=freed_by, made_by=block.made_by, right=right
            )
            return False
        return True

    def library_free(self, address):
        """The library freed memory of its own (a temporary std::string's
        characters): kept, so that a view still aimed there is seen to dangle.
        Its size is in glibc's chunk header, the word before it."""
        try:
            header = int.from_bytes(
                bytes(gdb.selected_inferior().read_memory(address - 8, 8)), "little"
            )
        except gdb.MemoryError:
            return
        size = header & ~7
        if header & 2 or not 32 <= size <= 1 << 20:  # mmapped, or no chunk header
            return
        # numbered by the stop the run is on its way to, as Targets numbers its steps
        stop = self.events.step_number() + 1
        self.library_frees.append((address, address + size - 8, stop, self.student_line()))

    def student_line(self):
        """The line of the student's code that the newest of its frames runs:
        where a temporary ends, which a stop's line may not be (the callee
        that made it)."""
        frame = gdb.newest_frame().older()
        for _ in range(16):
            if frame is None:
                return None
            sal = frame.find_sal()
            if sal.symtab is not None and self.student(sal.symtab):
                return sal.line
            frame = frame.older()
        return None

    def freed_by_library(self, address, since):
        """The line (0 where none) of the first free by the library of memory
        holding address at or after step since; None if there was none."""
        for start, end, step, line in self.library_frees:
            if step >= since and start <= address < end:
                return line or 0
        return None

    def any_freed(self):
        return any(block.state == "freed" for block in self.at.values())

    def taken_by_library(self, address):
        """The library's own allocation got a freed block's address: the block
        is gone, and the library's free of it later is none of ours."""
        block = self.at.get(address)
        if block is not None and block.state == "freed":
            del self.at[address]
            block.reused_at = block.reused_at or self.events.line_run()

    def handed_out(self, address):
        """The allocator gave a freed block's memory out again."""
        for start in list(self.watches):
            if start == address:
                self.unwatch(start)

    def unwatch(self, address):
        watch = self.watches.pop(address, None)
        if watch is not None and watch.is_valid():
            watch.delete()

    def arm(self):
        """Watch the newest freed blocks (at a stop: not inside a breakpoint):
        the newest block's first bytes, as many as the debug registers (8
        each) hold once the older watched blocks keep their first word each;
        the oldest of those given up past three."""
        for block in self.to_watch:
            if block.state != "freed":
                continue
            while len(self.watches) > WATCHES - 1:
                self.unwatch(next(iter(self.watches)))
            size = min(watched_size(block), (WATCHES - len(self.watches)) * 8)
            for start, watch in list(self.watches.items()):
                if watch.words > 1:  # narrowed to its first word
                    self.unwatch(start)
                    self.watch(watch.block, 8)
            self.watch(block, size)
        self.to_watch = []

    def watch(self, block, size):
        try:
            self.watches[block.raw] = FreedWatch(self, block, size)
        except (gdb.error, RuntimeError):
            pass  # no debug register free: the block goes unwatched

    def live(self):
        return [block for block in self.blocks if block.state != "freed"]

    def containing(self, address):
        """The block holding address: a live one first, then a freed one."""
        found = None
        for block in reversed(self.blocks):
            if block.address <= address < block.address + max(block.size, 1):
                if block.state != "freed":
                    return block
                found = found or block
        return found

    def past_end(self, address):
        for block in self.blocks:
            if block.state != "freed" and block.address + block.size == address and block.size:
                return block
        return None


class MakeBreakpoint(gdb.Breakpoint):
    def __init__(self, heap, function, made_by, sizes):
        super().__init__(function, internal=True)
        self.heap = heap
        self.made_by = made_by
        self.sizes = sizes

    def stop(self):
        heap = self.heap
        if not entered(self.location) or is_placement(gdb.newest_frame()):
            return False
        line, helper = heap.caller_line()
        if line is None and not heap.watches and not heap.any_freed():
            return False  # the library's own, and no freed block it may reuse
        first, second, _ = heap.registers
        if self.sizes == "count*size":
            size = register(first) * register(second)
        elif self.sizes == "pointer,size":
            size = register(second)
            if line is not None:
                heap.freed_by_realloc = register(first)
        else:
            size = register(first)
        try:
            MadeBreakpoint(heap, self.made_by, size, line, helper)
        except (ValueError, gdb.error):
            pass
        return False


class MadeBreakpoint(gdb.FinishBreakpoint):
    """Where an allocation returns: its block's address."""

    def __init__(self, heap, made_by, size, line, helper):
        super().__init__(gdb.newest_frame(), internal=True)
        self.heap = heap
        self.made_by = made_by
        self.size = size
        self.line = line
        self.helper = helper

    def stop(self):
        address = register(self.heap.registers[2])
        self.heap.handed_out(address)
        if self.line is None:
            self.heap.taken_by_library(address)
        else:
            old = getattr(self.heap, "freed_by_realloc", None)
            if self.made_by == "realloc" and old and old != address:
                block = self.heap.at.get(old)
                if block is not None:
                    block.state = "freed"
                    block.freed_at = self.heap.events.line_run()
                    block.freed_by = "realloc"
            self.heap.freed_by_realloc = None
            self.heap.made(address, self.size, self.made_by, self.line, self.helper)
        return False

    def out_of_scope(self):
        pass


class FreeBreakpoint(gdb.Breakpoint):
    # Sized delete[] jumps to plain delete[], that to plain delete (as sized
    # delete does), and that may jump to free: a jump leaves no frame behind,
    # so one delete hits several of these in turn, always in this order.
    RANK = {
        "operator delete[](void*, unsigned long)": 0,
        "operator delete[](void*)": 1,
        "operator delete(void*, unsigned long)": 2,
        "operator delete(void*)": 3,
        "free": 4,
    }

    def __init__(self, heap, function):
        super().__init__(function, internal=True)
        self.heap = heap

    def stop(self):
        heap = self.heap
        if not entered(self.location):
            return False
        name = gdb.newest_frame().name() or ""
        address = register(heap.registers[0])
        if not address:
            return False
        if address not in heap.at:
            heap.library_free(address)
            return False
        frame = gdb.newest_frame().older()
        caller = frame.pc() if frame is not None else 0
        while frame is not None and frame.find_sal().symtab is None:
            if base_name(frame.name()).startswith(NESTED):
                return False  # delete calling free: counted once, at delete
            frame = frame.older()
        rank = self.RANK.get(name, 3)
        last = heap.last_free
        heap.last_free = (address, caller, rank)
        if last is not None and last[:2] == (address, caller) and rank > last[2]:
            return False  # the same delete, jumped on to the next function
        return not heap.freed(address, self.FREED_BY[rank])

    FREED_BY = ["delete[]", "delete[]", "delete", "delete", "free"]


def watched_size(block):
    """How many of a freed block's first bytes to watch: whole aligned words,
    up to every debug register's; a block too small or unaligned, its first
    bytes only, in one register."""
    if block.address % 8 or block.size < 8:
        return 8
    return min((block.size + 7) // 8, WATCHES) * 8


class FreedWatch(gdb.Breakpoint):
    """An access watchpoint on a freed block's first bytes, any of them read
    or written (node->next, not only node->value)."""

    def __init__(self, heap, block, size):
        if block.address % 8 or block.size < 8:
            kind = {1: "char", 2: "short", 4: "int"}.get(min(max(block.size, 1), 8), "long")
            where = f"*({kind} *) {block.address}"
        else:
            where = f"*(char (*)[{size}]) {block.address}"
        super().__init__(where, gdb.BP_WATCHPOINT, gdb.WP_ACCESS, internal=True)
        self.words = max(size // 8, 1)
        self.heap = heap
        self.block = block

    def stop(self):
        # The student's code, or the library's on its behalf (std::cout reading
        # a freed std::string); not the allocator's own bookkeeping.
        frame = gdb.newest_frame()
        for _ in range(16):
            if frame is None or base_name(frame.name()).startswith(NESTED):
                return False
            sal = frame.find_sal()
            if sal.symtab is not None and self.heap.student(sal.symtab):
                self.heap.events.error("read freed")
                return True
            frame = frame.older()
        return False
