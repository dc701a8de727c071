-- Seed of the product database "Tavrix.sqlite": the current schema (user
-- version 2000, the number of "2.00.0") and no rows. Copied into the data
-- folder when the product database is missing.
PRAGMA journal_mode = WAL;

CREATE TABLE Products (
  ProductId TEXT DEFAULT '',
  ProductType TEXT DEFAULT '',
  RenderMetaData TEXT DEFAULT '',
  Title TEXT DEFAULT '',
  ISBN13 TEXT DEFAULT '',
  ReadingLevel TEXT DEFAULT '',
  GridThumbnailPath TEXT DEFAULT '',
  ListThumbnailPath TEXT DEFAULT '',
  isThumbnailDownloaded TEXT DEFAULT '',
  isProductDownloaded TEXT DEFAULT '',
  ProductServerPath TEXT DEFAULT '',
  Downloaded TEXT DEFAULT '',
  TotalSize TEXT DEFAULT '',
  Author TEXT DEFAULT '',
  isArchived TEXT DEFAULT '',
  TotalContent TEXT DEFAULT '',
  ModifiedDate DATE,
  ReadingLevelAsDigit INTEGER DEFAULT 0,
  isProductExtracted TEXT DEFAULT '',
  ProductOrder INTEGER DEFAULT 0,
  ContentVersion TEXT DEFAULT '',
  NewContentVersion TEXT DEFAULT '',
  ForceUpdate TEXT DEFAULT '',
  description TEXT DEFAULT '',
  keywords TEXT DEFAULT '',
  ReaderThemeId TEXT DEFAULT '',
  ReaderThemeVersion TEXT DEFAULT '',
  isAvlToTeachers TEXT DEFAULT '',
  thumbnailVersion TEXT DEFAULT NULL,
  launchToolId TEXT DEFAULT '',
  launchToolType TEXT DEFAULT '',
  folder TEXT DEFAULT NULL,
  parent TEXT DEFAULT NULL
);
-- Look-ups by id; and the bookshelf query, which reads its columns from
-- this narrower index instead of the rows, starting at the resource group.
CREATE INDEX Products_ProductId ON Products(ProductId);
CREATE INDEX Products_shelf ON Products(isAvlToTeachers, parent, ProductType, isProductDownloaded, ProductId, Title,
  Author, ISBN13, description, keywords, ModifiedDate, ReadingLevelAsDigit, ProductOrder);

CREATE TABLE ProductFilters (
  ProductId TEXT DEFAULT '',
  grade TEXT DEFAULT '',
  subjects TEXT DEFAULT '',
  readinglevel TEXT DEFAULT '',
  theme TEXT DEFAULT '',
  dralevel TEXT DEFAULT '',
  readingearly TEXT DEFAULT '',
  readingguided TEXT DEFAULT '',
  contentgroup TEXT DEFAULT '',
  popularcat TEXT DEFAULT '',
  productmetalanguage TEXT DEFAULT NULL,
  productmetapublisher TEXT DEFAULT NULL
);
-- A product's rows with all their values, so that "does this product carry
-- one of these values" is answered from the index alone.
CREATE INDEX ProductFilters_ProductId ON ProductFilters(ProductId, grade, subjects, readinglevel, theme, dralevel,
  readingearly, readingguided, contentgroup, popularcat, productmetalanguage, productmetapublisher);

CREATE TABLE Product_Collection (
  PRODUCT_COLLECTION_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  COLLECTION_NAME TEXT,
  LAST_UPDATED TEXT,
  PRODUCT_ID TEXT
);

CREATE TABLE PurchasedProducts (
  ProductId TEXT DEFAULT ''
);

-- One row per engine name, so INSERT OR IGNORE keeps a stored engine.
CREATE TABLE Reader_Types (
  Reader_Name TEXT UNIQUE,
  Reader_Version REAL,
  Reader_Version_Update TEXT DEFAULT ''
);

CREATE TABLE User_Notifications (
  NotificationID TEXT,
  NotificationTitle TEXT,
  NotificationType TEXT,
  NotificationDescription TEXT,
  NotificationCreatorUserName TEXT,
  NotificationIsRead TEXT,
  NotificationCreatedDate TEXT,
  NotificationGroup TEXT,
  NotificationCategory TEXT,
  NotificationTypeID TEXT,
  NotificationTypeTitle TEXT,
  NotificationTypeDescription TEXT,
  EntityID TEXT,
  EntityTitle TEXT,
  EntityAuthor TEXT,
  EntityDescription TEXT,
  EntityType TEXT,
  ActionURL TEXT,
  ActionName TEXT,
  EntityObjectID TEXT DEFAULT '',
  NotificationMessage TEXT DEFAULT ''
);

CREATE TABLE ReaderTheme (
  ReaderThemeId TEXT DEFAULT '',
  ReaderThemeVersion TEXT DEFAULT ''
);

PRAGMA user_version = 2000;
