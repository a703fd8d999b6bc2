"""Compares a configuration file before and after the clean-up, independently
of the program: the data must be the same less the "kelvo" entry.

config_oracle.py json|toml BEFORE AFTER prints one JSON object:
  data_equal   the data of AFTER equals that of BEFORE without the entry
  canonical    (json) AFTER is written with two-space indentation, sorted keys, a final line feed
  removed      lines of BEFORE missing from AFTER, as written
  added        lines of AFTER not in BEFORE, as written
"""
import difflib
import json
import sys
import tomllib

mode, before_path, after_path = sys.argv[1:4]
before = open(before_path, "rb").read().decode()
after = open(after_path, "rb").read().decode()
report = {}
if mode == "json":
    data = json.loads(before)
    del data["mcpServers"]["kelvo"]
    result = json.loads(after)
    report["data_equal"] = data == result
    report["canonical"] = after == json.dumps(result, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
else:
    data = tomllib.loads(before)
    del data["mcp_servers"]["kelvo"]
    result = tomllib.loads(after)
    # A server table that held only the entry goes with it when nothing defined it but the entry.
    if data["mcp_servers"] == {} and "mcp_servers" not in result:
        del data["mcp_servers"]
    report["data_equal"] = data == result
diff = list(difflib.ndiff(before.splitlines(True), after.splitlines(True)))
report["removed"] = [line[2:] for line in diff if line.startswith("- ")]
report["added"] = [line[2:] for line in diff if line.startswith("+ ")]
print(json.dumps(report))
