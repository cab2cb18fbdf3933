# Runs inside gdb: says what an address points at, in the trace's terms: an
# object (a local or a heap block) and the C++ expression naming the part.
"""points_to: None | {id, path, offset?, dangling?|freed?|past_end?} |
{region, text?, path?}."""

import re

import gdb

from .values import (
    OPTIONAL_VALUE,
    LIST_LINKS,
    NODE_MAKERS,
    SHORT_STRING,
    capture_name,
    STRING_INSIDE,
    is_library,
    is_own_class,
    is_string,
    join_index,
    join_member,
    plain,
    optional_value,
    read_bytes,
)


class Root:
    """Storage with an id: a local of some call, or a heap block."""

    def __init__(self, id_, name, type_, address, size, block=None):
        self.id = id_
        self.name = name
        self.type = type_
        self.address = address
        self.size = size
        self.block = block  # a heap.Block, for blocks
        self.ended = False

    def holds(self, address):
        return self.address <= address < self.address + max(self.size, 1)

    def is_array(self):
        return self.type is not None and plain(self.type).code == gdb.TYPE_CODE_ARRAY


def same_type(a, b):
    try:
        return plain(a) == plain(b)
    except gdb.error:
        return False


def wants(pointee):
    """Whether a pointer of this pointee type says what it aims at (void does not)."""
    return pointee is not None and plain(pointee).code != gdb.TYPE_CODE_VOID


def object_part(block, address, pointee):
    """Where the first pointer to reach a block shows that the object starts
    after bookkeeping of the library's, the block becomes the object's part:
    past new[]'s array cookie (the count of a class with a destructor, in the
    first word), or make_shared's object past its counts."""
    offset = address - block.address
    size = pointee.sizeof
    if block.made_by == "new[]" and offset == 8 and (block.size - 8) % size == 0:
        try:
            count = int.from_bytes(read_bytes(block.address, 8), "little")
        except gdb.MemoryError:
            return
        if count == (block.size - 8) // size:
            block.address, block.size = address, block.size - 8
    elif block.helper == "std::make_shared" and 0 < offset and offset + size <= block.size:
        block.address, block.size = address, size


def descend(type_, path, offset, pointee):
    """The innermost part of an object of type_ (named path) at offset whose
    type is the pointee's: (path, offset left over, past_end, fits). Where one
    past an array field's end is also the next field, the pointee's type
    chooses: a cell type means past the array's end. fits: a part of the
    pointee's type is there."""
    type_ = plain(type_)
    if offset == 0 and (not wants(pointee) or same_type(type_, pointee)):
        return path, 0, False, True
    if (
        is_library("std::array<")(type_)
        and plain(type_.fields()[0].type).code == gdb.TYPE_CODE_ARRAY
    ):
        # std::array's cells are its one member's: arr[1], not arr._M_elems[1]
        return descend(type_.fields()[0].type, path, offset, pointee)
    if is_library("std::optional<")(type_):
        inner = plain(type_.template_argument(0))
        if OPTIONAL_VALUE <= offset < OPTIONAL_VALUE + max(inner.sizeof, 1):
            # its value: opt.value(), not the library's members
            return descend(inner, optional_value(path), offset - OPTIONAL_VALUE, pointee)
    if is_string(type_) and STRING_INSIDE <= offset < STRING_INSIDE + SHORT_STRING + 1:
        # a character inside a short string: s[1] (the bytes there are its room)
        return join_index(path, offset - STRING_INSIDE), 0, False, True
    if type_.code == gdb.TYPE_CODE_ARRAY:
        element = plain(type_.target())
        if element.sizeof:
            index = offset // element.sizeof
            if index < type_.sizeof // element.sizeof:
                return descend(
                    element, join_index(path, index), offset - index * element.sizeof, pointee
                )
    elif is_own_class(type_) or is_library("std::pair<")(type_):
        first = None
        for field in type_.fields():
            if not hasattr(field, "bitpos") or field.artificial:
                continue
            start = field.bitpos // 8
            end = start + max(field.type.sizeof, 1)
            name = capture_name(type_, field.name)
            inner = path if field.is_base_class else join_member(path, name)
            if start <= offset < end:
                found = descend(field.type, inner, offset - start, pointee)
            elif offset == end and past_end_fits(field.type, pointee):
                count = field.type.sizeof // plain(field.type).target().sizeof
                found = (join_index(inner, count), 0, True, True)
            else:
                continue
            if found[3]:
                return found
            first = first or found
        if first:
            return first
    return path, offset, False, False


def past_end_fits(type_, pointee):
    """Whether type_ is an array of the pointee's type: a pointer one past its
    end is one of its own."""
    type_ = plain(type_)
    return (
        type_.code == gdb.TYPE_CODE_ARRAY
        and wants(pointee)
        and type_.target().sizeof > 0
        and same_type(type_.target(), pointee)
    )


class Targets:
    def __init__(self, memory_map, store=None):
        self.map = memory_map
        self.store = store  # the heap.Heap, where library buffers are added
        self.buffers = {}  # a vector's slot -> its buffer's block
        self.aims = {}  # slot -> (address, Root or None, step): where a pointer was aimed, when
        self.live = []
        self.ended = []
        self.heap = None
        self.reached = []  # blocks reached this step, in order
        self.counting = True
        self.hint = ""
        self.step = 0  # the stop being read, numbered from 1, as the heap numbers its frees
        self.frames_top = None  # () -> where the newest frame ends, its callers' above it
        self.referents = None  # () -> [(address, size)] the live references name
        self.held = None
        self.gone = {}  # a view's slot -> (address, flags): what it viewed is gone
        self.released = 0  # reads of an object whose buffer its destructor freed
        self.destroying = ()  # the objects whose destructors run now: alive till they return

    def begin(self, live, ended, heap, hint="", frames_top=None, referents=None):
        """A new step's roots; hint is the source line that ran since the last.
        frames_top and referents are asked only when a view aims at stack
        memory that no variable holds."""
        self.hint = hint
        self.step = self.store.events.step_number() + 1 if self.store is not None else 0
        self.frames_top, self.referents, self.held = frames_top, referents, None
        self.live = live
        self.ended = ended
        self.heap = heap
        self.reached = []
        self.counting = True
        for root in heap:
            root.block.path = None

    def buffer(self, address, element, count, capacity, slot, path, made_by):
        """A std::vector's (or a long std::string's) buffer of capacity cells, count of them used: a heap
        block of its own, from the first stop that sees it. One that moved
        since the last left the old one freed (its delete was seen)."""
        if not address or not capacity or self.store is None:
            return None
        old = self.buffers.get(slot)
        if old is not None and old.raw == address and old.state == "freed" and not old.reused_at:
            # Its own buffer, freed and not given out again: the owner's
            # destructor has run (it still holds the address), no new buffer.
            self.released += 1
            return self.points_to(address, element, slot, path)
        block = self.store.at.get(address)
        if block is None or block.state == "freed" or block.buffer_of is None:
            block = self.store.adopt(address, capacity * element.sizeof, made_by)
            root = block.root = Root(block.id, None, None, address, block.size, block)
            self.heap.append(root)
        if old is not None and old is not block and old.state == "freed":
            old.grew = True
        self.buffers[slot] = block
        block.size = block.root.size = capacity * element.sizeof
        block.type = block.root.type = element.array(max(capacity, 1) - 1)
        block.buffer_of, block.used = path, count
        return self.points_to(address, element, slot, path)

    def node(self, raw, element, slot, path, made_by, links=None):
        """A node of a std::list: a heap block of its own, from the first stop
        that sees it, whose object is the element past the node's two links.
        Erasing it deletes it, as the heap sees. links: the bytes before the
        element (a list's two pointers unless given)."""
        links = LIST_LINKS if links is None else links
        if not raw or self.store is None:
            return None
        block = self.store.at.get(raw)
        if block is None or block.state == "freed" or not hasattr(block, "root"):
            block = self.store.adopt(raw, links + element.sizeof, made_by)
            block.root = Root(block.id, None, None, raw, block.size, block)
            self.heap.append(block.root)
        block.address = block.root.address = raw + links
        block.size = block.root.size = element.sizeof
        block.type = block.root.type = element
        return self.points_to(raw + links, element, slot, path)

    def function_block(self, address, type_, slot, path, made_by):
        """What a std::function keeps on the heap: a block of its own, from
        the first stop that sees it, of its target's type."""
        if not address or self.store is None:
            return None
        block = self.store.at.get(address)
        if block is None or block.state == "freed" or not hasattr(block, "root"):
            block = self.store.adopt(address, type_.sizeof, made_by)
            block.root = Root(block.id, None, None, address, block.size, block)
            self.heap.append(block.root)
        block.size = block.root.size = type_.sizeof
        block.type = block.root.type = type_
        return self.points_to(address, type_, slot, path)

    def iterated(self, node, links, element, slot, path):
        """Where a list's, map's or set's iterator points: the element in its
        node (freed once erased), or, at the container's header, one past its
        last element, named after the container: m[2] for a map of two."""
        if not node:
            return None
        block = self.store.at.get(node) if self.store is not None else None
        if block is not None and block.made_by in NODE_MAKERS:
            return self.points_to(node + links, element, slot, path)
        target = self.points_to(node, None, slot, path)
        if not target or "id" not in target:
            return target
        try:
            count = int.from_bytes(read_bytes(node + links, 8), "little")
        except gdb.MemoryError:
            return target
        ended = {key: target[key] for key in ("dangling", "freed", "freed_at") if key in target}
        return {
            "id": target["id"],
            "path": join_index(target["path"], count),
            "past_end": True,
            **ended,
        }

    def find(self, address, previous, pointee):
        """The root holding address: a live one, one past a live array's end,
        then an ended one, and of these the first whose type fits the
        pointee's (an int * one past int a[4], where the next local starts, is
        a's). previous is where the pointer was aimed before."""
        # A pointer stepped off the end of the array it walked keeps to it.
        if (
            previous is not None
            and previous.is_array()
            and not previous.ended
            and address == previous.address + previous.size
            and self.is_live(previous)
        ):
            return previous
        first, fitting = None, []
        for root in self.candidates(address):
            if not wants(pointee) or self.fits(root, address, pointee):
                fitting.append(root)
            first = first or root
        # Where two fit (one past int a[4]'s end can be where another int
        # starts), the one that the line just run names is the likelier:
        # int *end = a + 4;
        for root in fitting:
            if root.name and re.search(rf"\b{re.escape(root.name)}\b", self.hint):
                return root
        return fitting[0] if fitting else first

    def candidates(self, address):
        """The roots address may be in, the likeliest first."""
        for root in self.live:
            if root.holds(address):
                yield root
        for root in self.heap:
            if root.block.state != "freed" and root.holds(address):
                yield root
        for root in self.live + self.heap:
            if root.is_array() and address == root.address + root.size and root.size:
                yield root
        for root in self.ended:
            if root.holds(address):
                yield root
        for root in self.heap:
            if root.block.state == "freed" and root.holds(address):
                yield root

    @staticmethod
    def fits(root, address, pointee):
        """Whether a part of root of the pointee's type is at address. A block
        no pointer has typed yet takes the type of the first to reach it."""
        type_ = root.type if root.block is None else root.block.type
        if type_ is None:
            return True
        offset = address - root.address
        if offset == root.size:
            return past_end_fits(type_, pointee)
        return descend(type_, "", offset, pointee)[3]

    def is_live(self, root):
        return root in self.live or (root.block is not None and root.block.state != "freed")

    def points_to(self, address, pointee, slot, pointer_path):
        if address == 0:
            return None
        aimed = self.aims.get(slot)
        if aimed is None or aimed[0] != address:
            aimed = (address, self.find(address, aimed[1] if aimed else None, pointee), self.step)
            self.aims[slot] = aimed
        root = aimed[1]
        if root is None:
            return self.map.target(address, pointee)
        return self.describe(root, address, pointee, pointer_path)

    def viewed(self, address, pointee, slot, path):
        """points_to for a view (std::string_view, std::span), which also says
        when what it views is gone though no variable held it: a temporary's
        characters on the stack, or the library's heap memory freed since the
        view was aimed there."""
        target = self.points_to(address, pointee, slot, path)
        if not target or "region" not in target:
            return target
        known = self.gone.get(slot)
        if known is not None and known[0] == address:  # gone stays gone
            target.update(known[1])
            return target
        flags = {}
        if target["region"] == "stack" and not self.stack_held(address):
            flags["dangling"] = True
        elif target["region"] == "heap" and self.store is not None:
            freed = self.store.freed_by_library(address, self.aims[slot][2])
            if freed is not None:
                flags["freed"] = True
                if freed:
                    flags["freed_at"] = freed
        if flags:
            self.gone[slot] = (address, flags)
            target.update(flags)
        return target

    def stack_held(self, address):
        """Whether stack memory that is no local's is still an object's: above
        main's frame (argv's strings), or what a live reference names (a
        temporary whose life a const reference extends)."""
        if self.frames_top is None or self.referents is None:
            return True  # unknown: never called gone
        if self.held is None:
            self.held = (self.frames_top(), self.referents())
        top, referents = self.held
        if top is None or address >= top:
            return True
        return any(start <= address < start + max(size, 1) for start, size in referents)

    def describe(self, root, address, pointee, pointer_path):
        block = root.block
        if block is not None and block.state != "freed" and self.counting and block.path is None:
            self.reach(root, address, pointee, pointer_path)
        name = root.name if block is None else (block.path or block.last_path)
        if name is None:
            name = f"*({hex(root.address)})"
        offset = address - root.address
        target = {"id": root.id}
        type_ = root.type if block is None else block.type
        past_end = False
        if type_ is None:
            path, left = name, offset
        elif offset == root.size and root.is_array():
            element = plain(type_).target()
            count = root.size // max(element.sizeof, 1)
            base = block.elements_base if block is not None and block.elements_base else name
            path, left, past_end = join_index(base, count), 0, True
        elif self.past_used(block, offset, pointer_path):
            # one past a vector's last element, where its spare room starts
            path, left, past_end = join_index(block.buffer_of, block.used), 0, True
        elif block is not None and block.elements_base and plain(type_).code == gdb.TYPE_CODE_ARRAY:
            element = plain(type_).target()
            index = offset // max(element.sizeof, 1)
            path, left, past_end, _ = descend(
                element,
                join_index(block.elements_base, index),
                offset - index * element.sizeof,
                pointee,
            )
        else:
            path, left, past_end, _ = descend(type_, name, offset, pointee)
        if past_end:
            target["past_end"] = True
        target["path"] = path
        if left:
            target["offset"] = left
        if block is not None and block.state == "freed":
            target["freed"] = True
            if block.freed_at:
                target["freed_at"] = block.freed_at
            if block.buffer_of is not None:
                target["buffer_of"] = block.buffer_of
                if block.grew:
                    target["grew"] = True
        elif block is None and root.ended and not any(map(root.holds, self.destroying)):
            target["dangling"] = True
        return target

    @staticmethod
    def past_used(block, offset, pointer_path):
        """Whether offset is one past the last element of a vector's buffer
        that has room to spare (v.end()): its spare cell there is no element.
        The vector's own pointer to its buffer is never past its end."""
        if block is None or block.made_by != "std::vector" or block.type is None:
            return False
        element = plain(block.type).target() if block.root.is_array() else plain(block.type)
        return (
            pointer_path != block.buffer_of
            and offset == block.used * element.sizeof
            and offset < block.size
        )

    def reach(self, root, address, pointee, pointer_path):
        """A pointer reaches a live block: the block gets its name (and, the
        first time, its type) from it."""
        block = root.block
        # The block's type is named as the pointer names it (std::string, not
        # its basic_string), without the pointer's const.
        named = None if pointee is None else pointee.unqualified()
        pointee = None if pointee is None else plain(pointee)
        if block.type is None and wants(pointee) and pointee.sizeof:
            object_part(block, address, pointee)
            root.address, root.size = block.address, block.size
        if (
            block.type is None
            and address == block.address
            and pointee is not None
            and pointee.code != gdb.TYPE_CODE_VOID
            and pointee.sizeof
        ):
            count = block.size // pointee.sizeof
            if block.made_by == "new[]" or (count > 1 and block.size % pointee.sizeof == 0):
                block.type = named.array(max(count, 1) - 1)
            else:
                block.type = named
            root.type = block.type
        if block.buffer_of is not None:
            # a vector's buffer is named after the vector, whatever reaches it
            block.elements_base = block.buffer_of
            block.path = f"*{block.buffer_of}.data()"
        elif root.is_array() and address == block.address:
            block.elements_base = pointer_path
            block.path = "*" + pointer_path
        elif address == block.address:
            block.path = "*" + pointer_path
        else:
            block.path = f"*({hex(block.address)})"
            block.elements_base = None
        block.last_path = block.path
        self.reached.append(root)
