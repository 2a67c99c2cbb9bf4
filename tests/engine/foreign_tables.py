#!/usr/bin/python3
"""Tables written by other DBF programs, and their read-back by two independent readers.

  foreign_tables.py make DIR          writes the fixtures into DIR (names printed, one a line)
  foreign_tables.py dump TABLE [--skip FIELD]...

`make` writes, with python3-dbf: a dBase III table with a .dbt memo file (code page 437,
mark 0x01), a FoxPro 2 table with an .fpt (code page 850, mark 0x02), a Visual FoxPro table
with I, Y, B, T, nullable and memo fields (code page 1252, mark 0x03), and an upper-case
pair CLIENTES.DBF + CLIENTES.FPT; with GDAL's ogr2ogr, when it is installed, a table of
the kind GDAL writes (code page mark 0x57). Every table has texts outside ASCII, memos
where its kind has them, and a deleted record.

`dump` prints the code-page mark, the fields as dbfread reports them, and every record as
dbfread and python3-dbf read it, each reader left to pick the encoding from the mark.
Fields named with --skip are left out (a field added by a save); so is the hidden
_NullFlags field, whose bits python3-dbf reads as nulls. Long texts show their start and
length.
"""
import datetime
import os
import shutil
import subprocess
import sys

import dbf
import dbfread


def python_dbf_table(path, fields, kind, codepage, rows, deleted, nulls=()):
    t = dbf.Table(path, fields, dbf_type=kind, codepage=codepage)
    t.open(dbf.READ_WRITE)
    for row in rows:
        t.append(row)
    for index, field in nulls:
        with t[index] as r:
            setattr(r, field, dbf.Null)
    dbf.delete(t[deleted])
    t.close()


def make(folder):
    made = []
    python_dbf_table(os.path.join(folder, 'db3'), 'name C(12); qty N(8,2); born D; ok L; note M',
                     'db3', 'cp437',
                     [('Peña', 1.5, dbf.Date(2020, 1, 2), True, 'memo uno'),
                      ('José', -2.25, None, False, 'x' * 600),
                      ('tercero', 0, dbf.Date(1999, 12, 31), True, '')], 1)
    made.append('db3.dbf')
    python_dbf_table(os.path.join(folder, 'fp'), 'name C(12); qty N(8,2); born D; note M',
                     'fp', 'cp850',
                     [('Müller', 3.75, dbf.Date(2021, 5, 6), 'über alles'),
                      ('Çedille', 10, None, 'y' * 300),
                      ('último', -1, dbf.Date(2000, 2, 29), '')], 2)
    made.append('fp.dbf')
    # python3-dbf numbers null bits by field position, Visual FoxPro by nullable field:
    # with the nullable fields first both numberings agree.
    python_dbf_table(os.path.join(folder, 'vfp'),
                     'name C(12) null; born D null; note M null; qty I; price Y; ratio B; '
                     'stamp T; ok L; amount N(9,2)',
                     'vfp', 'cp1252',
                     [('Ñandú', dbf.Date(2020, 1, 2), 'memo de vfp', 5, 12.5, 0.1,
                       datetime.datetime(2020, 1, 2, 13, 14, 15), True, 1234.56),
                      ('Zoë', None, 'z' * 200, -7, -1.25, 3.25,
                       datetime.datetime(1999, 12, 31, 23, 59, 58), False, -0.5),
                      ('tres', dbf.Date(2001, 9, 9), '', 2000000001, 98765.4321,
                       -1e300, None, True, 0),
                      ('nulos', None, None, 0, 0, 0, None, False, 0)],
                     2, nulls=[(3, 'name'), (3, 'born'), (3, 'note')])
    made.append('vfp.dbf')
    python_dbf_table(os.path.join(folder, 'clientes'), 'nombre C(10); notas M', 'fp', 'cp1252',
                     [('García', 'nota de García'), ('Ibáñez', 'n' * 100), ('Oñate', 'otra')], 1)
    os.rename(os.path.join(folder, 'clientes.dbf'), os.path.join(folder, 'CLIENTES.DBF'))
    os.rename(os.path.join(folder, 'clientes.fpt'), os.path.join(folder, 'CLIENTES.FPT'))
    made.append('CLIENTES.DBF')
    if shutil.which('ogr2ogr'):
        csv = os.path.join(folder, 'gdal.csv')
        with open(csv, 'w', encoding='utf-8') as f:
            f.write('name,qty,born\nAñil,1.5,2020-01-02\nJosé,-2.25,2010-10-10\nÚrsula,7,1999-12-31\n')
        subprocess.run(['ogr2ogr', '-f', 'ESRI Shapefile', os.path.join(folder, 'gdal.dbf'), csv,
                        '-oo', 'AUTODETECT_TYPE=YES'], check=True, capture_output=True)
        os.remove(csv)
        # A deleted record, as the other kinds have.
        with open(os.path.join(folder, 'gdal.dbf'), 'r+b') as f:
            head = f.read(12)
            header_len = head[8] | head[9] << 8
            record_len = head[10] | head[11] << 8
            f.seek(header_len + record_len)
            f.write(b'*')
        made.append('gdal.dbf')
    for name in made:
        print(name)


def text(v, memo=False):
    if v is None and memo:
        return "''"  # dbfread reads a memo field without a block as None: an empty memo
    if v is None or v is dbf.Null:
        return 'null'
    if isinstance(v, str):
        v = v.rstrip()
        return repr(v) if len(v) <= 40 else '%r...(%d)' % (v[:20], len(v))
    return repr(v)


def dump(path, skip):
    skip = {s.upper() for s in skip} | {'_NULLFLAGS'}
    with open(path, 'rb') as f:
        mark = f.read(32)[29]
    print('mark=0x%02x' % mark)
    t = dbfread.DBF(path)
    fields = [f for f in t.fields if f.name.upper() not in skip]
    print('fields=' + ','.join('%s:%s:%d:%d' % (f.name.upper(), f.type, f.length, f.decimal_count)
                               for f in fields))
    for group, records in (('live', t.records), ('deleted', t.deleted)):
        for r in records:
            print('dbfread %s|' % group + '|'.join(text(r[f.name], f.type == 'M') for f in fields))
    u = dbf.Table(path)
    u.open(dbf.READ_ONLY)
    names = [n for n in u.field_names if n.upper() not in skip]
    for r in u:
        print('dbf %s|' % ('deleted' if dbf.is_deleted(r) else 'live') +
              '|'.join(text(r[n]) for n in names))
    u.close()


def main():
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    else:
        args = sys.argv[3:]
        dump(sys.argv[2], [args[i + 1] for i in range(0, len(args), 2) if args[i] == '--skip'])


if __name__ == '__main__':
    main()
