-- Seed of the reader database "0000000000000001.db", which the client owns
-- (the reader page reaches it through the reader window's bridge): the
-- current schema (user version 2000) and no rows.

-- Reader items: annotations of the page and of the server.
CREATE TABLE ProductInformation (
  Transaction_ID TEXT,
  Login_ID TEXT,
  ProductID TEXT,
  Page_Num TEXT,
  Product_Data_Type TEXT,
  Product_Data TEXT,
  CreatedDate TEXT,
  LastModified TEXT,
  Action TEXT,
  isDirty TEXT
);
-- Ids are not unique: a change of an item whose stored text is NULL adds a
-- second row with the same id.
CREATE INDEX ProductInformation_Transaction_ID ON ProductInformation (Transaction_ID);
CREATE INDEX ProductInformation_User_Book_Type ON ProductInformation (Login_ID, ProductID, Product_Data_Type);

-- Learning statements waiting for upload, with the user (lower-cased login)
-- and tenant they belong to; NULL owners are unknown.
CREATE TABLE ProductTinCanInformation (
  TinCanType TEXT,
  Transaction_ID TEXT,
  TinCanObject TEXT,
  Login_ID TEXT,
  Tenant_ID TEXT
);

-- Kept by the reader page; the upgrade adds its later columns to older files.
CREATE TABLE AssignmentDetails (
  AssignmentID TEXT DEFAULT null,
  LoginID TEXT DEFAULT null,
  AssignmentData TEXT DEFAULT null,
  ModifiedDate TEXT DEFAULT null,
  SyncStatus TEXT DEFAULT null,
  DueStatus TEXT DEFAULT 0,
  TeacherProfileImageAdded TEXT DEFAULT null,
  TeacherProfileImagePath TEXT DEFAULT null,
  TeacherFirstName TEXT DEFAULT null,
  TeacherUserName TEXT DEFAULT null
);

CREATE TABLE AssessmentHotspotInfo (
  AssignmentID TEXT DEFAULT null, AssessmentID TEXT DEFAULT null, LoginID TEXT DEFAULT null,
  ContentID TEXT DEFAULT null, PageNum TEXT DEFAULT null, HotspotData TEXT DEFAULT null
);
CREATE TABLE AssessmentInfo (
  AssignmentID TEXT DEFAULT null, AssessmentID TEXT DEFAULT null, LoginID TEXT DEFAULT null,
  DueDate TEXT DEFAULT null, AssignDate TEXT DEFAULT null, AssessmentData TEXT DEFAULT null,
  ModifiedDate TEXT DEFAULT null, IsDirty TEXT DEFAULT null
);
CREATE TABLE AssessmentQuestionsInfo (
  AssignmentID TEXT DEFAULT null, AssessmentID TEXT DEFAULT null, QuestionID TEXT DEFAULT null,
  LoginID TEXT DEFAULT null, ModifiedDate TEXT DEFAULT null, CreatedDate TEXT DEFAULT null,
  IsDirty TEXT DEFAULT null
);
CREATE TABLE AssessmentZipInfo (
  AssessmentID TEXT DEFAULT null, LoginID TEXT DEFAULT null, ZipURL TEXT DEFAULT null,
  LinkedProducts TEXT DEFAULT null, ModifiedDate TEXT DEFAULT null, IsDownloaded TEXT DEFAULT null
);

PRAGMA user_version = 2000;
