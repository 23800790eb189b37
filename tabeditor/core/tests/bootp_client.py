"""Send one BOOTP request per hardware address given and print the answer.

Usage: bootp_client.py IFACE HEX12 [HEX12 ...]
Prints "HEX12 YIADDR FILE" a line, or "HEX12 none -" when no reply came
to any of three requests, two seconds apart. Run inside the client's network namespace.
"""
import random
import sys
import threading

from scapy.all import BOOTP, IP, UDP, AsyncSniffer, Ether, conf, sendp

conf.verb = 0
iface = sys.argv[1]


def ask(mac):
    """One request, as a client sends it; the reply with its xid, or None."""
    xid = random.getrandbits(32)
    listening = threading.Event()
    sniffer = AsyncSniffer(
        iface=iface,
        filter="udp and src port 67",
        lfilter=lambda p: BOOTP in p and p[BOOTP].op == 2 and p[BOOTP].xid == xid,
        count=1,
        timeout=2,
        started_callback=listening.set,
    )
    sniffer.start()
    # The reply may come at once: send only when the capture socket is open
    # (a fixed pause is not enough on a loaded machine). Bounded.
    if not listening.wait(30):
        return None
    # A vendor area with the magic cookie makes the request 300 bytes long;
    # shorter requests are dropped as "short packets".
    request = (
        Ether(dst="ff:ff:ff:ff:ff:ff")
        / IP(src="0.0.0.0", dst="255.255.255.255")
        / UDP(sport=68, dport=67)
        / BOOTP(op=1, htype=1, hlen=6, xid=xid, chaddr=bytes.fromhex(mac) + b"\0" * 10,
                options=b"\x63\x82\x53\x63\xff" + b"\0" * 59)
    )
    sendp(request, iface=iface)
    sniffer.join()
    return sniffer.results[0][BOOTP] if sniffer.results else None


for mac in sys.argv[2:]:
    # Clients retransmit when no reply comes; three tries, as a bounded client.
    reply = None
    for _ in range(3):
        reply = ask(mac)
        if reply is not None:
            break
    if reply is not None:
        name = reply.file.rstrip(b"\0").decode(errors="replace") or "-"
        print(mac, reply.yiaddr, name, flush=True)
    else:
        print(mac, "none", "-", flush=True)
