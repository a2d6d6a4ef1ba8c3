-- The catalogue tables that vektool reads, one per IF choice: loa (IF 1), lob (IF 2) and zub
-- (ZUB), one row per raw scan file. Run inside the catalogue's database ("vekdb" by default).
-- A site's tables may hold more columns; vektool selects only these. The file name is kept as
-- bytes, exactly as the file system names the file; the frequency is single precision.
create table loa (
  filename varbinary(255) not null,  -- full path of the raw scan file, beginning with "/"
  name varchar(32),                  -- source name (the filter matches a prefix)
  iscan int,                         -- scan number
  utdate varchar(20),                -- UT date as shown in the lists
  f0 float,                          -- line frequency, GHz
  ondisk char(1),                    -- "N" or "n": the file is not on disk
  ontape char(1),                    -- fetched, not used
  utd double,                        -- UT date as a decimal year
  bw float,                          -- bandwidth, MHz
  observer varchar(16)               -- observer; "-1" when none was recorded
);
create table lob like loa;
create table zub like loa;
