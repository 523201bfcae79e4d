"""Reference and memory-block leak hunt, in the manner of CPython's own.

Every case of scenarios/cases.py is run a few rounds to warm up, then for a number
of rounds of many runs each; after every round the collector runs and the
total reference count (debug interpreters only) and the number of allocated
memory blocks are read. A case leaks when every round after the warm-up
grew a count by at least one. A total reference count that fell on every
round by at least one for every other run is a finding too: something
releases a reference it does not own, the fault that ends in a
use-after-free. Before 3.12 the shared singletons the module touches (the
empty tuple, the empty text, None) are not immortal, and their own
reference counts are read each round as well: one that grows on every
round, or falls as the total must to count, is a finding on any build.
Before and after the hunt each case must still give its expected outcome,
so that a case that stopped doing its work cannot pass as leak-free.

    python leaks.py              runs every group in a child process of its own
    python leaks.py GROUP        runs one group here and prints JSON lines

A child that dies (a signal, an exit status of its own, no end in time)
is a finding too: an over-release ends in the allocator's abort or a crash
long before any count can show it. The summary says so, with the case that
was running, the signal or status and the child's last words on stderr.

Exit status 0 only when no case leaked, every case gave its outcome and
every child ended well.
"""
import array
import gc
import itertools
import json
import os
import signal
import subprocess
import sys
import warnings

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from scenarios import cases  # noqa: E402

WARMUPS = 4
# Imports fill caches of the interpreter (bounded ones) for longer: warm up
# until those are full.
IMPORT_WARMUPS = 20
ROUNDS = 8
RUNS_PER_ROUND = 20
MARK = "@@leak@@"
# Written before each case, so that the parent can name the case that was
# running when a child died.
STARTED = "@@leak-started@@"
CHILD_TIMEOUT = 900
LAST_WORDS = 2000  # characters of a dead child's stderr shown


def baseline_attempt(case):
    def attempt():
        try:
            case.baseline()
        except BaseException:  # noqa: B902 - the interpreter's own error is expected
            pass
    return attempt


# Shared objects whose counts move with every use before 3.12 made them
# immortal.
SINGLETONS = {"empty-tuple": (), "empty-text": "", "None": None} \
    if sys.version_info < (3, 12) else {}


def fill_type_cache():
    """Before 3.12 the interpreter's type attribute cache starts with None as
    the name in each of its 4096 slots; a slot that a lookup takes over lets
    go of that reference. A case that changes a class gives its lookups new
    slots on every run, and None's count falls until the cache is full: fill
    it first, so that the fall does not read as an over-release."""
    if not SINGLETONS:
        return
    class Filler:
        pass
    for i in range(3 * 4096):
        Filler.value = i  # a new version tag: the next lookup takes another slot
        Filler.value


def hunt(case, attempt=None, warmups=None):
    """Count deltas per round: {"refs": ... or None, "blocks": ..., and one
    entry per shared singleton}."""
    attempt = attempt or case.attempt
    warmups = WARMUPS if warmups is None else warmups
    total = warmups + ROUNDS + 1
    count_refs = getattr(sys, "gettotalrefcount", None)
    counters = {"blocks": sys.getallocatedblocks}
    if count_refs is not None:
        counters["refs"] = count_refs
    for name, obj in SINGLETONS.items():
        counters[name] = lambda obj=obj: sys.getrefcount(obj)
    counts = {name: array.array("q", bytes(8 * total)) for name in counters}
    for i in range(total):
        for _ in itertools.repeat(None, RUNS_PER_ROUND):
            attempt()
        gc.collect()
        gc.collect()
        for name, read in counters.items():
            counts[name][i] = read()
    deltas = {name: [c[i + 1] - c[i] for i in range(warmups, total - 1)]
              for name, c in counts.items()}
    deltas.setdefault("refs", None)
    return deltas


def grew(deltas):
    return deltas is not None and all(d >= 1 for d in deltas)


def fell(deltas):
    # An over-release on the case's path repeats on every run: the count
    # falls by RUNS_PER_ROUND a round or more. The debug interpreters 3.13d
    # to 3.15d drift down by themselves after a class changes or an
    # instance's dict is cleared, plain-Python classes alike: a few
    # references a round, up to 14 seen, and on some rounds none. Half a
    # round's runs on every round lies well above that drift and below a
    # fault's fall.
    return deltas is not None and all(d <= -(RUNS_PER_ROUND // 2) for d in deltas)


def findings(deltas):
    """What the deltas show: growth of any count, a fall of the total
    reference count or of a singleton's."""
    found = [name for name, d in deltas.items() if grew(d)]
    found += [name + " fell" for name, d in deltas.items() if name != "blocks" and fell(d)]
    return found


def measure(case, warmups):
    """Deltas with the interpreter's own leak on the same path taken off."""
    deltas = hunt(case, warmups=warmups)
    interpreter = None
    if case.baseline is not None:
        base = hunt(case, baseline_attempt(case))
        interpreter = base
        for name, d in deltas.items():
            if d is not None:
                deltas[name] = [a - b for a, b in zip(d, base[name])]
    return deltas, interpreter


def report(group, case, warmups=None):
    sys.stdout.write(STARTED + json.dumps({"group": group, "case": case.name}) + "\n")
    sys.stdout.flush()
    before = case.judge(case.attempt())
    deltas, interpreter = measure(case, warmups)
    hunts = 1
    # A cache of the interpreter that is still filling up grows for a while
    # and then stops; a leak goes on. A case that looks like a leak is hunted
    # again, up to twice, and counts as one only if every hunt says so.
    while findings(deltas) and hunts < 3:
        deltas, interpreter = measure(case, warmups)
        hunts += 1
    after = case.judge(case.attempt())
    result = {"group": group, "case": case.name, "wrong": before or after, "hunts": hunts}
    if interpreter is not None:
        result["interpreter_leak"] = interpreter
    found = findings(deltas)
    result.update(refs=deltas.pop("refs"), blocks=deltas.pop("blocks"), singletons=deltas,
                  found=found, leak=bool(found))
    sys.stdout.write(MARK + json.dumps(result) + "\n")
    sys.stdout.flush()


def run_group(group):
    warnings.simplefilter("ignore", RuntimeWarning)
    fill_type_cache()
    if group == "constructions":
        good = cases.good_import_case()
        wrong = good.judge(good.attempt())
        if wrong:
            raise SystemExit("the module does not import: " + wrong)
        for case in cases.construction_cases() + cases.attribute_cases():
            report(group, case)
    elif group == "imports":
        # Failed imports first, each repeated many times in this one process;
        # then the good import, and constructions on the module it gave.
        for case in cases.import_failure_cases():
            report(group, case, warmups=IMPORT_WARMUPS)
        good = cases.good_import_case()
        wrong = good.judge(good.attempt())
        if wrong:
            raise SystemExit("the import after the failed ones went wrong: " + wrong)
        names = {"positional", "all-keywords", "base-raises", "unhashable-model"}
        for case in cases.construction_cases():
            if case.name in names:
                case.name = "after-failed-imports-" + case.name
                report(group, case)
    elif group == "runtime":
        for case in cases.runtime_cases():
            report(group, case)
    elif group in cases.OTHER_BASES:
        # A class built on another kind of base, in a process of its own.
        setup, names = cases.OTHER_BASES[group]
        setup()
        good = cases.good_import_case()
        wrong = good.judge(good.attempt())
        cases.after_other_base_import(group)
        if wrong:
            raise SystemExit("the module does not import on %s: %s" % (group, wrong))
        for case in cases.construction_cases():
            if case.name in names:
                case.name = group + "-" + case.name
                report(group, case)
    else:
        raise SystemExit("no such group: " + group)


GROUPS = ("constructions", "imports", "runtime") + tuple(cases.OTHER_BASES)


def how_it_ended(returncode):
    """A child's exit status in words: the signal by name, or the status."""
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = "an unknown signal"
        return "killed by %s (signal %d)" % (name, -returncode)
    return "exit status %d" % returncode


def run_child(group):
    """(results, death): the group's results, and None or what tells how
    its child died."""
    # With the fault handler, a child that crashes names the Python line it
    # was on in its last words.
    command = [sys.executable, "-X", "faulthandler", os.path.abspath(__file__), group]
    try:
        proc = subprocess.run(command, capture_output=True, text=True, timeout=CHILD_TIMEOUT)
        stdout, stderr, ended = proc.stdout, proc.stderr, how_it_ended(proc.returncode)
        died = proc.returncode != 0
    except subprocess.TimeoutExpired as exc:
        # subprocess.run has killed it; what it wrote until then is kept.
        def text(data):
            return data.decode(errors="replace") if isinstance(data, bytes) else (data or "")
        stdout, stderr = text(exc.stdout), text(exc.stderr)
        ended, died = "no end within %d s" % CHILD_TIMEOUT, True
    results, running = [], None
    for line in stdout.splitlines():
        if line.startswith(STARTED):
            running = json.loads(line[len(STARTED):])["case"]
        elif line.startswith(MARK):
            results.append(json.loads(line[len(MARK):]))
            running = None
    if not died:
        return results, None
    return results, {"group": group, "case": running, "ended": ended,
                     "last_words": stderr[-LAST_WORDS:]}


def main():
    if len(sys.argv) > 1:
        run_group(sys.argv[1])
        return 0
    interpreter = os.environ.get("FIBRE_RELIABILITY_LABEL") or "%d.%d%s" % (
        sys.version_info[0], sys.version_info[1], "d" if hasattr(sys, "gettotalrefcount") else "")
    measured = "references and blocks" if hasattr(sys, "gettotalrefcount") else "blocks"
    if SINGLETONS:
        measured += ", and the counts of (), '' and None"
    results, deaths = [], []
    for group in GROUPS:
        got, death = run_child(group)
        results += got
        if death is not None:
            deaths.append(death)
    for r in results:
        verdict = "LEAK" if r["leak"] else ("WRONG" if r["wrong"] else "ok")
        print("  %-5s %s/%s refs %s blocks %s%s%s%s%s%s" % (
            verdict, r["group"], r["case"], r["refs"], r["blocks"],
            "".join(" %s %s" % item for item in sorted(r["singletons"].items())),
            " (found: %s)" % ", ".join(r["found"]) if r["found"] else "",
            " (hunted %d times)" % r["hunts"] if r["hunts"] > 1 else "",
            (" (less the interpreter's own: %s)" % r["interpreter_leak"])
            if "interpreter_leak" in r else "",
            (" -- " + r["wrong"]) if r["wrong"] else ""))
    for d in deaths:
        where = "in case %s" % d["case"] if d["case"] else "outside any case"
        print("  DIED  %s, %s: %s; its last words:" % (d["group"], where, d["ended"]))
        for line in (d["last_words"].rstrip() or "(nothing on stderr)").splitlines():
            print("        " + line)
    leaks = [r for r in results if r["leak"]]
    wrong = [r for r in results if r["wrong"]]
    over = [r for r in results if any(f.endswith(" fell") for f in r["found"])]
    if deaths:
        # The checks of a dead child's group after its death never ran: no
        # count of leaks can stand for the run.
        print("leak check on %s (%s): findings: %d, of which children that died: %d (%s); "
              "leaks among the %d checks that ended: %d, over-releases among them: %d; "
              "wrong outcomes: %d"
              % (interpreter, measured, len(leaks) + len(deaths), len(deaths),
                 ", ".join("%s: %s" % (d["group"], d["ended"]) for d in deaths),
                 len(results), len(leaks), len(over), len(wrong)))
    else:
        print("leak check on %s (%s): leaks found: %d out of %d checks, over-releases among "
              "them: %d; wrong outcomes: %d"
              % (interpreter, measured, len(leaks), len(results), len(over), len(wrong)))
    return 1 if leaks or wrong or deaths or not results else 0


if __name__ == "__main__":
    sys.exit(main())
