#!/usr/bin/env python3
"""Writes the seed archives of the tar fuzzer into the directory given.

Each seed is an uncompressed tar (the fuzzer compresses every round): the
Python tarfile formats with long names, pax records, links in and out of the
destination and the kinds the extractor refuses; v7 and, where GNU tar is
installed, GNU tar's own formats. Absolute links name
/tmp/kelvo-tar-fuzz-XXXXXXXX/outside, a placeholder the fuzzer swaps for its
scratch directory.
"""
import io
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile

OUTSIDE = '/tmp/kelvo-tar-fuzz-XXXXXXXX/outside'


def entry(tar, name, kind=tarfile.REGTYPE, data=b'', mode=0o644, link=''):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.linkname = link
    info.mtime = 1700000000
    info.size = len(data) if kind in (tarfile.REGTYPE, tarfile.AREGTYPE) else 0
    tar.addfile(info, io.BytesIO(data) if info.size else None)


def ordinary(tar):
    entry(tar, 'dir/', tarfile.DIRTYPE, mode=0o755)
    entry(tar, 'dir/hello.txt', data=b'hello\n')
    entry(tar, 'd' * 60 + '/' + 'l' * 90, data=b'long name')
    entry(tar, 'dir/run', data=b'#!/bin/sh\n' * 80, mode=0o4755)
    entry(tar, 'hard', tarfile.LNKTYPE, link='dir/hello.txt')
    entry(tar, './dot/./f', data=b'x' * 700)
    entry(tar, 'ro/', tarfile.DIRTYPE, mode=0o555)
    entry(tar, 'ro/f', data=b'r', mode=0o444)


def links_inside(tar):
    entry(tar, 'real/', tarfile.DIRTYPE, mode=0o755)
    entry(tar, 'in', tarfile.SYMTYPE, link='real')
    entry(tar, 'in/through', data=b'inside')
    entry(tar, 'chain', tarfile.SYMTYPE, link='in/../real/sub')
    entry(tar, 'chain/deep/f', data=b'deep')
    entry(tar, 'in/hard', tarfile.LNKTYPE, link='in/through')
    entry(tar, 'k' * 130, tarfile.SYMTYPE, link='real/' + 'm' * 120)


# One way out each, last: the first refusal ends the extraction.
def escape_relative(tar):
    entry(tar, 'out', tarfile.SYMTYPE, link='../outside')
    entry(tar, 'out/evil', data=b'must not land')


def escape_absolute(tar):
    entry(tar, 'abs', tarfile.SYMTYPE, link=OUTSIDE)
    entry(tar, 'abs/evil/', tarfile.DIRTYPE)


def escape_by_chain(tar):
    entry(tar, 'real/', tarfile.DIRTYPE, mode=0o755)
    entry(tar, 'up', tarfile.SYMTYPE, link='real/../../outside')
    entry(tar, 'via', tarfile.SYMTYPE, link='up')
    entry(tar, 'via/evil', data=b'must not land')


def refused(tar):
    entry(tar, 'ok', data=b'first')
    entry(tar, 'v7dir/', tarfile.AREGTYPE)
    entry(tar, 'v7dir/f', data=b'under')
    entry(tar, 'pipe', tarfile.FIFOTYPE)


def write(path, fill, fmt, **options):
    with tarfile.open(path, 'w', format=fmt, **options) as tar:
        fill(tar)


def v7(path):
    """Old-style headers: no magic, regular files typed NUL, names only."""
    raw = bytearray()
    for name, data in (('v7/', b''), ('v7/f', b'old\n'), ('v7/g', b'z' * 600)):
        block = bytearray(512)
        block[0:len(name)] = name.encode()
        block[100:108] = b'%07o\0' % 0o644
        block[108:116] = b'%07o\0' % 0
        block[116:124] = b'%07o\0' % 0
        block[124:136] = b'%011o\0' % len(data)
        block[136:148] = b'%011o\0' % 1700000000
        block[148:156] = b' ' * 8
        block[148:156] = b'%06o\0 ' % sum(block)
        raw += block + data + bytes(-len(data) % 512)
    path.write_bytes(bytes(raw + bytes(1024)))


def gnu_tar(directory):
    if shutil.which('tar') is None:
        return
    with tempfile.TemporaryDirectory() as work:
        root = pathlib.Path(work)
        (root / 'a/b').mkdir(parents=True)
        (root / 'a/hello.txt').write_text('hello\n')
        (root / 'a/b/run.sh').write_text('#!/bin/sh\necho hi\n')
        (root / ('d' + 'x' * 60)).mkdir()
        (root / ('d' + 'x' * 60) / ('n' * 70)).write_text('deep')
        os.symlink('hello.txt', root / 'a/link')
        os.symlink('a/b', root / 'dirlink')
        os.link(root / 'a/hello.txt', root / 'a/hard')
        for fmt in ('gnu', 'pax', 'ustar', 'v7'):
            # v7 names stop at 99 bytes.
            skip = ['--exclude=./dx*'] if fmt == 'v7' else []
            subprocess.run(['tar', '--format=' + fmt, *skip, '-cf',
                            str(directory / ('gnu-tar-' + fmt + '.tar')), '.'],
                           cwd=root, check=True)


def main():
    directory = pathlib.Path(sys.argv[1])
    directory.mkdir(parents=True, exist_ok=True)
    for fill in (ordinary, links_inside, escape_relative, escape_absolute, escape_by_chain,
                 refused):
        write(directory / (fill.__name__ + '-gnu.tar'), fill, tarfile.GNU_FORMAT)
        write(directory / (fill.__name__ + '-pax.tar'), fill, tarfile.PAX_FORMAT,
              pax_headers={'comment': 'global record'})
    write(directory / 'ordinary-ustar.tar', ordinary, tarfile.USTAR_FORMAT)
    v7(directory / 'v7.tar')
    gnu_tar(directory)


main()
