#pragma once

#include "net/HttpClient.h"
#include "platform/NamedObjects.h"
#include "ui/InstanceCoordinator.h"
#include "ui/MainForm_Monitor.h"

#include <QEvent>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

class QBuffer;
class QLabel;
class QLineEdit;
class QPushButton;
class TBxBrowseButton;
class TBxFormPosition;
class TBxSystemProfile;
class TBxUserProfile;
class TSkinImage;
class TSkinLine;
class TSkinPanel;
class TSmfPlayer;
class TzGradBtn;
class TzTitleBar;

// Where a window of frame's size and place goes to lie whole inside area: the nearest such
// top-left corner (the area's own when the window is larger).
QPoint WithinArea(const QRect& frame, const QRect& area);

// Posted by the window to itself when it was created with an audition file; it arrives once
// the message loop runs and starts the playback run.
inline constexpr QEvent::Type WM_APP_START = QEvent::Type(0x8000);

// The program's main window: a small skinned panel without border or title bar that stays on
// top of other windows. It shows the title and the artist of the audition, a download mark
// and a play mark, a stop, a close and a proxy settings button. Started with an audition file
// it performs one playback run (read, download, wait for older instances, play) and closes
// when the playback has ended; started without one it stays idle until closed or replaced.
//
// It is published in the window directory (its handle is the application window's user
// data), so that a newer instance can open at its position. How the instances coordinate is
// the business of TInstanceCoordinator; the window drives it and shows what it decides.
class TFormMain : public QWidget, private TMonitorThread::Window {
    Q_OBJECT

private:
    // Declared first: the flags of the public part refer to it.
    TFormState state_;

public:
    static constexpr int FormWidth = 422;
    static constexpr int FormHeight = 138;

    // instance: how this process coordinates with the other instances; it must outlive the
    // window.
    explicit TFormMain(TInstanceCoordinator& instance, QWidget* parent = nullptr);
    // Ends the monitor thread, stops and frees the player.
    ~TFormMain() override;

    TInstanceCoordinator& Instance() const { return instance_; }
    // This window's handle in the window directory (0 when it could not be published).
    WindowHandle Handle() const { return window_.handle(); }

    // The window's state flags, shared with the monitor thread (TFormState).
    std::atomic<bool>& AutoClose = state_.AutoClose;
    std::atomic<bool>& Busy = state_.Busy;
    std::atomic<bool>& WatchTakeOver = state_.WatchTakeOver;
    std::atomic<bool>& Starting = state_.Starting;
    std::atomic<bool>& Failed = state_.Failed;
    std::atomic<int>& BlinkCount = state_.BlinkCount;
    int PlayMarkFrame = -1;  // play-mark frame, -1 = start frame next (main thread)

    // The monitor thread from its start until the window closes, or null.
    TMonitorThread* MonitorThread() const { return monitor_.get(); }

    // The player of the current playback, or null. Main thread only.
    TSmfPlayer* SmfPlayer() const { return smfPlayer_.get(); }
    // A player exists and plays. Safe from any thread: the player is replaced and freed only
    // under the lock that this reads it with.
    bool IsPlaying() const override;
    // The song has ended by itself and the player lets the synthesizer's last notes ring out
    // (for up to about 2 s). Safe from any thread, like IsPlaying.
    bool IsRingingOut() const override;

    // The playback run for one audition file. Errors end it with a message; the window then
    // stays open.
    void PlayVavadiza(const QString& path);
    // Creates the player for the MIDI data in stream and starts it. Errors are raised.
    void StartPlayback(QBuffer& stream);

    // Hands the proxy of the own settings, else the system's, to HTTP. Runs when the window
    // is created and before every playback run.
    void proxySetup();
    // Reads the audition file into the four fields below and types title and artist into
    // SongTitle and ArtistName. Errors are raised for the caller to show.
    void ReadVavadizaFile(const QString& path);
    // Downloads the audition data at VavadizaUrl and returns the MIDI member in memory;
    // the caller owns the stream. Raises the one download failure message. A transfer still
    // going when the run must end (RunMustEnd) is given up.
    std::unique_ptr<QBuffer> DownloadVavadizaData();

    // Window updates that the monitor thread has run on the main thread. They do not process
    // pending events themselves: a close handled inside them would wait for the monitor
    // thread while the monitor thread waits for them.
    void HideWindow();
    void FadeOutPlayback();
    void UpdateMarks() override;
    // The status that assistive technology reads: preparing, playing or idle.
    void UpdateAccessibleStatus();

    // Button handlers.
    void stop_button_normalClick();
    void stop_button_normalMouseDown();
    void stop_button_normalMouseEnter();
    void stop_button_normalMouseLeave();
    void stop_button_normalMouseUp();
    void close_button_normalMouseDown();
    void close_button_normalMouseUp();
    void close_button_normalClick();
    void proxy_button_normalMouseDown();
    void proxy_button_normalMouseUp();
    void proxy_button_normalClick();
    // The hidden debug controls. Errors are raised for the application's handler to show.
    void PlayClick();
    void Button1Click();

    // Visible components, from back to front.
    TSkinImage* Image = nullptr;
    TSkinImage* close_button_positive = nullptr;
    QLabel* SongTitle = nullptr;
    QLabel* ArtistName = nullptr;
    TSkinImage* proxy_button_active = nullptr;
    TSkinImage* play_mark_positive0 = nullptr;
    TSkinImage* play_mark_positive1 = nullptr;
    TSkinImage* play_mark_positive2 = nullptr;
    TSkinImage* play_mark_positive3 = nullptr;
    TSkinImage* download_mark_positive = nullptr;
    TSkinImage* download_mark_active = nullptr;
    TSkinImage* play_mark_negative = nullptr;
    TSkinLine* DotLeft = nullptr;
    TSkinLine* DotBottom = nullptr;
    TSkinLine* DotTop = nullptr;
    TSkinPanel* close_button_panel = nullptr;
    TSkinImage* close_button_normal = nullptr;
    TSkinPanel* stop_button_panel = nullptr;
    TSkinImage* stop_button_normal = nullptr;
    TSkinImage* stop_button_over = nullptr;
    TSkinImage* stop_button_positive = nullptr;
    TSkinPanel* proxy_button_panel = nullptr;
    TSkinImage* proxy_button_normal = nullptr;

    // Hidden debug controls, right of the window's visible width.
    TzGradBtn* Play = nullptr;
    QLineEdit* Filename = nullptr;
    TBxBrowseButton* BxBrowseButton1 = nullptr;
    QLineEdit* TestFile = nullptr;
    TBxBrowseButton* BxBrowseButton2 = nullptr;
    QPushButton* Button1 = nullptr;

    // Non-visual components.
    TBxUserProfile* UserProfile = nullptr;  // "Karvell\LumoVavadiza"
    TBxFormPosition* FormPosition = nullptr;
    TBxSystemProfile* SystemProfile = nullptr;
    THttpClient HTTP;
    TzTitleBar* zTitleBar1 = nullptr;

    // The audition file's texts and play limit (seconds, 0 = none).
    QString VavadizaTitle;
    QString VavadizaArtist;
    QString VavadizaUrl;
    int PlayLimit = 0;

signals:
    // The window has closed; the message loop ends.
    void Closed();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The monitor thread's part that has no name of its own on the window.
    void StepAside() override;
    void CloseLater() override;

    void CreateComponents();
    void CreateDebugControls();
    void ConnectButtons();
    void FormCreate();
    // Brings a window whose saved or taken-over position lies off every screen back to the
    // default place; with whole, also moves it to lie whole inside its screen's work area.
    void KeepOnScreen(bool whole);
    void FormClose();
    void FormDestroy();
    void WMAppStart();
    void MMMomDone();
    // Ends the playback run with the error's text: Failed, no longer busy, no longer on top.
    void FailPlaybackRun(const QString& message);
    // Waits until no other instance holds the play mutex. False when the run ends here; raises
    // when an older instance still holds it after StepAsideLimit.
    bool TakePlayMutex();
    // Waits while the previous instance's application window still exists, at most until
    // StepAsideLimit. False when the run ends here.
    bool WaitForPreviousWindow();
    // Whether the playback run must end here: the window has closed, or a newer instance has
    // started while this one, started with a file, was still preparing (the newest plays, so
    // this one steps aside without playing).
    bool RunMustEnd() const;
    // RunMustEnd, and if so the run ends: the window hides and is no longer busy.
    bool RunOverruled();
    // Replaces the player (null to free it). A player that still plays is stopped first, and
    // every player is freed only after its playback thread has ended.
    void ReplacePlayer(std::unique_ptr<TSmfPlayer> player);
    // Sizes the title and artist labels to their texts, up to the field's right edge.
    void FitLabelsToText();
    void StartMonitorThread();
    void StopMonitorThread();
    void publishGeometry();

    TInstanceCoordinator& instance_;
    WindowEntry window_;
    std::unique_ptr<TSmfPlayer> smfPlayer_;
    // Held while the main thread replaces smfPlayer_ and while another thread reads it.
    mutable std::mutex playerMutex_;
    std::unique_ptr<TMonitorThread> monitor_;
    bool closed_ = false;
};
