#!/usr/bin/env python3
"""The kill loop's look for its own processes: what its runs started, never
another copy of the same build that someone else runs meanwhile."""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "scripts",
                      "kill-wrap-loop")


def load_script():
    loader = importlib.machinery.SourceFileLoader("kill_wrap_loop", SCRIPT)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


class OwnProcesses(unittest.TestCase):
    def test_another_run_of_the_same_program_is_not_ours_and_a_marked_one_is(self):
        script = load_script()
        program = os.path.realpath(shutil.which("sleep"))
        with tempfile.TemporaryDirectory() as folder:
            loop = script.Loop(types.SimpleNamespace(seed=1, build=folder, work=os.path.join(folder, "loop")))
            # The program the loop runs is the one another user of the build runs too.
            loop.program = program
            others = subprocess.Popen([program, "60"], env=dict(os.environ))
            marked = subprocess.Popen([program, "61"], env=dict(os.environ, **{script.MARKER: loop.work}))
            try:
                deadline = time.monotonic() + 30
                table = script.Processes.table()
                while time.monotonic() < deadline and not all(
                        p.pid in table and table[p.pid][3] == program for p in (others, marked)):
                    time.sleep(0.02)
                    table = script.Processes.table()
                ours = loop.tools_of_ours(table)
                self.assertNotIn(others.pid, ours)
                self.assertIn(marked.pid, ours)
            finally:
                for p in (others, marked):
                    p.kill()
                    p.wait()
                loop.log.close()


if __name__ == "__main__":
    unittest.main()
