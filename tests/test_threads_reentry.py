"""Constructions from many threads at once, and constructions inside constructions.

The constructor's working state belongs to each call; the only shared state
it touches is the lookup cache of the global FibreSwitch. These cases make
the interpreter switch threads in the middle of constructions and make
constructions start while others are half done, then check every instance
and every argument that the base constructor saw.
"""

from fresh_helpers import INIT_NAME, TRACEBACK_FILE, UNHASHABLE_LIST_KEY

THREADS = 8
PER_THREAD = 250

SIBLINGS = """
import sys, threading, time

seen = []          # (ip, args, kwargs) as the base received them

class SleepyBase:
    # Lets the interpreter switch threads between every two steps.
    def __init__(self, ip, username, password, **kwargs):
        time.sleep(0)
        self.args = (ip, username, password)
        time.sleep(0)
        self.kwargs = dict(kwargs)
        seen.append((ip, (ip, username, password), dict(kwargs)))
        time.sleep(0)

standard_siblings(switch_base=SleepyBase)
"""


def test_threads_construct_concurrently_with_distinct_arguments(fresh):
    result = fresh("""
        F = import_fibre().FibreSwitch
        sys.setswitchinterval(1e-6)
        barrier = threading.Barrier(%(threads)d)
        wrong, made = [], []

        def work(t):
            barrier.wait()
            for i in range(%(per)d):
                ip, user, pw = "host-%%d-%%d" %% (t, i), "user-%%d" %% t, "pw-%%d" %% i
                model = ("PPS", "other", None, [t])[i %% 3] if i %% 5 else None
                extra = {"model": model, "port": i, "owner": t} if i %% 2 else {"owner": t}
                if i %% 7 == 0:
                    obj = F(ip=ip, password=pw, username=user, **extra)
                else:
                    obj = F(ip, user, pw, **extra)
                if (obj.args != (ip, user, pw) or obj.kwargs != extra
                        or obj.wait_str != ".*#.*"):
                    wrong.append((t, i, obj.args, obj.kwargs, getattr(obj, "wait_str", None)))
                made.append(obj)

        threads = [threading.Thread(target=work, args=(t,)) for t in range(%(threads)d)]
        for th in threads: th.start()
        for th in threads: th.join()
        by_ip = {ip: (args, kwargs) for ip, args, kwargs in seen}
        emit({
            "made": len(made), "wrong": wrong[:5], "seen": len(seen), "distinct": len(by_ip),
            "one_wait_str": len({id(o.wait_str) for o in made}) == 1,
            "base_saw_own": all(by_ip[o.args[0]] == (o.args, o.kwargs) for o in made),
        })
    """ % {"threads": THREADS, "per": PER_THREAD}, siblings=SIBLINGS)
    total = THREADS * PER_THREAD
    assert result.value == {"made": total, "wrong": [], "seen": total, "distinct": total,
                            "one_wait_str": True, "base_saw_own": True}


def test_a_failure_deep_in_nested_constructions_reaches_the_outer_call(fresh):
    result = fresh("""
        order = []

        class NestingBase:
            def __init__(self, ip, username, password, depth=0, **kwargs):
                order.append(["enter", depth])
                if depth < 3:
                    # The innermost switch gets an unhashable model: it fails
                    # at line 24 after its base ran, and each outer base
                    # passes the error on.
                    self.inner = F(ip + "/", username, password, depth=depth + 1,
                                   model=[depth] if depth == 2 else "PPS")
                order.append(["leave", depth])

        standard_siblings(switch_base=NestingBase)
        F = import_fibre().FibreSwitch
        error = call_error(F, "root", "u", "p")
        after = F("again", "u", "p", depth=3)
        emit({"error": error, "order": order, "after": after.wait_str})
    """, siblings="")
    entry = lambda line: [TRACEBACK_FILE, line, INIT_NAME]  # noqa: E731
    assert result.value == {
        "error": {"type": "TypeError", "message": UNHASHABLE_LIST_KEY,
                  "entries": [entry(19), entry(19), entry(19), entry(24)]},
        "order": [["enter", 0], ["enter", 1], ["enter", 2], ["enter", 3], ["leave", 3],
                  ["enter", 3], ["leave", 3]],
        "after": ".*#.*",
    }


def test_nested_constructions_succeed_and_keep_their_own_arguments(fresh):
    result = fresh("""
        class NestingBase:
            def __init__(self, ip, username, password, depth=0, **kwargs):
                if depth < 4:
                    self.inner = F(ip + "+", username * 2, password, depth=depth + 1,
                                   model=("PPS", "other", None)[depth % 3], level=depth)
                self.args, self.kwargs, self.depth = (ip, username, password), kwargs, depth

        standard_siblings(switch_base=NestingBase)
        F = import_fibre().FibreSwitch
        obj = F("a", "u", "p", model="PPS", level="top")
        chain = []
        while obj is not None:
            chain.append([obj.args, obj.kwargs, obj.depth, obj.wait_str])
            obj = getattr(obj, "inner", None)
        emit(chain)
    """, siblings="")
    assert result.value == [
        [["a", "u", "p"], {"model": "PPS", "level": "top"}, 0, ".*#.*"],
        [["a+", "uu", "p"], {"model": "PPS", "level": 0}, 1, ".*#.*"],
        [["a++", "uuuu", "p"], {"model": "other", "level": 1}, 2, ".*#.*"],
        [["a+++", "uuuuuuuu", "p"], {"model": None, "level": 2}, 3, ".*#.*"],
        [["a++++", "u" * 16, "p"], {"model": "PPS", "level": 3}, 4, ".*#.*"],
    ]


def test_model_and_keyword_hooks_that_construct_during_the_call(fresh):
    result = fresh("""
        F = import_fibre().FibreSwitch
        inner = []

        class ConstructingModel:
            # Meets the map's key "PPS" by hash, so both __hash__ and __eq__
            # run during the lookup at line 24, each constructing a switch.
            def __hash__(self):
                inner.append(F("hash", "u", "p", model="PPS"))
                return hash("PPS")
            def __eq__(self, other):
                inner.append(F("eq", "u", "p", model="other"))
                return other == "PPS"

        class ConstructingKey(str):
            # A keyword name whose comparison with a parameter name builds
            # another switch in the middle of the argument binding.
            def __eq__(self, other):
                if other == "password" and len(inner) < 50:
                    inner.append(F("key", "u", "p"))
                return str.__eq__(self, other)
            __hash__ = str.__hash__

        obj = F("outer", "u", model=ConstructingModel(), **{ConstructingKey("password"): "pw"})
        emit({
            "outer": [list(obj.args), sorted(obj.kwargs), obj.wait_str],
            "inner": sorted({(o.args[0], o.wait_str) for o in inner}),
            "count": len(inner),
        })
    """)
    assert result.value == {
        "outer": [["outer", "u", "pw"], ["model"], ".*#.*"],
        "inner": [["eq", ".*#.*"], ["hash", ".*#.*"], ["key", ".*#.*"]],
        "count": 3,
    }


def test_threads_with_nested_constructions_and_a_collector(fresh):
    result = fresh("""
        import gc

        class NestingBase:
            def __init__(self, ip, username, password, depth=0, **kwargs):
                time.sleep(0)
                if depth < 2:
                    self.inner = F(ip + "/", username, password, depth=depth + 1, **kwargs)
                self.args, self.kwargs = (ip, username, password), kwargs

        standard_siblings(switch_base=NestingBase)
        F = import_fibre().FibreSwitch
        sys.setswitchinterval(1e-6)
        stop = threading.Event()
        wrong = []

        def collector():
            while not stop.is_set():
                gc.collect()

        def work(t):
            for i in range(60):
                obj = F("h%%d.%%d" %% (t, i), "u", "p", tag=(t, i))
                depth = 0
                while obj is not None:
                    if obj.args != ("h%%d.%%d" %% (t, i) + "/" * depth, "u", "p") or \\
                            obj.kwargs != {"tag": (t, i)} or obj.wait_str != ".*#.*":
                        wrong.append((t, i, depth))
                    obj, depth = getattr(obj, "inner", None), depth + 1

        c = threading.Thread(target=collector)
        c.start()
        threads = [threading.Thread(target=work, args=(t,)) for t in range(%(threads)d)]
        for th in threads: th.start()
        for th in threads: th.join()
        stop.set()
        c.join()
        emit(wrong)
    """ % {"threads": THREADS}, siblings="import threading, time\n")
    assert result.value == []
