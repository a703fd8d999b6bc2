#!/usr/bin/env python3
"""Builds the file-index benchmark tree: a home-folder-like tree of a given
number of files and folders (default 1,000,000), deterministic for a seed.

Shape: a handful of top folders, project trees up to about ten levels deep,
fan-out shrinking with depth, 3 to 40 files per folder, names made of common
words, years and numbers, extensions weighted the way a home folder holds
them, a few hidden files and folders."""

import os
import random
import sys

WORDS = ["report", "invoice", "notes", "photo", "draft", "budget", "meeting", "project",
         "summary", "design", "backup", "config", "index", "readme", "main", "test", "data",
         "image", "slide", "contract", "letter", "plan", "review", "sketch", "todo", "log",
         "archive", "release", "client", "server", "schema", "model", "view", "utils"]
EXTENSIONS = [("txt", 8), ("md", 6), ("pdf", 8), ("docx", 4), ("xlsx", 3), ("png", 8),
              ("jpg", 10), ("py", 6), ("js", 6), ("ts", 4), ("rs", 2), ("c", 2), ("h", 2),
              ("json", 5), ("yaml", 2), ("html", 2), ("css", 2), ("mp3", 2), ("mp4", 1),
              ("zip", 1), ("tar.gz", 1), ("csv", 2), ("svg", 1), ("", 2), ("o", 1)]
TOP = ["Documents", "Projects", "Pictures", "Music", "Downloads", "Desktop", "Work",
       "Archive", "Notes", "Code", ".config", ".local"]


def main() -> None:
    root = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    rng = random.Random(20261215)
    ext_names = [e for e, _ in EXTENSIONS]
    ext_weights = [w for _, w in EXTENSIONS]
    os.makedirs(root, exist_ok=True)
    made = 0
    queue = []
    for name in TOP:
        path = os.path.join(root, name)
        os.mkdir(path)
        made += 1
        queue.append((path, 1))
    serial = 0
    while queue and made < total:
        folder, depth = queue.pop(rng.randrange(len(queue)) if rng.random() < 0.3 else 0)
        for _ in range(rng.randint(3, 40)):
            if made >= total:
                break
            serial += 1
            word = rng.choice(WORDS)
            ext = rng.choices(ext_names, ext_weights)[0]
            stem = f"{word}_{rng.randint(2015, 2026)}_{serial}"
            if rng.random() < 0.02:
                stem = "." + stem
            name = f"{stem}.{ext}" if ext else stem
            with open(os.path.join(folder, name), "x"):
                pass
            made += 1
        fan_out = max(0, rng.randint(0, 8) - depth // 2) if depth < 10 else 0
        if not queue and fan_out == 0:
            fan_out = 2
        for _ in range(fan_out):
            if made >= total:
                break
            serial += 1
            name = f"{rng.choice(WORDS)}-{serial}"
            if rng.random() < 0.01:
                name = "." + name
            path = os.path.join(folder, name)
            os.mkdir(path)
            made += 1
            queue.append((path, depth + 1))
    print(f"{made} entries under {root}")


if __name__ == "__main__":
    main()
