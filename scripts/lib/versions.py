"""The lists of scripts/lib/versions.ini for Python, and how to find each
interpreter: what scripts/lib/versions.sh is for bash. The Windows scripts
and the tests import it (CPython 3.7 and later, any platform).

    import versions
    lists = versions.read()
    lists.pyenv, lists.sid_root["3.14"], lists.windows_run["3.8"], ...
"""
import configparser
import os
import shutil
import subprocess

INI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "versions.ini")
# The builds each kind of list may name.
LINUX_BUILDS = ("regular", "public")
WINDOWS_BUILDS = ("regular", "public", "clang")


class ListError(Exception):
    """versions.ini says something its readers would read differently, or
    not at all."""


class Lists:
    """What versions.ini names, each list in its order."""

    def __init__(self, parser, path):
        self.path = path
        self._parser = parser
        self.pyenv = self._items("pyenv", "versions")
        self.sid_root = self._per_version("sid-root", "builds-", LINUX_BUILDS)
        self.windows_embeddable = self._items("windows-embeddable", "versions")
        self.windows_builds = self._items("windows-embeddable", "builds", WINDOWS_BUILDS)
        self.windows_run = self._per_version("windows-embeddable", "run-", self.windows_builds)
        self.windows_cross_only = self._items("windows-cross-only", "versions")
        self.aarch64 = self._one("aarch64", "version")
        self.aarch64_suite = self._one("aarch64", "suite")
        self.aarch64_builds = self._items("aarch64", "builds", LINUX_BUILDS)
        self.wheels = self._items("wheels", "versions")
        self.examples = self._items("examples", "scripts")

    def entries(self):
        """Every (section, key, value) of the file, in its order."""
        return [(s, k, self._parser.get(s, k)) for s in self._parser.sections()
                for k in self._parser.options(s)]

    @property
    def root_only(self):
        """The sid root's interpreters that pyenv does not have."""
        return [v for v in self.sid_root if v not in self.pyenv]

    def _value(self, section, key):
        try:
            value = self._parser.get(section, key)
        except (configparser.NoSectionError, configparser.NoOptionError):
            raise ListError("%s: no %s in [%s]" % (self.path, key, section))
        # Bash's reader takes one line: a continued value would reach it cut.
        if "\n" in value:
            raise ListError("%s: [%s] %s goes on over more than one line" % (
                self.path, section, key))
        return value

    def _items(self, section, key, allowed=None):
        items = self._value(section, key).split()
        if not items:
            raise ListError("%s: [%s] %s is empty" % (self.path, section, key))
        if len(set(items)) != len(items):
            raise ListError("%s: [%s] %s names an item twice: %s" % (
                self.path, section, key, " ".join(items)))
        unknown = [i for i in items if allowed is not None and i not in allowed]
        if unknown:
            raise ListError("%s: [%s] %s names %s, not one of %s" % (
                self.path, section, key, " ".join(unknown), " ".join(allowed)))
        return items

    def _one(self, section, key):
        items = self._items(section, key)
        if len(items) != 1:
            raise ListError("%s: [%s] %s names more than one" % (self.path, section, key))
        return items[0]

    def _per_version(self, section, prefix, allowed):
        """{version: builds} from the section's versions and a PREFIX-3.X
        line for each, and no such line for a version it does not list."""
        listed = self._items(section, "versions")
        per = {v: self._items(section, prefix + v, allowed) for v in listed}
        stray = [k for k in self._parser.options(section)
                 if k.startswith(prefix) and k[len(prefix):] not in per]
        if stray:
            raise ListError("%s: [%s] has %s for versions it does not list" % (
                self.path, section, " ".join(stray)))
        return per


def read(path=INI):
    """The lists of versions.ini (or of the file at `path`), checked so that
    bash and Python read the same."""
    # Only what the awk reader of versions.sh also reads: "=" alone, whole
    # comment lines, no interpolation, keys as written.
    parser = configparser.ConfigParser(delimiters=("=",), comment_prefixes=("#", ";"),
                                       inline_comment_prefixes=None, interpolation=None,
                                       strict=True, empty_lines_in_values=False)
    parser.optionxform = str
    try:
        with open(path, encoding="utf-8") as f:
            parser.read_file(f)
    except configparser.Error as e:
        raise ListError("%s: %s" % (path, e))
    return Lists(parser, path)


def find_python(version):
    """The interpreter for version 3.X as scripts/lib/versions.sh finds it:
    pyenv's when pyenv has it, else python3.X on the PATH; None when
    neither exists."""
    if shutil.which("pyenv"):
        proc = subprocess.run(["pyenv", "prefix", version], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, universal_newlines=True)
        for prefix in proc.stdout.splitlines()[:1] if proc.returncode == 0 else []:
            candidate = os.path.join(prefix, "bin", "python" + version)
            if os.access(candidate, os.X_OK):
                return candidate
    return shutil.which("python" + version)

