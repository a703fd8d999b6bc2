/*
 * Pastes the caller's Python lines into a fixed script that builds a tar in memory, lets the
 * damage lines edit its bytes, compresses it and runs it.
 */
#include "tar_fixtures.h"

#include "tools.h"

namespace kelvo::zip::testing {

int make_tar_gz(const std::filesystem::path& directory, const std::string& entries,
                const std::string& damage, const std::string& format) {
  // add() stores data only for REGTYPE; other types get size 0. Damage that edits a header calls
  // header_checksum(raw, at), which sums the 512-byte block with its checksum field as spaces, so
  // the reader gets past the checksum to the edited field.
  const std::string script = R"(import gzip, io, tarfile
buffer = io.BytesIO()
tar = tarfile.open(fileobj=buffer, mode='w', format=tarfile.)" +
                             format + R"()
def add(name, kind=tarfile.REGTYPE, data=b'', mode=0o644, link=''):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.linkname = link
    info.mtime = 1700000000
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
def header_checksum(raw, at):
    block = raw[at:at + 512]
    block[148:156] = b' ' * 8
    raw[at + 148:at + 156] = b'%06o\0 ' % sum(block)
)" + entries + R"(
tar.close()
raw = bytearray(buffer.getvalue())
)" + damage + R"(
open('archive.tar.gz', 'wb').write(gzip.compress(bytes(raw)))
)";
  return run_python(directory, script);
}

}  // namespace kelvo::zip::testing
