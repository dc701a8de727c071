#pragma once

#include <QUrl>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QStackedWidget;
class QVideoWidget;

// Plays an audio or video file: the picture (or, for audio, the title on a
// quiet panel), a play/pause button, a position slider and the times. It
// starts playing once the file is loaded; a file that cannot be played
// shows why. Main thread.
class MediaPlayerPane : public QWidget
{
    Q_OBJECT

public:
    explicit MediaPlayerPane(QWidget *parent = nullptr);
    ~MediaPlayerPane() override;

    // `audio` shows the title panel in place of the picture.
    void open(const QUrl &source, bool audio, const QString &title);
    // Stops and lets go of the file.
    void clear();

    QMediaPlayer *player() const { return m_player; }
    QPushButton *playButton() const { return m_play; }
    QLabel *errorLabel() const { return m_error; }

    // "m:ss", or "h:mm:ss" from an hour on.
    static QString timeText(qint64 milliseconds);

signals:
    // The file is loaded and playable.
    void ready();
    // It cannot be played; the text is shown on the pane.
    void failed(const QString &reason);

private:
    void togglePlayback();
    void showFailure();
    void updateTimes();
    void updatePlayButton();

    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_audio = nullptr;
    QStackedWidget *m_stage = nullptr;
    QVideoWidget *m_video = nullptr;
    QLabel *m_audioTitle = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_play = nullptr;
    QSlider *m_position = nullptr;
    QLabel *m_times = nullptr;
    bool m_readySent = false;
    bool m_failed = false;
};
