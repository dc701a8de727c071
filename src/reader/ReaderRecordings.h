#pragma once

#include "productdb/DataObjectAnnotationFilesVO.h"
#include "reader/ReaderReplies.h"
#include "reader/TXAudioRecorder.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// The reader window's recordings: the page's "startRecording",
// "stopRecording", "deleteResourceFile", "GetProductResourcesData",
// "GetResourceTypeData" and "UpdateResourceSubmitStatus".
//
// A recording of the open product lies in the signed-in user's recordings
// folder, named after the page title (page recordings, resource type "1")
// or the page title and hotspot id (teacher submissions, type "2"); a kept
// one has a row in the recordings database, written on the recordings
// queue. Titles and hotspot ids name files only when they are safe names;
// otherwise the page gets the failure reply and no file is touched. Every
// start ends the earlier recording first, whatever its own outcome.
//
// Entered on the main thread; database work runs on the recordings queue in
// the order of the requests, and every reply reaches the page from the main
// queue.
class ReaderRecordings
{
public:
    enum OperationType : qint8 { PageRecordings = 0, TeacherSubmissions = 1 };

    explicit ReaderRecordings(PageReplyFactory replies);
    ~ReaderRecordings();

    void startAudioRecording(const QVariantMap &request);
    void stopAudioRecording(const QVariantMap &request);
    void deleteRecordedAudio(const QVariantMap &request);
    void getProductResourcesData(const QVariantMap &request, OperationType type);
    void updateTeacherAudioRecordingResourceSubmitStatus(const QVariantMap &request);

    // {"audio": {"code": "200", "diagMessage": "Success",
    // "pageLevelResponseSOList": [one object per record]}}; the hotspot keys
    // only for teacher submissions.
    static QVariantMap createJSONObjectForAudio(const QList<DataObjectAnnotationFilesVO> &records, OperationType type);

    // The window closes: a running recording ends with a complete file.
    void endRecording();
    TXAudioRecorder *currentRecorder() const { return m_recorder.get(); }

private:
    struct Target
    {
        QString title;
        QString resourceType;
        QString hotspot; // teacher submissions only
        bool submission = false;
        QString path;    // empty when no file may be named
    };
    // The recording file a request names, in the recordings folder of the
    // open product (created when missing).
    static Target targetOf(const QVariantMap &request);

    PageReplyFactory m_replies;
    std::unique_ptr<TXAudioRecorder> m_recorder;
};
