# Reads the exported history workbooks back with openpyxl, as a spreadsheet program would:
# sheets, headers and their format, column widths, number formats, real date cells, the
# autofilter, the frozen header, every row of the fixture history and the summary.
# Usage: /usr/bin/python3 check_workbook.py EXPORT_WORKBOOKS FIXTURE_DIR
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile
from xml.etree import ElementTree
from zoneinfo import ZoneInfo

import openpyxl

WRITER, FIXTURES = sys.argv[1], sys.argv[2]
TZ = "Europe/Rome"
OUT = tempfile.mkdtemp(prefix="nuvora-export-")


def run_writer():
    env = dict(os.environ, TZ=TZ)
    done = subprocess.run([WRITER, FIXTURES, OUT], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("export_workbooks failed: " + done.stderr)
    return json.loads(done.stdout)


SAVED = run_writer()

HEADERS = ["Data e ora", "Direzione", "Numero", "Nome", "Esito", "Durata", "Inoltrata a", "Linea"]
WIDTHS = {"A": 17, "B": 10, "C": 18, "D": 28, "E": 18, "F": 10, "G": 18, "H": 20}

# The fixture history, row by row: id, then the columns B to E, G and H (None: an empty cell),
# and the talk time in seconds.
ROWS = [
    ("r1", "Uscita", "0287654321", "Ditta Verdi", "Risposta", None, "Ufficio", 90000),
    ("r2", "Entrata", "202", "Mario Rossi", "Risposta", None, "Ufficio", 65),
    ("r3", "Entrata", "+390612345678", "Studio Bianchi", "Persa", None, "Casa", 0),
    ("r4", "Entrata", "3471234567", "Luca", "Inoltrata", "333 7654321",
     "sip:999@Altro.example.it", 0),
    ("r5", "Entrata", "#100", None, "Risposta", "201", None, 30),
    ("r6", "Uscita", "0299999999", None, "Rifiutata", None, "Ufficio", 0),
    ("r7", "Uscita", "0299999998", None, "Occupato", None, "Ufficio", 0),
    ("r8", "Uscita", "0299999997", None, "Non raggiungibile", None, "Ufficio", 0),
    ("r9", "Uscita", "0299999996", None, "Non risposta", None, "Ufficio", 0),
    ("r10", "Uscita", None, None, "Non risposta", None, None, 0),
    ("r11", "Entrata", "0287654321", "Ditta Verdi", "Persa", None, "Ufficio", 0),
]


def stored_width(chars):
    # How a width in characters is stored: Calibri 11's digit is 7 pixels, plus 5 of padding,
    # truncated to 1/256 of a character.
    return int((chars * 7 + 5) / 7 * 256) / 256


def seconds(value):
    if isinstance(value, datetime.timedelta):
        return value.total_seconds()
    return value * 86400


def started(record_id):
    with open(os.path.join(FIXTURES, "history.json"), encoding="utf-8") as f:
        for r in json.load(f):
            if r["id"] == record_id:
                return datetime.datetime.fromtimestamp(r["started_at"], ZoneInfo(TZ)).replace(
                    tzinfo=None)
    raise KeyError(record_id)


class Workbook(unittest.TestCase):
    def assert_widths(self, ws, widths):
        for col, chars in widths.items():
            self.assertAlmostEqual(ws.column_dimensions[col].width, stored_width(chars), places=6,
                                   msg=col)

    def assert_duration(self, cell, secs):
        self.assertEqual(cell.number_format, "[h]:mm:ss", cell.coordinate)
        self.assertAlmostEqual(seconds(cell.value), secs, delta=0.001, msg=cell.coordinate)

    def assert_calls_sheet(self, ws, n):
        self.assertEqual([c.value for c in ws[1]], HEADERS)
        for c in ws[1]:
            self.assertTrue(c.font.b, c.coordinate)
            self.assertEqual(c.font.color.rgb, "FFFFFFFF", c.coordinate)
            self.assertEqual(c.fill.fill_type, "solid", c.coordinate)
            self.assertEqual(c.fill.fgColor.rgb, "FF0F766E", c.coordinate)
            self.assertEqual(c.alignment.horizontal, "center", c.coordinate)
        self.assert_widths(ws, WIDTHS)
        self.assertEqual(ws.freeze_panes, "A2")
        self.assertEqual(ws.auto_filter.ref, "A1:H%d" % (max(n, 1) + 1))

    def summary(self, ws):
        return [(ws.cell(r, 1).value, ws.cell(r, 2).value) for r in range(1, 12)]

    def test_saved_path_carries_the_added_extension(self):
        self.assertEqual(SAVED, os.path.join(OUT, "storico.xlsx"))
        self.assertEqual(sorted(os.listdir(OUT)), ["caratteri.xlsx", "data", "pieno.xlsx",
                                                   "storico.xlsx", "vuoto.xlsx"])

    def test_fixture_calls(self):
        wb = openpyxl.load_workbook(SAVED)
        self.assertEqual(wb.sheetnames, ["Chiamate", "Riepilogo"])
        ws = wb["Chiamate"]
        self.assert_calls_sheet(ws, len(ROWS))
        self.assertEqual(ws.max_row, len(ROWS) + 1)
        for i, (rid, direction, number, name, outcome, fwd, line, secs) in enumerate(ROWS):
            row = ws[i + 2]
            when = row[0]
            self.assertTrue(when.is_date, rid)
            self.assertEqual(when.number_format, "dd/mm/yyyy hh:mm", rid)
            self.assertLess(abs(when.value - started(rid)), datetime.timedelta(milliseconds=1),
                            rid)
            self.assertEqual([c.value for c in row[1:5]], [direction, number, name, outcome], rid)
            self.assert_duration(row[5], secs)
            self.assertEqual([row[6].value, row[7].value], [fwd, line], rid)
            for c in (row[1], row[2], row[3], row[4], row[6], row[7]):
                self.assertEqual(c.number_format, "General", c.coordinate)
                self.assertFalse(c.font.b, c.coordinate)

    def test_fixture_summary(self):
        ws = openpyxl.load_workbook(SAVED)["Riepilogo"]
        self.assert_widths(ws, {"A": 32, "B": 14})
        self.assertTrue(ws["A1"].font.b)
        self.assertEqual(self.summary(ws)[:10], [
            ("Traffico telefonico Nuvora", None),
            ("Ufficio <sip:201@pbx.example.it>, Casa <sip:mario@voip.example.net>", None),
            # From the earliest start (r11 on the 4th) to the latest (r10 on the 5th), although
            # the first and last rows both started on the 4th.
            ("Periodo: 04/03/2024 - 05/03/2024", None),
            (None, None),
            ("Chiamate in entrata", 5),
            ("  di cui risposte", 2),
            ("  di cui perse", 2),
            ("  di cui inoltrate", 1),
            ("Chiamate in uscita", 6),
            ("  di cui risposte", 1),
        ])
        self.assertEqual(ws["A11"].value, "Tempo totale di conversazione")
        self.assert_duration(ws["B11"], 90000 + 65 + 30)
        for r in range(5, 11):
            self.assertEqual(ws.cell(r, 2).number_format, "General")

    def test_empty_history(self):
        wb = openpyxl.load_workbook(os.path.join(OUT, "vuoto.xlsx"))
        ws = wb["Chiamate"]
        self.assert_calls_sheet(ws, 0)
        self.assertEqual(ws.max_row, 1)
        s = wb["Riepilogo"]
        self.assertEqual(self.summary(s)[:10], [
            ("Traffico telefonico Nuvora", None),
            (None, None),
            ("Nessuna chiamata", None),
            (None, None),
            ("Chiamate in entrata", 0),
            ("  di cui risposte", 0),
            ("  di cui perse", 0),
            ("  di cui inoltrate", 0),
            ("Chiamate in uscita", 0),
            ("  di cui risposte", 0),
        ])
        self.assert_duration(s["B11"], 0)

    def test_full_history(self):
        wb = openpyxl.load_workbook(os.path.join(OUT, "pieno.xlsx"))
        ws = wb["Chiamate"]
        self.assert_calls_sheet(ws, 500)
        self.assertEqual(ws.max_row, 501)
        self.assertEqual(ws["C501"].value, "599")
        self.assertEqual(wb["Riepilogo"]["A3"].value, "Periodo: 05/03/2024 - 05/03/2024")
        self.assertEqual(wb["Riepilogo"]["B5"].value, 250)
        self.assert_duration(wb["Riepilogo"]["B11"], 500 * 60)

    def test_characters_a_workbook_cannot_take_as_they_are(self):
        path = os.path.join(OUT, "caratteri.xlsx")
        # Loading parses every part of the file as XML: one ill-formed part fails it.
        wb = openpyxl.load_workbook(path)
        odd = list(range(0x20)) + [0x7F] + list(range(0x80, 0xA0)) + [0xFFFE, 0xFFFF]
        self.assertEqual(wb["Chiamate"].max_row, len(odd) + 2)

        def kept(c):
            # XML cannot hold NUL, U+FFFE and U+FFFF: U+FFFD stands in for them.
            return "\ufffd" if c in (0, 0xFFFE, 0xFFFF) else chr(c)

        # openpyxl shows the "_x0001_" escapes as they are written; spreadsheet programs
        # turn them into the character, "_x005F_" into an underscore. Read the texts as
        # they do.
        with zipfile.ZipFile(path) as z:
            table = ElementTree.fromstring(z.read("xl/sharedStrings.xml"))
        ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
        escape = re.compile("_x([0-9A-Fa-f]{4})_")
        shown = {escape.sub(lambda m: chr(int(m.group(1), 16)),
                            "".join(t.text or "" for t in si.iter(ns + "t")))
                 for si in table.iter(ns + "si")}
        for c in odd:
            ch = kept(c)
            for want in ("02" + ch + "99", "Nome" + ch + "fine", ch + "201", "Linea " + ch):
                self.assertIn(want, shown, "U+%04X" % c)
        self.assertIn("_x0041_ e _x00e9_", shown)
        self.assertIn("02\ufffd 99\ufffd", shown)
        self.assertIn("Linee " + "".join(kept(c) for c in odd), shown)

if __name__ == "__main__":
    try:
        unittest.main(argv=sys.argv[:1], verbosity=2)
    finally:
        import shutil

        shutil.rmtree(OUT, ignore_errors=True)
