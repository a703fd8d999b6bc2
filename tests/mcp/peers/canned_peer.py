#!/usr/bin/env python3
"""A stdio MCP peer whose results are files the test wrote: for a request of
method M, the text of <argv 1>/<M with "/" as "_"> when it exists, read at
each request; else a plain answer with one tool, "probe"."""
import json
import os
import sys

out = sys.stdout.buffer
folder = sys.argv[1]
plain = {
    "initialize": {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                   "serverInfo": {"name": "canned", "version": "1"}},
    "tools/list": {"tools": [{"name": "probe", "inputSchema": {"type": "object"}}]},
    "tools/call": {"content": [{"type": "text", "text": "plain"}]},
}

for raw in sys.stdin.buffer:
    message = json.loads(raw)
    if "id" not in message:
        continue
    method = message["method"]
    canned = os.path.join(folder, method.replace("/", "_"))
    if os.path.exists(canned):
        with open(canned, "rb") as result:
            text = result.read()
    else:
        text = json.dumps(plain.get(method, {})).encode()
    # The result first, so that what it holds is read before the id.
    out.write(b'{"result":' + text + b',"jsonrpc":"2.0","id":' +
              json.dumps(message["id"]).encode() + b"}\n")
    out.flush()
