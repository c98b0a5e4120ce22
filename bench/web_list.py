#!/usr/bin/env python3
"""The operator's list page over a journal of 100,000 orders: the time of
the page (unfiltered, and with each filter) through the WSGI app and over
HTTP from waitress on a loopback port, against the goal of 200 ms; and what
journaling costs the server per order (Journal.record).

    .venv/bin/python bench/web_list.py [ORDERS]

Exit status 1 when a page's slowest time misses the goal.
"""
import datetime
import random
import statistics
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

import waitress

from ordergate_journal import Journal, connect
from ordergate_web import Settings, create_app

ORDERS = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
GOAL_MS = 200.0
RUNS = 30
RECORDS = 2000

# Outcomes of a line's day: mostly printed, some failed, feeds and refusals.
MIX = [("print", 1)] * 90 + [("print", 0)] * 4 + [("feed", 1)] * 4 + [("wrong key", 0)] * 2


def fill(path, count):
    """`count` orders over the last 30 days, the newest now."""
    journal = connect(path)
    now = datetime.datetime.now()
    rows = []
    for n in range(count):
        kind, code = random.choice(MIX)
        at = now - datetime.timedelta(seconds=(count - n) * 30 * 86400 / count)
        time_text = at.strftime("%Y-%m-%d %H:%M:%S")
        outcome = {"print": "printed" if code else "failed", "feed": "fed"}.get(kind, "refused")
        order_id = "B%s-%05d" % (at.strftime("%Y%m%d"), n)
        rows.append((time_text, time_text[:10], kind, outcome, order_id, "('10.0.0.7', 50512)",
                     "Microsoft XPS Document Writer", code, "reply", order_id + ".json", "1"))
    journal.execute("BEGIN")
    journal.executemany("""INSERT INTO orders (time, day, kind, outcome, order_id, peer, printer,
                           code, msg, printlog, result) VALUES (?,?,?,?,?,?,?,?,?,?,?)""", rows)
    journal.execute("COMMIT")
    journal.close()
    return rows


def timed(fetch, runs=RUNS):
    fetch()  # the first request compiles the templates
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fetch()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), max(times)


def main():
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        rows = fill(folder / "journal.sqlite3", ORDERS)
        today = datetime.date.today().isoformat()
        middle = rows[len(rows) // 2]
        pages = {
            "newest 100": "/",
            "outcome failed": "/?outcome=failed",
            "date (today)": "/?date=%s" % today,
            "id (part, no match)": "/?id=no-such-order",
            "id (part, one match)": "/?id=%s" % middle[4][-8:],
            "older page": "/?before=%d" % (ORDERS // 2),
        }
        app = create_app(Settings(folder=folder))
        client = app.test_client()
        server = waitress.create_server(app, host="127.0.0.1", port=0, threads=4)
        port = int(server.effective_port)
        thread = threading.Thread(target=server.run, daemon=True)
        thread.start()
        missed = False
        print("list page over %d orders (%d runs each; median / slowest, ms; goal %.0f ms)"
              % (ORDERS, RUNS, GOAL_MS))
        for name, url in pages.items():
            wsgi = timed(lambda: client.get(url).get_data())
            http = timed(lambda: urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, url),
                                                        timeout=10).read())
            missed |= max(wsgi[1], http[1]) > GOAL_MS
            print("  %-22s WSGI %6.1f / %6.1f   HTTP %6.1f / %6.1f" % (name, *wsgi, *http))
        server.close()

        journal = Journal(folder / "journal.sqlite3")
        event = {"kind": "print", "id": "R1", "time": datetime.datetime.now(), "peer": "p",
                 "printer": "P", "code": 1, "msg": "m", "printlog": "R1.json", "result": 1}
        start = time.perf_counter()
        for _ in range(RECORDS):
            journal.record(event)
        per_order = (time.perf_counter() - start) / RECORDS * 1e6
        print("journal: %.0f µs per recorded order (%d orders, WAL, one commit each)"
              % (per_order, RECORDS))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
