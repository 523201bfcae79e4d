#!/usr/bin/env python3
"""Cross-builds the module for 64-bit Windows against each CPython's headers
and checks the DLL the way the interpreter will load it.

    scripts/lib/windows_cross_check.py [--source DIR] [--build DIR] [--pyconfig-dir DIR] [3.X ...]

Without versions it takes every interpreter of [pyenv] in
scripts/lib/versions.ini that this machine has, side by side. For each one it:
- compiles the configuration probe and every module source with MinGW-w64's
  g++ and -Werror, against the interpreter's headers with the Windows
  configuration of tests/windows/pyconfig.h in place of its own pyconfig.h;
- makes an import library for python3X.dll with dlltool from the Python
  symbols that the objects import, and links fibre.cp3X-win_amd64.pyd, with
  libstdc++ and libgcc linked in and no symbol exported unless the source
  says so (as the MSVC linker does);
- reads the DLL with objdump -p: a PE32+ x86-64 DLL that exports exactly
  PyInit_fibre, takes every Python symbol from python3X.dll and nothing else
  but from Windows system and C runtime DLLs.
This is the only Windows check for the versions of [windows-cross-only], of
which no Windows interpreter can be had here. It is weaker than
scripts/windows-wine.py's build for those of [windows-embeddable]: with no
python3X.dll to read, the
import library lists whatever the objects import, so a call to a function
that the DLL does not export links here and fails only when Windows loads
the module; and the link keeps MinGW's auto-import, so the DLL it makes is
not proof that all data is reached through __imp_ (the nm scan of the
objects below is what checks that).
It installs Debian's MinGW-w64 cross compiler when it is missing
(scripts/lib/debian-install) and exits 77 when that cannot be had. Output: build/windows-3.X/ (objects are reused
while their sources, headers and flags are unchanged).
"""
import argparse
import concurrent.futures
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import versions  # noqa: E402
TOOL_PREFIX = "x86_64-w64-mingw32-"
CXX = TOOL_PREFIX + "g++"
CXXFLAGS = ["-std=c++17", "-O2", "-DNDEBUG", "-Wall", "-Wextra", "-Werror",
            "-fno-exceptions", "-fno-rtti"]
# Libraries every Windows process has, or the C runtimes of the compilers.
SYSTEM_DLLS = re.compile(r"(kernel32|ntdll|advapi32|user32|msvcrt|ucrtbase|vcruntime140(_1)?"
                         r"|api-ms-win-[a-z0-9-]+)\.dll$", re.I)
CANNOT_BE_HAD = 77


def debian_install(stage):
    """Installs what scripts/lib/debian-packages lists for the stage and the
    machine lacks (scripts/lib/debian-install, which holds the project's apt
    lock); its message when it could not, None when all is there."""
    proc = subprocess.run([os.path.join(ROOT, "scripts", "lib", "debian-install"), stage],
                          capture_output=True, text=True)
    return None if proc.returncode == 0 else (proc.stdout + proc.stderr).strip()


def ensure_cross_compiler():
    problem = debian_install("windows-cross-check")
    if problem is None and not (shutil.which(CXX) and shutil.which(TOOL_PREFIX + "dlltool")):
        problem = "%s or %sdlltool is not on the PATH, though their packages are installed" % (
            CXX, TOOL_PREFIX)
    if problem:
        print(problem, flush=True)
    return problem is None


def module_sources(source_root):
    """The shipped module's sources, as CMakeLists.txt lists them."""
    with open(os.path.join(source_root, "CMakeLists.txt")) as f:
        text = f.read()
    listed = re.search(r"set\(FIBRE_SOURCES(.*?)\)", text, re.S).group(1).split()
    return listed + ["native/command/connection/telnet/switch/fibre/entry.cpp"]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


class Failure(Exception):
    pass


def mirror_headers(include, target):
    """The interpreter's headers without its own pyconfig.h: Python.h names
    it in quotes, so a copy beside Python.h would win over any -I."""
    if os.path.isdir(target):
        shutil.rmtree(target)
    shutil.copytree(include, target, ignore=lambda d, names: [
        n for n in names if d == include and n == "pyconfig.h"])


def up_to_date(obj, depfile, stamp, flags_key):
    if not (os.path.exists(obj) and os.path.exists(depfile) and os.path.exists(stamp)):
        return False
    with open(stamp) as f:
        if f.read() != flags_key:
            return False
    with open(depfile) as f:
        deps = f.read().replace("\\\n", " ").split(":", 1)[1].split()
    built = os.path.getmtime(obj)
    return all(os.path.exists(d) and os.path.getmtime(d) <= built for d in deps)


def compile_if_stale(src, obj, flags, key, name=None):
    """Compiles SRC to OBJ with the cross compiler unless OBJ is newer than
    every file its last compile read and was made with the same KEY (the
    flags, and whatever else decides the object)."""
    dep, stamp = obj[:-2] + ".d", obj[:-2] + ".flags"
    if not up_to_date(obj, dep, stamp, key):
        proc = run([CXX] + flags + ["-MMD", "-MF", dep, "-c", src, "-o", obj])
        if proc.returncode != 0:
            raise Failure("%s does not compile for Windows:\n%s" % (name or src, proc.stderr))
        with open(stamp, "w") as f:
            f.write(key)
    return obj


def compile_all(source_root, sources, includes, out):
    flags = CXXFLAGS + ["-I" + i for i in includes]
    key = hashlib.sha256(" ".join(flags + [source_root]).encode()).hexdigest()
    return [compile_if_stale(os.path.join(source_root, src),
                             os.path.join(out, src.replace("/", "_")[:-len(".cpp")] + ".o"),
                             flags, key, name=src)
            for src in sources]


def python_imports(objects):
    """The Python symbols the objects take from the interpreter. A Python
    symbol referenced without __imp_ was declared without dllimport: that
    would link only for functions, through a thunk, and never for data."""
    proc = run([TOOL_PREFIX + "nm", "--format=posix", "-u"] + objects)
    if proc.returncode != 0:
        raise Failure("nm failed: " + proc.stderr)
    undefined = {line.split()[0] for line in proc.stdout.splitlines()
                 if line and not line.endswith(":")}
    direct = sorted(s for s in undefined if re.match(r"_?Py", s))
    if direct:
        raise Failure("Python symbols referenced without dllimport: " + ", ".join(direct))
    return sorted(s[len("__imp_"):] for s in undefined
                  if s.startswith("__imp_") and re.match(r"_?Py", s[len("__imp_"):]))


def read_pe(dump):
    """Format, characteristics, exports and the imports per DLL from objdump -p.

    Reads both layouts of the tables: binutils 2.47 added an ordinal column
    to each import line, a header and the ordinal base to each export line;
    each table's own header says where the name is."""
    pe = {"format": None, "magic": None, "dll": False, "exports": [], "imports": {}}
    m = re.search(r"file format (\S+)", dump)
    pe["format"] = m and m.group(1)
    m = re.search(r"^Magic\s+(\S+)", dump, re.M)
    pe["magic"] = m and m.group(1)
    m = re.search(r"^Characteristics[^\n]*\n((?:\t[^\n]*\n)*)", dump, re.M)
    pe["dll"] = bool(m and re.search(r"^\tDLL$", m.group(1), re.M))
    m = re.search(r"^\[Ordinal/Name Pointer\] Table[^\n]*\n(?:\t[^\n\[]*Name\n)?"
                  r"((?:\t\[[^\n]*\n)*)", dump, re.M)
    if m:
        # The name ends each entry: "[   0] NAME" or "[   0] +base[   1]  0000 NAME".
        pe["exports"] = re.findall(r"^\t\[\s*\d+\][^\n]* (\S+)$", m.group(1), re.M)
    for block in re.split(r"^\tDLL Name: ", dump, flags=re.M)[1:]:
        name, rest = block.split("\n", 1)
        members = []
        # "vma:  Hint/Ord Member-Name Bound-To" or
        # "vma:     Ordinal  Hint  Member-Name  Bound-To": the vma is field 0.
        at = None
        for line in rest.split("\n"):
            if not line.strip():
                continue
            if line.startswith("\tvma:"):
                columns = line.split()[1:]
                at = columns.index("Member-Name") + 1 if "Member-Name" in columns else None
                continue
            if not line.startswith("\t") or line.startswith("\tDLL Name"):
                break
            fields = line.split()
            if at is not None and len(fields) > at and re.match(r"[0-9a-f]+$", fields[0]):
                members.append(fields[at])
            elif not re.match(r"\s*[0-9a-f]+\s*$", line):
                break
        pe["imports"][name.strip()] = members
    return pe


def check_one(version, python, source_root, build_root, pyconfig_dir):
    out = os.path.join(build_root, "windows-" + version)
    os.makedirs(out, exist_ok=True)
    # Suites of the same interpreter (release, debug, -X dev) may run at once.
    with open(os.path.join(out, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return build_and_read(version, python, source_root, out, pyconfig_dir)


def build_and_read(version, python, source_root, out, pyconfig_dir):
    nodot = version.replace(".", "")
    include = run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"]
                  ).stdout.strip()
    headers = os.path.join(out, "python-include")
    mirror_headers(include, headers)
    includes = [os.path.join(source_root, "native"), pyconfig_dir, headers]

    probe = run([CXX] + CXXFLAGS + ["-I" + i for i in includes] + [
        "-fsyntax-only", os.path.join(ROOT, "tests", "windows", "config_probe.cpp")])
    if probe.returncode != 0:
        raise Failure("the Windows configuration is not in force:\n" + probe.stderr)

    objects = compile_all(source_root, module_sources(source_root), includes, out)
    symbols = python_imports(objects)
    dll = "python%s.dll" % nodot
    deffile = os.path.join(out, "python%s.def" % nodot)
    with open(deffile, "w") as f:
        f.write("LIBRARY %s\nEXPORTS\n%s\n" % (dll, "\n".join(symbols)))
    implib = os.path.join(out, "libpython%s.a" % nodot)
    proc = run([TOOL_PREFIX + "dlltool", "-d", deffile, "-D", dll, "-l", implib])
    if proc.returncode != 0:
        raise Failure("dlltool failed:\n" + proc.stderr)
    pyd = os.path.join(out, "fibre.cp%s-win_amd64.pyd" % nodot)
    proc = run([CXX, "-shared", "-static", "-Wl,--exclude-all-symbols", "-o", pyd]
               + objects + [implib])
    if proc.returncode != 0:
        raise Failure("the link failed:\n" + proc.stderr)

    dump = run([TOOL_PREFIX + "objdump", "-p", pyd]).stdout
    with open(pyd + ".objdump.txt", "w") as f:
        f.write(dump)
    pe = read_pe(dump)
    problems = []
    if pe["format"] != "pei-x86-64" or pe["magic"] != "020b" or not pe["dll"]:
        problems.append("not a PE32+ x86-64 DLL: format %s, magic %s, DLL %s"
                        % (pe["format"], pe["magic"], pe["dll"]))
    if pe["exports"] != ["PyInit_fibre"]:
        problems.append("the export table is %s, not exactly PyInit_fibre%s" % (
            pe["exports"] or "empty",
            "" if "PyInit_fibre" in pe["exports"] else " (PyInit_fibre is missing)"))
    from_python = pe["imports"].get(dll, [])
    if sorted(from_python) != symbols:
        problems.append("%s supplies %d symbols, the objects import %d: missing %s, extra %s" % (
            dll, len(from_python), len(symbols), sorted(set(symbols) - set(from_python)),
            sorted(set(from_python) - set(symbols))))
    for name, members in sorted(pe["imports"].items()):
        if name == dll:
            continue
        python_there = [m for m in members if re.match(r"_?Py", m)]
        if python_there:
            problems.append("Python symbols imported from %s: %s" % (name, python_there))
        if not SYSTEM_DLLS.match(name):
            problems.append("imports from %s, not a Windows system or C runtime DLL: %s"
                            % (name, members))
    if problems:
        raise Failure("\n".join(problems))
    others = ", ".join("%s (%d)" % (n, len(m)) for n, m in sorted(pe["imports"].items())
                       if n != dll)
    return ("%s: PE32+ x86-64 DLL; exports: %s; %d symbols from %s; other imports: %s"
            % (os.path.basename(pyd), " ".join(pe["exports"]), len(from_python), dll, others))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("versions", nargs="*")
    parser.add_argument("--source", default=ROOT, help="the project tree to build")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--pyconfig-dir", default=os.path.join(ROOT, "tests", "windows"),
                        help="the directory whose pyconfig.h describes Windows")
    args = parser.parse_args()

    if not ensure_cross_compiler():
        print("SKIP: the MinGW-w64 cross compiler cannot be had here")
        return CANNOT_BE_HAD
    wanted = args.versions or versions.read().pyenv
    found = {v: versions.find_python(v) for v in wanted}
    missing = [v for v, p in found.items() if not p]
    if missing:
        print("CPython not found: " + " ".join(missing))
    pythons = {v: p for v, p in found.items() if p}
    status = 1 if args.versions and missing else 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(pythons) or 1) as pool:
        jobs = {v: pool.submit(check_one, v, p, os.path.abspath(args.source),
                               os.path.abspath(args.build), os.path.abspath(args.pyconfig_dir))
                for v, p in pythons.items()}
        for v in pythons:
            try:
                print("CPython %s: ok: %s" % (v, jobs[v].result()))
            except Failure as e:
                print("CPython %s: FAILED: %s" % (v, e))
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
