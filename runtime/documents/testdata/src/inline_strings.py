# A workbook whose text cells are inline strings: XlsxWriter writes them so in
# its constant-memory mode, where it keeps no shared-string table.
import sys

import xlsxwriter

workbook = xlsxwriter.Workbook(sys.argv[1], {"constant_memory": True})
sheet = workbook.add_worksheet("Inline")
sheet.write_row(0, 0, ["名称", "Name", 3])
sheet.write_row(1, 0, ["内联字符串", "inline string", 4.5])
workbook.close()
