# Reads an exported history workbook back with openpyxl, as a spreadsheet program would, and
# prints it as JSON: each sheet's rows of values (dates as ISO text, durations as seconds),
# and of the calls sheet the number formats of its first data row and its autofilter.
# Usage: /usr/bin/python3 workbook.py FILE
import datetime
import json
import sys

import openpyxl


def value(cell):
    v = cell.value
    if isinstance(v, datetime.datetime):
        return v.isoformat()
    if isinstance(v, datetime.timedelta):
        return v.total_seconds()
    if cell.number_format == "[h]:mm:ss" and isinstance(v, (int, float)):
        return round(v * 86400, 3)
    return v


wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "rows": {}}
for ws in wb.worksheets:
    out["rows"][ws.title] = [[value(c) for c in row] for row in ws.iter_rows()]
calls = wb.worksheets[0]
out["formats"] = [c.number_format for c in calls[2]] if calls.max_row > 1 else []
out["dates"] = [calls.cell(r, 1).is_date for r in range(2, calls.max_row + 1)]
out["filter"] = calls.auto_filter.ref
print(json.dumps(out))
