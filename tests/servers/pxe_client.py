#!/usr/bin/python3
"""A PXE client for the end-to-end tests: scapy builds the requests and
decodes the replies; plain UDP sockets carry them.

  pxe_client.py DEV proxy          broadcast a PXE DHCPDISCOVER to port 67
  pxe_client.py DEV pxe SERVER [TRIES]
                                   send a boot-server request to SERVER:4011
  pxe_client.py DEV forge CHADDR SOURCE SERVER SERVER_MAC PORT YIADDR [SPORT]
                                   send one request with a forged source
                                   address (port SPORT, 68 unless given) and
                                   the hardware address CHADDR to
                                   SERVER:PORT, and wait for nothing
  pxe_client.py DEV bootp FLAGS    broadcast a BOOTP request (no DHCP message
                                   type) with the flags field FLAGS (hex) from
                                   0.0.0.0:68, as a client without an address
  pxe_client.py DEV proxy-from SPORT
                                   broadcast a PXE DHCPDISCOVER from
                                   0.0.0.0:SPORT
  pxe_client.py DEV forge-count CHADDR SOURCE SERVER SERVER_MAC PORT SPORT SECONDS
                                   the same forged request, sent once, then
                                   counts for SECONDS the UDP datagrams seen
                                   on DEV from SERVER:PORT and to SERVER:PORT
                                   (the forged one included): "replies=N
                                   requests=M"

Prints one line per reply: "reply port=P op=.. yiaddr=.. siaddr=.. file=..
len=.. opt53=.. opt54=.. opt60=.. opt43=..", or "none" when nothing came
within the bounded wait (five tries of one second, or TRIES). bootp and
proxy-from see the reply at the link layer, whatever its addresses, and add
where it went: "to=ADDRESS:PORT ether=MAC". Run it inside the client's
network namespace.
"""
import socket
import sys

from scapy.all import BOOTP, DHCP, IP, UDP, Ether, get_if_hwaddr, sendp, sniff
from scapy.utils import mac2str

VENDOR_CLASS = b"PXEClient:Arch:00000:UNDI:002001"


def request(mac, message_type, xid):
    return bytes(
        BOOTP(op=1, chaddr=mac2str(mac) + b"\0" * 10, xid=xid, flags=0x8000)
        / DHCP(options=[("message-type", message_type), ("vendor_class_id", VENDOR_CLASS), "end"])
    )


def forged_frame(dev, chaddr, source, server, server_mac, port, yiaddr, sport):
    # A BOOTP request (no option 53 in front) that also passes as a PXE
    # request, sent at the link layer so that its source address can be any.
    payload = BOOTP(op=1, chaddr=mac2str(chaddr) + b"\0" * 10, xid=0x3333, yiaddr=yiaddr) / DHCP(
        options=[("vendor_class_id", VENDOR_CLASS), "end"]
    )
    frame = (
        Ether(src=get_if_hwaddr(dev), dst=server_mac)
        / IP(src=source, dst=server)
        / UDP(sport=sport, dport=port)
        / payload
    )
    return frame


def forge(dev, *fields):
    sendp(forged_frame(dev, *fields), iface=dev, verbose=False)
    print("sent")
    return 0


def forge_count(dev, chaddr, source, server, server_mac, port, sport, seconds):
    frame = forged_frame(dev, chaddr, source, server, server_mac, port, "0.0.0.0", sport)
    counts = {"replies": 0, "requests": 0}

    def count(packet):
        if not packet.haslayer(UDP) or not packet.haslayer(IP):
            return
        if packet[IP].src == server and packet[UDP].sport == port:
            counts["replies"] += 1
        elif packet[IP].dst == server and packet[UDP].dport == port:
            counts["requests"] += 1

    # The frame goes once the capture runs, so nothing that follows it is missed.
    sniff(iface=dev, prn=count, store=False, timeout=seconds,
          started_callback=lambda: sendp(frame, iface=dev, verbose=False))
    print("replies=%d requests=%d" % (counts["replies"], counts["requests"]))
    return 0


def ask_at_link_layer(dev, payload, sport):
    """Broadcasts `payload` from 0.0.0.0:sport at the link layer and prints the
    first reply of the server (UDP from port 67 with the request's xid)
    seen on DEV within five seconds, with its destination."""
    frame = (
        Ether(src=get_if_hwaddr(dev), dst="ff:ff:ff:ff:ff:ff")
        / IP(src="0.0.0.0", dst="255.255.255.255")
        / UDP(sport=sport, dport=67)
        / payload
    )
    xid = bytes(payload)[4:8]

    def is_reply(packet):
        if not packet.haslayer(UDP) or packet[UDP].sport != 67:
            return False
        data = bytes(packet[UDP].payload)
        return len(data) >= 240 and data[0] == 2 and data[4:8] == xid

    got = sniff(iface=dev, lfilter=is_reply, count=1, timeout=5, store=True,
                started_callback=lambda: sendp(frame, iface=dev, verbose=False))
    if not got:
        print("none")
        return 1
    packet = got[0]
    print("%s to=%s:%d ether=%s" % (describe(bytes(packet[UDP].payload), packet[UDP].sport),
                                    packet[IP].dst, packet[UDP].dport, packet[Ether].dst))
    return 0


def describe(data, port):
    reply = BOOTP(data)
    options = {}
    if reply.haslayer(DHCP):
        for opt in reply[DHCP].options:
            if isinstance(opt, tuple) and len(opt) >= 2:
                options[opt[0]] = opt[1]
    fields = [
        "reply",
        "port=%d" % port,
        "op=%d" % reply.op,
        "yiaddr=%s" % reply.yiaddr,
        "siaddr=%s" % reply.siaddr,
        "file=%s" % reply.file.rstrip(b"\0").decode("latin-1"),
        "len=%d" % len(data),
        "opt53=%s" % options.get("message-type", "-"),
        "opt54=%s" % options.get("server_id", "-"),
    ]
    vendor = options.get("vendor_class_id", b"-")
    fields.append("opt60=%s" % (vendor.decode("latin-1") if isinstance(vendor, bytes) else vendor))
    specific = options.get("vendor_specific", b"")
    fields.append("opt43=%s" % (specific.hex() if isinstance(specific, bytes) else specific))
    return " ".join(fields)


def main():
    dev, mode = sys.argv[1], sys.argv[2]
    if mode == "forge":
        chaddr, source, server, server_mac, port, yiaddr = sys.argv[3:9]
        sport = int(sys.argv[9]) if len(sys.argv) > 9 else 68
        return forge(dev, chaddr, source, server, server_mac, int(port), yiaddr, sport)
    if mode == "forge-count":
        chaddr, source, server, server_mac, port, sport, seconds = sys.argv[3:10]
        return forge_count(dev, chaddr, source, server, server_mac, int(port), int(sport), float(seconds))
    mac = get_if_hwaddr(dev)
    if mode == "bootp":
        payload = BOOTP(op=1, chaddr=mac2str(mac) + b"\0" * 10, xid=0x4444, flags=int(sys.argv[3], 16)) / DHCP(
            options=["end"])
        return ask_at_link_layer(dev, payload, 68)
    if mode == "proxy-from":
        return ask_at_link_layer(dev, request(mac, "discover", 0x5555), int(sys.argv[3]))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, dev.encode())
    s.bind(("0.0.0.0", 68))
    s.settimeout(1.0)
    tries = 5
    if mode == "proxy":
        packet, target = request(mac, "discover", 0x1111), ("255.255.255.255", 67)
    else:
        packet, target = request(mac, "request", 0x2222), (sys.argv[3], 4011)
        if len(sys.argv) > 4:
            tries = int(sys.argv[4])
    # Bounded: at most `tries` tries of one second each.
    for _ in range(tries):
        s.sendto(packet, target)
        try:
            data, peer = s.recvfrom(2048)
        except socket.timeout:
            continue
        if len(data) >= 240 and data[0] == 2 and data[4:8] == packet[4:8]:
            print(describe(data, peer[1]))
            return 0
    print("none")
    return 1


if __name__ == "__main__":
    sys.exit(main())
