"""Wall time of one construction per class and load, through pyperf."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyperf  # noqa: E402
import subjects  # noqa: E402


def timer(run, cls):
    def time_loops(loops):
        start = time.perf_counter()
        run(cls, loops)
        return time.perf_counter() - start
    return time_loops


def main():
    runner = pyperf.Runner(add_cmdline_args=lambda cmd, args: cmd.extend(["--loads", args.loads]))
    runner.argparser.add_argument("--loads", default="model")
    args = runner.parse_args()
    subjects.install_base()
    for load in args.loads.split(","):
        for kind in subjects.KINDS:
            runner.bench_time_func("%s/%s" % (kind, load), timer(subjects.LOADS[load],
                                                               subjects.load(kind)))


if __name__ == "__main__":
    main()
