#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz/corpus/<fuzzer>/seed-*: real examples of each format and
the tricky cases around its rules. The parts of one input are separated by NUL bytes (see each
fuzzer's opening comment). Findings are added beside them as found-* files and are kept."""

import json
import pathlib
import struct

top = pathlib.Path(__file__).resolve().parent
corpus = top / "corpus"
ACCOUNT = "0f8fad5b-d9cb-469f-a165-70867728950e"
KEY = "5f0c6f0e3b2a4d1c9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d"


def b(value):
    return value if isinstance(value, bytes) else value.encode("utf-8")


def write(fuzzer, name, *parts):
    folder = corpus / fuzzer
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(b"\0".join(b(p) for p in parts))


def connection_file(**changes):
    file = {
        "adminPort": 3211,
        "pid": 4242,
        "port": 3210,
        "host": "0.0.0.0",
        "localUrls": ["http://127.0.0.1:3210/", "http://192.168.1.20:3210/"],
        "adminUrl": f"http://127.0.0.1:3211/?key={KEY}",
        "production": {"name": "Zomerconcert 2027"},
    }
    file.update(changes)
    return json.dumps(file, indent=2, ensure_ascii=False)


INTERNET = {"state": "online", "mode": "custom", "customUrl": "https://velkora.example.org",
            "hasCustomToken": True, "publicUrl": "https://velkora.example.org"}
ANSWER = json.dumps({"pid": 4242, "internet": INTERNET})

# connection.json, the health status, the health answer.
write("connection", "running", connection_file(), "200", ANSWER)
write("connection", "local-only", connection_file(), "200",
      '{"pid":4242,"internet":{"state":"local","mode":"local","customUrl":"","hasCustomToken":false}}')
write("connection", "impostor-pid", connection_file(), "200", '{"pid":4243}')
write("connection", "no-response", connection_file(), "", "")
write("connection", "unavailable", connection_file(), "503", '{"error":"Server start nog"}')
write("connection", "pid-fraction", connection_file(pid=4242.5), "200", '{"pid":4242.5}')
write("connection", "pid-exponent", connection_file(pid=4242), "200", '{"pid":4.242e3}')
write("connection", "pid-text", connection_file(pid="4242"), "200", '{"pid":"4242"}')
write("connection", "pid-true", '{"adminPort":3211,"pid":true}', "200", '{"pid":1}')
write("connection", "pid-huge", '{"adminPort":3211,"pid":1e300}', "200", '{"pid":1e300}')
write("connection", "pid-limit", '{"adminPort":3211,"pid":9223372036854775807}', "200",
      '{"pid":9223372036854775807}')
write("connection", "pid-large-integer", '{"adminPort":3211,"pid":8446744073709551614}', "200",
      '{"pid":8446744073709551614}')
write("connection", "pid-negative-zero", '{"adminPort":3211,"pid":-0}', "200", '{"pid":0}')
write("connection", "port-too-big", '{"adminPort":65536,"pid":1}', "200", '{"pid":1}')
write("connection", "port-zero", '{"adminPort":0,"pid":1}', "200", '{"pid":1}')
write("connection", "port-negative", '{"adminPort":-1,"pid":1}', "200", '{"pid":1}')
write("connection", "port-huge", '{"adminPort":9.3e18,"pid":1}', "200", '{"pid":1}')
write("connection", "duplicate-keys", '{"adminPort":3211,"pid":1,"pid":2}', "200",
      '{"pid":2,"pid":1}')
write("connection", "top-level-array", '[{"adminPort":3211,"pid":1}]', "200", '[{"pid":1}]')
write("connection", "empty-answer", '{"adminPort":3211,"pid":1}', "200", "{}")
write("connection", "truncated", '{"adminPort":3211,"pid":42', "200", '{"pid":42')
write("connection", "byte-order-mark", b'\xef\xbb\xbf{"adminPort":3211,"pid":1}', "200",
      b'\xef\xbb\xbf{"pid":1}')
write("connection", "internet-not-object", connection_file(), "200",
      '{"pid":4242,"internet":"online"}')
write("connection", "rich-text-name",
      connection_file(production={"name": '<img src="/dev/zero">'}), "200",
      '{"pid":4242,"internet":{"state":"<b>online</b>","publicUrl":"javascript:alert(1)"}}')
write("connection", "lone-surrogate", '{"adminPort":3211,"pid":1,"host":"\\ud800"}', "200",
      '{"pid":1,"internet":{"state":"\\udfff"}}')
write("connection", "invalid-utf8", b'{"adminPort":3211,"pid":1,"host":"\xc3\x28\xff"}', "200",
      b'{"pid":1,"internet":{"state":"\xed\xa0\x80"}}')
write("connection", "status-odd", connection_file(), "-200", ANSWER)
write("connection", "deep-answer", '{"adminPort":3211,"pid":1}', "200",
      '{"pid":1,"internet":' + "[" * 600 + "]" * 600 + "}")

# server-config.json, then the port fields as typed.
saved = '{\n    "adminPort": 3211,\n    "host": "0.0.0.0",\n    "port": 3210\n}\n'
write("server_config", "saved", saved, "3210", "3211")
write("server_config", "loopback", '{"adminPort":4001,"host":"127.0.0.1","port":4000}', "4000",
      "4001")
write("server_config", "one-network", '{"adminPort":3211,"host":"192.168.1.20","port":3210}')
write("server_config", "ports-as-text", '{"adminPort":"3211","host":"0.0.0.0","port":"3210"}',
      "+3210", "03211")
write("server_config", "ports-fraction", '{"adminPort":3211.5,"port":3210.0}', "3210.0", "3211")
write("server_config", "ports-out-of-range", '{"adminPort":70000,"port":1023}', "1023", "65536")
write("server_config", "ports-equal", '{"adminPort":3210,"port":3210}', "3210", "3210")
write("server_config", "ports-extreme", '{"adminPort":-9223372036854775808,'
      '"port":9223372036854775807}', "9223372036854775808", "-9223372036854775808")
write("server_config", "port-exponent", '{"adminPort":3.211e3,"port":1e20}', "1e3", "-0")
write("server_config", "typed-spaces", "", " 3210", "3211 ")
write("server_config", "typed-other-digits", "", "٣٢١٠", "３２１１")
write("server_config", "typed-signs", "", "+", "--3211")
write("server_config", "host-number", '{"adminPort":3211,"host":5,"port":3210}')
write("server_config", "host-unicode", '{"adminPort":3211,"host":"fe80::1%eth0 ✓","port":3210}')
write("server_config", "host-escapes", '{"adminPort":3211,"host":"a\\u0000\\n\\"b","port":3210}')
write("server_config", "host-lone-surrogates",
      '{"adminPort":3211,"host":"\\ud800x\\udfff","port":3210}', "3210", "3211")
write("server_config", "not-object", "[3210,3211]", "3210", "3211")
write("server_config", "empty", "", "", "")

# The translation table, a language and a text to look up, a stored choice, preferred languages.
shipped = json.load(open(top.parent / "native" / "NativeStrings.json", encoding="utf-8"))
sample = {language: dict(list(texts.items())[:6]) for language, texts in shipped.items()}
first = next(iter(sample["en"]))
write("translations", "shipped-sample", json.dumps(sample, indent=2, ensure_ascii=False), "en",
      first, "nl", "fr-BE\nen_US")
write("translations", "french", json.dumps(sample, ensure_ascii=False), "fr", first, "", "fr")
write("translations", "missing-text", json.dumps(sample, ensure_ascii=False), "fr", "Onbekend",
      "de", "de-DE\nes")
write("translations", "value-not-text", '{"en":{"Start server":"Start server","Taal":5}}', "en",
      "Taal", "en", "")
write("translations", "language-not-object", '{"en":{"Taal":"Language"},"fr":"Langue"}', "en",
      "Taal")
write("translations", "empty-language", '{"en":{},"fr":{"Taal":"Langue"}}', "fr", "Taal")
write("translations", "duplicate-keys", '{"en":{"Taal":"Language","Taal":"Tongue"},'
      '"en":{"Taal":"Speech"}}', "en", "Taal")
write("translations", "empty-keys", '{"":{"":""}}', "", "", "", "\n\n")
write("translations", "unicode", '{"fr":{"● Server actief":"● Serveur actif",'
      '"\\ud800":"\\udfff"}}', "fr", "● Server actief", "FR", "f\nfr")
write("translations", "nested", '{"en":{"Taal":{"text":"Language"}}}', "en", "Taal")
write("translations", "array", '["en","fr"]', "en", "Taal")

# adminUrl, the connection file, the answer to a submission, the typed address, the token, the
# picked mode.
key_cases = {
    "key-real": f"http://127.0.0.1:3211/?key={KEY}",
    "key-no-value": "http://127.0.0.1:3211/?key",
    "key-empty": "http://127.0.0.1:3211/?key=",
    "key-second-item": "http://127.0.0.1:3211/admin?lang=nl&key=abc&key=def",
    "key-encoded-name": "http://127.0.0.1:3211/?%6Bey=abc",
    "key-encoded-value": "http://127.0.0.1:3211/?key=a%2Bb%26c%3Dd+e",
    "key-bad-escape": "http://127.0.0.1:3211/?key=%ZZ%4",
    "key-invalid-utf8": "http://127.0.0.1:3211/?key=%C3%28%FF",
    "key-in-fragment": "http://127.0.0.1:3211/#key=abc",
    "key-upper-case": "http://127.0.0.1:3211/?KEY=abc",
    "key-no-query": "http://127.0.0.1:3211/",
    "key-relative": "?key=abc",
    "key-space": "http://127.0.0.1:3211/?key=a b",
    "key-byte-order-mark-name": "http://127.0.0.1:3211/?%EF%BB%BFkey=abc",
    "key-byte-order-mark-value": "http://127.0.0.1:3211/?key=%EF%BB%BFabc",
}
for name, url in key_cases.items():
    write("internet", name, url, connection_file(adminUrl=url), "", "", "", "0")
# A line break in the key would become header lines of the request; the program must send nothing.
write("internet", "key-line-break", "http://127.0.0.1:3211/?key=abc%0D%0AX-Injected:%201",
      connection_file(adminUrl="http://127.0.0.1:3211/?key=abc%0D%0AX-Injected:%201"), "", "",
      "", "0")
write("internet", "refused", f"http://127.0.0.1:3211/?key={KEY}", connection_file(),
      '{"error":"Ongeldige internetinstellingen."}', "https://velkora.example.org",
      "eyJhIjoiMSJ9", "2")
write("internet", "refused-html", "", connection_file(), "<html><body>Bad gateway</body></html>",
      "http://velkora.example.org/path", "", "1")
write("internet", "error-not-text", "", connection_file(), '{"error":{"text":"x"}}', "", "", "-1")
write("internet", "answer-rich-text", "", connection_file(),
      '{"error":"<img src=\\"/dev/zero\\">"}', "", "", "3")
write("internet", "port-out-of-range", "", connection_file(adminPort=70000), "", "", "", "99")
write("internet", "no-admin-url", "", '{"adminPort":3211}', "", "", "", "")
write("internet", "token-unicode", "", connection_file(), "", "https://ünïcode.example",
      "tök\"en\\\n", "2")

# connection.json, the listening host, the networks, the remembered address and interface.
networks = "eth0 192.168.1.20\nwlan0 10.0.0.5\ndocker0 172.17.0.1"
write("share_links", "every-network", connection_file(), "0.0.0.0", networks, "10.0.0.5", "eth0")
write("share_links", "one-network", connection_file(), "192.168.1.20", networks, "", "wlan0")
write("share_links", "loopback", connection_file(localUrls=["http://127.0.0.1:3210/"]),
      "127.0.0.1", networks, "localhost", "")
write("share_links", "gone-network", connection_file(), "10.9.9.9", networks, "10.9.9.9", "eth9")
write("share_links", "template-path-query",
      connection_file(localUrls=["https://user:pw@127.0.0.1:3210/join/?code=a%20b#now"]),
      "0.0.0.0", networks)
write("share_links", "template-ipv6", connection_file(localUrls=["http://[::1]:3210/"]),
      "0.0.0.0", networks)
write("share_links", "template-no-host", connection_file(localUrls=["mailto:someone"]),
      "0.0.0.0", networks)
write("share_links", "template-invalid", connection_file(localUrls=["http://exa mple:3210/"]),
      "0.0.0.0", networks)
write("share_links", "template-not-text", connection_file(localUrls=["http://127.0.0.1:3210/", 5]),
      "0.0.0.0", networks)
write("share_links", "template-empty", connection_file(localUrls=[]), "0.0.0.0", networks)
write("share_links", "network-without-address", connection_file(), "0.0.0.0",
      "eth1\neth2 \neth0 192.168.1.20", "", "eth1")
write("share_links", "odd-networks", connection_file(), "0.0.0.0",
      "eth0 999.1.1.1\nlo0 localhost\neth1\n 10.0.0.1\neth2 fe80::1\neth3 01.02.03.04\n"
      "eth0 192.168.1.20\neth0 192.168.1.20\neth4 1.2.3", "192.168.1.20", "eth0")

# The default route's interface decides the first choice when nothing remembered is present.
bridges = "docker0 172.17.0.1\nbr-1a2b 172.18.0.1\nethL 169.254.7.7\nethA 192.0.2.5\nethB 198.51.100.7"
write("share_links", "default-route", connection_file(), "0.0.0.0", bridges, "", "", "ethA")
write("share_links", "no-default-route", connection_file(), "0.0.0.0", bridges, "", "", "")
write("share_links", "default-route-not-offered", connection_file(), "0.0.0.0", bridges, "", "",
      "wg0")
write("share_links", "only-bridges", connection_file(), "0.0.0.0",
      "docker0 172.17.0.1\nvirbr0 192.168.122.1\nethL 169.254.1.1", "", "", "")
write("share_links", "remembered-bridge", connection_file(), "0.0.0.0", bridges, "172.17.0.1", "",
      "ethA")

# Network changes: a selector byte (0 a netlink datagram, 1 a route table, 2 an SSID), then it.
NLMSG = struct.Struct("=IHHII")
RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_NEWNEIGH = 16, 17, 20, 21, 24, 28


def align(data):
    return data + b"\0" * (-len(data) % 4)


def message(kind, fixed, *attributes):
    body = align(fixed) + b"".join(align(struct.pack("=HH", 4 + len(v), t) + v)
                                   for t, v in attributes)
    return NLMSG.pack(16 + len(body), kind, 0, 0, 0) + body


def network_seed(name, selector, data):
    folder = corpus / "network_changes"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(bytes([selector]) + data)


address_v4 = struct.pack("=BBBBI", 2, 24, 0, 0, 2)
address_v6 = struct.pack("=BBBBI", 10, 64, 0, 0, 2)
link = struct.pack("=BBHiII", 0, 0, 1, 2, 0x1043, 0)
network_seed("address-added", 0, message(RTM_NEWADDR, address_v4, (3, b"eth0\0")))
network_seed("address-removed", 0, message(RTM_DELADDR, address_v4))
network_seed("address-v6", 0, message(RTM_NEWADDR, address_v6))
network_seed("link-up", 0, message(RTM_NEWLINK, link, (3, b"wlan0\0"), (13, b"\0" * 8)))
network_seed("wireless-event", 0, message(RTM_NEWLINK, link, (11, b"\0" * 16)))
network_seed("link-removed", 0, message(RTM_DELLINK, link))
network_seed("default-route", 0, message(RTM_NEWROUTE, struct.pack("=BBBBBBBBI", 2, 0, 0, 0, 254, 3,
                                                                    0, 1, 0), (5, b"\xc0\0\2\1")))
network_seed("route-table-attribute", 0,
             message(RTM_NEWROUTE, struct.pack("=BBBBBBBBI", 2, 0, 0, 0, 252, 3, 0, 1, 0),
                     (15, struct.pack("=I", 254))))
network_seed("network-route", 0, message(RTM_NEWROUTE, struct.pack("=BBBBBBBBI", 2, 24, 0, 0, 254,
                                                                    3, 253, 1, 0)))
network_seed("neighbour-then-address", 0,
             message(RTM_NEWNEIGH, link) + message(RTM_NEWADDR, address_v4))
network_seed("truncated", 0, message(RTM_NEWADDR, address_v4)[:20])
network_seed("length-too-large", 0, NLMSG.pack(4096, RTM_NEWADDR, 0, 0, 0) + address_v4)
network_seed("length-too-small", 0, NLMSG.pack(3, RTM_NEWADDR, 0, 0, 0) + address_v4)
route_titles = ("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow"
                "\tIRTT\n")
network_seed("route-table", 1, (route_titles +
                                "ethA\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                                "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                ).encode())
network_seed("route-table-broken", 1, (route_titles + "eth0\t00000000\t0003\n"
                                       "eth1\t0000000G\t0\t0003\t0\t0\t-1\t00000000\n").encode())
network_seed("ssid", 2, "Zaal 2".encode())
network_seed("ssid-controls", 2, b"a\nb\x00c\x7f\xc2\x85\xe2\x80\xaeexe")
network_seed("ssid-invalid", 2, b"Caf\xe9\xff")
network_seed("ssid-too-long", 2, b"x" * 33)

# velkora-keychain: the arguments, the store's set-up, then standard input.
record = '{"tunnelToken":"eyJhIjoiYjEyMyIsInQiOiJ4In0=","account":"' + ACCOUNT + '"}'
write("keychain", "read", f"read\n{ACCOUNT}", "", "")
write("keychain", "help", "--help", "", "")
write("keychain", "version", "--version", "", "")
write("keychain", "read-missing", f"read\n{ACCOUNT.upper()}", "", "")
write("keychain", "read-locked", f"read\n{ACCOUNT}", "copy -25308", "")
write("keychain", "read-no-data", f"read\n{ACCOUNT}", "nodata", "")
write("keychain", "write-new", f"write\n{ACCOUNT}", "empty", record)
write("keychain", "write-replace", f"write\n{ACCOUNT}", "chunk 3", record)
write("keychain", "write-update-fails", f"write\n{ACCOUNT}", "update -25293", record)
write("keychain", "write-add-fails", f"write\n{ACCOUNT}", "update -25300\nadd -25299", record)
write("keychain", "write-read-error", f"write\n{ACCOUNT}", "readerror 5", record)
write("keychain", "write-empty-input", f"write\n{ACCOUNT}", "", "")
write("keychain", "write-array", f"write\n{ACCOUNT}", "", "[]")
write("keychain", "write-byte-order-mark", f"write\n{ACCOUNT}", "", b"\xef\xbb\xbf{}")
write("keychain", "write-nul-after", f"write\n{ACCOUNT}", "", b"{}\0{}")
write("keychain", "write-comment", f"write\n{ACCOUNT}", "", '{/* c */"a":1}')
write("keychain", "write-trailing", f"write\n{ACCOUNT}", "", '{"a":1} x')
write("keychain", "write-number-overflow", f"write\n{ACCOUNT}", "", '{"a":1e400}')
write("keychain", "write-lone-surrogate", f"write\n{ACCOUNT}", "", '{"a":"\\ud800"}')
write("keychain", "write-invalid-utf8", f"write\n{ACCOUNT}", "", b'{"a":"\xc3\x28"}')
write("keychain", "write-depth-limit", f"write\n{ACCOUNT}", "",
      '{"a":' + "[" * 511 + "]" * 511 + "}")
write("keychain", "write-too-deep", f"write\n{ACCOUNT}", "", '{"a":' + "[" * 512 + "]" * 512 + "}")
write("keychain", "write-size-limit", f"write\n{ACCOUNT}", f"empty\npad {32768 - len(record)}",
      record)
write("keychain", "write-over-limit", f"write\n{ACCOUNT}", f"empty\npad {32769 - len(record)}",
      record)
write("keychain", "write-over-limit-read-error", f"write\n{ACCOUNT}",
      "pad 40000\nreaderror 32769\nchunk 4096", record)
write("keychain", "delete", f"delete\n{ACCOUNT}", "", "")
write("keychain", "read-answer-not-written", f"read\n{ACCOUNT}", "nooutput", "")
write("keychain", "write-answer-not-written", f"write\n{ACCOUNT}", "nooutput\nempty", record)
write("keychain", "delete-fails", f"delete\n{ACCOUNT}", "remove -2070", "")
write("keychain", "delete-missing", f"delete\n{ACCOUNT}", "empty", "")
write("keychain", "no-account", "read", "", "")
write("keychain", "extra-argument", f"read\n{ACCOUNT}\nmore", "", "")
write("keychain", "command-case", f"READ\n{ACCOUNT}", "", "")
write("keychain", "account-not-hex", f"write\n{ACCOUNT[:-1]}g", "", "{}")
write("keychain", "account-braces", f"read\n{{{ACCOUNT}}}", "", "")
write("keychain", "empty", "", "", "")

log = ("2026-12-18T06:45:12.345Z [4242] starting: port 3210, admin port 3211, host 0.0.0.0\n"
       "2026-12-18T06:45:12.401Z [4242] started: participant page on 0.0.0.0:3210, "
       "administration on 127.0.0.1:3211, internet local\n")
write("server_log", "started", log)
write("server_log", "fatal-stack", log + "2026-12-18T06:50:00.000Z [4242] fatal: Error: listen "
      "EADDRINUSE: address already in use 0.0.0.0:3210\n    at Server.setupListenHandle "
      "[as _listen2] (node:net:1817:16)\n")
write("server_log", "html", log + "<b>fout</b><img src=\"/dev/zero\">\n")
write("server_log", "crlf-and-blank-lines", "one\r\ntwo\r\n\r\n  \t\n")
write("server_log", "colours", "\x1b[1;31mfatal\x1b[0m: stopped\x1b[")
write("server_log", "not-utf8", b"caf\xc3 \xff\xfe voil\xc3\xa0\n")
write("server_log", "direction-controls", "abc\u202edef\u2066ghi\u2028jkl\n")
write("server_log", "long-token", "x" * 300)
write("server_log", "long-four-byte", "\U0001F600" * 250)
write("server_log", "controls-only", "\x01\x02\x7f\n" * 10)
write("server_log", "empty", "")

# /proc texts: a process's stat (a name with spaces and parentheses), status, comm, cmdline,
# environ, and socket tables with a broken line and a port field that is no number.
STAT_MIDDLE = "1 4242 4242 0 -1 4194624 9120 0 0 0 412 97 0 0 20 0 11 0 "
write("proc", "stat", "4242 (node) S " + STAT_MIDDLE + "150646 1187581952 14523\n")
write("proc", "stat-odd-name", "4242 (a) b (c) T " + STAT_MIDDLE + "7 1 2\n")
write("proc", "status", "Name:\tnode\nState:\tS (sleeping)\nUid:\t1000\t1000\t1000\t1000\n")
write("proc", "comm", "python3\n")
write("proc", "cmdline", "/usr/bin/node", "/opt/velkora/server.mjs", "--port", "3210", "")
write("proc", "environ", "PATH=/bin", "VELKORA_DATA_DIR=/home/u/.local/share/Velkora", "A=")
write("proc", "socket-link", "socket:[41234]")
TCP_HEAD = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
write("proc", "tcp", TCP_HEAD
      + "   0: 0100007F:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41234 1 0000000000000000 100 0 0 10 0\n"
      + "   1: 00000000:0C8B 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 777 1\n"
      + "   2: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 5 1\n"
      + "   3: garbage\n")
write("proc", "tcp6", TCP_HEAD
      + "   0: 0000000000000000FFFF00000100007F:0C8A 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 9 1\n"
      + "   1: 00000000000000000000000000000000:0C8B 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  0 0 10 1\n")

# The instance socket: a byte that sets the size of each read, then what one client sends. These
# are raw bytes, not parts between NULs: a client may send a NUL.
def write_raw(fuzzer, name, data):
    folder = corpus / fuzzer
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(data)


write_raw("show_request", "request", b"0show\n")
write_raw("show_request", "request-in-pieces", b"2show\n")
write_raw("show_request", "request-then-more", b"7show\nshow\n")
write_raw("show_request", "beginning-only", b"3sho")
write_raw("show_request", "nothing", b"1")
write_raw("show_request", "other-case", b"4SHOW\n")
write_raw("show_request", "carriage-return", b"5show\r\n")
write_raw("show_request", "nul-inside", b"1sh\0w\n")
write_raw("show_request", "answer", b"6shown\n")
write_raw("show_request", "long-write", b"7" + b"x" * 4096)


# Socket-diagnostics answers: a byte choosing the question (bit 0 a lookup, bit 1 IPv6, bits 2-4
# the dump's limit), then datagrams, each after its length in two bytes (little endian). The
# numbers of netlink are in this machine's byte order (little endian here), ports and addresses
# in network order.
LOOP4 = bytes([127, 0, 0, 1])
LOOP6 = bytes(15) + b"\x01"


def netlink(kind, payload, sequence=77, flags=2):
    message = struct.pack("<IHHII", 16 + len(payload), kind, flags, sequence, 4242) + payload
    return message + bytes(-len(message) % 4)


def diag(ipv6, state, local_port, remote_port, uid, inode, attributes=b""):
    address = LOOP6 if ipv6 else LOOP4.ljust(16, b"\0")
    remote = address if remote_port else bytes(16)
    return (bytes([10 if ipv6 else 2, state, 0, 0]) + struct.pack(">HH", local_port, remote_port)
            + address + remote + struct.pack("<IQIQII", 0, 0x1234, 0, 0, uid, inode)
            + attributes)


def attribute(kind, payload):
    item = struct.pack("<HH", 4 + len(payload), kind) + payload
    return item + bytes(-len(item) % 4)


def datagrams(*items):
    return b"".join(struct.pack("<H", len(item)) + item for item in items)


DONE = netlink(3, struct.pack("<i", 0))
LISTENER = netlink(20, diag(False, 10, 3211, 0, 1000, 501))
ACCEPTED = netlink(20, diag(False, 1, 3211, 40000, 1000, 502), flags=0)
write_raw("socket_diag", "dump", bytes([4 << 2]) + datagrams(LISTENER + netlink(
    20, diag(False, 1, 3211, 40000, 1000, 502)), DONE))
write_raw("socket_diag", "dump-v6only", bytes([2 | 4 << 2]) + datagrams(netlink(
    20, diag(True, 10, 3211, 0, 65534, 600, attribute(11, b"\x01"))) + DONE))
write_raw("socket_diag", "dump-empty", bytes([1 << 2]) + datagrams(DONE))
write_raw("socket_diag", "dump-over-limit", bytes([1 << 2]) + datagrams(LISTENER + LISTENER, DONE))
write_raw("socket_diag", "dump-other-port", bytes([4 << 2]) + datagrams(netlink(
    20, diag(False, 10, 3212, 0, 1000, 9)), DONE))
write_raw("socket_diag", "lookup", bytes([1]) + datagrams(ACCEPTED))
write_raw("socket_diag", "lookup-v6", bytes([3]) + datagrams(netlink(
    20, diag(True, 1, 3211, 40000, 1000, 700), flags=0)))
write_raw("socket_diag", "lookup-absent", bytes([1]) + datagrams(netlink(
    2, struct.pack("<i", -2) + bytes(16), flags=0)))
write_raw("socket_diag", "lookup-other-owner", bytes([1]) + datagrams(netlink(
    20, diag(False, 1, 3211, 40001, 65534, 503), flags=0)))
write_raw("socket_diag", "truncated", bytes([4 << 2]) + datagrams(LISTENER[:-9]))
write_raw("socket_diag", "short", bytes([4 << 2]) + datagrams(LISTENER[:12]))
write_raw("socket_diag", "bad-attribute", bytes([2 | 4 << 2]) + datagrams(netlink(
    20, diag(True, 10, 3211, 0, 1000, 600, struct.pack("<HH", 40, 11) + b"\x01\0\0\0"))))
write_raw("socket_diag", "other-sequence", bytes([4 << 2]) + datagrams(netlink(
    20, diag(False, 10, 3211, 0, 1000, 501), sequence=78)))
