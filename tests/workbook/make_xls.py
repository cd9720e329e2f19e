"""Writes the .xls fixtures of the workbook tests with xlwt (a writer of its own, not ours).

usage: make_xls.py OUTDIR
"""
import datetime
import sys

import xlwt

out = sys.argv[1]

def basic():
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("名单")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    stamp = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm:ss")
    rows = [
        ["姓名", "手机号码", "会员号"],
        ["张三", 13812345678, "A001"],
        ["李四", "13900000000", 1001],
        ["", 1.5, -42],
        ["Wang Wu", 1e20, 0.000015],
        [None, None, None],
        ["王五", True, False],
        ["long", "x" * 9000, "末尾"],
    ]
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            if v is not None:
                ws.write(r, c, v)
    ws.write(8, 0, datetime.date(2024, 3, 5), date)
    ws.write(8, 1, datetime.datetime(2024, 3, 5, 14, 30, 15), stamp)
    ws.write(8, 2, "", xlwt.easyxf("font: bold on"))  # a formatted blank
    # Enough distinct texts that the shared strings run over several CONTINUE records.
    for r in range(9, 400):
        ws.write(r, 0, "会员%d号" % r)
        ws.write(r, 1, "member-%d" % r)
    ws2 = wb.add_sheet("第二页")
    ws2.write(0, 0, "不应读到")
    ws2.write(500, 5, 1)
    wb.save(out + "/basic.xls")

def offset():
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Sheet1")
    for r in range(3, 8):
        ws.write(r, 0, "姓名%d" % r)
        if r != 5:
            ws.write(r, 1, 13800000000 + r)
    wb.save(out + "/offset.xls")

def empty():
    wb = xlwt.Workbook(encoding="utf-8")
    wb.add_sheet("Sheet1")
    wb.add_sheet("Sheet2").write(3, 3, "x")
    wb.save(out + "/empty.xls")

def error():
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Sheet1")
    ws.write(0, 0, "甲")
    ws.write(0, 1, 13800000001)
    ws.write(1, 0, "乙")
    ws.row(1).set_cell_error(1, "#DIV/0!")
    ws.write(2, 0, "丙")
    ws.write(2, 1, 13800000003)
    wb.save(out + "/error.xls")

def big():
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Sheet1")
    for r in range(65535):
        ws.write(r, 0, "会员%d" % r)
        ws.write(r, 1, 13800000000 + r)
    wb.save(out + "/big.xls")

basic()
offset()
empty()
error()
if "--big" in sys.argv:
    big()
