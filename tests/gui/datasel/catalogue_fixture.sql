-- Rows of the catalogue for the data-selection tests, loaded into the tables of
-- tools/sample/catalogue_schema.sql (the catalogue's own, one per IF choice).
insert into loa values
  ('/raw/jux/2003/a01.raw', 'W3OH',   100,   '2003-02-06', 115.25,   'Y', 'Y', 2003.10, 50, 'smith'),
  ('/raw/jux/2003/a02.raw', 'W3OH-B', 150,   '2003-03-15', 115.25,   'Y', 'N', 2003.20, 25, 'smith'),
  ('/raw/jux/2003/a03.raw', 'O''Neil', 200,  '2003-07-02', 110.5,    'N', 'Y', 2003.50, 50, 'o''hara'),
  ('/raw/jux/2003/a04.raw', 'O''Nyx', 210,   '2003-08-08', 110.5,    'Y', 'Y', 2003.60, 50, 'jones'),
  ('/raw/jux/2004/a05.raw', 'ORION',  300,   '2004-03-01', 230.5,    'n', 'Y', 2004.1639344262295, 50, 'jones'),
  ('/raw/jux/2004/a06.raw', 'W51',    500,   '2004-11-24', 115.3125, 'Y', 'Y', 2004.90, 25, '-1'),
  ('/raw/jux/2002/a07.raw', 'W3',     40,    '2002-07-02', 115.25,   'Y', 'Y', 2002.50, 50, 'smith'),
  ('a08.raw',               'X',      30999, NULL,         115.25,   'Y', 'Y', 2001.00, 50, '-1');

insert into lob values
  ('/raw/jux/2003/b01.raw', 'W3OH',   101, '2003-02-06', 115.25, 'Y', 'Y', 2003.10, 50, 'lee'),
  ('/raw/jux/2003/b02.raw', 'W3OH',   102, '2003-02-06', 115.25, 'N', 'Y', 2003.10, 50, '-1');

insert into zub values
  ('/raw/zub/2005/z01.raw', 'DR21',   7,   '2005-05-05', 86.25,  'Y', 'Y', 2005.34, 0,  'kim');
