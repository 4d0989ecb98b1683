#!/usr/bin/env python3
"""Writes the seed corpus of the template fuzzer: binary template streams, text forms and report expressions.

Run from the source tree: python3 fuzz/make_template_corpus.py
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "template")


def short(s):
    return bytes([len(s)]) + s


def prop(name, tag, value=b""):
    return short(name) + bytes([tag]) + value


def string(s):
    return struct.pack("<I", len(s)) + s


def obj(cls, name, props, children=()):
    return short(cls) + short(name) + b"".join(props) + b"\0" + b"".join(children) + b"\0"


label = obj(b"TLabel", b"lblName", [prop(b"Caption", 3, string(b"it's")), prop(b"Left", 1, struct.pack("<q", 6350))])
report = b"CRT1" + obj(b"TReport", b"rptTiny", [
    prop(b"DocumentName", 3, string(b"Report")),
    prop(b"Scale", 2, struct.pack("<d", 0.1)),
    prop(b"OutlineEnabled", 5),
    prop(b"AllowPrintToFile", 6),
    prop(b"NoDataBehaviors", 7, short(b"ndMessageDialog") + short(b"ndBlankPage") + b"\0"),
    prop(b"Margins", 8, b"\x01" + struct.pack("<q", 1) + b"\x08\x04" + short(b"mm") + b"\0\0"),
    prop(b"Picture", 9, string(bytes(range(256)))),
], [label])

code = b"CRT1" + obj(b"TCodeModule", b"cm", [prop(b"Code", 3, string(b"begin\r\n  Result := 1;\r\nend;"))])

seeds = {
    "report_stored": report + b"\0",
    "report_stream": report,
    "code_module": code + b"\0",
    "text_report": b"object rptTiny: TReport\n  DocumentName = 'it''s'#13#10\n  Scale = 1.0e-300\n"
                   b"  Set = [a, b]\n  List = (1 ('x' ()) {00FF} False clRed -0.0)\n"
                   b"  object lblName: TLabel\n    Caption = ''\n  end\nend\n",
    "text_unnamed": b"object TDataModule\n  object dv: TDataView\n    SQLText = 'SELECT * FROM \"Order\" WHERE Now() > 1'\n"
                    b"  end\nend\n",
    "expression_text": b"Trim(UpperCase('a''b') + Copy([Name], 2, 3)) + IntToStr(7 div 2)",
    "expression_logic": b"not ([Qty] > 5) or (1.5 * 2 <> 3) and (Pos('x', 'yx') = 2)",
    "expression_format": b"FormatFloat('#,##0.00', 1234.5) + FormatDateTime('yyyy-mm-dd hh:nn', 45000.75)",
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
