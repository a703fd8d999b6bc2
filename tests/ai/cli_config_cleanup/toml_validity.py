"""Prints "valid" or "invalid" for each TOML file named, one line each, as tomllib reads it."""
import sys
import tomllib

for path in sys.argv[1:]:
    try:
        tomllib.loads(open(path, "rb").read().decode())
        print("valid")
    except (tomllib.TOMLDecodeError, UnicodeDecodeError):
        print("invalid")
