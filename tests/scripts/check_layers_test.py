#!/usr/bin/env python3
"""scripts/check-layers against a small tree of its own: what the floor table allows passes,
an include it does not allow is named with file and line, and the longest folder decides."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

ARCHITECTURE = """# Map

## Floors

| Folder | May include (besides itself) | Links |
|---|---|---|
| `common/` | — | — |
| `store/` | `common/` | — |
| `server/` | `store/`, `common/`, `web/Request.h` | — |
| `web/` | `server/`, `store/`, `common/` | — |
| `prereq/` | `common/` | — |
| `prereq/window/` | `prereq/` | — |

## Lock order

| `store/` | `server/` | a table of another section is not read |
"""


def run_check(files: dict[str, str]) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder)
        (root / "docs").mkdir()
        (root / "docs" / "ARCHITECTURE.md").write_text(ARCHITECTURE)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        return subprocess.run([sys.executable, str(CHECK), "--root", str(root)],
                              capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_includes_the_table_allows_pass(self):
        result = run_check({
            "store/Accounts.cpp": '#include "store/Accounts.h"\n#include "common/Text.h"\n',
            "server/Commands.cpp": '#include "store/Accounts.h"\n#include "web/Request.h"\n'
                                   '#include <vector>\n#include "Generated.h"\n',
            "prereq/window/Main.cpp": '#include "prereq/Run.h"\n',
            "tests/store/AccountsTest.cpp": '#include "web/Page.h"\n',
        })
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_forbidden_include_is_named_with_file_and_line(self):
        cases = [
            ("store/Accounts.cpp", 'x\n#include "server/Commands.h"\n',
             "store/Accounts.cpp:2: store/ may not include server/Commands.h"),
            ("server/Commands.cpp", '  #  include "web/Page.h"\n',
             "server/Commands.cpp:1: server/ may not include web/Page.h"),
            ("prereq/Run.cpp", '#include "prereq/window/Main.h"\n',
             "prereq/Run.cpp:1: prereq/ may not include prereq/window/Main.h"),
            ("prereq/window/Main.cpp", '#include "common/Text.h"\n',
             "prereq/window/Main.cpp:1: prereq/window/ may not include common/Text.h"),
            ("common/Text.cpp", '#include "tests/support/Fake.h"\n',
             "common/Text.cpp:1: common/ may not include tests/support/Fake.h"),
        ]
        for name, text, refusal in cases:
            with self.subTest(name):
                result = run_check({name: text})
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(refusal, result.stdout)

    def test_the_repository_keeps_to_its_own_table(self):
        result = subprocess.run([sys.executable, str(CHECK)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
