#!/usr/bin/env python3
# A codex app server for the tests: it plays the scenario named by
# FAKE_CODEX_SCENARIO and appends what it saw (its arguments, folder,
# CODEX_HOME and the login link there, every line it read) as JSON lines to
# FAKE_CODEX_RECORD.
import json
import os
import signal
import subprocess
import sys

record_path = os.environ.get("FAKE_CODEX_RECORD")
scenario = os.environ.get("FAKE_CODEX_SCENARIO", "turn")


def note(**entry):
    if record_path:
        with open(record_path, "a") as out:
            out.write(json.dumps(entry) + "\n")


def send(value):
    sys.stdout.write((value if isinstance(value, str) else json.dumps(value)) + "\n")
    sys.stdout.flush()


def read():
    line = sys.stdin.readline()
    if not line:
        sys.exit(0)
    message = json.loads(line)
    note(read=message)
    return message


def read_method(method):
    message = read()
    if message.get("method") != method:
        note(unexpected=message)
        sys.exit(3)
    return message


home = os.environ.get("CODEX_HOME")
auth = os.path.join(home, "auth.json") if home else None
note(argv=sys.argv[1:], cwd=os.getcwd(), pid=os.getpid(), pgid=os.getpgid(0),
     codex_home=home,
     auth_link=os.readlink(auth) if auth and os.path.islink(auth) else None)
if sys.argv[1:] == ["--version"]:
    print("codex-cli 0.99.0")
    sys.exit(0)
if sys.argv[1:3] != ["app-server", "--stdio"]:
    sys.stderr.write("fatal: not an app server\n")
    sys.exit(2)

if scenario in ("hang", "hang_ignoring_term", "grandchild"):
    if scenario != "hang":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if scenario == "grandchild":
        child = subprocess.Popen(["sleep", "1000"])
        note(grandchild=child.pid)
    send({"method": "ready", "params": {}})
    while True:
        signal.pause()

# The handshake, with noise before the answer: a notification, a request
# of the server's own, and responses whose ids only look like 1.
read_method("initialize")
send({"method": "note/early", "params": {}})
send({"id": 90, "method": "item/tool/call", "params": {}})
if scenario == "ids":
    send({"id": "1", "result": {}})
    send('{"id":1.0,"result":{}}')
    send({"id": 4, "result": {"data": [{"id": "too-early"}]}})
send({"id": 1, "result": {"userAgent": "fake"}})
read_method("initialized")

if scenario == "ids":
    read_method("model/list")
    send({"id": 4, "result": {"data": [{"id": "right"}]}})
    sys.exit(0)

if scenario == "models":
    read_method("model/list")
    send({"method": "note/progress", "params": {}})
    send({"id": 4, "result": {"data": [
        {"id": "gpt-a", "displayName": "GPT A", "supportedReasoningEfforts": [
            {"reasoningEffort": "low"}, {"reasoningEffort": 5}, "high", {"reasoningEffort": "high"}]},
        {"id": "", "displayName": "nameless"},
        {"id": "gpt-b", "displayName": None, "model": "ignored",
         "supportedReasoningEfforts": ["low", "high"]},
        {"id": "gpt-c", "model": "GPT C"},
    ]}})
    sys.exit(0)

if scenario == "long_line":
    # A line over the client's cap, then the answer: the long one is dropped whole.
    read_method("model/list")
    sys.stdout.write('{"id":4,"result":{"data":[{"id":"' + "x" * (9 << 20) + '"}]}}\n')
    send({"id": 4, "result": {"data": [{"id": "right"}]}})
    sys.exit(0)

if scenario == "models_error":
    read_method("model/list")
    send({"id": 4, "error": {"code": -1, "message": "no"}})
    sys.exit(0)

if scenario in ("silent", "silent_models"):
    while True:
        sys.stdin.readline() or signal.pause()

if scenario == "account":
    read_method("account/read")
    read_method("account/rateLimits/read")
    send({"method": "account/updated", "params": {}})
    send({"id": 3, "result": {"rateLimits": {"planType": "pro",
          "primary": {"usedPercent": 12.5, "resetsAt": 1700000000}}}})
    send({"id": 2, "result": {"account": {"email": "dev@example.com", "planType": "plus"}}})
    while True:
        sys.stdin.readline() or signal.pause()

if scenario == "account_integer":
    read_method("account/read")
    read_method("account/rateLimits/read")
    send({"id": 2, "result": {"account": {"email": "dev@example.com"}}})
    send({"id": 3, "result": {"rateLimits": {"planType": "team",
          "primary": {"usedPercent": 40, "resetsAt": -5}}}})
    sys.exit(0)

# A chat turn from here on.
thread_start = read_method("thread/start")
if scenario == "thread_error":
    send({"id": 2, "error": {"code": -1, "message": "no threads today"}})
    sys.exit(0)
if scenario == "thread_error_bare":
    send({"id": 2, "error": {"code": -1}})
    sys.exit(0)
if scenario == "thread_missing":
    send({"id": 2, "result": {"thread": {"id": 17}}})
    sys.exit(0)

# A request of the server's own before the thread exists: it is answered.
send({"id": "ask-1", "method": "item/commandExecution/requestApproval", "params": {"command": "rm"}})
read()
send({"id": "2", "result": {"thread": {"id": "not-this"}}})
send('{"id":2.0,"result":{"thread":{"id":"nor-this"}}}')
send({"id": 2, "result": {"thread": {"id": "thread-1"}}})
turn_start = read_method("turn/start")
send({"id": 3, "result": {}})

if scenario == "turn_error":
    send({"id": 3, "error": {"code": -1, "message": "turn refused"}})
    sys.exit(0)
if scenario == "turn_error_bare":
    send({"id": 3, "error": {}})
    sys.exit(0)
if scenario == "error_bare":
    send({"method": "item/agentMessage/delta", "params": {"delta": "partial"}})
    send({"method": "error", "params": {"detail": "no message here"}})
    sys.exit(0)
if scenario == "error_message":
    send({"method": "error", "params": {"message": "rate limited"}})
    sys.exit(0)
if scenario == "elicitation":
    send({"id": 55, "method": "mcpServer/elicitation/request", "params": {"serverName": "kelvo"}})
    read()
    send({"id": 56, "method": "mcpServer/elicitation/request", "params": {"serverName": "Kelvo"}})
    read()
if scenario == "unknown_request":
    send({"id": 57, "method": "Item/Tool/Call", "params": {}})
    read()

send({"method": "item/reasoning/textDelta", "params": {"delta": "thinking..."}})
send({"method": "item/agentMessage/delta", "params": {"delta": "Hel"}})
send('{"method":"item/agentMessage/delta",')
send('"params":{"delta":"split"}}')
send({"method": "item/agentMessage/delta", "params": {"delta": 5}})
sys.stdout.write(json.dumps({"method": "item/agentMessage/delta", "params": {"delta": "lo"}}) + "\r\n")
sys.stdout.flush()
if scenario == "exit_early":
    sys.exit(0)
send({"method": "turn/completed", "params": {}})
send({"method": "item/agentMessage/delta", "params": {"delta": " never read"}})
while True:
    sys.stdin.readline() or signal.pause()
