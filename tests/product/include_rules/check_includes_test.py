#!/usr/bin/env python3
"""scripts/check_includes on a three-target fixture, with a test of one of them: it
passes as it is (the test including its own area's private header), and each planted
violation fails it with its own finding."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[3]
FIXTURE = Path(__file__).resolve().parent / "fixture"

# kelvo-other's line of the map again, linking kelvo-area, which is above it.
UPWARD_LINK = ("kelvo-other\tsrc/other\tkelvo-low;kelvo-area\tsrc/other/include\tsrc/other/src\t"
               "src/other/src/other.cpp\n")

# (what is planted, file, text appended to it, a line the check must print)
PLANTED = [
    ("upward include", "kelvo-low/include/kelvo/low/planted.h", '#include "kelvo/area/area.h"\n',
     '"kelvo/area/area.h" is a header of kelvo-area (under src/area): nothing under kelvo-* '
     "includes what is above it"),
    ("include its rule does not reach", "src/other/include/kelvo/other/planted.h",
     '#include "kelvo/area/area.h"\n',
     '"kelvo/area/area.h" is a header of kelvo-area, which the rules of kelvo-other do not reach'),
    ("reach into a private folder", "src/area/src/area.cpp", '#include "../../other/src/detail.h"\n',
     "is a private header of kelvo-other: only its own folder includes it"),
    ("link its rule does not name", "include_rules", "kelvo-area:\n",
     "kelvo-area links kelvo-low, which its rule does not name"),
    ("upward rule", "include_rules", "kelvo-low: kelvo-area\n",
     "kelvo-low (under kelvo-low) depends on kelvo-area (under src/area): nothing under kelvo-* "
     "depends on what is above it"),
    ("link up the family order", "kelvo_targets.tsv", UPWARD_LINK,
     "kelvo-other links kelvo-area: src/area is above src/other in the family order"),
    ("include up the family order", "src/other/src/other.cpp", '#include "kelvo/area/area.h"\n',
     '"kelvo/area/area.h" is a header of kelvo-area: src/area is above src/other in the family '
     "order"),
    ("exception that matches nothing", "family_order", "src/area -> src/other\n",
     "family order, line 5: src/area no longer uses src/other: remove the exception"),
    ("test reaching another area's private header", "tests/area/area_test.cpp",
     '#include "detail.h"\n',
     'tests/area/area_test.cpp: "detail.h" is a private header of kelvo-other: only its own '
     "folder and its tests include it"),
]


def check(root):
    return subprocess.run(
        [sys.executable, str(SOURCE_DIR / "scripts" / "check_includes"), "--root", str(root),
         "--map", str(root / "kelvo_targets.tsv"), "--rules", str(root / "include_rules"),
         "--order", str(root / "family_order")],
        capture_output=True, text=True)


class CheckIncludesTest(unittest.TestCase):

    def fresh_tree(self):
        scratch = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, scratch)
        return Path(shutil.copytree(FIXTURE, scratch / "tree"))

    def test_the_fixture_as_it_is_passes(self):
        result = check(self.fresh_tree())
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_planted_violation_fails(self):
        for what, path, text, finding in PLANTED:
            with self.subTest(what):
                root = self.fresh_tree()
                with open(root / path, "a") as planted:
                    planted.write(text)
                result = check(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(finding, result.stdout)

    def test_an_exception_lets_its_upward_use_through(self):
        root = self.fresh_tree()
        with open(root / "kelvo_targets.tsv", "a") as planted:
            planted.write(UPWARD_LINK)
        with open(root / "family_order", "a") as planted:
            planted.write("src/other -> src/area\n")
        result = check(root)
        self.assertNotIn("family order", result.stdout)


if __name__ == "__main__":
    unittest.main()
