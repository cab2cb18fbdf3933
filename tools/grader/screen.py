# What the grader refuses to build at all, read from the submission's text.
"""refusal(data) -> None, or the reason a submission is refused before any build.

The sanitizers call hooks that a program may define (__asan_default_options,
__asan_on_error, __lsan_is_turned_off, __sanitizer_set_death_callback, ...),
and a submission defining one could switch off the checks it is graded by. A
worksheet has no business with any of them, so any name starting with a
sanitizer's prefix is refused. This is a search of the text, not a parse:
before it, backslash-newline splices are joined and adjacent string literals
("__as" "an_...", as in an asm label) are run together, and token pasting (##)
is refused since it could build a name the search never sees. The text is
searched both as written and with its comments removed, so that neither can
hide a name; ## counts only outside comments.
"""

import re

from .limits import Limits

PREFIXES = ("__asan_", "__ubsan_", "__lsan_", "__msan_", "__tsan_", "__hwasan_", "__sanitizer_")
_HOOK = re.compile("|".join(re.escape(prefix) for prefix in PREFIXES))
_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
_JOIN = re.compile(r'"\s*"')


def refusal(data, limits=Limits()):
    """The reason to refuse the source bytes `data`, or None."""
    if len(data) > limits.source:
        return f"the file is {len(data)} bytes; the limit is {limits.source}"
    if not data.strip():
        return "the file is empty"
    # A file saved in another encoding (Latin-1, say) is built as it is; its names are ASCII.
    text = data.decode("utf-8", "replace")
    if "\0" in text:
        return "the file holds a NUL character"
    text = text.replace("\\\r\n", "").replace("\\\n", "")
    for version in (text, _COMMENT.sub(" ", text)):
        joined = _JOIN.sub("", version)
        found = _HOOK.search(joined)
        if found:
            name = re.match(r"\w*", joined[found.start() :]).group()
            return f"it names {name}, a sanitizer's hook that could switch its checks off"
    if "##" in version or "%:%:" in version:
        return "it pastes tokens (##), which could build a sanitizer's hook name"
    return None
