#!/usr/bin/env python3
"""The mistakes each problem avoids, in mistakes/: build and run each as the
README shows it, and check that the tool still catches it in its own words.

Usage: test_mistakes.py TOOLS

TOOLS is gcc, clang, libc++ or valgrind: the cases that need that tool (the
fixtures in tests/claims/ check what the lesson claims). Exits 77,
which CTest counts as skipped, when the tool is missing.
"""

import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from test_report import FENCED_BLOCK

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
TOOLS = ""  # from the command line

# Killed by SIGSEGV: as bash reports it, or as the program's own status
# where bash ran it in its own place.
SEGV = (128 + signal.SIGSEGV, -signal.SIGSEGV)

# Clang's warning of delete for new[], which it gives with no option.
MISMATCH = r"'delete' applied to a pointer that was allocated with 'new\[\]'"


def clang_major():
    """Clang's major version, or None where there is no clang++."""
    try:
        said = subprocess.run(["clang++", "-dumpversion"], capture_output=True, text=True).stdout
    except OSError:
        return None
    return int(said.split(".")[0]) if said[:1].isdigit() else None


# Debian 12's; Debian 13 has Clang 19. The pages quote Clang 14's runs, and the readme
# check holds the quotes to Clang 14's cases.
CLANG_14 = sys.argv[1:2] == ["readme"] or clang_major() in (None, 14)
SANITIZED_MISMATCH = (
    ("warns, then prints", (MISMATCH, "10"))
    if CLANG_14
    else ("reports", r"ERROR: AddressSanitizer: alloc-dealloc-mismatch")
)

# tools, command as the README shows it, what must happen, key phrase (a
# regular expression; GCC quotes names with ‘’ or '' by the locale). One row
# a case, as a table reads best.
# fmt: off
CASES = [
    ("gcc", "g++ -g -fsanitize=undefined mistakes/one-null.cpp -o one-null && ./one-null",
     "reports", r"runtime error: load of null pointer of type 'int'"),
    ("clang", "clang++ -g -fsanitize=undefined mistakes/one-null.cpp -o one-null && ./one-null",
     "reports", r"runtime error: load of null pointer of type 'int'"),
    ("gcc", "g++ mistakes/one-null.cpp -o one-null && ./one-null", "dies by SIGSEGV", None),
    ("clang", "clang++ mistakes/one-null.cpp -o one-null && ./one-null", "dies by SIGSEGV", None),
    # Undefined behaviour that looks like success: Clang's optimiser drops the
    # load, and the program prints whatever a register held, then exits 0.
    ("clang", "clang++ -O1 mistakes/one-null.cpp -o one-null && ./one-null",
     "prints a number", None),
    ("clang", "clang++ -O2 mistakes/one-null.cpp -o one-null && ./one-null",
     "prints a number", None),
    # A global or static pointer starts null; only a local one is indeterminate.
    ("gcc", "g++ claims/null-at-start.cpp -o null-at-start && ./null-at-start",
     "says nothing", None),
    ("clang", "clang++ claims/null-at-start.cpp -o null-at-start && ./null-at-start",
     "says nothing", None),
    ("gcc", "g++ -Wall -c mistakes/one-uninitialised.cpp",
     "warns", r".p. is used uninitialized"),
    ("clang", "clang++ -Wall -c mistakes/one-uninitialised.cpp",
     "warns", r"variable 'p' is uninitialized when used here"),
    ("valgrind", "g++ -g mistakes/one-uninitialised.cpp -o one-uninitialised && "
     "valgrind -q ./one-uninitialised", "reports", r"Use of uninitialised value of size 8"),
    ("gcc", "g++ -g -fsanitize=address mistakes/dangling.cpp -o dangling && ./dangling",
     "reports", r"ERROR: AddressSanitizer: stack-use-after-scope"),
    ("clang", "clang++ -g -fsanitize=address mistakes/dangling.cpp -o dangling && ./dangling",
     "reports", r"ERROR: AddressSanitizer: stack-use-after-scope"),
    # GCC's AddressSanitizer catches it when optimised too; Clang's only at -O0.
    ("gcc", "g++ -O2 -g -fsanitize=address mistakes/dangling.cpp -o dangling && ./dangling",
     "reports", r"ERROR: AddressSanitizer: stack-use-after-scope"),
    ("clang", "clang++ -O1 -g -fsanitize=address mistakes/dangling.cpp -o dangling && ./dangling",
     "prints", "5"),
    ("clang", "clang++ -O2 -g -fsanitize=address mistakes/dangling.cpp -o dangling && ./dangling",
     "prints", "5"),
    # valgrind sees a stack read of a value never set (one-uninitialised, above),
    # not a read of a block's variable after the block: the dead x reads as 5.
    ("valgrind", "g++ -g mistakes/dangling.cpp -o dangling && valgrind -q ./dangling",
     "prints", "5"),
    # GCC 12 and later warn at -Wall, even at -O0 (-Wdangling-pointer).
    ("gcc", "g++ -Wall -c mistakes/dangling.cpp",
     "warns only", r"using dangling pointer .p. to .x. \[-Wdangling-pointer=\]"),
    # With no sanitizer: the old value at -O0, and at -O2 a 0.
    ("gcc", "g++ mistakes/dangling.cpp -o dangling && ./dangling", "prints", "5"),
    ("gcc", "g++ -O2 mistakes/dangling.cpp -o dangling && ./dangling", "prints", "0"),
    ("gcc", "g++ -c mistakes/four-wrong-type.cpp",
     "does not compile", r"cannot convert .double\*. to .int\*. in initialization"),
    ("clang", "clang++ -c mistakes/four-wrong-type.cpp",
     "does not compile", r"cannot initialize a variable of type 'int \*' with an rvalue of type "
     r"'double \*'"),
    # No implicit conversion, but a cast compiles; reading through it is undefined.
    ("gcc", "g++ -Wall -Wextra -c claims/four-cast.cpp", "says nothing", None),
    ("clang", "clang++ -Wall -Wextra -c claims/four-cast.cpp", "says nothing", None),
    # Without [[maybe_unused]], only FOUR's pointers draw a warning.
    ("gcc", "g++ -Wall -Wextra -c claims/four-unmarked.cpp",
     "warns only", r"unused variable .p[12]. \[-Wunused-variable\]"),
    ("clang", "clang++ -Wall -Wextra -c claims/four-unmarked.cpp",
     "warns only", r"unused variable 'p[12]' \[-Wunused-variable\]"),
    ("gcc", "g++ -c mistakes/five-precedence.cpp",
     "does not compile", r"no match for .operator\*. \(operand type is .std::string."),
    ("clang", "clang++ -c mistakes/five-precedence.cpp",
     "does not compile", r"indirection requires pointer operand \('std::string'"),
    ("gcc", "g++ mistakes/five-char-code.cpp -o five-char-code && ./five-char-code",
     "prints", "65"),
    # The longest string kept inside the object: libstdc++'s 15, libc++'s 22.
    ("gcc", "g++ claims/string-inside.cpp -o string-inside && ./string-inside", "prints", "15"),
    ("clang", "clang++ claims/string-inside.cpp -o string-inside && ./string-inside",
     "prints", "15"),
    ("libc++", "clang++ -stdlib=libc++ claims/string-inside.cpp -o string-inside && "
     "./string-inside", "prints", "22"),
    # libc++ prints the null pointer as (nil), checked on libc++ 14 and 19.
    ("libc++", "clang++ -stdlib=libc++ main.cpp -o libcxx && ./libcxx | sed -n 5p",
     "prints", "(nil)"),
    ("gcc", "g++ -c mistakes/seven-declaration.cpp",
     "does not compile", r"cannot convert .double\*. to .double. in assignment"),
    ("clang", "clang++ -c mistakes/seven-declaration.cpp",
     "does not compile", r"assigning to 'double' from incompatible type 'double \*'"),
    # Exponent form from a million up and below 0.0001; six digits, rounded.
    ("gcc", "g++ claims/seven-exponent.cpp -o seven-exponent && ./seven-exponent",
     "prints", "999999\n1e+06\n0.0001\n9e-05\n0.666667\n1e+06\n0.0001"),
    ("libc++", "clang++ -stdlib=libc++ claims/seven-exponent.cpp -o seven-exponent && "
     "./seven-exponent", "prints", "999999\n1e+06\n0.0001\n9e-05\n0.666667\n1e+06\n0.0001"),
    ("gcc", "g++ -c mistakes/eight-no-room.cpp",
     "does not compile", r"initializer-string for .char \[4\]. is too long"),
    ("clang", "clang++ -c mistakes/eight-no-room.cpp",
     "does not compile", r"initializer-string for char array is too long"),
    ("gcc", "gcc -x c -Wall -Wextra -c mistakes/eight-no-room.cpp", "says nothing", None),
    # -fpermissive makes g++'s refusal a warning; Clang refuses all the same.
    ("gcc", "g++ -fpermissive -c mistakes/eight-no-room.cpp",
     "warns", r"initializer-string for .char \[4\]. is too long \[-fpermissive\]"),
    ("clang", "clang++ -fpermissive -c mistakes/eight-no-room.cpp",
     "does not compile", r"initializer-string for char array is too long"),
    ("gcc", "gcc -x c -Wc++-compat -c mistakes/eight-no-room.cpp", "warns",
     r"initializer-string for array of .char. is too long for C\+\+ \[-Wc\+\+-compat\]"),
    ("gcc", "g++ mistakes/two-pointers.cpp -o two-pointers && ./two-pointers", "prints", "7"),
    # The next steps' mistakes and questions, as their lesson pages show them.
    ("gcc", "g++ -g -fsanitize=address mistakes/arrays-past-end.cpp -o arrays-past-end && "
     "./arrays-past-end", "reports", r"ERROR: AddressSanitizer: stack-buffer-overflow"),
    ("clang", "clang++ -g -fsanitize=address mistakes/arrays-past-end.cpp -o arrays-past-end && "
     "./arrays-past-end", "reports", r"ERROR: AddressSanitizer: stack-buffer-overflow"),
    # Optimised, GCC's build still stops at the read; Clang's folds the loop
    # away, and prints whatever it summed, with no report.
    ("gcc", "g++ -O2 -g -fsanitize=address mistakes/arrays-past-end.cpp -o arrays-past-end && "
     "./arrays-past-end", "reports", r"ERROR: AddressSanitizer: stack-buffer-overflow"),
    ("clang", "clang++ -O1 -g -fsanitize=address mistakes/arrays-past-end.cpp -o arrays-past-end "
     "&& ./arrays-past-end", "prints a number", None),
    ("clang", "clang++ -O2 -g -fsanitize=address mistakes/arrays-past-end.cpp -o arrays-past-end "
     "&& ./arrays-past-end", "prints a number", None),
    # Places where an array's name is the whole array: sizeof, &, decltype,
    # a reference, range-for.
    ("gcc", "g++ claims/arrays-whole.cpp -o arrays-whole && ./arrays-whole",
     "prints", "16\n16\n16\n16\n4"),
    ("clang", "clang++ claims/arrays-whole.cpp -o arrays-whole && ./arrays-whole",
     "prints", "16\n16\n16\n16\n4"),
    ("gcc", "g++ mistakes/arrays-text-from.cpp -o arrays-text-from && ./arrays-text-from",
     "prints", "BCD"),
    ("gcc", "g++ -c mistakes/parameters-return-local.cpp",
     "warns", r"address of local variable .local. returned \[-Wreturn-local-addr\]"),
    # GCC makes the function return a null pointer; Clang the dead address.
    ("gcc", "g++ mistakes/parameters-return-local.cpp -o return-local && ./return-local",
     "dies by SIGSEGV", None),
    ("clang", "clang++ mistakes/parameters-return-local.cpp -o return-local && ./return-local",
     "reports", r"(?ms)local variable 'local' returned \[-Wreturn-stack-address\].*^7$"),
    ("gcc", "g++ mistakes/parameters-copies.cpp -o parameters-copies && ./parameters-copies",
     "prints", "x is 1, y is 2"),
    ("gcc", "g++ -c mistakes/arrow-precedence.cpp", "does not compile",
     r"request for member .x. in .p., which is of pointer type .Point\*. "
     r"\(maybe you meant to use .->. \?\)"),
    ("clang", "clang++ -c mistakes/arrow-precedence.cpp", "does not compile",
     r"member reference type 'Point \*' is a pointer; did you mean to use '->'\?"),
    ("gcc", "g++ mistakes/arrow-copy.cpp -o arrow-copy && ./arrow-copy", "prints", "10"),
    ("gcc", "g++ -c mistakes/const-literal.cpp", "warns",
     r"ISO C\+\+ forbids converting a string constant to .char\*. \[-Wwrite-strings\]"),
    ("clang", "clang++ -c mistakes/const-literal.cpp", "warns",
     r"ISO C\+\+11 does not allow conversion from string literal to 'char \*' "
     r"\[-Wwritable-strings\]"),
    ("gcc", "g++ -pedantic-errors -c mistakes/const-literal.cpp", "does not compile",
     r"ISO C\+\+ forbids converting a string constant to .char\*. \[-Wwrite-strings\]"),
    ("clang", "clang++ -pedantic-errors -c mistakes/const-literal.cpp", "does not compile",
     r"ISO C\+\+11 does not allow conversion from string literal to 'char \*' "
     r"\[-Werror,-Wwritable-strings\]"),
    ("gcc", "g++ mistakes/const-through.cpp -o const-through && ./const-through", "prints", "9"),
    ("gcc", "g++ -g -fsanitize=address mistakes/heap-leak.cpp -o heap-leak && ./heap-leak",
     "reports", r"ERROR: LeakSanitizer: detected memory leaks"),
    ("clang", "clang++ -g -fsanitize=address mistakes/heap-leak.cpp -o heap-leak && ./heap-leak",
     "reports", r"ERROR: LeakSanitizer: detected memory leaks"),
    ("valgrind", "g++ -g mistakes/heap-leak.cpp -o heap-leak && "
     "valgrind -q --leak-check=full ./heap-leak",
     "reports", r"4 bytes in 1 blocks are definitely lost"),
    # From -O1 on, both compilers remove the unused new int(5): no leak to find.
    ("gcc", "g++ -O1 -g -fsanitize=address mistakes/heap-leak.cpp -o heap-leak && ./heap-leak",
     "prints", "5"),
    ("clang", "clang++ -O1 -g -fsanitize=address mistakes/heap-leak.cpp -o heap-leak && "
     "./heap-leak", "prints", "5"),
    ("valgrind", "g++ -O1 -g mistakes/heap-leak.cpp -o heap-leak && "
     "valgrind -q --leak-check=full ./heap-leak", "prints", "5"),
    ("gcc", "g++ -g -fsanitize=address mistakes/heap-use-after-delete.cpp -o use-after-delete && "
     "./use-after-delete", "reports", r"ERROR: AddressSanitizer: heap-use-after-free"),
    ("clang", "clang++ -g -fsanitize=address mistakes/heap-use-after-delete.cpp "
     "-o use-after-delete && ./use-after-delete",
     "reports", r"ERROR: AddressSanitizer: heap-use-after-free"),
    ("gcc", "g++ mistakes/heap-moved.cpp -o heap-moved && ./heap-moved",
     "prints", "u is empty\n7"),
    # The essentials' pages: null, * and &, arrays passed to functions,
    # comparing pointers, and arrays on the heap.
    ("gcc", "g++ -c mistakes/null-overload.cpp", "does not compile",
     r"call of overloaded .f\(NULL\). is ambiguous"),
    ("clang", "clang++ -c mistakes/null-overload.cpp", "does not compile",
     r"call to 'f' is ambiguous"),
    ("gcc", "g++ mistakes/null-zero.cpp -o null-zero && ./null-zero", "prints", "f(int)\nf(int *)"),
    # Both compilers' NULL is __null, an integer of a pointer's size: beside
    # f(int *), f(long) is an exact match for it. GCC warns with no option.
    ("gcc", "echo '#include <cstddef>' | g++ -x c++ -dM -E - | grep -w 'define NULL'",
     "prints", "#define NULL __null"),
    ("clang", "echo '#include <cstddef>' | clang++ -x c++ -dM -E - | grep -w 'define NULL'",
     "prints", "#define NULL __null"),
    ("gcc", "g++ tests/claims/null-long.cpp -o null-long && ./null-long", "warns, then prints",
     (r"passing NULL to non-pointer argument 1 of .void f\(long int\). \[-Wconversion-null\]",
      "8\nf(long)")),
    ("clang", "clang++ -Wall tests/claims/null-long.cpp -o null-long && ./null-long",
     "prints", "8\nf(long)"),
    ("gcc", "g++ -c mistakes/declarations-star.cpp", "does not compile",
     r"invalid conversion from .int\*. to .int. \[-fpermissive\]"),
    ("clang", "clang++ -c mistakes/declarations-star.cpp", "does not compile",
     r"incompatible pointer to integer conversion assigning to 'int' from 'int \*'"),
    ("gcc", "g++ mistakes/declarations-round-trip.cpp -o round-trip && ./round-trip",
     "prints", "5"),
    ("gcc", "g++ mistakes/decay-sizeof.cpp -o decay-sizeof && ./decay-sizeof", "warns, then prints",
     (r".sizeof. on array function parameter .a. will return size of .int\*. "
      r"\[-Wsizeof-array-argument\]", "8")),
    ("clang", "clang++ -c mistakes/decay-sizeof.cpp", "warns only",
     r"sizeof on array function parameter will return size of 'int \*' instead of 'int\[4\]' "
     r"\[-Wsizeof-array-argument\]"),
    ("gcc", "g++ mistakes/decay-two.cpp -o decay-two && ./decay-two", "prints", "30"),
    # A reference to an array is the one parameter that takes it whole.
    ("gcc", "g++ claims/decay-reference.cpp -o decay-reference && ./decay-reference",
     "prints", "16\n4"),
    ("clang", "clang++ claims/decay-reference.cpp -o decay-reference && ./decay-reference",
     "prints", "16\n4"),
    ("gcc", "g++ -Wall mistakes/compare-text.cpp -o compare-text && ./compare-text",
     "warns, then prints",
     (r"comparison with string literal results in unspecified behavior \[-Waddress\]", "0")),
    ("clang", "clang++ -c mistakes/compare-text.cpp", "warns only",
     r"result of comparison against a string literal is unspecified .* \[-Wstring-compare\]"),
    ("gcc", "g++ mistakes/compare-order.cpp -o compare-order && ./compare-order", "prints", "1"),
    # Equal without one object: two null pointers, and one past m[0]'s end with m[1].
    ("gcc", "g++ claims/compare-equal.cpp -o compare-equal && ./compare-equal", "prints", "1\n1"),
    ("gcc", "g++ -O2 claims/compare-equal.cpp -o compare-equal && ./compare-equal",
     "prints", "1\n1"),
    ("clang", "clang++ claims/compare-equal.cpp -o compare-equal && ./compare-equal",
     "prints", "1\n1"),
    ("clang", "clang++ -O2 claims/compare-equal.cpp -o compare-equal && ./compare-equal",
     "prints", "1\n1"),
    # Every object pointer is 8 bytes here; the standard does not say so.
    ("gcc", "g++ claims/pointer-sizes.cpp -o pointer-sizes && ./pointer-sizes",
     "prints", "8 8 8 8 8 8"),
    ("clang", "clang++ claims/pointer-sizes.cpp -o pointer-sizes && ./pointer-sizes",
     "prints", "8 8 8 8 8 8"),
    # GCC warns of delete for new[] under -Wall; Clang with no option.
    ("gcc", "g++ -Wall mistakes/heap-arrays-mismatch.cpp -o mismatch && ./mismatch",
     "warns, then prints", (r"called on pointer returned from a mismatched allocation function "
                            r"\[-Wmismatched-new-delete\]", "10")),
    ("clang", "clang++ -c mistakes/heap-arrays-mismatch.cpp", "warns only",
     r"'delete' applied to a pointer that was allocated with 'new\[\]'; did you mean "
     r"'delete\[\]'\? \[-Wmismatched-new-delete\]"),
    ("gcc", "g++ -g -fsanitize=address mistakes/heap-arrays-mismatch.cpp -o mismatch && ./mismatch",
     "reports", r"ERROR: AddressSanitizer: alloc-dealloc-mismatch \(operator new \[\] vs "
     r"operator delete\)"),
    ("valgrind", "g++ -g mistakes/heap-arrays-mismatch.cpp -o mismatch && valgrind -q ./mismatch",
     "reports", r"Mismatched free\(\) / delete / delete \[\]"),
    # GCC's builds keep the pair optimised too; Clang's from -O1 on remove the
    # new[] and the delete together, leaving nothing for either tool to see.
    ("gcc", "g++ -O2 -g -fsanitize=address mistakes/heap-arrays-mismatch.cpp -o mismatch && "
     "./mismatch", "reports", r"ERROR: AddressSanitizer: alloc-dealloc-mismatch"),
    ("valgrind", "g++ -O2 -g mistakes/heap-arrays-mismatch.cpp -o mismatch && "
     "valgrind -q ./mismatch", "reports", r"Mismatched free\(\) / delete / delete \[\]"),
    ("clang", "clang++ -g -fsanitize=address mistakes/heap-arrays-mismatch.cpp -o mismatch && "
     "./mismatch", "reports", r"ERROR: AddressSanitizer: alloc-dealloc-mismatch"),
    ("clang", "clang++ mistakes/heap-arrays-mismatch.cpp -o mismatch && valgrind -q ./mismatch",
     "reports", r"Mismatched free\(\) / delete / delete \[\]"),
    # Clang 14 (Debian 12's) removes the pair from -O1 on; Clang 19 (Debian 13's) keeps it
    # in a sanitized build, and ASan reports it.
    ("clang", "clang++ -O1 -g -fsanitize=address mistakes/heap-arrays-mismatch.cpp -o mismatch && "
     "./mismatch", *SANITIZED_MISMATCH),
    ("clang", "clang++ -O2 -g -fsanitize=address mistakes/heap-arrays-mismatch.cpp -o mismatch && "
     "./mismatch", *SANITIZED_MISMATCH),
    # (No -g: Debian 12's valgrind cannot read Clang 14's DWARF 5.)
    ("clang", "clang++ -O1 mistakes/heap-arrays-mismatch.cpp -o mismatch && "
     "valgrind -q ./mismatch", "warns, then prints", (MISMATCH, "10")),
    ("clang", "clang++ -O2 mistakes/heap-arrays-mismatch.cpp -o mismatch && "
     "valgrind -q ./mismatch", "warns, then prints", (MISMATCH, "10")),
    ("gcc", "g++ mistakes/heap-arrays-sizeof.cpp -o heap-arrays-sizeof && ./heap-arrays-sizeof",
     "prints", "8"),
    # SIX's question: (*pX)++ adds one to x; *pX++ moves pX, and says so.
    ("gcc", "g++ -Wall mistakes/six-increment.cpp -o six-increment && ./six-increment",
     "warns, then prints", (r"value computed is not used \[-Wunused-value\]", "4\n4")),
    ("clang", "clang++ -Wall -c mistakes/six-increment.cpp", "warns only",
     r"expression result unused \[-Wunused-value\]"),
    # Only postfix ++ binds tighter than *: ++*pX adds one to x, and pX stays.
    ("gcc", "g++ -Wall tests/claims/prefix-increment.cpp -o prefix-increment && "
     "./prefix-increment", "prints", "4\n1"),
    ("clang", "clang++ -Wall tests/claims/prefix-increment.cpp -o prefix-increment && "
     "./prefix-increment", "prints", "4\n1"),
    # Pointers to pointers: a copy of the pointer aimed, which only -Wextra points out.
    ("gcc", "g++ mistakes/pointer-to-pointer-copy.cpp -o copy && ./copy", "prints", "1"),
    ("gcc", "g++ -Wall -c mistakes/pointer-to-pointer-copy.cpp", "says nothing", None),
    ("clang", "clang++ -Wall -c mistakes/pointer-to-pointer-copy.cpp", "says nothing", None),
    ("gcc", "g++ -Wall -Wextra -c mistakes/pointer-to-pointer-copy.cpp", "warns only",
     r"pointer-to-pointer-copy.cpp:6:15: warning: parameter .p. set but not used "
     r"\[-Wunused-but-set-parameter\]"),
    ("clang", "clang++ -Wall -Wextra -c mistakes/pointer-to-pointer-copy.cpp", "warns only",
     r"pointer-to-pointer-copy.cpp:6:15: warning: parameter 'p' set but not used "
     r"\[-Wunused-but-set-parameter\]"),
    ("gcc", "g++ mistakes/pointer-to-pointer-follows.cpp -o follows && ./follows", "prints", "2"),
    # Pointers into a vector: kept across push_back, which freed what they point into.
    ("gcc", "g++ -Wall -Wextra -c mistakes/vector-kept.cpp", "says nothing", None),
    ("clang", "clang++ -Wall -Wextra -c mistakes/vector-kept.cpp", "says nothing", None),
    ("gcc", "g++ -g -fsanitize=address mistakes/vector-kept.cpp -o vector-kept && ./vector-kept",
     "reports", r"ERROR: AddressSanitizer: heap-use-after-free on address (.|\n)*"
     r"READ of size 4 (.|\n)* in main mistakes/vector-kept.cpp:14"),
    ("valgrind", "g++ -g mistakes/vector-kept.cpp -o vector-kept && valgrind -q ./vector-kept",
     "reports", r"Invalid read of size 4\n.*main \(vector-kept.cpp:14\)\n"
     r".* is 0 bytes inside a block of size 12 free'd\n(.*\n)*?"
     r".*::push_back\(int&&\) .*\n.*main \(vector-kept.cpp:13\)"),
    ("gcc", "g++ -D_GLIBCXX_DEBUG mistakes/vector-kept.cpp -o vector-kept && ./vector-kept",
     "reports", r"Error: attempt to dereference a singular iterator\."),
    ("gcc", "g++ -g -fsanitize=address mistakes/vector-reserve.cpp -o vector-reserve && "
     "./vector-reserve", "prints", "10"),
    # References that dangle: both compilers warn with no option; what runs differs.
    ("gcc", "g++ -c mistakes/references-int.cpp", "warns only",
     r"references-int.cpp:8:12: warning: reference to local variable .five. returned "
     r"\[-Wreturn-local-addr\]"),
    ("clang", "clang++ -c mistakes/references-int.cpp", "warns only",
     r"references-int.cpp:8:12: warning: reference to stack memory associated with local "
     r"variable 'five' returned \[-Wreturn-stack-address\]"),
    ("gcc", "g++ mistakes/references-int.cpp -o references-int && ./references-int",
     "dies by SIGSEGV", None),
    ("clang", "clang++ mistakes/references-int.cpp -o references-int && ./references-int",
     "warns, then prints", (r"\[-Wreturn-stack-address\]", "5")),
    # Clang 19's ASan watches returned calls' locals by default; Clang 14's only when told.
    ("clang", "clang++ -g -fsanitize=address mistakes/references-int.cpp -o references-int && "
     "./references-int", *(
         ("warns, then prints", (r"\[-Wreturn-stack-address\]", "5")) if CLANG_14 else
         ("reports", r"ERROR: AddressSanitizer: stack-use-after-return on address"))),
    ("clang", "clang++ -g -fsanitize=address mistakes/references-int.cpp -o references-int && "
     "ASAN_OPTIONS=detect_stack_use_after_return=1 ./references-int",
     "reports", r"ERROR: AddressSanitizer: stack-use-after-return on address"),
    ("gcc", "g++ -c mistakes/references-string.cpp", "warns only",
     r"references-string.cpp:9:12: warning: reference to local variable .text. returned "
     r"\[-Wreturn-local-addr\]"),
    ("clang", "clang++ -c mistakes/references-string.cpp", "warns only",
     r"references-string.cpp:9:12: warning: reference to stack memory associated with local "
     r"variable 'text' returned \[-Wreturn-stack-address\]"),
    ("gcc", "g++ -Wall -Wextra mistakes/references-temporary.cpp -o references-temporary && "
     "./references-temporary", "prints", "5"),
    ("clang", "clang++ -Wall -Wextra mistakes/references-temporary.cpp -o references-temporary && "
     "./references-temporary", "prints", "5"),
    # The modern answer: a unique_ptr<int> given new[]'s array ends it with delete.
    ("gcc", "g++ -Wall -Wextra -c mistakes/modern-unique.cpp", "says nothing", None),
    ("clang", "clang++ -Wall -Wextra -c mistakes/modern-unique.cpp", "says nothing", None),
    ("gcc", "g++ mistakes/modern-unique.cpp -o modern-unique && ./modern-unique", "prints", "7"),
    ("clang", "clang++ mistakes/modern-unique.cpp -o modern-unique && ./modern-unique",
     "prints", "7"),
    ("clang", "clang++ mistakes/copies-shallow.cpp -o copies-shallow && ./copies-shallow",
     "reports", r"free\(\): double free detected in tcache 2\n"),
    ("gcc", "g++ -g -fsanitize=address mistakes/modern-unique.cpp -o modern-unique && "
     "./modern-unique", "reports",
     r"ERROR: AddressSanitizer: alloc-dealloc-mismatch \(operator new \[\] vs operator delete\)"
     r"(.|\n)*~unique_ptr(.|\n)* in main mistakes/modern-unique.cpp:12"),
    ("clang", "clang++ -g -fsanitize=address mistakes/modern-unique.cpp -o modern-unique && "
     "./modern-unique", "reports",
     r"ERROR: AddressSanitizer: alloc-dealloc-mismatch \(operator new \[\] vs operator delete\)"),
    ("valgrind", "g++ -g mistakes/modern-unique.cpp -o modern-unique && valgrind -q ./modern-unique",
     "reports", r"Mismatched free\(\) / delete / delete \[\]\n(.*\n)*?.*main \(modern-unique.cpp:12\)"
     r"\n.* is 0 bytes inside a block of size 12 alloc'd\n.*operator new\[\].*\n"
     r".*main \(modern-unique.cpp:9\)"),
    ("valgrind", "g++ -g next-steps/modern.cpp -o modern && valgrind -q --leak-check=full ./modern",
     "prints", "3\n6\n9\n4\nnone"),
    # std::span is C++20's: both compilers build the claim with -std=c++20, and refuse it before.
    ("gcc", "g++ -std=c++20 -Wall -Wextra claims/modern-span.cpp -o modern-span && ./modern-span",
     "prints", "6 15 24"),
    ("clang", "clang++ -std=c++20 -Wall -Wextra claims/modern-span.cpp -o modern-span && "
     "./modern-span", "prints", "6 15 24"),
    ("gcc", "g++ -std=c++17 -c claims/modern-span.cpp", "does not compile",
     r".span. is not a member of .std."),
    ("clang", "clang++ -std=c++17 -c claims/modern-span.cpp", "does not compile",
     r"no member named 'span' in namespace 'std'"),
    # A class owning a raw pointer, copied by the compiler: both destructors delete one int.
    ("gcc", "g++ -Wall -Wextra -c mistakes/copies-shallow.cpp", "says nothing", None),
    ("clang", "clang++ -Wall -Wextra -c mistakes/copies-shallow.cpp", "says nothing", None),
    ("gcc", "g++ mistakes/copies-shallow.cpp -o copies-shallow && ./copies-shallow", "reports",
     r"free\(\): double free detected in tcache 2\n"),
    ("gcc", "g++ -g -fsanitize=address mistakes/copies-shallow.cpp -o copies-shallow && "
     "./copies-shallow", "reports",
     r"ERROR: AddressSanitizer: attempting double-free on .*\n(.*\n)*?"
     r".* in Box::~Box\(\) mistakes/copies-shallow.cpp:9\n.* in main mistakes/copies-shallow.cpp:18"),
    ("valgrind", "g++ -g mistakes/copies-shallow.cpp -o copies-shallow && "
     "valgrind -q ./copies-shallow", "reports",
     r"Invalid free\(\) / delete / delete\[\] / realloc\(\)\n.*\n.*Box::~Box\(\) "
     r"\(copies-shallow.cpp:9\)\n.*main \(copies-shallow.cpp:18\)\n"
     r".* is 0 bytes inside a block of size 4 free'd\n(.*\n)*?.*Block was alloc'd at\n.*\n"
     r".*Box::Box\(int\) \(copies-shallow.cpp:8\)"),
    ("valgrind", "g++ -g next-steps/copies.cpp -o copies && valgrind -q --leak-check=full ./copies",
     "prints", "5\n6\n5"),
    # Erasing inside a loop without taking erase's result: the 4 is skipped, and stays.
    ("gcc", "g++ -Wall -Wextra -c mistakes/iterators-erase.cpp", "says nothing", None),
    ("clang", "clang++ -Wall -Wextra -c mistakes/iterators-erase.cpp", "says nothing", None),
    ("gcc", "g++ mistakes/iterators-erase.cpp -o iterators-erase && ./iterators-erase",
     "prints", "1\n4\n5"),
    ("clang", "clang++ mistakes/iterators-erase.cpp -o iterators-erase && ./iterators-erase",
     "prints", "1\n4\n5"),
    ("gcc", "g++ -g -fsanitize=address mistakes/iterators-erase.cpp -o iterators-erase && "
     "./iterators-erase", "prints", "1\n4\n5"),
    ("gcc", "g++ -D_GLIBCXX_DEBUG mistakes/iterators-erase.cpp -o iterators-erase && "
     "./iterators-erase", "reports", r"Error: attempt to increment a singular iterator\."),
    ("valgrind", "g++ -g next-steps/iterators.cpp -o iterators && "
     "valgrind -q --leak-check=full ./iterators", "prints", "1\n5"),
    # -Wpedantic warns of a variable-length array, and not of __attribute__.
    ("gcc", "g++ -std=c++17 -Wpedantic -c claims/pedantic.cpp",
     "warns only", r"ISO C\+\+ forbids variable length array .counts. \[-Wvla\]"),
    ("clang", "clang++ -std=c++17 -Wpedantic -c claims/pedantic.cpp",
     "warns only", r"variable length arrays .* \[-Wvla"),
    ("gcc", "g++ -std=c++17 -c claims/pedantic.cpp", "says nothing", None),
    # -pedantic-errors makes errors of the same: __attribute__ still passes.
    ("gcc", "g++ -std=c++17 -pedantic-errors -c claims/pedantic.cpp",
     "refuses only", r"ISO C\+\+ forbids variable length array .counts. \[-Wvla\]"),
    ("clang", "clang++ -std=c++17 -pedantic-errors -c claims/pedantic.cpp",
     "refuses only", r"variable length arrays .* \[-Werror,-Wvla"),
    # The program itself: the same tools find nothing in it.
    ("gcc", "g++ -Wall -Wextra -c main.cpp", "says nothing", None),
    ("clang", "clang++ -Wall -Wextra -c main.cpp", "says nothing", None),
    ("gcc", "g++ -g -fsanitize=address,undefined main.cpp -o checked && ./checked >/dev/null",
     "says nothing", None),
    ("clang", "clang++ -g -fsanitize=address,undefined main.cpp -o checked && "
     "./checked >/dev/null", "says nothing", None),
    ("valgrind", "g++ -g main.cpp -o plain && valgrind -q ./plain >/dev/null",
     "says nothing", None),
]
# fmt: on


def run_case(command):
    """Run a command as a student would, in a folder of its own that holds
    the mistakes, main.cpp and the next steps."""
    with tempfile.TemporaryDirectory() as tmp:
        os.symlink(ROOT / "mistakes", Path(tmp, "mistakes"))
        os.symlink(ROOT / "main.cpp", Path(tmp, "main.cpp"))
        os.symlink(ROOT / "next-steps", Path(tmp, "next-steps"))
        os.symlink(ROOT / "tests" / "claims", Path(tmp, "claims"))
        os.symlink(ROOT / "tests", Path(tmp, "tests"))  # as the lesson names them
        # A student's shell sets no sanitizer options (the asan preset's tests do): the
        # lesson's commands set their own where they need one.
        env = {k: v for k, v in os.environ.items() if not k.endswith("SAN_OPTIONS")}
        return subprocess.run(
            ["bash", "-c", command],
            cwd=tmp,
            env=env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=120,
            check=False,
        )


class Mistakes(unittest.TestCase):
    def test_each_mistake_is_caught_as_it_should_be(self):
        cases = [case for case in CASES if case[0] == TOOLS]
        # As many at once as the cores this may use: more only crowd the compilers.
        with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
            results = list(pool.map(run_case, [command for _, command, _, _ in cases]))
        for (_, command, outcome, phrase), result in zip(cases, results):
            with self.subTest(command):
                if TOOLS != "valgrind" and "valgrind " in command and not shutil.which("valgrind"):
                    self.skipTest("valgrind not found; install the valgrind package")
                said = result.stderr + result.stdout
                if outcome == "does not compile":
                    self.assertNotEqual(result.returncode, 0)
                    self.assertRegex(result.stderr, "error: " + phrase)
                elif outcome == "warns":
                    self.assertEqual(result.returncode, 0, said)
                    self.assertRegex(result.stderr, "warning: " + phrase)
                elif outcome == "reports":
                    self.assertRegex(said, phrase)
                elif outcome == "refuses only":
                    errors = [line for line in result.stderr.splitlines() if "error:" in line]
                    self.assertNotEqual(result.returncode, 0, said)
                    self.assertTrue(errors, said)
                    self.assertNotIn("warning:", result.stderr)
                    for error in errors:
                        self.assertRegex(error, phrase)
                elif outcome == "warns only":
                    warnings = [line for line in result.stderr.splitlines() if "warning:" in line]
                    self.assertEqual(result.returncode, 0, said)
                    self.assertTrue(warnings, said)
                    for warning in warnings:
                        self.assertRegex(warning, phrase)
                elif outcome == "warns, then prints":
                    warning, output = phrase
                    warnings = [line for line in result.stderr.splitlines() if "warning:" in line]
                    self.assertEqual((result.returncode, result.stdout), (0, output + "\n"), said)
                    self.assertTrue(warnings, said)
                    for line in warnings:
                        self.assertRegex(line, warning)
                elif outcome == "prints a number":
                    self.assertEqual(result.returncode, 0, said)
                    self.assertRegex(result.stdout, r"\A-?[0-9]+\n\Z")
                elif outcome == "dies by SIGSEGV":
                    self.assertIn(result.returncode, SEGV, said)
                elif outcome == "prints":
                    self.assertEqual(
                        (result.returncode, result.stdout, result.stderr), (0, phrase + "\n", "")
                    )
                else:
                    self.assertEqual((result.returncode, said), (0, ""))


class Readme(unittest.TestCase):
    """Each command the README and the next steps' pages show for a mistake
    is a case above, and the output quoted under it holds the case's phrase."""

    def test_commands_and_quotes_are_the_cases(self):
        commands = {command: (outcome, phrase) for _, command, outcome, phrase in CASES}
        shown = set()
        pages = [README, *sorted((ROOT / "docs" / "next-steps").glob("*.md"))]
        blocks = [
            (page, block) for page in pages for block in FENCED_BLOCK.findall(page.read_text())
        ]
        for (page, (kind, body)), (next_page, (next_kind, next_body)) in zip(blocks, blocks[1:]):
            if kind != "sh" or next_kind != "console" or page != next_page:
                continue
            command = body.strip()
            with self.subTest(command, page=page.name):
                self.assertIn(command, commands)
                outcome, phrase = commands[command]
                if outcome == "prints":
                    self.assertEqual(next_body, phrase + "\n")
                elif outcome == "warns, then prints":
                    warning, output = phrase
                    self.assertRegex(next_body, warning)
                    self.assertTrue(next_body.endswith("\n" + output + "\n"), next_body)
                elif phrase:
                    self.assertRegex(next_body, phrase)
                shown.add(command)
        for mistake in (ROOT / "mistakes").glob("*.cpp"):
            with self.subTest(mistake.name):
                self.assertTrue(any(f"mistakes/{mistake.name}" in command for command in shown))


def missing(tools):
    """What a group of cases needs and this machine lacks, as a message."""
    if tools == "libc++":
        if not shutil.which("clang++"):
            return "clang++ not found; install the clang package"
        # Linking with libc++ needs both packages' libraries.
        probe = run_case(
            "echo 'int main() {}' > probe.cpp && clang++ -stdlib=libc++ probe.cpp -o probe"
        )
        if probe.returncode != 0:
            return "LLVM's libc++ is missing; install the libc++-dev and libc++abi-dev packages"
    if tools == "valgrind" and not shutil.which("valgrind"):
        return "valgrind not found; install the valgrind package"
    if tools == "clang":
        if not shutil.which("clang++"):
            return "clang++ not found; install the clang package"
        probe = run_case(
            "echo 'int main() {}' > probe.cpp && "
            "clang++ -fsanitize=address,undefined probe.cpp -o probe"
        )
        if probe.returncode != 0:
            return "clang's sanitizer runtimes are missing; install the libclang-rt-dev package"
    return None


if __name__ == "__main__":
    TOOLS = sys.argv.pop(1)
    if TOOLS != "readme" and (reason := missing(TOOLS)):
        print(f"skipped: {reason}")
        sys.exit(77)  # CTest's SKIP_RETURN_CODE
    unittest.main(defaultTest="Readme" if TOOLS == "readme" else "Mistakes")
