"""Wall time of one construction per class and load, the classes taking turns.

pyperf runs all worker processes of one benchmark before the next, so a change
in the machine's load between them shows up as a difference between classes.
Here one process measures short rounds of each class in turn and keeps each
one's best round, which a shared machine disturbs far less.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import subjects  # noqa: E402

ROUNDS, LOOPS = 40, 4000


def main(out):
    subjects.install_base()
    classes = {kind: subjects.load(kind) for kind in subjects.KINDS}
    best = {}
    for _ in range(ROUNDS):
        for load, run in subjects.LOADS.items():
            for kind, cls in classes.items():
                start = time.perf_counter()
                run(cls, LOOPS)
                per_call = (time.perf_counter() - start) / LOOPS
                key = (load, kind)
                best[key] = min(best.get(key, per_call), per_call)
    result = {}
    for (load, kind), value in best.items():
        result.setdefault(load, {})[kind] = value
    with open(out, "w") as f:
        json.dump({"rounds": ROUNDS, "loops": LOOPS, "best": result}, f, indent=1)


if __name__ == "__main__":
    main(sys.argv[1])
