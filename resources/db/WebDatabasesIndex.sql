-- Seed of the web view's page-database index "Databases.db", which lies in
-- WebKit/Databases above the reader database's folder "file__0". Its one
-- row registers the reader page's database for the origin "file__0" under
-- the id 1 (the file 0000000000000001.db). The name must be the one under
-- which the reader page opens its database.
CREATE TABLE meta (key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);
INSERT INTO meta (key, value) VALUES ('version', '2'), ('last_compatible_version', '1');

CREATE TABLE Databases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  origin TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  estimated_size INTEGER NOT NULL
);
CREATE UNIQUE INDEX unique_index ON Databases (origin, name);
INSERT INTO Databases (id, origin, name, description, estimated_size)
VALUES (1, 'file__0', 'TavrixReaderDB', 'Reader database', 52428800);
