"""Reads an .xlsx back the way a spreadsheet user would see it: prints one
JSON object with the sheet names, the frozen cell and every cell of the
active sheet as [value, type, number format, formula]."""
import datetime
import json
import sys

import openpyxl


def cells(path, data_only):
    wb = openpyxl.load_workbook(path, data_only=data_only)
    ws = wb.active
    return wb, ws, [[c for c in row] for row in ws.iter_rows()]


def main():
    path = sys.argv[1]
    wb, ws, formulas = cells(path, False)
    _, _, values = cells(path, True)
    rows = []
    for frow, vrow in zip(formulas, values):
        out = []
        for f, v in zip(frow, vrow):
            value = v.value
            kind = type(value).__name__
            if isinstance(value, datetime.datetime):
                value = value.strftime("%d.%m.%Y")
            formula = f.value if isinstance(f.value, str) and f.value.startswith("=") else ""
            out.append([value, kind, f.number_format, formula])
        rows.append(out)
    print(json.dumps({"sheets": wb.sheetnames, "freeze": ws.freeze_panes, "rows": rows}, ensure_ascii=False))


main()
