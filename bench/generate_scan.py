#!/usr/bin/env python3
"""Writes a ping scan of the last /16 of 10/8 that generate_inventory.py's
inventory of N objects fills (the first, below 65,536 objects), so that a
merge walks nearly every address before it has found the scan's, as nmap 7.93 writes it for
`nmap -sn -v -oX - 10.X.0.0/16`: every address a host, up or down (-v
lists the down ones), the up ones mostly with their PTR name.  The same for
the same N.

    generate_scan.py N > scan.xml
"""
import random
import sys
import time

REASONS_UP = ["echo-reply"] * 6 + ["reset"] * 2 + ["syn-ack"]


def main():
    count = int(sys.argv[1])
    rng = random.Random(count * 7 + 1)
    net = max((count >> 16) - 1, 0) & 255
    target = f"10.{net}.0.0/16"
    args = f"nmap -sn -v -oX - {target}"
    start = 1714550400
    stamp = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(start))
    out = sys.stdout
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE nmaprun>\n'
              '<?xml-stylesheet href="file:///usr/bin/../share/nmap/nmap.xsl" type="text/xsl"?>\n'
              f"<!-- Nmap 7.93 scan initiated {stamp} as: {args} -->\n"
              f'<nmaprun scanner="nmap" args="{args}" start="{start}" startstr="{stamp}"'
              ' version="7.93" xmloutputversion="1.05">\n'
              '<scaninfo type="ping" protocol="" numservices="0" services=""/>\n'
              '<verbose level="1"/>\n<debugging level="0"/>\n')
    up = 0
    for low in range(65536):
        address = f"10.{net}.{low >> 8}.{low & 255}"
        number = net << 16 | low
        if rng.random() < 0.25:
            out.write('<host><status state="down" reason="no-response" reason_ttl="0"/>\n'
                      f'<address addr="{address}" addrtype="ipv4"/>\n</host>\n')
            continue
        up += 1
        seen = start + low // 2000
        out.write(f'<host starttime="{seen}" endtime="{seen}">'
                  f'<status state="up" reason="{rng.choice(REASONS_UP)}" reason_ttl="63"/>\n'
                  f'<address addr="{address}" addrtype="ipv4"/>\n<hostnames>\n')
        if rng.random() < 0.8:
            out.write(f'<hostname name="h{number:07d}.site{number % 97:02d}.example.net"'
                      ' type="PTR"/>\n')
        out.write("</hostnames>\n"
                  f'<times srtt="{rng.randrange(200, 5000)}" rttvar="5000" to="100000"/>\n'
                  "</host>\n")
    end = start + 33
    out.write(f'<runstats><finished time="{end}" timestr="'
              f'{time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(end))}"'
              f' summary="Nmap done at {time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(end))};'
              f' 65536 IP addresses ({up} hosts up) scanned in 33.00 seconds"'
              ' elapsed="33.00" exit="success"/>'
              f'<hosts up="{up}" down="{65536 - up}" total="65536"/>\n</runstats>\n</nmaprun>\n')


if __name__ == "__main__":
    main()
