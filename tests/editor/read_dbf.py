#!/usr/bin/python3
"""Independent read-back of a DBF table for the record editor's tests (python3-dbf).

Prints 'count=N' (the header's record count), then one line per record in file order:
'*' or ' ' for the deletion flag, then the values joined by '|' (texts without trailing
blanks, numbers as written with their decimals, dates yyyymmdd or blank, logicals T/F,
memos as their text with line ends shown as '\\n').
"""
import datetime
import sys

import dbf


def plain(v, field_info):
    if v is None:
        return ''
    if isinstance(v, bool):
        return 'T' if v else 'F'
    if isinstance(v, (datetime.date, datetime.datetime)):
        return v.strftime('%Y%m%d')
    if isinstance(v, float) or isinstance(v, int):
        decimals = field_info[2] if len(field_info) > 2 else 0
        return ('%.*f' % (decimals, v))
    if isinstance(v, bytes):
        v = v.decode('cp1252')
    return str(v).rstrip(' ').replace('\r\n', '\\n').replace('\n', '\\n')


def main():
    table = dbf.Table(sys.argv[1], codepage='cp1252')
    table.open(dbf.READ_ONLY)
    try:
        names = table.field_names
        infos = [table.field_info(n) for n in names]
        sys.stdout.write('count=%d\n' % len(table))
        for rec in table:
            flag = '*' if dbf.is_deleted(rec) else ' '
            values = []
            for n, info in zip(names, infos):
                try:
                    v = rec[n]
                except Exception:  # unreadable value
                    v = '?'
                values.append(plain(v, info))
            sys.stdout.write(flag + '|'.join(values) + '\n')
    finally:
        table.close()


if __name__ == '__main__':
    main()
