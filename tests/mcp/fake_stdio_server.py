#!/usr/bin/env python3
"""A scripted MCP server on standard input and output, for the stdio tests.

    fake_stdio_server.py MODE

It reads requests in either framing (one JSON per line, or Content-Length
frames) and answers the first request as MODE says; later requests get
{"tools": []} for tools/list and an echo otherwise. Every answer that
succeeds reports the server's argv, working folder and environment, and the
framing the request came in. When FAKE_MCP_PID_FILE is set, the server
appends its pid (and a grandchild's) to that file first.

Modes:
  ok                  a plain answer, one JSON per line
  version:V           answers protocolVersion V
  cl-plus12           a Content-Length header written "+N"
  cl-negative         "Content-Length: -1"
  cl-empty            "Content-Length:" with no number
  cl-huge             "Content-Length: 8388609"
  cl-extra-headers    Content-Length, Content-Type, then the body
  noise               lines that are not JSON, and blank lines, first
  string-id           the reply's id as a string
  error-no-message    an error with a code but no message
  error-and-result    both an error and a result
  array-result        the result is an array
  ping-first          sends ping with id 1, reads our answer, then replies
                      (the answer is reported as "pingAnswer")
  silent              never answers
  usage               ten usage lines on standard error, then exit 2
  stderr-long         one 5,000-byte standard-error line, then exit 1
  grandchild          starts `sleep 300` in its own group and reports its pid
  no-tools            answers tools/list with an object that has no "tools"
  reversed-pairs      after the first request, answers the others two at a
                      time in reverse order (the second before the first)
  stall               answers the first request, then reads nothing until the
                      file FAKE_MCP_RESUME exists; from then on it appends
                      every byte it receives to the file FAKE_MCP_RECEIVED
"""
import json
import os
import subprocess
import sys

MODE = sys.argv[1] if len(sys.argv) > 1 else "ok"
stdin = sys.stdin.buffer
stdout = sys.stdout.buffer
received_framing = None
grandchild = None


def note_pid(pid):
    path = os.environ.get("FAKE_MCP_PID_FILE")
    if path:
        with open(path, "a") as f:
            f.write(f"{pid}\n")


def read_message():
    global received_framing
    while True:
        line = stdin.readline()
        if not line:
            return None
        text = line.strip()
        if not text:
            continue
        if text.lower().startswith(b"content-length:"):
            length = int(text[15:].strip())
            while stdin.readline().strip():
                pass
            received_framing = received_framing or "content-length"
            return json.loads(stdin.read(length))
        received_framing = received_framing or "ndjson"
        return json.loads(text)


def write_raw(data):
    stdout.write(data)
    stdout.flush()


def send(message):
    write_raw(json.dumps(message).encode() + b"\n")


def report():
    return {
        "protocolVersion": "2025-06-18",
        "argv": sys.argv,
        "cwd": os.getcwd(),
        "env": dict(os.environ),
        "framing": received_framing,
        "grandchild": grandchild,
    }


def first_answer(request):
    rid = request.get("id")
    body = {"jsonrpc": "2.0", "id": rid, "result": report()}
    if MODE.startswith("version:"):
        body["result"]["protocolVersion"] = MODE.split(":", 1)[1]
        send(body)
    elif MODE.startswith("cl-"):
        text = json.dumps(body).encode()
        header = {
            "cl-plus12": b"Content-Length: +%d\r\n\r\n" % len(text),
            "cl-negative": b"Content-Length: -1\r\n\r\n",
            "cl-empty": b"Content-Length:\r\n\r\n",
            "cl-huge": b"Content-Length: 8388609\r\n\r\n",
            "cl-extra-headers": b"Content-Length: %d\r\nContent-Type: application/json\r\n\r\n"
            % len(text),
        }[MODE]
        write_raw(header + text)
    elif MODE == "noise":
        write_raw(b"starting up...\n\n   \nnot json either {\n")
        send(body)
    elif MODE == "string-id":
        body["id"] = str(rid)
        send(body)
    elif MODE == "error-no-message":
        send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32000}})
    elif MODE == "error-and-result":
        send({"jsonrpc": "2.0", "id": rid, "error": {"code": 1, "message": "both"}, "result": {}})
    elif MODE == "array-result":
        send({"jsonrpc": "2.0", "id": rid, "result": []})
    elif MODE == "ping-first":
        send({"jsonrpc": "2.0", "id": 1, "method": "ping"})
        answer = read_message()
        body["result"]["pingAnswer"] = answer
        send(body)
    else:
        send(body)


def stall_then_record():
    import time
    while not os.path.exists(os.environ["FAKE_MCP_RESUME"]):
        time.sleep(0.02)
    with open(os.environ["FAKE_MCP_RECEIVED"], "ab") as received:
        while True:
            data = stdin.read1(65536)
            if not data:
                return
            received.write(data)
            received.flush()


def main():
    global grandchild
    note_pid(os.getpid())
    if MODE == "usage":
        for i in range(10):
            sys.stderr.write(f"usage line {i}\n")
        sys.stderr.flush()
        sys.exit(2)
    if MODE == "stderr-long":
        sys.stderr.write("e" * 5000 + "\n")
        sys.stderr.flush()
        sys.exit(1)
    if MODE == "grandchild":
        grandchild = subprocess.Popen(["sleep", "300"]).pid
        note_pid(grandchild)
    first = True
    held = None
    while True:
        request = read_message()
        if request is None:
            return
        if "id" not in request or "method" not in request:
            continue
        if MODE == "silent":
            continue
        if first:
            first = False
            first_answer(request)
            if MODE == "stall":
                stall_then_record()
                return
        elif request["method"] == "tools/list" and MODE == "no-tools":
            send({"jsonrpc": "2.0", "id": request["id"], "result": {"nextCursor": "x"}})
        elif request["method"] == "tools/list":
            send({"jsonrpc": "2.0", "id": request["id"], "result": {"tools": []}})
        elif MODE == "reversed-pairs" and held is None:
            held = {"jsonrpc": "2.0", "id": request["id"], "result": {"echo": request}}
        elif MODE == "reversed-pairs":
            send({"jsonrpc": "2.0", "id": request["id"], "result": {"echo": request}})
            send(held)
            held = None
        else:
            send({"jsonrpc": "2.0", "id": request["id"], "result": {"echo": request}})


if __name__ == "__main__":
    main()
