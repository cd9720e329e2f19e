"""Writes an .xls workbook with xlwt (a writer that is not ours) from a JSON description.

usage: xlwt_book.py IN.json OUT.xls
IN.json: [{"name": sheet name, "cells": [[row, col, kind, value], ...]}, ...], rows and
columns from 0; kind: "text", "number", "bool", "error" (value "#DIV/0!" ...), "date"
(value "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"), "blank" (a formatted empty cell), "formula"
(value in xlwt's syntax, no '='; xlwt stores no result for it).
"""
import datetime
import json
import sys

import xlwt

with open(sys.argv[1], encoding="utf-8") as f:
    book = json.load(f)

wb = xlwt.Workbook(encoding="utf-8")
date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
stamp = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm:ss")
bold = xlwt.easyxf("font: bold on")
for sheet in book:
    ws = wb.add_sheet(sheet["name"])
    for r, c, kind, value in sheet["cells"]:
        if kind == "text":
            ws.write(r, c, value)
        elif kind == "number":
            ws.write(r, c, float(value))
        elif kind == "bool":
            ws.write(r, c, bool(value))
        elif kind == "error":
            codes = {"#NULL!": 0, "#DIV/0!": 7, "#VALUE!": 15, "#REF!": 23, "#NAME?": 29, "#NUM!": 36, "#N/A": 42}
            ws.row(r).set_cell_error(c, codes[value])
        elif kind == "date":
            if " " in value:
                ws.write(r, c, datetime.datetime.strptime(value, "%Y-%m-%d %H:%M:%S"), stamp)
            else:
                ws.write(r, c, datetime.datetime.strptime(value, "%Y-%m-%d").date(), date)
        elif kind == "blank":
            ws.write(r, c, "", bold)
        elif kind == "formula":
            ws.write(r, c, xlwt.Formula(value))
wb.save(sys.argv[2])
