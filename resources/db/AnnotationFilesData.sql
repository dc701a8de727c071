-- Seed of the recordings database "AnnotationFilesData.db": the current
-- schema (user version 2000) and no rows.

-- Page recordings, read by position; one row per user, product and object.
CREATE TABLE AnnotationFilesData (
  userID TEXT,
  productID TEXT,
  objectID TEXT,
  transactionID TEXT,
  pageTitle TEXT,
  fileDownloadPath TEXT,
  fileLocalPath TEXT,
  fileChecksum TEXT,
  actionType TEXT,
  resourceType TEXT,
  isDirty TEXT,
  PRIMARY KEY (userID, productID, objectID)
);

-- Teacher-submission recordings, as the schema upgrade creates them.
CREATE TABLE IF NOT EXISTS AnnotationFilesDataTeacherSubmission (userID TEXT NOT NULL, productID	TEXT NOT NULL, hotSpotID TEXT NOT NULL, transactionID TEXT, objectID TEXT NOT NULL, pageTitle TEXT NOT NULL, fileDownloadPath TEXT, fileLocalPath TEXT, fileChecksum TEXT, actionType TEXT, resourceStatus TEXT, isDirty TEXT NOT NULL DEFAULT FALSE, resourceTitle TEXT, resourceDescription TEXT, resourceDuration TEXT, visibilityToTeacher TEXT, resourceRecordingDataType TEXT, resourceRecordingType TEXT, resourceType TEXT, PRIMARY KEY(userID,productID,objectID,hotSpotID));

PRAGMA user_version = 2000;
