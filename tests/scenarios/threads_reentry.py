"""Scenarios of tests/test_threads_reentry.py: constructions from many threads
at once, and constructions inside constructions."""
import gc
import sys
import threading
import time

from scenarios import call_error, import_fibre, install_siblings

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


def sleepy_siblings():
    install_siblings(switch_base=SleepyBase)


def threads_construct_concurrently(threads, per_thread):
    F = import_fibre().FibreSwitch
    sys.setswitchinterval(1e-6)
    barrier = threading.Barrier(threads)
    wrong, made = [], []

    def work(t):
        barrier.wait()
        for i in range(per_thread):
            ip, user, pw = "host-%d-%d" % (t, i), "user-%d" % t, "pw-%d" % i
            model = ("PPS", "other", None, [t])[i % 3] if i % 5 else None
            extra = {"model": model, "port": i, "owner": t} if i % 2 else {"owner": t}
            if i % 7 == 0:
                obj = F(ip=ip, password=pw, username=user, **extra)
            else:
                obj = F(ip, user, pw, **extra)
            if (obj.args != (ip, user, pw) or obj.kwargs != extra
                    or obj.wait_str != ".*#.*"):
                wrong.append((t, i, obj.args, obj.kwargs, getattr(obj, "wait_str", None)))
            made.append(obj)

    workers = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for th in workers:
        th.start()
    for th in workers:
        th.join()
    by_ip = {ip: (args, kwargs) for ip, args, kwargs in seen}
    return {
        "made": len(made), "wrong": wrong[:5], "seen": len(seen), "distinct": len(by_ip),
        "one_wait_str": len({id(o.wait_str) for o in made}) == 1,
        "base_saw_own": all(by_ip[o.args[0]] == (o.args, o.kwargs) for o in made),
    }


def failure_deep_in_nested_constructions():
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

    install_siblings(switch_base=NestingBase)
    F = import_fibre().FibreSwitch
    error = call_error(F, "root", "u", "p")
    after = F("again", "u", "p", depth=3)
    return {"error": error, "order": order, "after": after.wait_str}


def nested_constructions_keep_their_arguments():
    class NestingBase:
        def __init__(self, ip, username, password, depth=0, **kwargs):
            if depth < 4:
                self.inner = F(ip + "+", username * 2, password, depth=depth + 1,
                               model=("PPS", "other", None)[depth % 3], level=depth)
            self.args, self.kwargs, self.depth = (ip, username, password), kwargs, depth

    install_siblings(switch_base=NestingBase)
    F = import_fibre().FibreSwitch
    obj = F("a", "u", "p", model="PPS", level="top")
    chain = []
    while obj is not None:
        chain.append([obj.args, obj.kwargs, obj.depth, obj.wait_str])
        obj = getattr(obj, "inner", None)
    return chain


def hooks_that_construct_during_the_call():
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
    return {
        "outer": [list(obj.args), sorted(obj.kwargs), obj.wait_str],
        "inner": sorted({(o.args[0], o.wait_str) for o in inner}),
        "count": len(inner),
    }


def threads_with_nested_constructions_and_a_collector(threads):
    class NestingBase:
        def __init__(self, ip, username, password, depth=0, **kwargs):
            time.sleep(0)
            if depth < 2:
                self.inner = F(ip + "/", username, password, depth=depth + 1, **kwargs)
            self.args, self.kwargs = (ip, username, password), kwargs

    install_siblings(switch_base=NestingBase)
    F = import_fibre().FibreSwitch
    sys.setswitchinterval(1e-6)
    stop = threading.Event()
    wrong = []

    def collector():
        while not stop.is_set():
            gc.collect()

    def work(t):
        for i in range(60):
            obj = F("h%d.%d" % (t, i), "u", "p", tag=(t, i))
            depth = 0
            while obj is not None:
                if obj.args != ("h%d.%d" % (t, i) + "/" * depth, "u", "p") or \
                        obj.kwargs != {"tag": (t, i)} or obj.wait_str != ".*#.*":
                    wrong.append((t, i, depth))
                obj, depth = getattr(obj, "inner", None), depth + 1

    c = threading.Thread(target=collector)
    c.start()
    workers = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for th in workers:
        th.start()
    for th in workers:
        th.join()
    stop.set()
    c.join()
    return wrong
