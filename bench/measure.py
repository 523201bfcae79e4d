"""Measures one interpreter; run by bench/run with the bench venv's python.

  measure.py callgrind OUT.json PROFILE_DIR [KIND...]
                                              instructions per construction and per import,
                                              of the given classes (default: all three)
  measure.py wall OUT.json [LOAD...]          wall time of one import, of one construction
                                              with the classes taking turns, and through
                                              pyperf (rigorous) for the given loads
"""
import concurrent.futures
import json
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import subjects  # noqa: E402

WORKLOAD = os.path.join(HERE, "workload.py")
# Two loop lengths: their difference cancels start-up, import and the
# interpreter's warm-up, leaving the steady state of one construction.
SHORT, LONG = 2000, 22000
ENV = dict(os.environ, PYTHONHASHSEED="0")
ENV.pop("PYTHONPATH", None)


def callgrind(args, out_file="/dev/null"):
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file,
           sys.executable, "-s", "-B", WORKLOAD] + args
    proc = subprocess.run(cmd, capture_output=True, text=True, env=ENV)
    if proc.returncode != 0:
        raise RuntimeError("%s failed:\n%s" % (" ".join(args), proc.stderr[-3000:]))
    found = re.findall(r"Collected\s*:\s*(\d+)", proc.stderr)
    return int(found[-1])


def per_construction(kind, load, profile_dir):
    keep = os.path.join(profile_dir, "callgrind.%s.%s" % (kind, load))
    short = callgrind([kind, load, str(SHORT)])
    long = callgrind([kind, load, str(LONG)], keep if kind != "floor" else "/dev/null")
    return (long - short) / (LONG - SHORT)


def import_instructions(kind):
    return statistics.median(callgrind(["import", kind]) for _ in range(3))


def import_once(kind):
    out = subprocess.run([sys.executable, "-s", "-B", WORKLOAD, "import-time", kind],
                         capture_output=True, text=True, env=ENV, check=True).stdout
    return int(out.split()[-1])


def import_wall(runs=61):
    # Alternating, so that a change in the machine's load hits both alike.
    times = {"compiled": [], "peer": []}
    for i in range(runs):
        for kind in (("compiled", "peer") if i % 2 else ("peer", "compiled")):
            times[kind].append(import_once(kind))
    return {kind: statistics.median(t) for kind, t in times.items()}


def run_callgrind(out, profile_dir, kinds):
    os.makedirs(profile_dir, exist_ok=True)
    jobs = int(os.environ.get("BENCH_JOBS", "4"))
    cases = [(k, l) for l in subjects.LOADS for k in kinds] + [("floor", "empty")]
    imported = ["none"] + [k for k in ("compiled", "peer") if k in kinds]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {case: pool.submit(per_construction, case[0], case[1], profile_dir)
                   for case in cases}
        imports = {k: pool.submit(import_instructions, k) for k in imported}
        result = {"version": "%d.%d" % sys.version_info[:2],
                  "python": sys.version.split()[0],
                  "loop_overhead": futures[("floor", "empty")].result(),
                  "instructions": {}}
    overhead = result["loop_overhead"]
    for (kind, load), fut in futures.items():
        if load != "empty":
            # The bare loop's own cost is not part of a construction.
            result["instructions"].setdefault(load, {})[kind] = fut.result() - overhead
    base = imports["none"].result()
    result["import_instructions"] = {k: imports[k].result() - base for k in imported[1:]}
    with open(out, "w") as f:
        json.dump(result, f, indent=1)


def run_wall(out, loads):
    result = {"import_wall_ns": import_wall()}
    tmp = out + ".interleaved.json"
    subprocess.run([sys.executable, "-s", "-B", os.path.join(HERE, "interleaved.py"), tmp],
                   check=True, env=ENV)
    with open(tmp) as f:
        result["interleaved"] = json.load(f)
    os.remove(tmp)
    if loads:
        result.update(run_pyperf(loads, out + ".pyperf.json"))
    with open(out, "w") as f:
        json.dump(result, f, indent=1)


def run_pyperf(loads, tmp):
    script = os.path.join(HERE, "pyperf_bench.py")
    if os.path.exists(tmp):
        os.remove(tmp)
    subprocess.run([sys.executable, "-s", "-B", script, "--rigorous", "--quiet", "-o", tmp,
                    "--loads", ",".join(loads)], check=True, env=ENV)
    import pyperf
    suite = pyperf.BenchmarkSuite.load(tmp)
    wall = {}
    for bench in suite.get_benchmarks():
        kind, load = bench.get_name().split("/")
        wall.setdefault(load, {})[kind] = {"mean": bench.mean(), "stdev": bench.stdev(),
                                           "median": bench.median()}
    os.remove(tmp)
    return {"pyperf": pyperf.__version__, "wall": wall}


if __name__ == "__main__":
    if sys.argv[1] == "callgrind":
        run_callgrind(sys.argv[2], sys.argv[3], sys.argv[4:] or list(subjects.KINDS))
    elif sys.argv[1] == "wall":
        run_wall(sys.argv[2], sys.argv[3:])
    else:
        raise SystemExit(__doc__)
