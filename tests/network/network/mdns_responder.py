"""A DNS-SD responder on a unicast UDP socket of 127.0.0.1, for the mDNS
querier's tests. Its answers are built by python3-zeroconf, so they are
genuine mDNS messages (name compression and all), and each query is read
with it too. It prints "PORT <n>" once listening and ends when its standard
input closes. Every question it receives is appended to the --log file as
"<name> <type>".

Two services:
  Office Printer._ipp._tcp.local. on printer.local.:631, TXT fn=Office Printer,
    at 192.168.1.7 and fe80::1; each question is answered with exactly the
    records it asks for, so the querier has to follow up on SRV, TXT, A, AAAA;
  TV._airplay._tcp.local. on tv-1234.local.:7000, TXT model=X and a location
    on port 8008, at 192.168.1.9; the PTR answer carries everything else as
    additional records, as most responders send it.
The enumeration lists both types. With --hostile, each answer is preceded
by 4 KiB of garbage, a name pointer that loops, and the answer cut short.
"""

import os
import random
import select
import socket
import sys

from zeroconf import DNSAddress, DNSIncoming, DNSOutgoing, DNSPointer, DNSService, DNSText, const

ENUMERATION = "_services._dns-sd._udp.local."
TTL = 120
UNIQUE = const._CLASS_IN | const._CLASS_UNIQUE


def txt(*pairs):
    return b"".join(bytes([len(p)]) + p for p in (p.encode() for p in pairs))


PRINTER = "Office Printer._ipp._tcp.local."
TV = "TV._airplay._tcp.local."
RECORDS = {
    ("_ipp._tcp.local.", const._TYPE_PTR): [DNSPointer("_ipp._tcp.local.", const._TYPE_PTR, const._CLASS_IN, TTL, PRINTER)],
    (PRINTER.lower(), const._TYPE_SRV): [DNSService(PRINTER, const._TYPE_SRV, UNIQUE, TTL, 0, 0, 631, "printer.local.")],
    (PRINTER.lower(), const._TYPE_TXT): [DNSText(PRINTER, const._TYPE_TXT, UNIQUE, TTL, txt("fn=Office Printer", "rp=ipp/print"))],
    ("printer.local.", const._TYPE_A): [DNSAddress("printer.local.", const._TYPE_A, UNIQUE, TTL, socket.inet_pton(socket.AF_INET, "192.168.1.7"))],
    ("printer.local.", const._TYPE_AAAA): [DNSAddress("printer.local.", const._TYPE_AAAA, UNIQUE, TTL, socket.inet_pton(socket.AF_INET6, "fe80::1"))],
    (ENUMERATION, const._TYPE_PTR): [
        DNSPointer(ENUMERATION, const._TYPE_PTR, const._CLASS_IN, TTL, "_ipp._tcp.local."),
        DNSPointer(ENUMERATION, const._TYPE_PTR, const._CLASS_IN, TTL, "_airplay._tcp.local."),
    ],
}
TV_ANSWER = DNSPointer("_airplay._tcp.local.", const._TYPE_PTR, const._CLASS_IN, TTL, TV)
TV_ADDITIONAL = [
    DNSService(TV, const._TYPE_SRV, UNIQUE, TTL, 0, 0, 7000, "tv-1234.local."),
    DNSText(TV, const._TYPE_TXT, UNIQUE, TTL, txt("model=X", "location=http://192.168.1.9:8008/desc")),
    DNSAddress("tv-1234.local.", const._TYPE_A, UNIQUE, TTL, socket.inet_pton(socket.AF_INET, "192.168.1.9")),
]


def answer(question):
    out = DNSOutgoing(const._FLAGS_QR_RESPONSE | const._FLAGS_AA, multicast=False)
    if question.name.lower() == "_airplay._tcp.local." and question.type == const._TYPE_PTR:
        out.add_answer_at_time(TV_ANSWER, 0)
        for record in TV_ADDITIONAL:
            out.add_additional_answer(record)
        return out.packets()
    records = RECORDS.get((question.name.lower(), question.type))
    if not records:
        return []
    for record in records:
        out.add_answer_at_time(record, 0)
    return out.packets()


def hostile(real):
    loop = bytes([0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0]) + bytes([0xC0, 12]) + bytes(10)
    return [random.Random(7).randbytes(4096), loop, real[: len(real) // 2]]


def main():
    log = sys.argv[sys.argv.index("--log") + 1]
    rough = "--hostile" in sys.argv
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(f"PORT {sock.getsockname()[1]}", flush=True)
    while True:
        ready, _, _ = select.select([sock, sys.stdin], [], [])
        if sys.stdin in ready and not os.read(sys.stdin.fileno(), 1024):
            return
        if sock not in ready:
            continue
        data, sender = sock.recvfrom(9000)
        query = DNSIncoming(data)
        with open(log, "a") as out:
            for question in query.questions:
                out.write(f"{question.name} {const._TYPES.get(question.type, question.type)}\n")
        for question in query.questions:
            for packet in answer(question):
                for extra in hostile(packet) if rough else []:
                    sock.sendto(extra, sender)
                sock.sendto(packet, sender)


main()
