/*
 * Plays one sound or video source above a row with a play button, a position slider and a time
 * text. A stacked stage shows the video, the title of a sound, or an error message. open() resets
 * the per-source flags and hands the source to the player, whose signals drive the rest: the first
 * loaded status enables the pane, starts playback and emits ready(), while the first error stops
 * the player, disables the pane and emits failed(). Because those flags are cleared only in
 * open(), each source reports either outcome at most once.
 */
#include "webscreens/MediaPlayerPane.h"
#include "ui/PlainText.h"

#include "app/Language.h"
#include "ui/Fonts.h"
#include "ui/ViewCustom.h"

#include <QAudioOutput>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <limits>
#include <utility>

namespace {

constexpr int kControlsHeight = 52;

QColor headerBlue()
{
    return QColor(65, 122, 153);
}

} // namespace

MediaPlayerPane::MediaPlayerPane(QWidget *parent)
    : QWidget(parent)
    , m_player(new QMediaPlayer(this))
    , m_audio(new QAudioOutput(this))
{
    setObjectName(QStringLiteral("mediaPlayerView"));
    m_player->setAudioOutput(m_audio);

    m_stage = new QStackedWidget(this);
    m_video = new QVideoWidget(m_stage);
    m_video->setObjectName(QStringLiteral("videoWidget"));
    m_audioTitle = PlainText::keepPlain(new QLabel(m_stage));
    m_audioTitle->setObjectName(QStringLiteral("audioTitle"));
    m_audioTitle->setAlignment(Qt::AlignCenter);
    m_audioTitle->setWordWrap(true);
    m_audioTitle->setFont(Fonts::font(QStringLiteral("SFUIText-Medium"), 22));
    m_audioTitle->setStyleSheet(QStringLiteral("QLabel { background: #eef3f6; color: rgb(65, 122, 153); }"));
    m_error = PlainText::keepPlain(new QLabel(m_stage));
    m_error->setObjectName(QStringLiteral("mediaError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 15));
    m_error->setStyleSheet(QStringLiteral("QLabel { background: #f5f5f5; color: #5a5a5a; }"));
    m_stage->addWidget(m_video);
    m_stage->addWidget(m_audioTitle);
    m_stage->addWidget(m_error);

    auto *controls = new QWidget(this);
    controls->setFixedHeight(kControlsHeight);
    controls->setAutoFillBackground(true);
    QPalette palette = controls->palette();
    palette.setColor(QPalette::Window, QColor(245, 245, 245));
    controls->setPalette(palette);
    m_play = new QPushButton(controls);
    m_play->setObjectName(QStringLiteral("btnPlayPause"));
    m_play->setFixedSize(40, 40);
    m_play->setIconSize(QSize(24, 24));
    m_play->setCursor(Qt::PointingHandCursor);
    m_play->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: 6px; }"
                                         "QPushButton:hover { background: rgba(65, 122, 153, 30); }"));
    m_position = new QSlider(Qt::Horizontal, controls);
    m_position->setObjectName(QStringLiteral("sliderPosition"));
    // Empty until the duration is known: positions in milliseconds against
    // the default 0..99 would put the handle at the far end at once.
    m_position->setRange(0, 0);
    m_times = new QLabel(controls);
    m_times->setObjectName(QStringLiteral("labelTimes"));
    m_times->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 13));
    QPalette timePalette = m_times->palette();
    timePalette.setColor(QPalette::WindowText, headerBlue());
    m_times->setPalette(timePalette);
    auto *row = new QHBoxLayout(controls);
    row->setContentsMargins(12, 0, 16, 0);
    row->setSpacing(12);
    row->addWidget(m_play);
    row->addWidget(m_position, 1);
    row->addWidget(m_times);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stage, 1);
    layout->addWidget(controls);

    m_player->setVideoOutput(m_video);
    // Disabling the pane disables its controls too; they stay so until a source has loaded.
    setEnabled(false);
    // The player's signals report changes only, so the first icon and time text are set by hand.
    updatePlayButton();
    updateTimes();

    connect(m_play, &QPushButton::clicked, this, &MediaPlayerPane::togglePlayback);
    // sliderMoved comes from the user's dragging and not from setValue(), so the position updates
    // below do not seek the player in turn.
    connect(m_position, &QSlider::sliderMoved, m_player, [this](int position) { m_player->setPosition(position); });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        // The slider works in int, so a duration above 2,147,483,647 ms (nearly 25 days) is capped
        // instead of wrapping round to a wrong or negative range.
        m_position->setRange(0, int(qMin<qint64>(duration, std::numeric_limits<int>::max())));
        updateTimes();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        // While the user holds the handle, playback must not pull it away; the time text still
        // follows the player.
        if (!m_position->isSliderDown())
            m_position->setValue(int(qMin<qint64>(position, std::numeric_limits<int>::max())));
        updateTimes();
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &MediaPlayerPane::updatePlayButton);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia) {
            // A source that cannot be played may be reported here and through errorOccurred as
            // well; showFailure() acts on the first report only.
            showFailure();
        } else if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) && !m_readySent
                   && !m_failed) {
            // Loaded and buffered can both arrive for one source, and buffered again later.
            // Without this flag, a later one would restart a player the user had paused and emit
            // ready() again.
            m_readySent = true;
            setEnabled(true);
            m_player->play();
            emit ready();
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
        // The player's own text goes to the log, while the user gets the localized message from
        // showFailure().
        if (error == QMediaPlayer::NoError)
            return;
        qWarning().noquote() << "Media player:" << text;
        showFailure();
    });
}

MediaPlayerPane::~MediaPlayerPane()
{
    // The player and the video widget are children, deleted after this body, so both still exist
    // while playback stops and the source is released.
    clear();
}

void MediaPlayerPane::open(const QUrl &source, bool audio, const QString &title)
{
    // Both flags are reset before setSource(), which may report a status at once. A failure flag
    // left over from the previous source would swallow the new one's error.
    m_readySent = false;
    m_failed = false;
    m_audioTitle->setText(title);
    // The cast gives both branches one type; a label pointer and a video widget pointer have no
    // common type the compiler would pick.
    m_stage->setCurrentWidget(audio ? static_cast<QWidget *>(m_audioTitle) : m_video);
    // Drops the previous source's range, which puts the handle back at the start until the new
    // duration is known.
    m_position->setRange(0, 0);
    m_player->setSource(source);
}

void MediaPlayerPane::clear()
{
    // Stops playback before letting go of the source. The ready and failure flags stay as they are
    // until the next open().
    m_player->stop();
    m_player->setSource(QUrl());
    setEnabled(false);
}

void MediaPlayerPane::togglePlayback()
{
    // Paused and stopped both lead to play. The icon is not touched here: it follows the player's
    // state signal.
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    else
        m_player->play();
}

void MediaPlayerPane::showFailure()
{
    // The flag is set before stop(), so status changes that stopping sets off cannot enter here
    // again or count as ready.
    if (std::exchange(m_failed, true))
        return;
    m_player->stop();
    const QString reason = CustomLocalizedString(QStringLiteral("ID_MEDIA_CANNOT_PLAY"));
    m_error->setText(reason);
    m_stage->setCurrentWidget(m_error);
    setEnabled(false);
    // Emitted last, so a receiver that opens another source at once does not have its work undone
    // by the steps above.
    emit failed(reason);
}

void MediaPlayerPane::updateTimes()
{
    // Reads the player and not the slider, so the slider's cap never alters the times shown.
    m_times->setText(timeText(m_player->position()) + QStringLiteral(" / ") + timeText(m_player->duration()));
}

void MediaPlayerPane::updatePlayButton()
{
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_play->setIcon(QIcon(Custom::imageNamed(playing ? QStringLiteral("media_pause.png") : QStringLiteral("media_play.png"))));
    m_play->setToolTip(CustomLocalizedString(playing ? QStringLiteral("ID_MEDIA_PAUSE") : QStringLiteral("ID_MEDIA_PLAY")));
}

QString MediaPlayerPane::timeText(qint64 milliseconds)
{
    // Negative times count as zero and part seconds are dropped: 65,500 ms gives 65 seconds and
    // the text 1:05.
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds / 60) % 60;
    const QString secondsText = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // Hours appear only when needed, and minutes are padded only behind them: 3,725,000 ms is 3725
    // seconds, shown as 1:02:05, while nine seconds show as 0:09.
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secondsText);
    return QStringLiteral("%1:%2").arg(minutes).arg(secondsText);
}
