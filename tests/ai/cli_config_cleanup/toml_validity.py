"""Prints "valid" or "invalid" for the TOML file named, as tomllib reads it."""
import sys
import tomllib

try:
    tomllib.loads(open(sys.argv[1], "rb").read().decode())
    print("valid")
except (tomllib.TOMLDecodeError, UnicodeDecodeError):
    print("invalid")
