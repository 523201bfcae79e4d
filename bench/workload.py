"""One measured process: `workload.py KIND LOAD N` constructs N objects;
`workload.py import KIND` imports one module (or none for KIND "none");
`workload.py import-time KIND` prints how many nanoseconds the import took."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import subjects  # noqa: E402


def main(argv):
    subjects.install_base()
    if argv[0] == "import":
        kind = argv[1]
        if kind != "none":
            subjects.load(kind)
        # Interpreter shutdown is not part of an import: leave before it.
        sys.stdout.flush()
        os._exit(0)
    if argv[0] == "import-time":
        import time
        start = time.perf_counter_ns()
        subjects.load(argv[1])
        print(time.perf_counter_ns() - start)
        return
    kind, load, n = argv[0], argv[1], int(argv[2])
    cls = subjects.load(kind)
    run = subjects.run_empty if load == "empty" else subjects.LOADS[load]
    run(cls, n)


if __name__ == "__main__":
    main(sys.argv[1:])
