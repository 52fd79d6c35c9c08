"""docs/companion.md against the header as compiled: every offset, type and
field in its two layout tables is the compiler's (MORVANE_LAYOUT_DUMP), every
field a companion writes or reads is listed, and each refusal names a result
of the C library (MORVANE_PROVIDER_LIBRARY) whose message quotes the log line
the table gives."""

import ctypes
import os
import re
import subprocess
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SIZES = {"u8": 1, "u32": 4, "u64": 8, "f32": 4, "f64": 8}
LOG_PREFIX = "[---] Fatal: Pipe creation to Morvane provider failed. "


def section(text, heading):
    start = text.index("\n## " + heading + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def table_rows(text, first_header):
    """The rows of each table whose header starts with first_header, as lists of cells."""
    rows, inside = [], False
    for line in text.splitlines():
        if not line.startswith("|"):
            inside = False
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if cells[0] == first_header:
            inside = True
        elif inside and not set(cells[0]) <= set("-"):
            rows.append(cells)
    return rows


def layout_rows(rows):
    """(offset, size, field) for each field of each row: "20, 24 | f32 | `a`, `b`"."""
    found = []
    for cells in rows:
        offsets = [int(value) for value in cells[0].split(",")]
        fields = re.findall(r"`([^`]+)`", cells[2])
        kind = re.fullmatch(r"(\w+)(?: ×(\d+))?|(\d+) bytes", cells[1])
        size = int(kind.group(3)) if kind.group(3) else SIZES[kind.group(1)] * int(kind.group(2) or 1)
        if len(offsets) != len(fields):
            raise AssertionError("offsets and fields do not pair up: %s" % cells)
        found += [(offset, size, field) for offset, field in zip(offsets, fields)]
    return found


class CompanionDocTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dump = os.environ.get("MORVANE_LAYOUT_DUMP")
        if not dump:
            raise unittest.SkipTest("MORVANE_LAYOUT_DUMP is not set")
        cls.layout = {}
        for line in subprocess.run([dump], check=True, capture_output=True, text=True).stdout.splitlines():
            name, offset, size = line.split()
            cls.layout[name] = (int(offset), int(size))
        del cls.layout["sizeof"]
        with open(os.path.join(SOURCE, "docs", "companion.md"), encoding="utf-8") as file:
            cls.doc = file.read()

    def extent(self, prefix):
        """Offset and size of a record, from the fields the compiler laid out in it."""
        inside = [(offset, size) for name, (offset, size) in self.layout.items() if name.startswith(prefix + ".")]
        start = min(offset for offset, _ in inside)
        return start, max(offset + size for offset, size in inside) - start

    def test_the_layout_tables_are_the_headers(self):
        block_rows = table_rows(section(self.doc, "The block"), "offset")
        block = [row for row in block_rows if len(row) == 5]
        record = [row for row in block_rows if len(row) == 4]
        self.assertTrue(block and record, "two layout tables in 'The block'")
        documented = set()
        for offset, size, field in layout_rows(block):
            got = self.layout.get(field) or (self.extent(field) if field in ("hmd", "left", "right") else None)
            self.assertEqual(got, (offset, size), field)
            documented.add(field)
        for offset, size, field in layout_rows(record):
            places = [(base, name) for base, name in [("hmd", "hmd." + field), ("left", "left.head." + field),
                                                      ("left", "left." + field), ("right", "right.head." + field),
                                                      ("right", "right." + field)] if name in self.layout]
            self.assertTrue(places, "no record has the field " + field)
            for base, name in places:
                self.assertEqual(self.layout[name], (self.extent(base)[0] + offset, size), name)
                documented.add(name)
        # Every field but the reserved bytes and the quaternion's w read as
        # Euler is in the tables.
        undocumented = {name for name in self.layout if name not in documented and
                        not re.search(r"reserved|euler\.unused", name)}
        self.assertEqual(undocumented, set())

    def test_each_refusal_is_a_result_of_the_library_quoting_its_log_line(self):
        path = os.environ.get("MORVANE_PROVIDER_LIBRARY")
        if not path:
            self.skipTest("MORVANE_PROVIDER_LIBRARY is not set")
        library = ctypes.CDLL(path)
        library.morvane_result_message.restype = ctypes.c_char_p
        with open(os.path.join(SOURCE, "include", "morvane", "provider.h"), encoding="utf-8") as file:
            results = dict(re.findall(r"(MORVANE_(?:OK|ERROR_\w+)) = (\d+)", file.read()))
        rows = table_rows(section(self.doc, "What the driver refuses"), "case")
        self.assertGreaterEqual(len(rows), 5)
        for cells in rows:
            name = re.fullmatch(r"`(\w+)`", cells[2]).group(1)
            self.assertIn(name, results)
            line = cells[3]
            if line == "the same line":
                continue
            line = re.fullmatch(r"`(.*)`", line).group(1)
            self.assertTrue(line.startswith(LOG_PREFIX), line)
            driver = line[len(LOG_PREFIX):]
            message = library.morvane_result_message(int(results[name])).decode()
            if name == "MORVANE_ERROR_OPEN_FAILED":
                self.assertEqual(driver, "Create memory map failed.")
            else:
                self.assertIn('("%s")' % driver, message, cells[0])


if __name__ == "__main__":
    unittest.main()
