# Runs inside gdb: how each kind of value is read from memory into the trace,
# one table from a type's kind to its reader.
"""Reading an object of a given type at an address into a trace object:
{type, address, size, value, points_to?, fields?, elements?, ...}."""

import re

import gdb

# Fresh locals and new/malloc blocks are filled with this byte, so a scalar
# whose bytes all still hold it was never given a value.
FILL = 0xA5
# Arrays longer than this show their first and last cells only.
LONG_ARRAY = 16
HEAD_CELLS, TAIL_CELLS = 10, 3
# A value of a type without a reader of its own is gdb's text, cut to this.
OTHER_TEXT = 200
# A library container larger than this is not constructed yet (leftover bytes).
MAX_CELLS = 1 << 20
# libstdc++'s std::string keeps up to 15 characters inside itself, from byte 16.
STRING_INSIDE, SHORT_STRING = 16, 15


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


def plain(type_):
    return type_.strip_typedefs().unqualified()


# The library's names for its types, as a program spells them.
SPELLED = [
    (
        "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
        "std::string",
    ),
    ("std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string"),
    ("std::__cxx11::", "std::"),
]


def without_defaults(text):
    """A type's name without the default allocator argument that gdb spells
    out: std::vector<int, std::allocator<int> > -> std::vector<int>."""
    for long, short in SPELLED:
        text = text.replace(long, short)
    start = text.find(", std::allocator<")
    while start >= 0:
        depth, end = 0, start
        for end in range(start + len(", std::allocator"), len(text)):
            depth += {"<": 1, ">": -1}.get(text[end], 0)
            if depth == 0:
                break
        rest = text[end + 1 :].lstrip(" ")
        if rest.startswith(">"):  # the last argument: a default one
            text, end = text[:start] + rest, start
        start = text.find(", std::allocator<", end + 1)
    return text


# A template's number as Clang names it (std::array<int, 3ul>), where GCC writes 3.
NUMBER_SUFFIX = re.compile(r"(?<=[<,\s])(\d+)(?:ul|lu|ull|llu|u|l|ll)\b", re.IGNORECASE)


def type_name(type_):
    return NUMBER_SUFFIX.sub(r"\1", without_defaults(str(type_)))


def is_char(type_):
    return plain(type_).name in ("char", "signed char", "unsigned char", "char8_t")


def is_string(type_):
    name = plain(type_).name or ""
    return name.startswith(("std::__cxx11::basic_string<char,", "std::basic_string<char,"))


def library_name(type_):
    """The library type's name without its namespace's inline parts
    (std::__cxx11::basic_string -> std::basic_string), or ""."""
    return (plain(type_).name or "").replace("std::__cxx11::", "std::")


def is_library(*prefixes):
    return lambda type_: library_name(type_).startswith(prefixes)


def vector_parts(value):
    """A std::vector's (first element, end of its elements, end of its
    buffer), libstdc++'s _Vector_impl."""
    impl = value["_M_impl"]
    return int(impl["_M_start"]), int(impl["_M_finish"]), int(impl["_M_end_of_storage"])


def is_smart_pointer(type_):
    return (plain(type_).name or "").startswith(
        ("std::unique_ptr<", "std::shared_ptr<", "std::weak_ptr<")
    )


# How the compilers name a lambda's closure type: Clang main::$_0 or
# (lambda at f.cpp:8:17), GCC main()::<lambda()> or, at -O0 -g, no name at
# all, its captures' fields named __count.
CLOSURE = re.compile(r"(^|::)(<lambda\b.*|\$_\d+|\(lambda at .*)$")


def is_closure(type_):
    type_ = plain(type_)
    if type_.code != gdb.TYPE_CODE_STRUCT:
        return False
    if type_.name is not None:
        return bool(CLOSURE.search(type_.name))
    names = [field.name or "" for field in type_.fields()]
    return bool(names) and all(name.startswith("__") for name in names)


def capture_name(type_, name):
    """A closure's field by the name it captures: GCC's __count is count."""
    return name[2:] if is_closure(type_) and name.startswith("__") else name


def is_own_class(type_):
    """A struct or class of the program's own: not the library's."""
    type_ = plain(type_)
    if type_.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        return False
    name = type_.name or ""
    return not name.startswith(("std::", "__gnu", "__cxx"))


def join_member(path, name):
    """The C++ expression for a member of the object that path names."""
    return f"({path}).{name}" if path.startswith("*") else f"{path}.{name}"


def join_index(path, index):
    return f"({path})[{index}]" if path.startswith("*") else f"{path}[{index}]"


# Where a std::optional keeps its value: first, in libstdc++.
OPTIONAL_VALUE = 0


def optional_value(path):
    """The C++ expression for an optional's value."""
    return join_member(path, "value()")


# A std::list node's element comes after its two links; a map's or set's
# after its colour and three links.
LIST_LINKS, TREE_LINKS = 16, 32
# Their iterators, each a node's address; the container's own header is end(),
# its element count in the word after those links.
NODE_ITERATORS = (
    "std::_List_iterator<",
    "std::_List_const_iterator<",
    "std::_Rb_tree_iterator<",
    "std::_Rb_tree_const_iterator<",
)
# The blocks the containers make for their nodes.
NODE_MAKERS = ("std::list", "std::map", "std::set")


# libstdc++'s std::function keeps its target in its own _M_functor, these
# bytes, when it fits there and copies as bytes do; else there the address
# of a copy of it on the heap.
FUNCTION_INSIDE = 16


def last_argument(name):
    """The last template argument of a type's name: main::$_0 of
    std::_Function_handler<int (int), main::$_0>."""
    depth = 0
    for index in range(len(name) - 2, -1, -1):
        char = name[index]
        depth += {">": 1, ")": 1, "<": -1, "(": -1}.get(char, 0)
        if depth < 0 or (depth == 0 and char == ","):
            return name[index + 1 : -1].strip()
    return None


def function_target(manager):
    """The type of what a std::function holds, from the function that
    manages it (libstdc++'s _Function_handler<SIGNATURE, TARGET>::_M_manager):
    GCC names the type _Functor in that function's scope; Clang's closure is
    the class of its call operator, named in the function's name."""
    block = gdb.block_for_pc(manager)
    if block is None or block.function is None:
        return None
    try:
        return gdb.lookup_type("_Functor", block)
    except gdb.error:
        pass
    handler = block.function.name.split("::_M_manager(")[0]
    closure = last_argument(handler) if handler.endswith(">") else None
    symbol = gdb.lookup_static_symbol(f"{closure}::operator()") if closure else None
    if symbol is None or not symbol.type.fields():
        return None
    this = symbol.type.fields()[0].type  # the call operator's this
    return this.target() if this.code == gdb.TYPE_CODE_PTR else None


def copies_as_bytes(type_):
    """Whether copying an object of type_ copies its bytes (trivially
    copyable), as far as its fields show: scalars, pointers, references, and
    arrays and structs of them; none of the library's but std::pair and
    std::array."""
    type_ = plain(type_)
    if type_.code == gdb.TYPE_CODE_ARRAY:
        return copies_as_bytes(type_.target())
    if type_.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        name = library_name(type_)
        if name.startswith("std::") and not name.startswith(("std::pair<", "std::array<")):
            return False
        return all(
            copies_as_bytes(field.type) for field in type_.fields() if hasattr(field, "bitpos")
        )
    return type_.code in (
        gdb.TYPE_CODE_PTR,
        gdb.TYPE_CODE_REF,
        gdb.TYPE_CODE_RVALUE_REF,
        gdb.TYPE_CODE_INT,
        gdb.TYPE_CODE_CHAR,
        gdb.TYPE_CODE_BOOL,
        gdb.TYPE_CODE_FLT,
        gdb.TYPE_CODE_ENUM,
    )


def string_data(value):
    """Where a std::string keeps its characters, and how many there are."""
    return int(value["_M_dataplus"]["_M_p"]), int(value["_M_string_length"])


def read_bytes(address, size):
    # gdb 16 refuses to read no bytes (an empty std::string's).
    return bytes(gdb.selected_inferior().read_memory(address, size)) if size > 0 else b""


def string_text(data, length):
    """A std::string's characters (the first 4,096), quoted, as it prints them."""
    return '"' + char_text(read_bytes(data, min(length, 4096))) + '"'


class Reader:
    """Reads objects for one stop. `targets` names what a pointer points at:
    targets.points_to(address, pointee type, slot, pointer path); a slot is
    (owner id, byte offset) and stays the same for the same pointer."""

    def __init__(self, targets):
        self.targets = targets

    def bytes_at(self, address, size):
        return read_bytes(address, size)

    def fresh(self, address, size):
        """Whether the bytes there still all hold the fill byte."""
        return size > 0 and self.bytes_at(address, size) == bytes([FILL]) * size

    def value_at(self, type_, address):
        return gdb.Value(address).cast(type_.pointer()).dereference()

    def read(self, type_, address, path, owner, base=None, elements_base=None):
        """An object of type_ at address, named by path, inside owner (an id;
        base is owner's address). elements_base names an array's cells."""
        base = address if base is None else base
        kind, reader = next((kind, reader) for kind, test, reader in KINDS if test(type_))
        record = {"type": type_name(type_), "address": address, "size": type_.sizeof}
        try:
            reader(self, record, type_, address, path, (owner, base), elements_base)
        except gdb.MemoryError:
            record["value"] = None
            record["readable"] = False
        except gdb.error:
            # A library type whose members the debug information leaves out
            # (Clang without -fstandalone-debug): gdb's text, as for any other.
            for key in [key for key in record if key not in ("type", "address", "size")]:
                del record[key]
            try:
                Reader.read_other(self, record, type_, address)
            except (gdb.error, gdb.MemoryError):
                record["value"] = None
        return record

    # The readers: each fills in record.

    def scalar(self, record, type_, address, text):
        if self.fresh(address, type_.sizeof):
            record["initialised"] = False
            record["value"] = None
            return False
        record["value"] = text()
        return True

    def read_pointer(self, record, type_, address, path, owner, _):
        target_address = (
            int(self.value_at(gdb.lookup_type("unsigned long"), address))
            if type_.sizeof == 8
            else int(self.value_at(type_, address))
        )
        if not self.scalar(
            record, type_, address, lambda: hex(target_address) if target_address else "nullptr"
        ):
            return
        slot = (owner[0], address - owner[1])
        record["points_to"] = self.targets.points_to(
            target_address, plain(type_).target(), slot, path
        )

    def read_string_view(self, record, type_, address, path, owner, _):
        """A pointer and a length: the characters it views, and an arrow to
        the first of them (dangling once what it views is gone)."""
        value = self.value_at(type_, address)
        data, length = int(value["_M_str"]), int(value["_M_len"])
        if length > MAX_CELLS:
            record["initialised"] = False
            record["value"] = None
            return
        record["view"] = {"length": length}
        slot = (owner[0], address - owner[1])
        target = self.targets.viewed(data, gdb.lookup_type("char"), slot, path)
        record["points_to"] = target
        if target and (target.get("dangling") or target.get("freed")):
            record["value"] = None  # what it viewed is gone: its bytes are no one's now
        else:
            record["value"] = string_text(data, length) if data else '""'

    def read_span(self, record, type_, address, path, owner, _):
        """A pointer and a count: an arrow to the first element it views."""
        value = self.value_at(type_, address)
        data = int(value["_M_ptr"])
        try:
            count = int(value["_M_extent"]["_M_extent_value"])
        except gdb.error:  # a fixed extent: the count is the type's
            count = int(plain(type_).template_argument(1))
        if count > MAX_CELLS or self.fresh(address, type_.sizeof):
            record["initialised"] = False
            record["value"] = None
            return
        record["view"] = {"length": count}
        record["value"] = hex(data) if data else "nullptr"
        element = plain(type_).template_argument(0)
        slot = (owner[0], address - owner[1])
        record["points_to"] = self.targets.viewed(data, element, slot, path)

    def read_smart_pointer(self, record, type_, address, path, owner, _):
        pointee = plain(type_).template_argument(0)
        # The pointer is the object's first word: unique_ptr's default deleter
        # is empty, and shared_ptr and weak_ptr keep their counts' address after it.
        pointer = plain(pointee).pointer()
        target_address = int(self.value_at(gdb.lookup_type("unsigned long"), address))
        if not self.scalar(
            record, pointer, address, lambda: hex(target_address) if target_address else "nullptr"
        ):
            return
        slot = (owner[0], address - owner[1])
        record["points_to"] = self.targets.points_to(target_address, plain(pointee), slot, path)
        if is_library("std::shared_ptr<")(type_) and target_address:
            # libstdc++'s _Sp_counted_base: its vtable pointer, then the use count
            counts = int(self.value_at(gdb.lookup_type("unsigned long"), address + 8))
            if counts:
                record["use_count"] = int(self.value_at(gdb.lookup_type("int"), counts + 8))

    def read_reference(self, record, type_, address, path, owner, _):
        """A reference member: another name for what it was bound to, whose
        address it keeps; drawn as an arrow to it, with no value of its own."""
        record["value"] = None
        if self.fresh(address, type_.sizeof):
            record["initialised"] = False
            return
        record["reference"] = True
        target_address = int(self.value_at(gdb.lookup_type("unsigned long"), address))
        slot = (owner[0], address - owner[1])
        record["points_to"] = (
            self.targets.points_to(target_address, plain(type_).target(), slot, path)
            if target_address
            else None
        )

    def read_optional(self, record, type_, address, path, owner, _):
        """Empty, or its value as a cell of its own, named opt.value():
        libstdc++'s _Optional_payload keeps the value first, then a bool."""
        record["value"] = None
        payload = self.value_at(type_, address)["_M_payload"]
        engaged = self.bytes_at(int(payload["_M_engaged"].address), 1)
        if self.fresh(address, type_.sizeof) or engaged not in (b"\0", b"\1"):
            record["initialised"] = False  # not constructed yet: leftover bytes
            return
        record["has_value"] = engaged == b"\1"
        if record["has_value"]:
            inner = plain(type_).template_argument(0)
            cell = self.read(inner, address + OPTIONAL_VALUE, optional_value(path), *owner)
            record["fields"] = [{"name": "value()", **cell}]

    def read_list(self, record, type_, address, path, owner, _):
        """Its size, and a link to each node: a heap block of its own
        (libstdc++'s _List_node: next, prev, then the element)."""
        record["value"] = None
        header = self.value_at(type_, address)["_M_impl"]["_M_node"]
        size, sentinel = int(header["_M_size"]), int(header.address)
        if self.fresh(address, type_.sizeof) or size > MAX_CELLS:
            record["initialised"] = False  # not constructed yet: leftover bytes
            return
        element = plain(plain(type_).template_argument(0))
        record["value"] = f"size {size}"
        record["length"] = size
        record["elements"] = []
        link, node = sentinel, int(header["_M_next"])
        word = gdb.lookup_type("unsigned long")
        for index in range(min(size, LONG_ARRAY)):
            if node == sentinel:
                break
            slot = (owner[0], address - owner[1], "node", index)
            name = join_index(path, index)
            target = self.targets.node(node, element, slot, name, "std::list")
            cell = {"index": index, "type": type_name(element.pointer()), "address": link}
            cell.update(size=8, value=hex(node + LIST_LINKS), points_to=target)
            record["elements"].append(cell)
            link, node = node, int(self.value_at(word, node))

    def read_tree(self, record, type_, address, path, owner, _):
        """A std::map's or std::set's size, and a link to each node in order:
        a heap block of its own (libstdc++'s _Rb_tree_node: colour, parent,
        left and right, then the element, a map's a pair)."""
        record["value"] = None
        tree = self.value_at(type_, address)["_M_t"]
        impl = tree["_M_impl"]
        size = int(impl["_M_node_count"])
        header = int(impl["_M_header"].address)
        if self.fresh(address, type_.sizeof) or size > MAX_CELLS:
            record["initialised"] = False  # not constructed yet: leftover bytes
            return
        element = plain(plain(tree.type).template_argument(1))
        made_by = "std::map" if is_library("std::map<")(type_) else "std::set"
        record["value"] = f"size {size}"
        record["length"] = size
        record["elements"] = []
        word = gdb.lookup_type("unsigned long")

        def link(node, which):  # 1: parent, 2: left, 3: right
            return int(self.value_at(word, node + 8 * which))

        node = link(header, 2)  # the leftmost
        for index in range(min(size, LONG_ARRAY)):
            if node in (header, 0):
                break
            slot = (owner[0], address - owner[1], "node", index)
            target = self.targets.node(
                node, element, slot, join_index(path, index), made_by, TREE_LINKS
            )
            cell = {"index": index, "type": type_name(element.pointer()), "address": node}
            cell.update(size=8, value=hex(node + TREE_LINKS), points_to=target)
            record["elements"].append(cell)
            if link(node, 3):  # the next: the leftmost of the right subtree
                node = link(node, 3)
                while link(node, 2):
                    node = link(node, 2)
            else:  # or the first parent it is left of
                parent = link(node, 1)
                while parent != header and node == link(parent, 3):
                    node, parent = parent, link(parent, 1)
                node = parent

    def read_pair(self, record, type_, address, path, owner, _):
        """first and second, as a struct's fields (its empty bases left out)."""
        record["value"] = None
        record["fields"] = []
        for field in plain(type_).fields():
            if field.is_base_class or not hasattr(field, "bitpos") or field.artificial:
                continue
            cell = self.read(
                field.type, address + field.bitpos // 8, join_member(path, field.name), *owner
            )
            record["fields"].append({"name": field.name, **cell})

    def read_iterator(self, record, type_, address, path, owner, _):
        """A vector's or string's iterator: a pointer to its element, which
        libstdc++'s __normal_iterator keeps as its one member."""
        pointer = plain(plain(type_).template_argument(0))
        self.read_pointer(record, pointer, address, path, owner, None)

    def read_node_iterator(self, record, type_, address, path, owner, _):
        """A std::list's, map's or set's iterator: libstdc++ keeps the node's
        address as its one member. Drawn as a pointer to the element in the
        node, or, where it is the container's own header (end()), as one past
        its last element."""
        if self.fresh(address, 8):
            record["initialised"] = False
            record["value"] = None
            return
        node = int(self.value_at(gdb.lookup_type("unsigned long"), address))
        links = LIST_LINKS if is_library("std::_List_")(type_) else TREE_LINKS
        element = plain(plain(type_).template_argument(0))
        slot = (owner[0], address - owner[1])
        target = self.targets.iterated(node, links, element, slot, path)
        record["points_to"] = target
        record["value"] = (
            "nullptr"
            if not node
            else hex(node if target and target.get("past_end") else node + links)
        )

    def read_function(self, record, type_, address, path, owner, _):
        """A std::function: empty, or what it holds, its target. A closure's
        captures are its fields, where it keeps them inside itself; a target
        it keeps on the heap is a block made by std::function, which it
        points at. A target the debug information does not name is gdb's text."""
        value = self.value_at(type_, address)
        manager = int(value["_M_manager"])
        record["value"] = None
        if self.fresh(address, type_.sizeof):
            record["initialised"] = False
            return
        if not manager:
            record["empty"] = True
            return
        target = function_target(manager)
        if target is None:
            raise gdb.error("no target type")  # read as text
        target = plain(target)
        functor = int(value["_M_functor"].address)
        if target.sizeof <= FUNCTION_INSIDE and copies_as_bytes(target):
            cell = self.read(target, functor, path, *owner)
            if is_own_class(target):
                record["fields"] = cell.get("fields", [])
            else:  # a pointer to a function
                record["fields"] = [{"name": "target", **cell}]
            return
        held = int(self.value_at(gdb.lookup_type("unsigned long"), functor))
        record["value"] = hex(held) if held else "nullptr"
        slot = (owner[0], address - owner[1], "target")
        record["points_to"] = self.targets.function_block(held, target, slot, path, "std::function")

    def read_char(self, record, type_, address, *_):
        self.scalar(
            record, type_, address, lambda: "'" + char_text(self.bytes_at(address, 1)) + "'"
        )

    def read_bool(self, record, type_, address, *_):
        self.scalar(
            record,
            type_,
            address,
            lambda: "true" if self.bytes_at(address, 1) != b"\0" else "false",
        )

    def read_int(self, record, type_, address, *_):
        self.scalar(record, type_, address, lambda: str(int(self.value_at(type_, address))))

    def read_float(self, record, type_, address, *_):
        # The stream's default: six significant digits.
        self.scalar(
            record, type_, address, lambda: format(float(self.value_at(type_, address)), "g")
        )

    def read_char_array(self, record, type_, address, *_):
        """Its text, and its cells: a char * walking it stops at one."""
        record["length"] = type_.sizeof
        data = self.bytes_at(address, type_.sizeof)
        if data and data == bytes([FILL]) * len(data):
            record["initialised"] = False
            record["value"] = None
        else:
            record["value"] = '"' + char_text(data) + '"'
            record["elements"] = self.char_cells(address, type_.sizeof)

    def read_array(self, record, type_, address, path, owner, elements_base):
        element = plain(type_).target()
        length = type_.sizeof // element.sizeof if element.sizeof else 0
        record["value"] = None
        record["length"] = length
        indices = range(length)
        if length > LONG_ARRAY:
            indices = [*range(HEAD_CELLS), *range(length - TAIL_CELLS, length)]
        name = elements_base if elements_base is not None else path
        record["elements"] = []
        for index in indices:
            cell = self.read(
                element,
                address + index * element.sizeof,
                join_index(name, index),
                owner[0],
                owner[1],
            )
            record["elements"].append({"index": index, **cell})

    def read_string(self, record, type_, address, path, owner, _):
        """Its text, size and capacity, and its characters as cells: inside
        the object when they fit (libstdc++'s 15), else in a heap block of
        their own, as a vector's elements."""
        value = self.value_at(type_, address)
        data, length = string_data(value)
        if self.fresh(address, type_.sizeof):
            record["initialised"] = False
            record["value"] = None
            return
        inside = data == address + STRING_INSIDE
        capacity = SHORT_STRING if inside else int(value["_M_allocated_capacity"])
        if length > MAX_CELLS or length > capacity:  # not constructed yet: leftover bytes
            record["initialised"] = False
            record["value"] = None
            return
        record["value"] = string_text(data, length)
        record["buffer"] = {"size": length, "capacity": capacity}
        char = gdb.lookup_type("char")
        slot = (owner[0], address - owner[1], "chars")
        if inside:
            target = self.targets.points_to(data, char, slot, path)
            record["characters"] = self.char_cells(data, length + 1)
        else:
            # the '\0' after the text is a cell of the buffer's too
            target = self.targets.buffer(
                data, char, length + 1, capacity + 1, slot, path, "std::string"
            )
        record["characters_at"] = {"address": data, "points_to": target}

    def char_cells(self, address, count):
        """count chars from address, as an array's cells: the first and last
        ones only when there are many."""
        indices = range(count)
        if count > LONG_ARRAY:
            indices = [*range(HEAD_CELLS), *range(count - TAIL_CELLS, count)]
        data = self.bytes_at(address, count)
        return [
            {
                "index": index,
                "type": "char",
                "address": address + index,
                "size": 1,
                "value": "'" + char_text(data[index : index + 1]) + "'",
            }
            for index in indices
        ]

    def read_vector(self, record, type_, address, path, owner, _):
        """size and capacity; the elements are in a heap block of their own,
        the buffer, which the vector points at."""
        element = plain(plain(type_).template_argument(0))
        start, finish, end = vector_parts(self.value_at(type_, address))
        size = element.sizeof or 1
        record["value"] = None
        if (
            self.fresh(address, type_.sizeof)
            or not (start <= finish <= end and (finish - start) % size == 0)
            or (end - start > size * MAX_CELLS or (end - start) % size)
        ):
            record["initialised"] = False  # not constructed yet: leftover bytes
            return
        count, capacity = (finish - start) // size, (end - start) // size
        record["value"] = f"size {count}, capacity {capacity}"
        record["buffer"] = {"size": count, "capacity": capacity}
        slot = (owner[0], address - owner[1])
        record["points_to"] = self.targets.buffer(
            start, element, count, capacity, slot, path, "std::vector"
        )

    def read_std_array(self, record, type_, address, path, owner, elements_base):
        """Its cells, as a built-in array's: its one member is one."""
        cells = plain(type_).fields()[0].type
        if plain(cells).code != gdb.TYPE_CODE_ARRAY:  # std::array<T, 0>
            record["value"], record["length"], record["elements"] = None, 0, []
            return
        self.read_array(record, cells, address, path, owner, elements_base)

    def read_class(self, record, type_, address, path, owner, _):
        record["value"] = None
        record["fields"] = []
        for field in plain(type_).fields():
            if not hasattr(field, "bitpos") or field.artificial:
                continue  # static members, the vtable pointer
            name = capture_name(type_, field.name or field.type.name or "?")
            where = address + field.bitpos // 8
            member = path if field.is_base_class else join_member(path, name)
            cell = self.read(field.type, where, member, owner[0], owner[1])
            record["fields"].append({"name": name, **cell})

    def read_other(self, record, type_, address, *_):
        text = self.value_at(type_, address).format_string(
            pretty_structs=False, max_elements=20, repeat_threshold=0
        )
        record["value"] = " ".join(text.split())[:OTHER_TEXT]
        if library_name(type_).startswith("std::"):
            record["as_text"] = True  # the library's printer's words, not drawn as memory


def is_code(*codes):
    return lambda type_: plain(type_).code in codes


# How each kind of value is read: the first kind whose test holds. A local
# reference has no storage of its own (see frames); a reference member keeps
# an address.
KINDS = [
    ("std::string", is_string, Reader.read_string),
    (
        "std::vector",
        lambda t: is_library("std::vector<")(t) and not is_library("std::vector<bool")(t),
        Reader.read_vector,
    ),
    ("std::array", is_library("std::array<"), Reader.read_std_array),
    (
        "a vector's or string's iterator",
        lambda t: is_library("__gnu_cxx::__normal_iterator<")(t)
        and plain(plain(t).template_argument(0)).code == gdb.TYPE_CODE_PTR,
        Reader.read_iterator,
    ),
    (
        "a list's, map's or set's iterator",
        is_library(*NODE_ITERATORS),
        Reader.read_node_iterator,
    ),
    ("std::function", is_library("std::function<"), Reader.read_function),
    ("std::span", is_library("std::span<"), Reader.read_span),
    ("std::list", is_library("std::list<"), Reader.read_list),
    ("std::map or std::set", is_library("std::map<", "std::set<"), Reader.read_tree),
    ("std::pair", is_library("std::pair<"), Reader.read_pair),
    ("std::optional", is_library("std::optional<"), Reader.read_optional),
    (
        "std::string_view",
        is_library("std::basic_string_view<char,", "std::__cxx11::basic_string_view<char,"),
        Reader.read_string_view,
    ),
    ("std::unique_ptr, shared_ptr or weak_ptr", is_smart_pointer, Reader.read_smart_pointer),
    (
        "char array",
        lambda t: plain(t).code == gdb.TYPE_CODE_ARRAY and is_char(plain(t).target()),
        Reader.read_char_array,
    ),
    ("array", is_code(gdb.TYPE_CODE_ARRAY), Reader.read_array),
    ("pointer", is_code(gdb.TYPE_CODE_PTR), Reader.read_pointer),
    (
        "reference member",
        lambda t: t.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF) and t.sizeof == 8,
        Reader.read_reference,
    ),
    ("char", is_char, Reader.read_char),
    ("bool", is_code(gdb.TYPE_CODE_BOOL), Reader.read_bool),
    (
        "int or enum",
        is_code(gdb.TYPE_CODE_INT, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_CHAR),
        Reader.read_int,
    ),
    ("float", is_code(gdb.TYPE_CODE_FLT), Reader.read_float),
    ("struct or class of the program's own", is_own_class, Reader.read_class),
    ("other", lambda t: True, Reader.read_other),
]
