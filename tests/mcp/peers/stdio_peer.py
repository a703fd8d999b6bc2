#!/usr/bin/env python3
"""A stdio MCP peer that behaves as its first argument says, well or badly."""
import json
import os
import sys

out = sys.stdout.buffer
mode = sys.argv[1]


def result_for(message, tool_name="echo"):
    if message["method"] == "initialize":
        return {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                "serverInfo": {"name": "peer", "version": "1"}}
    if message["method"] == "tools/list":
        return {"tools": [{"name": tool_name, "description": "Echoes",
                           "inputSchema": {"type": "object"}}]}
    return {"content": [{"type": "text", "text": json.dumps(message["params"]["arguments"])}]}


if mode == "lines":  # a CR before the LF, an empty line, a last line without LF
    out.write(b"one\r\n\ntwo\r\r\nlast")
    out.flush()
elif mode == "bad-utf8":
    out.write(b'{"id":1,"text":"\xff\xfe"}\n')
    out.flush()
    sys.stdin.read()
elif mode == "env":  # what the child was given, then it waits for its input to end
    out.write(json.dumps({"env": dict(os.environ), "cwd": os.getcwd()}).encode() + b"\n")
    out.flush()
    sys.stdin.read()
elif mode == "huge":  # a line over the message limit, then silence
    chunk = b"x" * (1 << 20)
    for _ in range(int(sys.argv[2])):
        out.write(chunk)
    out.flush()
    sys.stdin.read()
elif mode == "exit":
    pass
elif mode == "record":  # records every received line (argv 2), answers each request
    tool_name = sys.argv[3] if len(sys.argv) > 3 else "echo"
    with open(sys.argv[2], "ab") as log:
        for raw in sys.stdin.buffer:
            log.write(raw)
            log.flush()
            message = json.loads(raw)
            if "id" not in message:
                continue
            # A notification and a log line's worth of noise first, then the answer.
            out.write(b'{"jsonrpc":"2.0","method":"notifications/message","params":{}}\n')
            out.write(json.dumps({"jsonrpc": "2.0", "id": message["id"],
                                  "result": result_for(message, tool_name)}).encode() + b"\n")
            out.flush()
elif mode == "die-on":  # exits at its first METHOD request ("start": before reading) while
    # JOURNAL, which each start and death appends to, holds fewer than DEATHS deaths; else answers
    method, journal, deaths = sys.argv[2], sys.argv[3], int(sys.argv[4])
    with open(journal, "a") as log:
        log.write("start\n")
    with open(journal) as log:
        dying = log.read().count("die") < deaths

    def die():
        with open(journal, "a") as log:
            log.write("die\n")
        sys.exit(3)

    if dying and method == "start":
        die()
    for raw in sys.stdin.buffer:
        message = json.loads(raw)
        if "id" not in message:
            continue
        if dying and message["method"] == method:
            die()
        out.write(json.dumps({"jsonrpc": "2.0", "id": message["id"],
                              "result": result_for(message)}).encode() + b"\n")
        out.flush()
elif mode == "die-mid-call":  # answers the handshake, then exits when a call comes
    for raw in sys.stdin.buffer:
        message = json.loads(raw)
        if message.get("method") == "tools/call":
            sys.exit(3)
        if "id" in message:
            out.write(json.dumps({"jsonrpc": "2.0", "id": message["id"],
                                  "result": {"tools": []}}).encode() + b"\n")
            out.flush()
elif mode == "stderr-flood":  # 8 MiB on standard error before it answers
    sys.stderr.buffer.write(b"e" * (8 << 20))
    sys.stderr.flush()
    out.write(b"done\n")
    out.flush()
    sys.stdin.read()
