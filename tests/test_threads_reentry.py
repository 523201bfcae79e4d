"""Constructions from many threads at once, and constructions inside constructions.

The constructor's working state belongs to each call; the only shared state
it touches is the lookup cache of the global FibreSwitch. These cases make
the interpreter switch threads in the middle of constructions and make
constructions start while others are half done, then check every instance
and every argument that the base constructor saw.
"""

from scenarios import INIT_NAME, TRACEBACK_FILE, UNHASHABLE_LIST_KEY

THREADS = 8
PER_THREAD = 250


def test_threads_construct_concurrently_with_distinct_arguments(fresh):
    result = fresh("threads_reentry.threads_construct_concurrently", THREADS, PER_THREAD,
                   setup=("sleepy_siblings",))
    total = THREADS * PER_THREAD
    assert result.value == {"made": total, "wrong": [], "seen": total, "distinct": total,
                            "one_wait_str": True, "base_saw_own": True}


def test_a_failure_deep_in_nested_constructions_reaches_the_outer_call(fresh):
    result = fresh("threads_reentry.failure_deep_in_nested_constructions", setup=())
    entry = lambda line: [TRACEBACK_FILE, line, INIT_NAME]  # noqa: E731
    assert result.value == {
        "error": {"type": "TypeError", "message": UNHASHABLE_LIST_KEY,
                  "entries": [entry(19), entry(19), entry(19), entry(24)]},
        "order": [["enter", 0], ["enter", 1], ["enter", 2], ["enter", 3], ["leave", 3],
                  ["enter", 3], ["leave", 3]],
        "after": ".*#.*",
    }


def test_nested_constructions_succeed_and_keep_their_own_arguments(fresh):
    result = fresh("threads_reentry.nested_constructions_keep_their_arguments", setup=())
    assert result.value == [
        [["a", "u", "p"], {"model": "PPS", "level": "top"}, 0, ".*#.*"],
        [["a+", "uu", "p"], {"model": "PPS", "level": 0}, 1, ".*#.*"],
        [["a++", "uuuu", "p"], {"model": "other", "level": 1}, 2, ".*#.*"],
        [["a+++", "uuuuuuuu", "p"], {"model": None, "level": 2}, 3, ".*#.*"],
        [["a++++", "u" * 16, "p"], {"model": "PPS", "level": 3}, 4, ".*#.*"],
    ]


def test_model_and_keyword_hooks_that_construct_during_the_call(fresh):
    result = fresh("threads_reentry.hooks_that_construct_during_the_call")
    assert result.value == {
        "outer": [["outer", "u", "pw"], ["model"], ".*#.*"],
        "inner": [["eq", ".*#.*"], ["hash", ".*#.*"], ["key", ".*#.*"]],
        "count": 3,
    }


def test_threads_with_nested_constructions_and_a_collector(fresh):
    result = fresh("threads_reentry.threads_with_nested_constructions_and_a_collector",
                   THREADS, setup=())
    assert result.value == []
