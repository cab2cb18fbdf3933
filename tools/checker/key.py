# Reading the answer key (practice/answers.toml) and choosing an exercise from it.
"""The answer key is TOML data; its header comment documents the layout. load()
checks every table and reports all the faults it finds at once."""

from pathlib import Path

try:
    import tomllib
except ModuleNotFoundError:  # Python 3.10 (Ubuntu 22.04): Debian's and Ubuntu's python3-tomli
    try:
        import tomli as tomllib
    except ModuleNotFoundError:
        tomllib = None

FORMAT = 1
DEFAULT = Path(__file__).resolve().parents[2] / "practice" / "answers.toml"

PROBLEM_KEYS = {"name", "header", "output", "locals", "changes", "returns", "heap", "code"}
FACT_KEYS = {"name", "type", "value", "points_to", "in", "hint"}
CHANGE_KEYS = FACT_KEYS | {"through", "says"}
LINE_KEYS = {"line", "says", "through"}
HINT_KINDS = {"type", "value", "unchanged", "points_to", "missing"}
HEAP_STATES = {"live", "freed", "leaked"}
CODE_KEYS = {"declares", "deletes", "array", "says"}


class BadKey(Exception):
    """An answer key that cannot be used; the message lists every fault."""


def _facts(where, facts, allowed, faults):
    if not isinstance(facts, list):
        faults.append(f"{where} should be a list")
        return
    for number, fact in enumerate(facts, 1):
        if not isinstance(fact, dict) or not isinstance(fact.get("name"), str):
            faults.append(f"{where} #{number} needs a name")
            continue
        unknown = set(fact) - allowed
        if unknown:
            faults.append(
                f"{where} #{number} ({fact['name']}): unknown {', '.join(sorted(unknown))}"
            )
        hint = fact.get("hint")
        if isinstance(hint, dict) and (set(hint) - HINT_KINDS or not hint):
            faults.append(
                f"{where} #{number} ({fact['name']}): hint's table takes"
                f" {', '.join(sorted(HINT_KINDS))}"
            )
        elif hint is not None and not isinstance(hint, (str, dict)):
            faults.append(f"{where} #{number} ({fact['name']}): hint is words or a table")
        if not set(fact) & {"type", "value", "points_to"}:
            faults.append(
                f"{where} #{number} ({fact['name']}) says nothing: give type, value or points_to"
            )


def _code(where, facts, faults):
    """The facts about the code as written: declares = [names], or deletes = name (array)."""
    if not isinstance(facts, list):
        faults.append(f"{where}: code should be a list")
        return
    for number, fact in enumerate(facts, 1):
        if not isinstance(fact, dict) or set(fact) - CODE_KEYS or "says" not in fact:
            faults.append(f"{where}: code #{number} takes declares or deletes, array and says")
            continue
        declares, deletes = fact.get("declares"), fact.get("deletes")
        if (declares is None) == (deletes is None):
            faults.append(f"{where}: code #{number} needs one of declares and deletes")
        elif declares is not None and not (
            isinstance(declares, list)
            and len(declares) > 1
            and all(isinstance(n, str) for n in declares)
        ):
            faults.append(f"{where}: code #{number}: declares is a list of two names or more")
        elif deletes is not None and not isinstance(deletes, str):
            faults.append(f"{where}: code #{number}: deletes is a name")
        elif not isinstance(fact.get("array", False), bool) or not isinstance(fact["says"], str):
            faults.append(f"{where}: code #{number}: array is true or false, says is words")


def check(data, name="answers.toml"):
    """The faults of a parsed key, as a list of strings (empty when it is usable)."""
    faults = []
    if data.get("format") != FORMAT:
        faults.append(f"format should be {FORMAT}, not {data.get('format')!r}")
    exercises = data.get("exercise")
    if not isinstance(exercises, list) or not exercises:
        return [f"{name}: {fault}" for fault in faults + ["no [[exercise]] tables"]]
    seen = set()
    for exercise in exercises:
        ename = exercise.get("name")
        if not isinstance(ename, str):
            faults.append("an [[exercise]] has no name")
            continue
        if ename in seen:
            faults.append(f"exercise {ename} comes twice")
        seen.add(ename)
        if not isinstance(exercise.get("files", []), list):
            faults.append(f"exercise {ename}: files should be a list of file names")
        problems = exercise.get("problem", [])
        if not problems:
            faults.append(f"exercise {ename} has no [[exercise.problem]]")
        names = set()
        for problem in problems:
            pname = problem.get("name")
            where = f"exercise {ename}, problem {pname}"
            if not isinstance(pname, str):
                faults.append(f"exercise {ename}: a problem has no name")
                continue
            if pname in names:
                faults.append(f"{where} comes twice")
            names.add(pname)
            unknown = set(problem) - PROBLEM_KEYS
            if unknown:
                faults.append(f"{where}: unknown {', '.join(sorted(unknown))}")
            for number, line in enumerate(problem.get("output", []), 1):
                if isinstance(line, dict):
                    if not isinstance(line.get("line"), str) or set(line) - LINE_KEYS:
                        faults.append(
                            f"{where}: output line {number} needs line (and says, through only)"
                        )
                elif not isinstance(line, str):
                    faults.append(f"{where}: output line {number} should be a string")
            _facts(f"{where}: locals", problem.get("locals", []), FACT_KEYS, faults)
            _facts(f"{where}: changes", problem.get("changes", []), CHANGE_KEYS, faults)
            for call in problem.get("returns", []):
                if not isinstance(call, dict) or not isinstance(call.get("function"), str):
                    faults.append(f"{where}: each of returns needs a function")
            _code(where, problem.get("code", []), faults)
            heap = problem.get("heap", {})
            if not isinstance(heap, dict) or set(heap) - HEAP_STATES:
                faults.append(f"{where}: heap takes live, freed and leaked counts")
    return [f"{name}: {fault}" for fault in faults]


def load(path=DEFAULT):
    """The key as a dict; BadKey naming every fault if it cannot be used."""
    path = Path(path)
    if tomllib is None:
        raise BadKey(
            "reading the answer key needs Python 3.11 or later, or the python3-tomli package: install it"
        )
    try:
        with open(path, "rb") as file:
            data = tomllib.load(file)
    except OSError as error:
        raise BadKey(f"cannot read the answer key {path}: {error.strerror}") from None
    except tomllib.TOMLDecodeError as error:
        raise BadKey(f"{path.name} is not valid TOML: {error}") from None
    faults = check(data, path.name)
    if faults:
        raise BadKey("; ".join(faults))
    return data


def names(data):
    return [exercise["name"] for exercise in data["exercise"]]


def _prints_headers(exercise, text):
    headers = [problem.get("header") for problem in exercise.get("problem", [])]
    if not text or not headers or None in headers:
        return False
    return all(f'"{header}"' in text for header in headers)


def choose(data, source=None, name=None, text=None):
    """The exercise named name, else the one whose files list source's file name, else the
    one whose every problem's header the source text prints."""
    exercises = data["exercise"]
    if name is not None:
        for exercise in exercises:
            if exercise["name"] == name:
                return exercise
        raise BadKey(f"no exercise {name!r} in the key; there are {', '.join(names(data))}")
    filename = Path(source).name
    for exercise in exercises:
        if filename in exercise.get("files", []):
            return exercise
    # A file of another name (a teacher's solution.cpp): the one exercise whose every
    # problem's header the file prints.
    found = [exercise for exercise in exercises if _prints_headers(exercise, text)]
    if len(found) == 1:
        return found[0]
    raise BadKey(
        f"no exercise in the key is for {filename}; choose one with --exercise"
        f" ({', '.join(names(data))})"
    )
