#!/usr/bin/python3
"""Independent read-back of a DBF table (with its FPT memo file) for the designer tests.

Prints the version byte, the fields as dbfread reads them (name:type:length:decimals),
then one line per record in file order: '*' or ' ' for the deletion flag and the values
joined by '|' (texts without trailing blanks, numbers without a needless '.0', dates
yyyymmdd, logicals T/F, empty values 'nil').
"""
import datetime
import sys

from dbfread import DBF


class OrderedDBF(DBF):
    """Yields live and deleted records in file order as (deleted, record)."""

    def all_records(self):
        with open(self.filename, 'rb') as infile, self._open_memofile() as memofile:
            infile.seek(self.header.headerlen, 0)
            parse = self.parserclass(self, memofile).parse
            while True:
                sep = infile.read(1)
                if sep in (b'\x1a', b''):
                    break
                values = [parse(f, infile.read(f.length)) for f in self.fields]
                yield sep == b'*', values


def plain(v):
    if v is None:
        return 'nil'
    if isinstance(v, bool):
        return 'T' if v else 'F'
    if isinstance(v, (datetime.date, datetime.datetime)):
        return v.strftime('%Y%m%d')
    if isinstance(v, float) and v == int(v):
        return str(int(v))
    if isinstance(v, bytes):
        return v.decode('cp1252')
    return str(v)


def main():
    path = sys.argv[1]
    table = OrderedDBF(path, encoding='cp1252', char_decode_errors='strict')
    with open(path, 'rb') as f:
        version = f.read(1)[0]
    out = sys.stdout
    out.write('version=%d\n' % version)
    out.write('fields=' + ','.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count)
                                   for f in table.fields) + '\n')
    for deleted, values in table.all_records():
        out.write(('*' if deleted else ' ') + '|'.join(plain(v) for v in values) + '\n')


if __name__ == '__main__':
    main()
