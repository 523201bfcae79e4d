#!/usr/bin/env python3
"""Packs a wheel from a module that CMake built and installed elsewhere (a
cross-build, which pip cannot drive): the package tree of src/zarvin, as
`pip wheel .` ships it, plus every file under STAGE (what
`cmake --install BUILD --component runtime --prefix STAGE` put there),
tagged TAG. Prints the wheel's path.

    scripts/lib/pack_wheel.py STAGE TAG OUTDIR        e.g. TAG cp311-cp311-linux_aarch64
"""
import base64
import hashlib
import os
import re
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def project():
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("[project]", 1)[1].split("\n[", 1)[0]

    def field(name):
        found = re.search(r'^%s\s*=\s*"([^"]*)"' % name, section, re.MULTILINE)
        if not found:
            raise SystemExit("pack-wheel: pyproject.toml's [project] has no %s" % name)
        return found.group(1)
    return field("name"), field("version"), field("description"), field("requires-python")


def files(top, prefix=""):
    """(path in the wheel, path on disk) for each file under top."""
    for here, dirs, names in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            if name.endswith((".pyc", ".pyo")):
                continue
            path = os.path.join(here, name)
            yield prefix + os.path.relpath(path, top).replace(os.sep, "/"), path


def digest(data):
    raw = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + raw.decode("ascii"), str(len(data))


def main(stage, tag, outdir):
    name, version, summary, requires = project()
    dist = re.sub(r"[-_.]+", "_", name)
    info = "%s-%s.dist-info" % (dist, version)
    contents = dict(files(os.path.join(ROOT, "src", "zarvin"), "zarvin/"))
    staged = dict(files(stage))
    if not any(p.endswith(".so") for p in staged):
        raise SystemExit("pack-wheel: no compiled module under %s" % stage)
    contents.update(staged)
    metadata = ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\n"
                "Requires-Python: %s\n" % (name, version, summary, requires))
    wheel = ("Wheel-Version: 1.0\nGenerator: scripts/lib/pack_wheel.py\nRoot-Is-Purelib: false\n"
             "Tag: %s\n" % tag)
    os.makedirs(outdir, exist_ok=True)
    target = os.path.join(outdir, "%s-%s-%s.whl" % (dist, version, tag))
    record = []
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, path in sorted(contents.items()):
            with open(path, "rb") as f:
                data = f.read()
            info_ = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
            # The mode travels in the upper half of external_attr.
            info_.external_attr = (os.stat(path).st_mode & 0o777 | 0o100000) << 16
            info_.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info_, data)
            record.append("%s,%s,%s" % ((arcname,) + digest(data)))
        for base, text in (("METADATA", metadata), ("WHEEL", wheel)):
            data = text.encode("utf-8")
            z.writestr(info + "/" + base, data)
            record.append("%s/%s,%s,%s" % ((info, base) + digest(data)))
        record.append("%s/RECORD,," % info)
        z.writestr(info + "/RECORD", "\n".join(record) + "\n")
    print(target)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
