# Graphviz pictures of a step: frames stacked on the left, the heap on the right, arrows between.
"""dot_source(trace, snapshot) is a Graphviz graph of one step's memory.

Each frame is one table (newest on top): a row per local, a row per field of
a struct, an array's cells side by side under their indices. The heap's
blocks are tables on the right, string literals sit in read-only data. Each
arrow leaves its pointer's value cell from the east side, ends inside the
cell it points at (on a whole object's edge), and is an SVG
element with id "FROM->TO" (the C++ paths of pointer and target) and class
"arrow", plus "dangling", "freed" or "past-end" where it says so; a dangling
or freed target that is gone is a dashed "ghost" box saying so in words.
"""

import html

from .. import model

INK, MUTED, VALUE, ARROW, BAD = "#1b1b1b", "#555555", "#fff8dc", "#1f5fa8", "#b03a2e"
LONG = 48  # a value cell's widest text before it is cut
PARTS = ("fields", "elements", "characters")  # an object drawn as a table of its parts


def esc(text):
    return html.escape(str(text), quote=True)


def quoted(text):
    """Text as a quoted Graphviz string."""
    return '"' + str(text).replace("\\", "\\\\").replace('"', '\\"') + '"'


class Picture:
    """The nodes, ports and arrows of one picture, built up as the tables are."""

    def __init__(self, trace, shot, rankdir="LR"):
        self.trace, self.shot, self.rankdir = trace, shot, rankdir
        self.ports = {}  # id(object) -> "node":"port"
        self.holders = {}  # local or block id -> object
        self.aliases = {}  # id(object) -> reference names
        self.pointers = []  # (from path, "node":"port", target)
        self.count = 0
        self.blocks = set()  # heap block ids

    def port(self, node, obj):
        self.count += 1
        name = f"p{self.count}"
        self.ports[id(obj)] = f"{quoted(node)}:{name}"
        return name

    # Tables -----------------------------------------------------------------

    def value_cell(self, node, obj, path, colspan=1):
        """The <td> holding an object's value: text, or a nested table of its
        fields or cells; ports on every cell, pointers noted for arrows."""
        port = self.port(node, obj)
        span = f' colspan="{colspan}"' if colspan > 1 else ""
        if obj.get("set", True) and obj.get("initialised") is not False:
            if obj.get("fields"):
                return f'<td port="{port}"{span} cellpadding="0">{self.fields_table(node, obj, path)}</td>'
            if obj.get("elements"):
                return f'<td port="{port}"{span} cellpadding="0">{self.cells_table(node, obj, path)}</td>'
        if not obj.get("set", True):
            return f'<td port="{port}"{span} bgcolor="#eeeeee"><i>not set yet</i></td>'
        if obj.get("spare"):
            return f'<td port="{port}"{span} bgcolor="#f4f4f4"><font color="{MUTED}"><i>spare</i></font></td>'
        if obj.get("state") == "freed":
            return f'<td port="{port}"{span} bgcolor="#eeeeee"><b>?</b> <i>freed</i></td>'
        if obj.get("initialised") is False:
            return f'<td port="{port}"{span} bgcolor="#eeeeee"><b>?</b> <i>uninitialised</i></td>'
        if obj.get("characters"):
            return (
                f'<td port="{port}"{span} cellpadding="0">{self.string_table(node, obj, path)}</td>'
            )
        value = obj.get("value")
        value = (
            ("?" if "view" in obj else "") if value is None else value
        )  # a view: its viewed gone
        if obj.get("reference") or obj.get("has_value") is False or obj.get("empty"):
            value = model.shown(obj)
        if obj.get("use_count"):
            value += f" (use count {obj['use_count']})"
        if "view" in obj:
            what = "characters" if "string_view" in obj.get("type", "") else "elements"
            value += f" ({obj['view']['length']} {what})"
        if obj.get("as_text"):
            value += " (as text)"
        if len(value) > LONG:
            value = value[: LONG - 1] + "…"
        target = obj.get("points_to")
        if "buffer" in obj and "characters_at" in obj:  # a long std::string: to its block
            target = obj["characters_at"]["points_to"]
            value += f" (size {obj['buffer']['size']}, capacity {obj['buffer']['capacity']})"
        if target is not None:
            compass = "s" if "index" in obj else "e"  # an array's cell: leave from below
            self.pointers.append((path, f"{self.ports[id(obj)]}:{compass}", target))
        return f'<td port="{port}"{span} bgcolor="{VALUE}">{esc(value)}</td>'

    def string_table(self, node, obj, path):
        """A short std::string: its text, size and capacity over its characters'
        cells (the '\\0' too), which are inside the object."""
        room = f"size {obj['buffer']['size']}, capacity {obj['buffer']['capacity']}"
        cells = {"elements": obj["characters"], "length": obj["buffer"]["size"] + 1}
        text = obj["value"] if len(obj["value"]) <= LONG else obj["value"][: LONG - 1] + "…"
        return (
            '<table border="0" cellborder="0" cellspacing="0" cellpadding="2">'
            f'<tr><td bgcolor="{VALUE}">{esc(text)} <font point-size="9" color="{MUTED}">'
            f"{room}</font></td></tr>"
            f"<tr><td>{self.cells_table(node, cells, path)}</td></tr></table>"
        )

    def fields_table(self, node, obj, path):
        base = f"({path})" if path.startswith("*") else path
        rows = []
        for part in obj["fields"]:
            rows.append(
                f'<tr><td align="left">.{esc(part["name"])}</td>'
                f'<td align="left"><font color="{MUTED}">{esc(part["type"])}</font></td>'
                + self.value_cell(node, part, f"{base}.{part['name']}")
                + "</tr>"
            )
        return (
            '<table border="0" cellborder="1" cellspacing="0" cellpadding="3">'
            + "".join(rows)
            + "</table>"
        )

    def cells_table(self, node, obj, path):
        base = model.cells_base(obj, path)
        heads, cells, previous = [], [], None
        for part in obj["elements"]:
            if previous is not None and part["index"] > previous + 1:
                hidden = part["index"] - previous - 1
                heads.append(f'<td><font color="{MUTED}">…</font></td>')
                cells.append(f"<td><i>{hidden} more</i></td>")
            if part.get("spare") and ("end", id(obj)) not in self.ports:
                # a vector's end(), where its spare room starts: one past its last element
                self.count += 1
                self.ports[("end", id(obj))] = f"{quoted(node)}:p{self.count}"
                heads.append(f'<td><font point-size="9" color="{MUTED}">end()</font></td>')
                cells.append(
                    f'<td port="p{self.count}" border="0"><font point-size="9" color="{MUTED}">'
                    f'size {part["index"]}</font></td>'
                )
            previous = part["index"]
            heads.append(f'<td><font point-size="9" color="{MUTED}">[{part["index"]}]</font></td>')
            cells.append(self.value_cell(node, part, f"{base}[{part['index']}]"))
        self.count += 1
        end = f"p{self.count}"
        self.ports.setdefault(("end", id(obj)), f"{quoted(node)}:{end}")
        heads.append(f'<td><font point-size="9" color="{MUTED}">end</font></td>')
        cells.append(
            f'<td port="{end}" border="0"><font point-size="9" color="{MUTED}">'
            f'{obj.get("length", len(obj["elements"]))} cells</font></td>'
        )
        return (
            '<table border="0" cellborder="1" cellspacing="0" cellpadding="3"><tr>'
            + "".join(heads)
            + "</tr><tr>"
            + "".join(cells)
            + "</tr></table>"
        )

    def local_row(self, node, local):
        name = esc(local["name"])
        if model.is_reference(local):
            if not local.get("set", True):
                target = "not set yet"
            elif local.get("unnamed_in"):
                target = model.unnamed_words(local)
            elif local.get("refers_to") is None and local.get("dangling"):
                target = "an object that has ended"
            else:
                target = local.get("path", "?")
            gone = ""
            if local.get("freed") or local.get("dangling"):
                gone = f'<br/><font color="{BAD}"><b>dangling: what it names is gone</b></font>'
            return (
                f'<tr><td align="left"><b>{name}</b></td><td align="left">'
                f'<font color="{MUTED}">{esc(local["type"])}</font></td>'
                f'<td align="left"><i>another name for {esc(target)}</i>{gone}</td></tr>\n'
            )
        self.holders[local["id"]] = local
        aliases = self.aliases.get(local["id"])
        also = f'<br/><font point-size="9">also {esc(", ".join(aliases))}</font>' if aliases else ""
        value = self.value_cell(node, local, local["name"])
        # The value cell last in its row, so that an arrow leaves it crossing no text.
        return (
            f'<tr><td align="left"><b>{name}</b>{also}<br/><font point-size="9" color="{MUTED}">'
            f'{hex(local["address"])}</font></td><td align="left">'
            f'<font color="{MUTED}">{esc(local["type"])}</font></td>{value}</tr>\n'
        )

    def frame_node(self, number, frame, newest):
        node = f"frame{number}"
        event = self.shot.event if newest else None
        head = f"{esc(frame['function'])}, line {frame['line']}"
        colour = "#dde8f7"
        if event and event["kind"] == "error":
            head += f'<br/><font color="{BAD}"><b>{esc(model.event_words(event))}</b></font>'
            colour = "#f9dcd8"
        elif event:
            head += f"<br/><b>{esc(model.event_words(event))}</b>"
        if newest and self.shot.bounds:
            words = f"the line that ran: {self.shot.bounds['message']}"
            head += f'<br/><font color="{BAD}"><b>{esc(words)}</b></font>'
            colour = "#f9dcd8"
        rows = [f'<tr><td colspan="3" align="left" bgcolor="{colour}">{head}</td></tr>']
        for scope in reversed(frame["scopes"]):  # the function's own first, inner blocks under it
            if scope is not frame["scopes"][-1]:
                ended = ", as it ended: gone from here on" if scope.get("left") else ""
                rows.append(
                    f'<tr><td colspan="3" align="left"><font color="{MUTED}">'
                    f'block at line {scope["first_line"]}{ended}</font></td></tr>'
                )
            for local in scope["locals"]:
                rows.append(self.local_row(node, local))
        if len(rows) == 1:
            rows.append('<tr><td colspan="3"><i>no variables yet</i></td></tr>')
        table = (
            '<table border="0" cellborder="1" cellspacing="0" cellpadding="3">'
            + "".join(rows)
            + "</table>"
        )
        return f"    {node} [label=<{table}>];"

    def block_node(self, number, block):
        node = f"heap{number}"
        self.holders[block["id"]] = block
        self.blocks.add(block["id"])
        state = {
            "live": "live",
            "freed": f"FREED: {model.freed_words(block)}, do not use",
            "leaked": model.leaked_words(block).replace("leaked", "LEAKED", 1),
        }[block["state"]]
        colour = {"live": "#e4f2e4", "freed": "#eeeeee", "leaked": "#f9dcd8"}[block["state"]]
        made = ""
        if block.get("made_by"):
            made = f", {esc(block['made_by'])}" + (
                f" at line {block['made_at']}" if block.get("made_at") else ""
            )
        made += esc(model.counts_words(block))
        name = esc(block.get("path") or "a heap block")
        if block.get("buffer_of"):
            name = esc(f"{block['buffer_of']}'s buffer")
        rows = [
            f'<tr><td align="left" bgcolor="{colour}"><b>{name}</b>: {esc(block["type"])}{made}'
            f'<br/>{block["size"]} bytes at {hex(block["address"])}, <b>{state}</b></td></tr>',
            "<tr>" + self.value_cell(node, block, block.get("path") or "*block") + "</tr>",
        ]
        style = ' style="dashed"' if block["state"] != "live" else ""
        table = (
            f'<table border="1" cellborder="1" cellspacing="0" cellpadding="3"{style}>'
            + "".join(rows)
            + "</table>"
        )
        return f"    {node} [label=<{table}>];"

    # The whole graph ---------------------------------------------------------

    def source(self):
        shot = self.shot
        for frame in shot.frames:
            for _, local in model.locals_of(frame):
                if model.is_reference(local) and local.get("refers_to"):
                    self.aliases.setdefault(local["refers_to"], []).append(local["name"])
        frames = [self.frame_node(n, f, n == 0) for n, f in enumerate(shot.frames)]
        blocks = [self.block_node(n, b) for n, b in enumerate(shot.heap)]
        title = shot.title
        if shot.event and shot.event["kind"] == "error":
            title += ": " + model.event_words(shot.event)
        lines = [
            "digraph memory {",
            f"  rankdir={self.rankdir}; nodesep=0.3; ranksep=0.8;",
            f'  label={quoted(title)}; labelloc=t; labeljust=l; fontname="DejaVu Sans";',
            '  node [shape=plaintext fontname="DejaVu Sans Mono" fontsize=11];',
            f'  edge [color="{ARROW}" penwidth=1.5 arrowsize=0.8 fontname="DejaVu Sans" fontsize=10];',
            '  subgraph cluster_stack { label="stack: newest call on top"; style=rounded; color="#888888";',
            *frames,
        ]
        # Within one rank, dot puts an edge's head above its tail: oldest -> newest.
        order = [f"frame{n}" for n in range(len(shot.frames) - 1, -1, -1)]
        if len(order) > 1:
            lines.append("    { rank=same; " + " -> ".join(order) + " [style=invis]; }")
        lines.append("  }")
        if shot.globals:
            rows = "".join(self.local_row("globals", each) for each in shot.globals)
            lines += [
                '  subgraph cluster_globals { label="globals and statics"; style=rounded; '
                'color="#888888";',
                '    globals [label=<<table border="0" cellborder="1" cellspacing="0" '
                f'cellpadding="3">{rows}</table>>];',
                "  }",
            ]
        if blocks:
            lines += [
                '  subgraph cluster_heap { label="heap"; style=rounded; color="#888888";',
                *blocks,
                "  }",
            ]
            # The heap to the right of the stack, even a block nothing points at.
            lines += [
                f"  frame{len(shot.frames) - 1} -> heap{n} [style=invis];"
                for n in range(len(blocks))
            ]
        lines += self.arrows()
        lines.append("}")
        return "\n".join(lines) + "\n"

    def arrows(self):
        lines, literals, ghosts, ids = [], {}, 0, {}
        for path, tail, target in self.pointers:
            holder = self.holders.get(target.get("id")) if "id" in target else None
            kind = ""
            if target.get("freed"):
                kind = "freed"
            elif target.get("dangling"):
                kind = "dangling"
            elif target.get("past_end"):
                kind = "past-end"
            attributes = {"class": ("arrow " + kind).strip()}
            # A dangling pointer's target is drawn only in a block drawn as it ended.
            if holder is not None:
                part = model.inside(holder, target["path"])
                if kind == "past-end" and part.get("spare"):  # a vector's end(): its marker
                    part = model.inside(holder, model.array_of(target["path"]))
                head = self.ports.get(id(part))
                # Into a stack box from the right, where the arrows run; a heap box from the left.
                compass = ":w" if target["id"] in self.blocks else ":e"
                if kind == "past-end" and part.get("elements"):
                    head = self.ports.get(("end", id(part)), head)
                    # At the head, by the cell it names: a mid-edge label lands far off.
                    attributes.update(
                        headlabel="one past the end", labelangle="0", labeldistance="7"
                    )
                if kind == "freed":
                    attributes.update(
                        style="dashed", label="freed: dangling", color=BAD, fontcolor=BAD
                    )
                if kind == "dangling":
                    attributes.update(style="dashed", label="dangling", color=BAD, fontcolor=BAD)
                to = target["path"]
                if kind == "past-end" or not any(k in part for k in PARTS):
                    # A cell: the arrowhead inside it, at its centre, off every border
                    # (on a border it reads as the next cell's).
                    compass = ":c"
                    attributes["headclip"] = "false"
                head += compass
            else:
                ghosts += 1
                head = f"ghost{ghosts}"
                words = model.target_words(target)
                if "region" in target and "text" in target:
                    key = (target["region"], target["text"])
                    if key not in literals:
                        literals[key] = f"literal{len(literals)}"
                        lines.append(
                            f'  subgraph cluster_{literals[key]} {{ label={quoted(target["region"])}; '
                            f'style=rounded; color="#888888"; {literals[key]} [shape=plaintext '
                            f"label=<{literal_table(target['text'])}>]; }}"
                        )
                    # Into its cell, the first or the one it points at.
                    head = f"{literals[key]}:c{target.get('index', 0)}:c"
                    attributes["headclip"] = "false"
                    to = f'"{target["text"]}"'
                    if target.get("index"):
                        to += f"[{target['index']}]"
                else:
                    style = "dashed,rounded" if kind else "rounded"
                    colour = BAD if kind else MUTED
                    lines.append(
                        f"  {head} [shape=box style={quoted(style)} color={quoted(colour)} "
                        f'fontcolor={quoted(colour)} fontname="DejaVu Sans" '
                        f"label={quoted(ghost_words(target))}];"
                    )
                    if kind:
                        attributes.update(style="dashed", label=kind, color=BAD, fontcolor=BAD)
                    else:
                        attributes.update(style="dashed")
                    to = target.get("path") or words
            arrow = f"{path}->{to}"
            ids[arrow] = ids.get(arrow, 0) + 1
            attributes["id"] = arrow if ids[arrow] == 1 else f"{arrow}#{ids[arrow]}"
            text = " ".join(f"{key}={quoted(value)}" for key, value in attributes.items())
            lines.append(f"  {tail} -> {head} [{text}];")
        return lines


def literal_table(text):
    """A string literal: its text over its characters' cells, '\\0' last,
    each a port (c0, c1, ...) for the arrows into it. text is as the trace
    writes it: escapes such as \\n stand for one character."""
    chars, rest = [], text
    while rest:
        size = 4 if rest.startswith("\\x") else 2 if rest.startswith("\\") else 1
        chars.append(rest[:size])
        rest = rest[size:]
    cells = "".join(
        f'<td port="c{n}" bgcolor="{VALUE}">{esc(char)}</td>'
        for n, char in enumerate([*chars, "\\0"])
    )
    title = esc(chr(34) + text + chr(34))
    return (
        '<table border="1" cellborder="1" cellspacing="0" cellpadding="3">'
        f'<tr><td colspan="{len(chars) + 1}">{title}</td></tr><tr>{cells}</tr></table>'
    )


def ghost_words(target):
    """The label of a box standing for a target that is not drawn."""
    if "region" in target:
        return model.target_words(target)
    if target.get("freed"):
        return f"{target['path']}\n(freed: this block was deleted)"
    if target.get("dangling"):
        return f"{target['path']}\n(its block or call has ended)"
    return model.target_words(target)


def dot_source(trace, shot, rankdir="LR"):
    """A Graphviz graph of one snapshot: the stack, then the heap, left to right
    (rankdir "TB": top to bottom)."""
    return Picture(trace, shot, rankdir).source()
