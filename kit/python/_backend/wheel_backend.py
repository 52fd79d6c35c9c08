"""A PEP 517 backend for one pure-Python package, standard library only.

Reads the name and version from pyproject.toml's [project] table and packs
morvane_provider/ into a wheel (and the tree into an sdist).
"""

import base64
import io
import hashlib
import os
import re
import tarfile
import zipfile

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "morvane_provider"


def _project():
    with open(os.path.join(_ROOT, "pyproject.toml"), encoding="utf-8") as file:
        text = file.read()
    table = text[text.index("[project]"):]
    values = dict(re.findall(r'^(name|version|description|requires-python) = "([^"]*)"', table, re.M))
    return values


def _dist_name(project):
    return project["name"].replace("-", "_") + "-" + project["version"]


def _metadata(project):
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: %s\n"
            % (project["name"], project["version"], project["description"], project["requires-python"]))


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (path, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    dist = _dist_name(project)
    wheel_name = dist + "-py3-none-any.whl"
    files = []
    for folder, _, names in os.walk(os.path.join(_ROOT, _PACKAGE)):
        for name in sorted(names):
            if name.endswith(".py"):
                full = os.path.join(folder, name)
                with open(full, "rb") as file:
                    files.append((os.path.relpath(full, _ROOT).replace(os.sep, "/"), file.read()))
    info = dist + ".dist-info/"
    files.append((info + "METADATA", _metadata(project).encode()))
    files.append((info + "WHEEL", b"Wheel-Version: 1.0\nGenerator: wheel_backend\nRoot-Is-Purelib: true\n"
                                  b"Tag: py3-none-any\n"))
    record = "".join(_record_line(path, data) for path, data in files) + info + "RECORD,,\n"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            wheel.writestr(path, data)
        wheel.writestr(info + "RECORD", record)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    dist = _dist_name(_project())
    name = dist + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        for entry in ["pyproject.toml", "README.md", "_backend", _PACKAGE]:
            sdist.add(os.path.join(_ROOT, entry), arcname=dist + "/" + entry,
                      filter=lambda info: None if "__pycache__" in info.name else info)
        metadata = _metadata(_project()).encode()
        info = tarfile.TarInfo(dist + "/PKG-INFO")
        info.size = len(metadata)
        sdist.addfile(info, io.BytesIO(metadata))
    return name
