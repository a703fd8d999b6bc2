"""Keeps rewriting a configuration file in place, as fast as it can, until the
stop file appears: a tool busy with its own file.

busy_writer.py FILE STOP: each text holds the "kelvo" entry and a new counter of
fixed width, so that a reader never meets a shorter, cut text.
"""
import os
import sys

path, stop = sys.argv[1:3]
n = 0
while not os.path.exists(stop):
    text = '{"mcpServers":{"kelvo":{"command":"kelvo","args":["mcp-server"]}},"n":"%09d"}' % n
    fd = os.open(path, os.O_WRONLY)
    os.pwrite(fd, text.encode(), 0)
    os.close(fd)
    n += 1
