// The step-through page's behaviour: draws one step of the trace (source, output, frames, heap, arrows).
"use strict";
const data = JSON.parse(document.getElementById("trace").textContent);
const trace = data.trace;
const steps = trace.steps;
const svgNS = "http://www.w3.org/2000/svg";
const $ = (id) => document.getElementById(id);
let current = -1;
window.renderTimes = [];
// What other scripts of the page (predict.js) add: called after each step is drawn,
// and the rest of the #step=N fragment.
const hooks = {drawn: [], fragment: () => ""};

// The title of main's block that each step is in ("Problem ONE"), or null.
const blockOf = new Array(steps.length).fill(null);
const scopeOf = new Array(steps.length).fill(null);  // its words over the block's variables
for (const problem of data.problems)
  for (let i = problem.first; i <= problem.last; i++) {
    blockOf[i] = problem.title;
    scopeOf[i] = problem.scope;
  }

function hex(address) { return "0x" + address.toString(16); }

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The part of owner that a path names: its trailing .field and [index]
// selectors, the longest run of them that leads somewhere (as model.inside).
function inside(owner, path) {
  const selectors = [];
  let rest = path || "";
  const pattern = /(\.[A-Za-z_]\w*|->[A-Za-z_]\w*|\[\d+\])$/;
  for (let match; (match = pattern.exec(rest)); rest = rest.slice(0, match.index))
    selectors.unshift(match[1]);
  for (let first = 0; first <= selectors.length; first++) {
    let part = owner;
    for (const selector of selectors.slice(first)) {
      if (selector[0] === "[") {
        const index = Number(selector.slice(1, -1));
        part = (part.elements || part.characters || []).find((e) => e.index === index);
      } else {
        const name = selector.replace(/^(\.|->)/, "");
        part = (part.fields || []).find((f) => f.name === name);
      }
      if (!part) break;
    }
    if (part) return part;
  }
  return owner;
}

// What an array's cells are named after (as model.cells_base): a heap array
// is reached through a pointer to its first cell, so the cells of *p are p[i].
function cellsBase(obj, path) {
  if (obj.buffer_of) return obj.buffer_of;  // a std::vector's buffer: v[0], v[1], ...
  if (obj.state !== undefined && path.startsWith("*")) {
    const rest = path.slice(1);
    return rest.startsWith("*") ? `(${rest})` : rest;
  }
  return path.startsWith("*") ? `(${path})` : path;
}

// Where a pointer points, in words (as model.target_words).
function targetWords(target) {
  if (target === null) return "null";
  if (target.region !== undefined) {
    if (target.text !== undefined)
      return `${target.index ? `[${target.index}] of ` : ""}a string literal, "${target.text}", in ${target.region}`;
    if (target.path !== undefined) return `${target.path}, in ${target.region}`;
    if (target.dangling)  // a view of a temporary
      return `an address in ${target.region} that no variable holds: what it viewed has ended (dangling)`;
    if (target.freed)
      return `an address in ${target.region}, freed${target.freed_at ? ` at line ${target.freed_at}` : ""}: ` +
        "what it viewed has ended (dangling)";
    return "an address in " + target.region;
  }
  let where = target.past_end ? "one past the end of " + target.path.replace(/\[\d+\]$/, "")
    : target.offset ? `byte ${target.offset} of ${target.path}` : "the address of " + target.path;
  if (target.freed && target.buffer_of) {
    const how = target.grew ? `freed when it grew at line ${target.freed_at}`
      : "freed" + (target.freed_at ? ` at line ${target.freed_at}` : "");
    where += `, into ${target.buffer_of}'s old buffer, ${how} (dangling)`;
  } else if (target.freed) where += ", a freed heap block (dangling)";
  else if (target.dangling) where += ", which has ended (dangling)";
  return where;
}

// A reference member's words (as model.member_words).
function memberWords(target) {
  if (target === null) return "another name for no object (null)";
  const words = targetWords(target);
  return words.startsWith("the address of ") ? "another name for " + words.slice("the address of ".length)
    : "another name for what is at " + words;
}

function shown(obj) {
  if (obj.refers_to !== undefined && obj.set !== false && obj.unnamed_in)
    return "another name for an object with no name of its own" +
      (obj.unnamed_in === "stack" ? " (a temporary)" : "") + ", in " + obj.unnamed_in;
  if (obj.refers_to === null && obj.set !== false && obj.dangling)
    return "another name for an object that has ended (dangling)";
  if (obj.refers_to !== undefined)
    return obj.set === false || obj.refers_to === null ? "not set yet"
      : "another name for " + (obj.path || obj.refers_to) +
        (obj.freed ? ", a freed heap block (dangling)" : obj.dangling ? ", which has ended (dangling)" : "");
  if (obj.set === false) return "not set yet";
  if (obj.spare) return "spare";
  if (obj.state === "freed") return "? freed";
  if (obj.initialised === false) return "?";
  if (obj.reference) return memberWords(obj.points_to);
  if (obj.has_value === false) return "empty (std::nullopt)";
  if (obj.empty) return "empty: it holds no function";
  const what = obj.view && (obj.type || "").includes("string_view") ? "characters" : "elements";
  if ((obj.value === null || obj.value === undefined) && obj.view)
    return `? (a view of ${obj.view.length} ${what})`;  // what it viewed is gone
  if (obj.value === null || obj.value === undefined)
    return obj.length !== undefined ? obj.length + " cells" : obj.fields ? "" : "";
  let value = obj.value;
  if (obj.use_count) value += ` (use count ${obj.use_count})`;
  if (obj.view) value += ` (a view of ${obj.view.length} ${what})`;
  if (obj.as_text) value += " (as text: its memory is not drawn)";
  return value;
}

function eventWords(event) {
  if (!event) return "";
  if (event.kind === "return" && event.dangling)
    return (event.function || "the function") + " returned a reference to an object that has ended (dangling)";
  if (event.kind === "return")
    return (event.function || "the function") + " returned" +
      (event.value === null || event.value === undefined ? " (nothing: void)" : " " + event.value);
  if (event.kind === "call") return "call of " + (event.function || "a function");
  if (event.kind === "error") return "error: " + (event.message || event.signal || "the program failed");
  return event.message || "the program asked for input";
}

// How a freed block was freed (as model.freed_words).
function freedWords(block) {
  const at = block.freed_at ? ` at line ${block.freed_at}` : "";
  if (block.grew) return `${block.buffer_of} grew${at}`;
  if (block.freed_by === "free" || block.freed_by === "realloc") return `by ${block.freed_by}()${at}`;
  if (block.freed_by === "delete[]") return `deleted by delete[]${at}`;
  if (block.freed_by === "shared_ptr") return `its last owner let it go${at}`;
  if (!block.freed_by && block.buffer_of) return `${block.buffer_of} let it go${at}`;
  return "deleted" + at;
}

// A make_shared block's owners (as model.counts_words).
function countsWords(block) {
  if (!block.counts) return "";
  const weak = block.counts.weak ? `, weak count ${block.counts.weak}` : "";
  return ` (use count ${block.counts.use}${weak})`;
}

// Why a leaked block is lost: one a pointer still names is the program's end's.
function leakedWords(block) {
  return block.path ? "leaked: never freed, and the program has ended" : "leaked: no pointer reaches it";
}

function blockWords(block) {
  const state = {live: "live", freed: `freed (${freedWords(block)})`, leaked: leakedWords(block)};
  let made = block.made_by ? ", made by " + block.made_by : "";
  if (block.made_by && block.made_at) made += " at line " + block.made_at;
  made += countsWords(block);
  const what = block.buffer_of ? `${block.buffer_of}'s buffer, ` : "";
  return `${what}a heap block of ${block.size} bytes holding ${block.type}${made}, ${state[block.state]}`;
}

// Every shown value of a step, by frame, local and path: to mark what changed.
function flatValues(step) {
  const values = new Map();
  const add = (key, obj, path) => {
    values.set(key + "|" + path, shown(obj) + (obj.points_to ? " " + targetWords(obj.points_to) : ""));
    // The parts are named as the tables name them, so that a change is found.
    const base = path.startsWith("*") ? `(${path})` : path;
    for (const part of obj.fields || []) add(key, part, base + "." + part.name);
    for (const part of obj.elements || []) add(key, part, cellsBase(obj, path) + "[" + part.index + "]");
  };
  for (const frame of step.frames)
    for (const scope of frame.scopes.concat(frame.ended || []))
      for (const local of scope.locals) add(frame.id + "|" + local.id, local, local.name);
  for (const each of step.globals || []) add("globals|" + each.id, each, each.name);
  for (const block of step.heap) {
    add(block.id, block, block.path || "*block");
    values.set(block.id + "|state", block.state);
  }
  return values;
}

// The output so far, a <div> per line. Output only grows, so a step changes the
// last line and adds or removes lines at the end: the lines above are left alone
// and are not laid out again.
function drawOutput(end) {
  const lines = trace.output.slice(0, end).split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  const pane = $("output");
  while (pane.childElementCount > lines.length) pane.lastElementChild.remove();
  const kept = pane.childElementCount;
  if (kept && pane.lastElementChild.textContent !== lines[kept - 1])
    pane.lastElementChild.textContent = lines[kept - 1];
  const added = document.createDocumentFragment();
  for (let i = kept; i < lines.length; i++) added.append(element("div", "", lines[i]));
  pane.append(added);
}

let marked = [];  // the source lines marked now, to unmark at the next step

function drawSource(step, index) {
  for (const item of marked) {
    item.classList.remove("now", "ran");
    item.removeAttribute("aria-current");
  }
  const now = $("source").children[step.line - 1];
  now.classList.add("now");
  now.setAttribute("aria-current", "step");
  marked = [now];
  const ran = index > 0 ? steps[index - 1].line : step.line;
  if (ran !== step.line && $("source").children[ran - 1]) {
    marked.push($("source").children[ran - 1]);
    marked[1].classList.add("ran");
  }
}

// One step's memory as boxes; pointers noted to draw their arrows after.
class Drawing {
  constructor(step, before) {
    this.step = step;
    this.before = before;
    this.cells = new Map();  // object -> its value cell
    this.ends = new Map();   // array -> its "end" cell
    this.holders = new Map();  // local or block id -> object
    this.pointers = [];      // {cell, target, path, element}
    this.words = [];
    this.aliases = new Map();
    this.boxes = new Map();  // heap block -> its box: an arrow to a whole block ends on it
  }

  valueCell(obj, key, path, inCells) {
    const td = element("td", "value");
    this.cells.set(obj, td);
    td.dataset.path = path;
    if (obj.set !== false && obj.initialised !== false && (obj.fields || obj.elements)) {
      td.classList.add("nested");
      td.append(obj.fields ? this.fieldsTable(obj, key, path) : this.cellsTable(obj, key, path));
      return td;
    }
    if (obj.characters && obj.set !== false && obj.initialised !== false) {
      // a short std::string: its text, then its characters' cells, inside it
      td.classList.add("nested");
      const room = `${obj.value} (size ${obj.buffer.size}, capacity ${obj.buffer.capacity}, ` +
        "its characters inside itself)";
      td.append(element("div", "", room),
                this.cellsTable({elements: obj.characters, length: obj.buffer.size + 1}, key, path));
      return td;
    }
    td.textContent = shown(obj);
    if (obj.set === false || obj.initialised === false || obj.spare || obj.state === "freed")
      td.classList.add("unset");
    if (obj.initialised === false) td.title = "uninitialised";
    const now = shown(obj) + (obj.points_to ? " " + targetWords(obj.points_to) : "");
    const was = this.before.get(key + "|" + path);
    if (was !== undefined && was !== now) td.classList.add("changed");
    if (obj.set !== false && obj.initialised !== false && obj.points_to)
      this.pointers.push({cell: td, target: obj.points_to, path, element: inCells});
    else if (obj.buffer && obj.characters_at && obj.characters_at.points_to) {
      // a long std::string: an arrow to the heap block of its characters
      const where = obj.characters_at.points_to.freed ? "in a freed heap block" : "in a heap block";
      td.textContent += ` (size ${obj.buffer.size}, capacity ${obj.buffer.capacity}, its characters ${where})`;
      this.pointers.push({cell: td, target: obj.characters_at.points_to, path, element: inCells});
    }
    return td;
  }

  fieldsTable(obj, key, path) {
    const base = path.startsWith("*") ? `(${path})` : path;
    const table = element("table", "memory fields");
    for (const part of obj.fields) {
      const row = element("tr");
      const name = element("td", "name");
      name.append("." + part.name + " ", element("span", "type", part.type));
      row.append(name, this.valueCell(part, key, `${base}.${part.name}`, false));
      table.append(row);
    }
    return table;
  }

  cellsTable(obj, key, path) {
    const base = cellsBase(obj, path);
    const table = element("table", "memory cells");
    const heads = element("tr"), cells = element("tr");
    let previous = null;
    for (const part of obj.elements) {
      if (previous !== null && part.index > previous + 1) {
        heads.append(element("td", "index", "…"));
        cells.append(element("td", "", `${part.index - previous - 1} more`));
      }
      if (part.spare && !this.ends.has(obj)) {
        // a vector's end(), where its spare room starts: one past its last element
        heads.append(element("td", "index", "end()"));
        const boundary = element("td", "end", `size ${part.index}`);
        this.ends.set(obj, boundary);
        cells.append(boundary);
      }
      previous = part.index;
      heads.append(element("td", "index", `[${part.index}]`));
      cells.append(this.valueCell(part, key, `${base}[${part.index}]`, true));
    }
    heads.append(element("td", "index", "end"));
    const end = element("td", "end", `${obj.length !== undefined ? obj.length : obj.elements.length} cells`);
    if (!this.ends.has(obj)) this.ends.set(obj, end);
    cells.append(end);
    table.append(heads, cells);
    return table;
  }

  localRow(frame, local) {
    const row = element("tr");
    row.dataset.name = local.name;
    const name = element("td", "name");
    name.append(element("b", "", local.name), " ", element("span", "type", local.type));
    if (local.refers_to !== undefined) {
      row.className = "reference";
      row.append(name, element("td", "", shown(local)));
      this.words.push({text: `${local.name} is ${shown(local)}`});
      return row;
    }
    this.holders.set(local.id, local);
    const aliases = this.aliases.get(local.id);
    if (aliases) name.append(element("br"), element("span", "type", "also " + aliases.join(", ")));
    if (local.address !== undefined) name.append(element("br"), element("span", "address", "at " + hex(local.address)));
    const key = frame.id + "|" + local.id;
    row.append(name, this.valueCell(local, key, local.name, false));
    this.say(key, local, local.name);
    return row;
  }

  // A sentence per value, for the "In words" list.
  say(key, obj, path) {
    if (obj.set !== false && obj.initialised !== false && (obj.fields || obj.elements)) {
      const base = path.startsWith("*") ? `(${path})` : path;
      for (const part of obj.fields || []) this.say(key, part, `${base}.${part.name}`);
      for (const part of obj.elements || []) this.say(key, part, `${cellsBase(obj, path)}[${part.index}]`);
      return;
    }
    let text;
    if (obj.set === false) text = path + " is not set yet";
    else if (obj.spare) text = path + " is spare: room to grow into, no element yet";
    else if (obj.initialised === false) text = path + " is uninitialised (?): it holds whatever was there";
    else if (obj.reference || obj.has_value === false || obj.empty) text = `${path} is ${shown(obj)}`;
    else {
      text = `${path} holds ${obj.view ? shown(obj) : obj.value}`;
      if (obj.points_to !== undefined && !(obj.points_to === null && obj.value === "nullptr"))
        text += ", " + targetWords(obj.points_to);
      if (obj.characters_at) {
        const at = obj.characters_at.points_to;
        text += "; its characters are " + (at && at.id !== undefined && obj.characters ? "inside " + path + " itself"
          : at && at.id !== undefined ? "in a heap block, " + at.path + " on"
          : "in " + (at ? at.region : "nowhere"));
      }
    }
    const now = shown(obj) + (obj.points_to ? " " + targetWords(obj.points_to) : "");
    const was = this.before.get(key + "|" + path);
    const bad = obj.points_to && (obj.points_to.dangling || obj.points_to.freed);
    this.words.push({text, changed: was !== undefined && was !== now, bad});
  }

  frameBox(frame, newest, index) {
    const box = element("div", "box frame");
    box.dataset.frame = frame.id;
    const title = element("div", "title", `${frame.function}, line ${frame.line}`);
    const event = newest ? this.step.event : null;
    if (event) {
      title.append(element("br"), element("b", "", eventWords(event)));
      if (event.kind === "error") box.classList.add("error");
    }
    box.append(title);
    const scopes = frame.scopes.slice().reverse();  // the function's own first
    for (const [number, scope] of scopes.entries()) {
      if (number > 0) {
        const named = number === 1 && frame === this.step.frames[this.step.frames.length - 1]
          && scopeOf[index];
        box.append(element("div", "scope", named ? scopeOf[index] : `block at line ${scope.first_line}`));
      }
      if (!scope.locals.length) continue;
      const table = element("table", "memory");
      for (const local of scope.locals) table.append(this.localRow(frame, local));
      box.append(table);
    }
    return box;
  }

  // The file's globals and statics, a box of their own under the stack.
  globalsBox(globals) {
    const box = element("div", "box frame globals");
    box.append(element("div", "title", "globals and statics"));
    const table = element("table", "memory");
    for (const each of globals) table.append(this.localRow({id: "globals"}, each));
    box.append(table);
    return box;
  }

  blockBox(block) {
    const box = element("div", "box heap " + block.state);
    box.dataset.block = block.id;
    this.boxes.set(block, box);
    const state = {live: "live", freed: `FREED: ${freedWords(block)}, do not use`,
                   leaked: leakedWords(block).replace("leaked", "LEAKED")}[block.state];
    const made = (block.made_by ? `, ${block.made_by}` + (block.made_at ? ` at line ${block.made_at}` : "") : "") +
      countsWords(block);
    const title = element("div", "title");
    const name = block.buffer_of ? `${block.buffer_of}'s buffer` : block.path || "a heap block";
    title.append(element("b", "", name), `: ${block.type}${made}`, element("br"),
                 `${block.size} bytes at ${hex(block.address)}, `, element("b", "", state));
    box.append(title);
    this.holders.set(block.id, block);
    const table = element("table", "memory");
    const row = element("tr");
    row.append(this.valueCell(block, block.id, block.path || "*block", false));
    table.append(row);
    box.append(table);
    this.words.push({text: `${block.path || "a block at " + hex(block.address)} is ${blockWords(block)}`,
                     bad: block.state !== "live"});
    if (block.state !== "freed") this.say(block.id, block, block.path || "*block");
    return box;
  }

  draw(index) {
    const step = this.step;
    for (const frame of step.frames)
      for (const scope of frame.scopes)
        for (const local of scope.locals)
          if (local.refers_to) {
            if (!this.aliases.has(local.refers_to)) this.aliases.set(local.refers_to, []);
            this.aliases.get(local.refers_to).push(local.name);
          }
    const stack = $("stack"), heap = $("heap");
    stack.replaceChildren(...step.frames.map((frame, n) => this.frameBox(frame, n === 0, index)));
    if (step.globals && step.globals.length) stack.append(this.globalsBox(step.globals));
    // a freed block whose address a newer block took is drawn once: as the new one
    heap.replaceChildren(...step.heap.filter((block) => !block.reused_at).map((block) => this.blockBox(block)));
    // Targets not drawn as boxes: string literals, ended locals, other regions.
    const extras = new Map();
    for (const pointer of this.pointers) {
      const target = pointer.target;
      const holder = target.id !== undefined ? this.holders.get(target.id) : undefined;
      if (holder && !target.dangling) {
        let part = inside(holder, target.path);
        // a vector's end(): its marker, not the spare cell there
        if (target.past_end && part.spare) part = inside(holder, target.path.replace(/\[\d+\]$/, ""));
        pointer.to = target.past_end ? (this.ends.get(part) || this.cells.get(part))
          : this.boxes.get(part) || this.cells.get(part);
        if (!pointer.to) pointer.to = this.cells.get(holder);
        continue;
      }
      const key = target.text !== undefined ? "literal|" + target.region + "|" + target.text
        : "ghost|" + (target.id || target.region) + "|" + (target.path || "");
      if (!extras.has(key)) {
        let box;
        if (target.text !== undefined) {
          box = element("div", "box literal");
          box.append(element("div", "title", "in " + target.region + ": a string literal"));
          box.append(element("div", "mono", `"${target.text}"`));
          // its characters as cells, the '\0' last: a pointer into it points at one
          const chars = target.text.match(/\\x[0-9a-f]{2}|\\.|[^\\]/g) || [];
          const cells = chars.concat(["\\0"]).map((c) => element("td", "value", c));
          const table = element("table", "memory cells");
          const row = element("tr");
          row.append(...cells);
          table.append(row);
          box.append(table);
          box.cells = cells;
        } else if ((target.dangling || target.freed) && target.region !== undefined) {
          box = element("div", "ghost", targetWords(target));
        } else if (target.dangling || target.freed) {
          box = element("div", "ghost", `${target.path}: ${target.freed ? "freed, this block was deleted"
            : "its block or call has ended"}`);
        } else {
          box = element("div", "ghost other", targetWords(target));
        }
        heap.append(box);
        extras.set(key, box);
      }
      const box = extras.get(key);
      pointer.to = box.cells ? box.cells[Math.min(target.index || 0, box.cells.length - 1)] : box;
    }
  }
}

function point(rect, origin, x, y) { return [x - origin.left, y - origin.top]; }

// An arrow from each pointer's value cell to its target's cell: out of the
// cell's right side (an array cell's bottom), ending inside the target's near side.
function drawArrows(drawing) {
  const memory = $("memory");
  const origin = memory.getBoundingClientRect();
  const rects = drawing.pointers.filter((p) => p.to).map((p) =>
    [p, p.cell.getBoundingClientRect(), p.to.getBoundingClientRect()]);
  const svg = document.createElementNS(svgNS, "svg");
  svg.id = "arrows";
  svg.setAttribute("width", memory.scrollWidth);
  svg.setAttribute("height", memory.scrollHeight);
  svg.innerHTML = '<defs><marker id="head" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" ' +
    'markerHeight="7" orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" fill="#1f5fa8"/></marker>' +
    '<marker id="bad-head" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" ' +
    'orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" fill="#b03a2e"/></marker></defs>';
  for (const [pointer, from, to] of rects) {
    let x1, y1, c1x, c1y;
    if (pointer.element) {  // leave an array cell from its bottom
      x1 = from.left + from.width / 2; y1 = from.bottom;
      c1x = x1; c1y = y1 + 40;
    } else {
      x1 = from.right; y1 = from.top + from.height / 2;
    }
    // The head inside its target, off the border: on it, it reads as the next cell's.
    let x2, y2, c2x;
    const rightwards = to.left >= from.right - 1;
    const inset = Math.min(12, to.width / 3);
    if (rightwards) { x2 = to.left + inset; c2x = x2 - 40; }
    else { x2 = to.right - inset; c2x = Math.max(from.right, to.right) + 40; }
    y2 = to.top + to.height / 2;
    if (!pointer.element) { c1x = rightwards ? x1 + Math.max(30, (x2 - x1) / 2) : c2x; c1y = y1; }
    if (rightwards && !pointer.element) c2x = x2 - Math.max(30, (x2 - x1) / 2);
    const [a, b] = point(from, origin, x1, y1), [c, d] = point(from, origin, c1x, c1y);
    const [e, f] = point(to, origin, c2x, y2), [g, h] = point(to, origin, x2, y2);
    const path = document.createElementNS(svgNS, "path");
    const target = pointer.target;
    const bad = target.dangling || target.freed;
    path.setAttribute("d", `M${a},${b} C${c},${d} ${e},${f} ${g},${h}`);
    path.setAttribute("fill", "none");
    path.setAttribute("stroke", bad ? "#b03a2e" : "#1f5fa8");
    path.setAttribute("stroke-width", "2");
    if (bad || target.region !== undefined && target.text === undefined) path.setAttribute("stroke-dasharray", "6 4");
    path.setAttribute("marker-end", bad ? "url(#bad-head)" : "url(#head)");
    path.dataset.from = pointer.path;
    path.dataset.to = target.path !== undefined ? target.path : target.text !== undefined ? `"${target.text}"` : target.region;
    path.dataset.kind = target.freed ? "freed" : target.dangling ? "dangling" : target.past_end ? "past-end" : "";
    svg.append(path);
  }
  memory.append(svg);
}

function go(index, force) {
  index = Math.min(Math.max(index, 0), steps.length - 1);
  if (index === current && !force) return;
  const start = performance.now();
  performance.mark("redraw-start");
  current = index;
  const step = steps[index];
  const newest = step.frames[0];
  const block = blockOf[index] ? blockOf[index] + ": " : "";
  $("where").textContent = `${block}step ${index + 1} of ${steps.length}, line ${step.line} ` +
    `about to run in ${newest.function}`;
  const event = $("event");
  const last = index === steps.length - 1;
  let said = step.event ? eventWords(step.event) : last ? "the run ended: " + trace.end.message : "";
  // an index out of bounds on the line that just ran: said, and the run goes on
  const bounds = index > 0 ? steps[index - 1].bounds : undefined;
  if (bounds) said = (said ? said + "; " : "") + "the line that ran: " + bounds.message;
  event.hidden = !said;
  event.textContent = said;
  event.className = (step.event && step.event.kind === "error") || (last && trace.end.reason !== "finished")
    || bounds ? "error" : "";
  $("slider").value = index + 1;
  // The last step's arrows go before anything is laid out: taken away later, they
  // would make the arrows' own reads lay the page out a second time.
  const arrows = $("arrows");
  if (arrows) arrows.remove();
  drawOutput(step.output_end);
  drawSource(step, index);
  const drawing = new Drawing(step, index > 0 ? flatValues(steps[index - 1]) : new Map());
  drawing.draw(index);
  const words = drawing.words.map(({text, changed, bad}) =>
    element("li", (changed ? "changed" : "") + (bad ? " bad" : ""), text));
  if (step.event) words.unshift(element("li", step.event.kind === "error" ? "bad" : "", eventWords(step.event)));
  if (!words.length) words.push(element("li", "", "no variables yet"));
  $("words").replaceChildren(...words);
  // Scrolling first lays the page out once; scroll positions do not change
  // the layout, so the arrows then read every box's place from that one layout.
  scrollToNow(step);
  drawArrows(drawing);
  $("first").disabled = $("previous").disabled = index === 0;
  $("next").disabled = $("last").disabled = last;
  for (const hook of hooks.drawn) hook(index);
  history.replaceState(null, "", "#step=" + (index + 1) + hooks.fragment());
  performance.measure("redraw", "redraw-start");
  window.renderTimes.push(performance.now() - start);
}

function scrollToNow(step) {
  const pane = $("source");
  const now = pane.children[step.line - 1];
  const top = now.offsetTop - pane.offsetTop;
  if (top < pane.scrollTop || top + now.offsetHeight > pane.scrollTop + pane.clientHeight)
    pane.scrollTop = top - pane.clientHeight / 3;
  $("output").scrollTop = $("output").scrollHeight;  // the newest line in view, as on a terminal
}

function fromFragment() {
  const match = /^#step=(\d+)(&predict)?$/.exec(location.hash);
  return match ? Number(match[1]) - 1 : 0;
}

const file = trace.source.file.split("/").pop();
document.title = file + ", step by step";
$("file").textContent = file;
$("source-title").textContent = file;
$("source").setAttribute("aria-label", file + ", the line about to run marked");
for (const [number, text] of trace.source.lines.entries()) {
  const item = element("li");
  item.dataset.line = number + 1;
  item.append(element("span", "number", String(number + 1)), element("span", "code", text));
  $("source").append(item);
}
$("slider").max = steps.length;
$("first").addEventListener("click", () => go(0));
$("previous").addEventListener("click", () => go(current - 1));
$("next").addEventListener("click", () => go(current + 1));
$("last").addEventListener("click", () => go(steps.length - 1));
$("slider").addEventListener("input", (event) => go(Number(event.target.value) - 1));
document.addEventListener("keydown", (event) => {
  if (event.target === $("slider") || event.altKey || event.ctrlKey || event.metaKey) return;
  if (event.target.closest && event.target.closest("[data-own-keys]")) return;
  const moves = {ArrowRight: 1, ArrowLeft: -1};
  if (event.key in moves) { go(current + moves[event.key]); event.preventDefault(); }
  else if (event.key === "Home") { go(0); event.preventDefault(); }
  else if (event.key === "End") { go(steps.length - 1); event.preventDefault(); }
});
window.addEventListener("hashchange", () => go(fromFragment()));
window.addEventListener("resize", () => go(current, true));
// The first step is drawn once every script of the page has added its hooks.
document.addEventListener("DOMContentLoaded", () => {
  if (steps.length) go(fromFragment());
  else $("where").textContent = "the trace has no steps: " + trace.end.message;
  performance.mark("first-step");
});
