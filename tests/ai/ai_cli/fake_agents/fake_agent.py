#!/usr/bin/env python3
# A stand-in for the claude or agy agent; what it does is told in
# fake_agent.sh beside it.
import os
import signal
import subprocess
import sys
import time


def write(name, data):
    with open(name, "wb") as file:
        file.write(data)


write("argv", b"".join(os.fsencode(arg) + b"\0" for arg in sys.argv[1:]))
write("cwd", os.fsencode(os.getcwd()) + b"\n")
write("stdin", os.fsencode(os.readlink("/proc/self/fd/0")) + b"\n")
with open("/proc/self/environ", "rb") as environ:
    write("env", environ.read())
write("group", f"{os.getpid()} {os.getpgid(0)}\n".encode())
if os.path.exists("grandchild"):
    grandchild = subprocess.Popen(["sleep", "1000"])
    write("grandchild.pid", f"{grandchild.pid}\n".encode())
index = 0
while os.path.exists(f"out.{index}"):
    with open(f"out.{index}", "rb") as out:
        sys.stdout.buffer.write(out.read())
    sys.stdout.buffer.flush()
    time.sleep(0.05)
    index += 1
if os.path.exists("err"):
    with open("err", "rb") as err:
        sys.stderr.buffer.write(err.read())
    sys.stderr.buffer.flush()
with open("end") as end:
    how, code = (end.read().split() + ["0"])[:2]
if how == "exit":
    sys.exit(int(code))
if how == "kill":
    os.kill(os.getpid(), int(code))
while True:
    signal.pause()
